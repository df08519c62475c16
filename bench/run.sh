#!/usr/bin/env bash
# Throughput benchmark. Builds with optimisation, generates a log corpus and files of worst-case
# lines into BUILD_DIR/data (kept for later runs), and prints, measured in this one run:
#   - the floor: copying the corpus with a plain read/write loop in 64 KiB blocks;
#   - doMask on the corpus with no rule, with all five rules and with each rule alone:
#     seconds (median of REPEAT runs), MB/s and the ratio to the floor;
#   - doMask with all five rules on 65,535-byte worst-case lines: cost per byte relative to
#     the corpus' cost per byte;
#   - peak resident memory, on the corpus and on a corpus a tenth of its size.
# usage: bench/run.sh [BUILD_DIR] ; environment: CORPUS_MB (default 120), REPEAT (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
corpus_mb=${CORPUS_MB:-120}
repeat=${REPEAT:-5}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMCREST_TESTS=OFF \
  -DLUMCREST_BENCH=ON >/dev/null
cmake --build "$build" --target corpus_gen mask_bench >/dev/null

data="$build/data"
out="$build/out"
mkdir -p "$data" "$out"
gen="$build/bench/corpus_gen"
bench="$build/bench/mask_bench"

# Generates $1 with corpus_gen arguments "${@:2}" unless it is already there.
generate() {
  local file=$1
  shift
  [[ -s "$file" ]] || "$gen" "$1" "$file" "${@:2}"
}
generate "$data/corpus-$corpus_mb.log" corpus "$corpus_mb"
small_mb=$((corpus_mb / 10))
generate "$data/corpus-$small_mb.log" corpus "$small_mb"
worst=(noat letter digits password longmail)
for kind in "${worst[@]}"; do generate "$data/worst-$kind.log" worst 16 "$kind"; done
corpus="$data/corpus-$corpus_mb.log"
cat "$data"/*.log >/dev/null  # into the page cache, as a log file just written would be

all="phone,email,id,ip,secret"
# Runs mask_bench and prints "seconds bytes mbps rss".
measure() {
  "$bench" "$@" | sed -E 's/[a-z_]+=//g'
}

echo "corpus: $(stat -c %s "$corpus") bytes, $(wc -l <"$corpus") lines; median of $repeat runs"
read -r floor_s floor_b floor_mbps floor_rss < <(measure copy "$corpus" "$out" "$repeat")
printf '%-34s %9s %9s %9s %12s\n' "run" "seconds" "MB/s" "x floor" "peak RSS KiB"
row() {
  printf '%-34s %9.4f %9.1f %9.2f %12d\n' "$1" "$2" "$3" "$(echo "$2 / $floor_s" | bc -l)" "$4"
}
row "floor: 64 KiB read/write copy" "$floor_s" "$floor_mbps" "$floor_rss"
read -r s b mbps rss < <(measure mask "$corpus" "$out" "" "$repeat")
row "doMask, no rule" "$s" "$mbps" "$rss"
read -r all_s all_b all_mbps all_rss < <(measure mask "$corpus" "$out" "$all" "$repeat")
row "doMask, all five rules" "$all_s" "$all_mbps" "$all_rss"
for rule in phone email id ip secret; do
  read -r s b mbps rss < <(measure mask "$corpus" "$out" "$rule" "$repeat")
  row "doMask, $rule" "$s" "$mbps" "$rss"
done

echo
echo "worst-case lines (65,535 bytes each), all five rules; cost per byte relative to the corpus"
corpus_ns=$(echo "$all_s * 1000000000 / $all_b" | bc -l)
printf '%-34s %9s %9s %9s\n' "file" "seconds" "ns/byte" "x corpus"
for kind in "${worst[@]}"; do
  read -r s b mbps rss < <(measure mask "$data/worst-$kind.log" "$out" "$all" "$repeat")
  ns=$(echo "$s * 1000000000 / $b" | bc -l)
  printf '%-34s %9.4f %9.3f %9.2f\n' "$kind" "$s" "$ns" "$(echo "$ns / $corpus_ns" | bc -l)"
done
printf '%-34s %9s %9.3f %9.2f\n' "corpus" "" "$corpus_ns" 1

echo
read -r s b mbps rss < <(measure mask "$data/corpus-$small_mb.log" "$out" "$all" 1)
echo "peak RSS, all five rules: $rss KiB on $b bytes, $all_rss KiB on $all_b bytes"
