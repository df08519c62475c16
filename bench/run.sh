#!/usr/bin/env bash
# Throughput benchmark. Builds with optimisation, generates log corpora and files of worst-case
# lines into BUILD_DIR/data (kept for later runs; every file written in 1 MiB blocks), and
# prints, measured in this one run, for each corpus family with LF and with CRLF line ends:
#   - the floor: a plain copy of the file, read and written as the service does it;
#   - doMask with all five rules, with the default task's rules (phone, email, secret), with
#     each rule alone and with no rule: processor seconds, seconds per GB and the ratio to the
#     floor, as the median (and range) of paired ratios: each masking run takes turns with a
#     floor run, so that both see the same machine, and the pairs with three fresh copies of
#     each program; peak resident memory of the process;
#   - with BASE=<git revision>: the same masking by that revision's code, built from a copy of
#     its tree beside this one, taking turns with this tree's: the ratio new/base; and every
#     copy compared byte for byte with the base's (the e-mail rule, and the rule sets holding
#     it, only when the base holds the mended e-mail pattern);
# then the worst-case lines (65,535 bytes each) with all five rules and with the rule each one
# presses alone: cost per byte relative to the mixed corpus' with the same rules, paired the
# same way; and peak memory on corpora of two sizes.
# Times are processor time (user and system) of the copying process: the machine may be
# shared, and elapsed time then tells how busy it was more than how fast the code is.
# usage: bench/run.sh [BUILD_DIR]
# environment: CORPUS_MB (default 64) per family and line end, REPEAT (default 5) pairs per
#   figure, WORST_MB (default 8) per worst-case file, FAMILIES (default
#   "access java hdfs syslog mixed"), BASE (a git revision to compare with; none by default).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/base.sh
build=${1:-build/bench}
corpus_mb=${CORPUS_MB:-64}
repeat=${REPEAT:-5}
worst_mb=${WORST_MB:-8}
read -r -a families <<<"${FAMILIES:-access java hdfs syslog mixed}"
base=${BASE:-}
all="phone,email,id,ip,secret"
default_rules="phone,email,secret"  # the rules of the task file the service writes
rules=(phone email id ip secret)
failures=0

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMCREST_TESTS=OFF \
  -DLUMCREST_BENCH=ON >/dev/null
cmake --build "$build" --target corpus_gen mask_bench >/dev/null
gen="$build/bench/corpus_gen"
bench="$build/bench/mask_bench"

# The base (bench/base.sh; the floor is this tree's in every comparison).
base_bench="" base_mended=1
if [[ -n "$base" ]]; then
  build_base "$build" "$base"
  # The commit that mended the e-mail pattern: before it, e-mail copies differ by design.
  git merge-base --is-ancestor a1273cb "$base_rev" 2>/dev/null || base_mended=0
fi

# Each program runs from fresh copies of its file, each written in one go: how the kernel
# holds an executable's pages (as the linker left them, or as one copy writes them) was seen
# to change the cost of a hot loop by a third between two byte-identical files, and fresh
# copies of one program still differ by several per cent. The pairs take turns over three
# copies of each (pairs()), so that no figure rests on how one file happens to lie.
copies=3
bin="$build/run-bin"
rm -rf "$bin"
mkdir -p "$bin"
for ((k = 0; k < copies; k++)); do
  cp "$bench" "$bin/mask_bench.$k"
  [[ -z "$base_bench" ]] || cp "$base_bench" "$bin/base_mask_bench.$k"
done
bench="$bin/mask_bench.0"
[[ -z "$base_bench" ]] || base_bench="$bin/base_mask_bench.0"

data="$build/data"
out="$build/out"
mkdir -p "$data" "$out/new" "$out/base"
# corpus FILE FAMILY MB [crlf]: generates the corpus unless it is already there.
corpus() { [[ -s "$1" ]] || "$gen" corpus "$2" "$1" "$3" ${4:+"$4"}; }
files=()
for family in "${families[@]}"; do
  corpus "$data/$family-$corpus_mb.log" "$family" "$corpus_mb"
  corpus "$data/$family-$corpus_mb-crlf.log" "$family" "$corpus_mb" crlf
  files+=("$data/$family-$corpus_mb.log" "$data/$family-$corpus_mb-crlf.log")
done
mixed="$data/mixed-$worst_mb.log" # as large as each worst-case file, to take turns with them
corpus "$mixed" mixed "$worst_mb"
small_mb=$(((corpus_mb + 7) / 8))
corpus "$data/mixed-$small_mb.log" mixed "$small_mb"
corpus "$data/mixed-$corpus_mb.log" mixed "$corpus_mb"
# Each kind with the rule whose search it presses (see corpus_gen.cpp).
worst=(noat:email letter:email ats:email atdomain:email longlocal:email longmail:email
  digits:phone phones:phone digits14:id dotted:ip password:secret seps:secret keynoval:secret)
for w in "${worst[@]}"; do
  [[ -s "$data/worst-$worst_mb-${w%%:*}.log" ]] ||
    "$gen" worst "$data/worst-$worst_mb-${w%%:*}.log" "$worst_mb" "${w%%:*}"
done
cat "$data"/*.log >/dev/null # into the page cache, as a log file just written would be

# The vector kind the screen picks, by the processor's flags: the screen's own choice is not
# visible from outside the library, and it tests the same features.
flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | sed 's/^[^:]*://') "
has() { [[ "$flags" == *" $1 "* ]]; }
if has avx2 && has avx512f && has avx512bw && has avx512vbmi && has avx512_vbmi2 && has gfni; then
  vectors="AVX-512 with VBMI, VBMI2 and GFNI (8 chunks a step, lanes by vector steps)"
elif has avx2 && has avx512f && has avx512bw; then
  vectors="AVX-512 BW (8 chunks a step)"
elif has avx2; then
  vectors="AVX2 (4 chunks a step)"
else
  vectors="SSE2"
fi
if has avx512f && has avx512bw; then scan="AVX-512 BW"; elif has avx2; then scan="AVX2"; else
  scan="SSE2"; fi
model=$(grep -m1 '^model name' /proc/cpuinfo 2>/dev/null | sed 's/^[^:]*: *//' || true)
echo "processor: ${model:-unknown}, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "vectors: the screen uses $vectors; the regex scans use $scan"
echo "vector flags:$(tr ' ' '\n' <<<"$flags" | grep -E '^(sse4_2|avx|avx2|avx512.*|gfni)$' |
  tr '\n' ' ' | sed 's/^/ /')"
echo "$repeat pairs per figure; times are processor seconds (user and system) of one copy"

# Runs a mask_bench and prints "cpu wall bytes rss".
measure() { "$@" | sed -E 's/[a-z_]+=//g'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
low() { printf '%s\n' "$@" | sort -g | head -n 1; }
high() { printf '%s\n' "$@" | sort -g | tail -n 1; }
div() { echo "$1 / $2" | bc -l; }

# pairs FILE RULES: REPEAT times the floor, then this tree's doMask with RULES (":" for no
# rule), then with a base the base's; sets cpu (median seconds), rss, ratio/lo/hi (to the
# floor), floor_runs (appended), and with a base bratio/blo/bhi (new/base) and base_ratio
# (base to the floor).
floor_runs=()
pairs() {
  local file=$1 list=${2/:/} ratios=() cpus=() bases=() bfloor=() f c b rest new base
  for ((i = 0; i < repeat; i++)); do
    new="$bin/mask_bench.$((i % copies))" base="$bin/base_mask_bench.$((i % copies))"
    read -r f rest < <(measure "$new" copy "$file" "$out/floor" 1)
    read -r c rest rest rss < <(measure "$new" mask "$file" "$out/new" "$list" 1)
    floor_runs+=("$f") cpus+=("$c") ratios+=("$(div "$c" "$f")")
    if [[ -n "$base_bench" ]]; then
      read -r b rest < <(measure "$base" mask "$file" "$out/base" "$list" 1)
      bases+=("$(div "$c" "$b")") bfloor+=("$(div "$b" "$f")")
    fi
  done
  cpu=$(median "${cpus[@]}") ratio=$(median "${ratios[@]}")
  lo=$(low "${ratios[@]}") hi=$(high "${ratios[@]}")
  if [[ -n "$base_bench" ]]; then
    bratio=$(median "${bases[@]}") blo=$(low "${bases[@]}") bhi=$(high "${bases[@]}")
    base_ratio=$(median "${bfloor[@]}")
  fi
}

# same FILE RULES LABEL: whether this tree's last copy equals the base's, when the base has
# the same rules.
same() {
  [[ -z "$base_bench" ]] && return 0
  if [[ $base_mended == 0 && "$2" == *email* ]]; then
    printf '  %s' "not compared (base before the e-mail mend)"
    return 0
  fi
  local name
  name=$(basename "$1").masked
  if cmp -s "$out/new/$name" "$out/base/$name"; then
    printf '  same'
  else
    printf '  DIFFERS'
    failures=$((failures + 1))
  fi
}

summary=()
header() {
  printf '%-26s %8s %7s %8s %13s %9s' "run" "CPU s" "s/GB" "x floor" "(range)" "peak KiB"
  [[ -n "$base_bench" ]] && printf ' %8s %13s %9s  %s' "new/base" "(range)" "base x fl" "copy"
  echo
}
# row LABEL SECONDS BYTES RATIO LO HI RSS [RULES FILE]
row() {
  printf '%-26s %8.4f %7.3f %8.2f %13s %9d' "$1" "$2" "$(div "$2 * 1000000000" "$3")" "$4" \
    "$(printf '(%.2f-%.2f)' "$5" "$6")" "$7"
  if [[ -n "$base_bench" && -n "${8:-}" ]]; then
    printf ' %8.3f %13s %9.2f' "$bratio" "$(printf '(%.3f-%.3f)' "$blo" "$bhi")" "$base_ratio"
    same "$9" "$8"
  fi
  echo
}

for file in "${files[@]}"; do
  name=$(basename "$file" .log)
  read -r _ _ bytes _ < <(measure "$bench" copy "$file" "$out/floor" 1)
  echo
  echo "== $name: $bytes bytes, $(wc -l <"$file") lines"
  floor_runs=()
  pairs "$file" "$all"
  # The lines the five rules changed, and those holding an "@", as shares of all lines.
  LC_ALL=C awk -v copy="$out/new/$name.log.masked" '
    { sub(/\r$/, ""); getline masked <copy; if (masked != $0) changed++; if (index($0, "@")) at++ }
    END { printf "%.1f%% of lines changed by all five rules, %.1f%% hold an \"@\"\n",
          100 * changed / NR, 100 * at / NR }' "$file"
  header
  all_ratio=$ratio all_lo=$lo all_hi=$hi all_b=${bratio:-} all_blo=${blo:-} all_bhi=${bhi:-}
  lines=("$(row "all five rules" "$cpu" "$bytes" "$ratio" "$lo" "$hi" "$rss" "$all" "$file")")
  pairs "$file" "$default_rules"
  def_ratio=$ratio def_b=${bratio:-}
  lines+=("$(row "phone, email, secret" "$cpu" "$bytes" "$ratio" "$lo" "$hi" "$rss" \
    "$default_rules" "$file")")
  for rule in "${rules[@]}"; do
    pairs "$file" "$rule"
    lines+=("$(row "$rule" "$cpu" "$bytes" "$ratio" "$lo" "$hi" "$rss" "$rule" "$file")")
  done
  pairs "$file" ":"
  lines+=("$(row "no rule" "$cpu" "$bytes" "$ratio" "$lo" "$hi" "$rss" ":" "$file")")
  read -r _ _ _ floor_rss < <(measure "$bench" copy "$file" "$out/floor" 1)
  floor=$(median "${floor_runs[@]}")
  row "floor: the service's I/O" "$floor" "$bytes" 1 "$(div "$(low "${floor_runs[@]}")" "$floor")" \
    "$(div "$(high "${floor_runs[@]}")" "$floor")" "$floor_rss"
  printf '%s\n' "${lines[@]}"
  summary+=("$(printf '%-22s %8.3f %8.2f %13s %8.2f' "$name" "$(div "$floor * 1000000000" "$bytes")" \
    "$all_ratio" "$(printf '(%.2f-%.2f)' "$all_lo" "$all_hi")" "$def_ratio")")
  if [[ -n "$base_bench" ]]; then
    summary[-1]+=$(printf ' %8.3f %13s %8.3f' "$all_b" "$(printf '(%.3f-%.3f)' "$all_blo" \
      "$all_bhi")" "$def_b")
  fi
done
echo "(the floor's range: its runs' spread around their median; the other ranges: the lowest"
echo " and highest of the paired ratios)"

echo
echo "summary: the floor's CPU s per GB; all five rules and the default task's, x floor"
echo "(goals: all five rules at most 2.0x the floor where the screen uses AVX-512, 2.8x with AVX2"
echo " only; new/base at most 1 within the noise)"
printf '%-22s %8s %8s %13s %8s' "file" "floor s/GB" "all five" "(range)" "default"
[[ -n "$base_bench" ]] && printf ' %8s %13s %8s' "all new/base" "(range)" "def new/base"
echo
printf '%s\n' "${summary[@]}"

echo
echo "worst-case lines ($worst_mb MB of 65,535-byte lines): processor time per byte and per line"
echo "with all five rules, and per byte relative to the mixed corpus' ($worst_mb MB) with all five"
echo "rules and with the rule the line presses alone: median (range) of paired ratios, each run"
echo "taking turns with a corpus run"
printf '%-10s %-7s %9s %9s %9s %13s %9s %13s\n' "kind" "rule" "ns/B all" "us/line" "x corpus" \
  "(range)" "x (rule)" "(range)"
# worst FILE RULES: sets ns (per byte of FILE) and wr/wlo/whi (cost per byte x the corpus').
worst_pairs() {
  local ratios=() times=() w wb c cb rest
  for ((i = 0; i < repeat; i++)); do
    read -r w rest wb rest < <(measure "$bench" mask "$1" "$out/new" "$2" 1)
    read -r c rest cb rest < <(measure "$bench" mask "$mixed" "$out/new" "$2" 1)
    times+=("$w") ratios+=("$(echo "($w / $wb) / ($c / $cb)" | bc -l)")
  done
  ns=$(div "$(median "${times[@]}") * 1000000000" "$wb")
  wr=$(median "${ratios[@]}") wlo=$(low "${ratios[@]}") whi=$(high "${ratios[@]}")
}
for w in "${worst[@]}"; do
  kind=${w%%:*} rule=${w##*:}
  file="$data/worst-$worst_mb-$kind.log"
  worst_pairs "$file" "$all"
  printf '%-10s %-7s %9.3f %9.1f %9.2f %13s' "$kind" "$rule" "$ns" "$(div "$ns * 65536" 1000)" \
    "$wr" "$(printf '(%.2f-%.2f)' "$wlo" "$whi")"
  worst_pairs "$file" "$rule"
  printf ' %9.2f %13s\n' "$wr" "$(printf '(%.2f-%.2f)' "$wlo" "$whi")"
done
read -r c _ cb _ < <(measure "$bench" mask "$mixed" "$out/new" "$all" "$repeat")
printf '%-10s %-7s %9.3f\n' "mixed" "" "$(div "$c * 1000000000" "$cb")"
echo "(goals: worst-case lines at most 3x the corpus' cost per byte with all five rules)"

echo
read -r _ _ b_small rss_small < <(measure "$bench" mask "$data/mixed-$small_mb.log" "$out/new" "$all" 1)
read -r _ _ b_big rss_big < <(measure "$bench" mask "$data/mixed-$corpus_mb.log" "$out/new" "$all" 1)
echo "peak RSS, all five rules: $rss_small KiB on $b_small bytes, $rss_big KiB on $b_big bytes"
# A busy machine moves the floor (memory-bound) more than the masking: compare with the start.
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((failures > 0)); then
  echo "$failures copies differ from the base's" >&2
  exit 1
fi
