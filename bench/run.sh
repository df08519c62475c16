#!/usr/bin/env bash
# Throughput benchmark. Builds with optimisation, generates a log corpus and files of worst-case
# lines into BUILD_DIR/data (kept for later runs), and prints, measured in this one run:
#   - the floor: copying the corpus with a plain read/write loop in 64 KiB blocks;
#   - doMask on the corpus with no rule, with all five rules, with the default task's rules
#     (phone, email, secret), also on the corpus with CRLF line ends, and with each rule alone:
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
# The same lines ended by a carriage return and a line feed, as logs written on Windows are.
crlf="$data/corpus-$corpus_mb-crlf.log"
[[ -s "$crlf" ]] || sed 's/$/\r/' "$corpus" >"$crlf"
cat "$data"/*.log >/dev/null  # into the page cache, as a log file just written would be

all="phone,email,id,ip,secret"
# Runs mask_bench and prints "seconds bytes mbps rss".
measure() {
  "$bench" "$@" | sed -E 's/[a-z_]+=//g'
}

# The figures depend on the processor: which vectors the screen uses, and how fast the machine
# runs our code against the kernel's copying (the floor).
flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
has() { [[ " $flags " == *" $1 "* ]]; }
if has avx512bw && has avx512vbmi && has avx512vbmi2 && has gfni; then
  vectors="AVX-512 with VBMI, VBMI2 and GFNI"
elif has avx512bw; then
  vectors="AVX-512 BW"
elif has avx2; then
  vectors="AVX2"
else
  vectors="SSE2"
fi
model=$(grep -m1 '^model name' /proc/cpuinfo 2>/dev/null | sed 's/^[^:]*: *//' || true)
echo "processor: ${model:-unknown}, $(nproc) cores; the screen uses $vectors"
echo "corpus: $(stat -c %s "$corpus") bytes, $(wc -l <"$corpus") lines; median of $repeat runs"
# The floor and all five rules take turns, one run each, so that both see the same machine;
# their ratio is the median of the pairs' ratios.
floors=() alls=() ratios=()
for ((i = 0; i < repeat; i++)); do
  read -r f_s floor_b floor_mbps floor_rss < <(measure copy "$corpus" "$out" 1)
  read -r a_s all_b all_mbps all_rss < <(measure mask "$corpus" "$out" "$all" 1)
  floors+=("$f_s") alls+=("$a_s") ratios+=("$(echo "$a_s / $f_s" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
floor_s=$(median "${floors[@]}")
all_s=$(median "${alls[@]}")
all_ratio=$(median "${ratios[@]}")
# The spread of the pairs' ratios: the machine's speed may change between pairs.
ratio_low=$(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)
ratio_high=$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1)
mbps() { echo "${2:-$floor_b} / 1000000 / $1" | bc -l; }

printf '%-34s %9s %9s %9s %12s\n' "run" "seconds" "MB/s" "x floor" "peak RSS KiB"
# row LABEL SECONDS RSS [RATIO [BYTES]]: the ratio defaults to SECONDS over the floor's, the
# bytes (for MB/s) to the corpus'.
row() {
  printf '%-34s %9.4f %9.1f %9.2f %12d\n' "$1" "$2" "$(mbps "$2" "${5:-}")" \
    "${4:-$(echo "$2 / $floor_s" | bc -l)}" "$3"
}
row "floor: 64 KiB read/write copy" "$floor_s" "$floor_rss" 1
row "doMask, all five rules" "$all_s" "$all_rss" "$all_ratio"
read -r s b m rss < <(measure mask "$corpus" "$out" "" "$repeat")
row "doMask, no rule" "$s" "$rss"
# The rules of the task file that the service writes when it finds none.
read -r s b m rss < <(measure mask "$corpus" "$out" "phone,email,secret" "$repeat")
row "doMask, phone, email, secret" "$s" "$rss"
read -r s b m rss < <(measure mask "$crlf" "$out" "phone,email,secret" "$repeat")
row "  the same, CRLF line ends" "$s" "$rss" "" "$b"
for rule in phone email id ip secret; do
  read -r s b m rss < <(measure mask "$corpus" "$out" "$rule" "$repeat")
  row "doMask, $rule" "$s" "$rss"
done
printf '(all five: median of per-pair ratios, %d pairs from %.2f to %.2f; the other rows: their\n' \
  "$repeat" "$ratio_low" "$ratio_high"
echo " median over the floor's)"

echo
echo "worst-case lines (65,535 bytes each), all five rules; cost per byte relative to the corpus"
echo "(x corpus: median of per-pair ratios, each worst-case run paired with a corpus run)"
corpus_ns=$(echo "$all_s * 1000000000 / $all_b" | bc -l)
printf '%-34s %9s %9s %9s\n' "file" "seconds" "ns/byte" "x corpus"
for kind in "${worst[@]}"; do
  # Taking turns with the corpus, as above.
  times=() ratios=()
  for ((i = 0; i < repeat; i++)); do
    read -r w_s w_b m rss < <(measure mask "$data/worst-$kind.log" "$out" "$all" 1)
    read -r c_s c_b m rss < <(measure mask "$corpus" "$out" "$all" 1)
    times+=("$w_s") ratios+=("$(echo "($w_s / $w_b) / ($c_s / $c_b)" | bc -l)")
  done
  s=$(median "${times[@]}")
  printf '%-34s %9.4f %9.3f %9.2f\n' "$kind" "$s" "$(echo "$s * 1000000000 / $w_b" | bc -l)" \
    "$(median "${ratios[@]}")"
done
printf '%-34s %9s %9.3f %9.2f\n' "corpus" "" "$corpus_ns" 1

echo
read -r s b mbps rss < <(measure mask "$data/corpus-$small_mb.log" "$out" "$all" 1)
echo "peak RSS, all five rules: $rss KiB on $b bytes, $all_rss KiB on $all_b bytes"
