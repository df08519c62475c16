#!/usr/bin/env bash
# Instructions, not time: the processor instructions doMask executes per byte of a sample of
# each corpus family (SAMPLE_MB, default 8, LF line ends) with all five rules, with the default
# task's rules and with ip alone, counted by valgrind's callgrind. The counts do not depend on
# the machine's load, the kernel's page cache or which processor runs the test, so a change of
# a few tenths of a per cent shows where timing needs many pairs to show it; with BASE=<git
# revision> the same counts for that revision's masking (built as bench/run.sh builds it) and
# the ratio new/base. Counts still move by about half a per cent between two builds that only
# differ in where code and data land, so read smaller changes as none.
# The screen runs with the widest vector kind valgrind's processor model offers (AVX2).
# usage: bench/instructions.sh [BUILD_DIR]   (needs valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/base.sh
build=${1:-build/bench}
sample_mb=${SAMPLE_MB:-8}
base=${BASE:-}
read -r -a families <<<"${FAMILIES:-access java hdfs syslog mixed}"
sets=("phone,email,id,ip,secret" "phone,email,secret" "ip")
command -v valgrind >/dev/null || {
  echo "valgrind is needed (apt-get install valgrind)" >&2
  exit 2
}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMCREST_TESTS=OFF \
  -DLUMCREST_BENCH=ON >/dev/null
cmake --build "$build" --target corpus_gen mask_bench >/dev/null
gen="$build/bench/corpus_gen"
bench="$build/bench/mask_bench"
base_bench=""
[[ -n "$base" ]] && build_base "$build" "$base"

data="$build/data"
out="$build/out/instructions"
mkdir -p "$data" "$out"
# count PROGRAM FILE RULES: the instructions of one masking run.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" mask "$2" "$out" "$3" 1 2>&1 |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

printf '%-8s %-24s %12s' family rules "instr/byte"
[[ -n "$base_bench" ]] && printf ' %12s %9s' "base" "new/base"
printf '\n'
for family in "${families[@]}"; do
  file="$data/$family-$sample_mb.log"
  [[ -s "$file" ]] || "$gen" corpus "$family" "$file" "$sample_mb"
  bytes=$(stat -c %s "$file")
  for rules in "${sets[@]}"; do
    n=$(count "$bench" "$file" "$rules")
    printf '%-8s %-24s %12.2f' "$family" "$rules" "$(echo "$n / $bytes" | bc -l)"
    if [[ -n "$base_bench" ]]; then
      b=$(count "$base_bench" "$file" "$rules")
      printf ' %12.2f %9.4f' "$(echo "$b / $bytes" | bc -l)" "$(echo "$n / $b" | bc -l)"
    fi
    printf '\n'
  done
done
