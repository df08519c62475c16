#!/usr/bin/env bash
# Soak run: the real service runs while a generator drops files of mixed sizes into dated
# folders, round after round, each round spread over a few seconds so that files also arrive
# while a pass is under way. After every round the service's memory (VmRSS) and open file
# descriptors are sampled once the round is masked; they must stay flat from round to round.
# At the end every file must be masked exactly once: one done marker per input, one complete
# copy, each copy written once (its inode never changes), nothing left under a temporary name.
#
# usage: tests/soak/soak.sh BINARY [FILES [ROUNDS]]
set -euo pipefail

binary=$(realpath "$1")
files=${2:-3000}
rounds=${3:-8}
per_round=$(( (files + rounds - 1) / rounds ))
rss_tolerance_kb=${SOAK_RSS_TOLERANCE_KB:-1024}
fd_tolerance=0

work=$(mktemp -d "${TMPDIR:-/tmp}/lumcrest-soak.XXXXXX")
pid=
cleanup() {
  if [[ -n $pid ]]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

day=$(date +%Y%m%d)
yyyy=${day:0:4} mm=${day:4:2} dd=${day:6:2}
cat >rules.txt <<RULES
# soak tasks: today's folder, a year/month/day tree, and archive folders of any date
app | logs/{yyyymmdd}/*.log | masked/{yyyymmdd} | phone,email,secret
db | logs/{yyyy}/{mm}/{dd}/*.txt | masked/db | id, IP
plain | archive/2*/app-*.log | masked/plain |
RULES

fail() {
  echo "soak FAILED: $*" >&2
  exit 1
}

# Writes the files numbered $1 to $2 into staging/, records them in manifest.tsv (task, path,
# copy, lines), then moves each folder's files into place with one rename per file.
generate() {
  rm -rf staging && mkdir -p staging
  awk -v first="$1" -v last="$2" -v day="$day" -v ymd="$yyyy/$mm/$dd" '
    # Park-Miller: every product stays exact in the double arithmetic of any awk
    function rnd() { seed = (seed * 16807) % 2147483647; return seed }
    BEGIN {
      seed = first * 7919 + 1
      for (i = first; i <= last; i++) {
        kind = i % 3
        size = rnd() % 100
        lines = size < 70 ? 1 + rnd() % 20 : size < 95 ? 100 + rnd() % 1900 : 20000 + rnd() % 40000
        if (kind == 0) {
          dir = "logs/" day; name = sprintf("app-%06d.log", i); task = "app"; copy = "masked/" day
        } else if (kind == 1) {
          dir = "logs/" ymd; name = sprintf("db-%06d.txt", i); task = "db"; copy = "masked/db"
        } else {
          # a new archive folder every 50 files, so folders keep appearing after start-up
          dir = sprintf("archive/2025%04d", 101 + int(i / 50)); name = sprintf("app-%06d.log", i)
          task = "plain"; copy = "masked/plain"
        }
        if (!(dir in made)) { system("mkdir -p \"staging/" dir "\""); made[dir] = 1 }
        path = "staging/" dir "/" name
        crlf = kind == 0 && rnd() % 2
        for (n = 1; n <= lines; n++) {
          r = rnd()
          if (kind == 0)
            text = sprintf("2026-01-01 10:00:%02d INFO user%d phone 13%09d mail user%d@example.com password=pw%d", n % 60, r % 997, r % 1000000000, r % 991, r)
          else if (kind == 1)
            text = sprintf("db query %d id 110105199%09dX from 192.168.%d.%d", n, r % 1000000000, r % 256, r % 200)
          else
            text = sprintf("plain line %d of %s: %d %s", n, name, r, substr("abcdefghijklmnopqrstuvwxyz0123456789", 1, r % 36))
          # the last line of some app files has no line feed
          end = crlf ? "\r\n" : "\n"
          if (kind == 0 && n == lines && r % 4 == 0) end = ""
          printf "%s%s", text, end > path
        }
        close(path)
        print task "\t" dir "/" name "\t" copy "/" name ".masked\t" lines >> "manifest.tsv"
      }
    }'
  local d
  while IFS= read -r d; do
    mkdir -p "${d#staging/}"
    find "$d" -maxdepth 1 -type f -exec mv -t "${d#staging/}" {} +
  done < <(find staging -type f -printf '%h\n' | sort -u)
}

# The number of inputs in manifest.tsv that still carry their own name.
unmarked() {
  local n=0 path
  while IFS=$'\t' read -r _ path _ _; do [[ -e $path ]] && n=$((n + 1)); done <manifest.tsv
  echo "$n"
}

"$binary" >stdout.txt 2>stderr.txt &
pid=$!
printf '%-6s %-7s %-10s %-4s %s\n' round files rss_kb fds seconds
start=$SECONDS
declare -a rss fds
for ((round = 1; round <= rounds; round++)); do
  first=$(( (round - 1) * per_round + 1 ))
  last=$(( round * per_round < files ? round * per_round : files ))
  # four slices a second apart: some arrive while a pass is masking the ones before
  slice=$(( (last - first + 4) / 4 ))
  for ((s = first; s <= last; s += slice)); do
    e=$(( s + slice - 1 < last ? s + slice - 1 : last ))
    generate "$s" "$e"
    sleep 1
  done
  deadline=$((SECONDS + 90))
  while (( $(unmarked) > 0 )); do
    kill -0 "$pid" 2>/dev/null || fail "the service ended; stderr: $(cat stderr.txt)"
    (( SECONDS < deadline )) || fail "round $round: $(unmarked) files not masked within 90 s"
    sleep 0.5
  done
  rss[round]=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  fds[round]=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 | wc -l)
  printf '%-6s %-7s %-10s %-4s %s\n' "$round" "$last" "${rss[round]}" "${fds[round]}" $((SECONDS - start))
  find masked -type f -printf '%i %p\n' >>inodes.txt
done

# Resources: flat after the first round (which sees the first large files and the allocator's
# start-up); descriptors exactly, memory within the tolerance.
base_rss=${rss[1]}
base_fds=${fds[1]}
for ((round = 2; round <= rounds; round++)); do
  (( fds[round] <= base_fds + fd_tolerance )) ||
    fail "open descriptors grew from $base_fds to ${fds[round]} by round $round"
  (( rss[round] <= base_rss + rss_tolerance_kb )) ||
    fail "memory grew from $base_rss kB to ${rss[round]} kB by round $round"
done
echo "memory: first round $base_rss kB, last ${rss[rounds]} kB (tolerance $rss_tolerance_kb kB); descriptors: $base_fds to ${fds[rounds]}"

# Every input: exactly one done marker, and its own name gone.
find logs archive -type f -printf '%p\n' >inputs.txt
awk -F'\t' '
  NR == FNR { want[$2] = 1; n++; next }
  /\.[0-9][0-9][0-9][0-9][0-9][0-9]\.maskok$/ { marks[substr($0, 1, length($0) - 14)]++; next }
  { print "not marked: " $0; bad++ }
  END {
    for (p in want) if (marks[p] != 1) { print "markers for " p ": " marks[p] + 0; bad++ }
    for (p in marks) if (!(p in want)) { print "marker of no generated file: " p; bad++ }
    exit bad > 0
  }' manifest.tsv inputs.txt || fail "done markers"

# Every copy: present, complete (one line per input line), written once, nothing else beside.
find masked -type f -name '*.masked' -exec awk '{ n[FILENAME]++ } END { for (f in n) print f "\t" n[f] }' {} + >copies.txt
awk -F'\t' '
  NR == FNR { lines[$3] = $4; next }
  { got[$1] = $2 }
  END {
    for (c in lines) if (got[c] != lines[c]) { print c ": " got[c] + 0 " lines of " lines[c]; bad++ }
    for (c in got) if (!(c in lines)) { print "unexpected copy " c; bad++ }
    exit bad > 0
  }' manifest.tsv copies.txt || fail "copies"
leftover=$(find . -name '*.mask~' -o -name '*.partial' | head -n 5)
[[ -z $leftover ]] || fail "temporary copies left: $leftover"
awk '{ if ($2 in ino && ino[$2] != $1) { print "rewritten: " $2; bad++ } ino[$2] = $1 }
     END { exit bad > 0 }' inodes.txt || fail "a copy was written twice"

# The copies of the rule-less task equal their inputs; the others hold no raw data.
while IFS=$'\t' read -r task path copy _; do
  [[ $task == plain ]] || continue
  cmp -s "$copy" "$(ls "$path".*.maskok)" || fail "$copy differs from its input"
done <manifest.tsv
if grep -rlE '13[0-9]{9}|user[0-9]+@|password=pw|199[0-9]{9}X|192\.168\.[0-9]+\.[0-9]+' masked/"$day" masked/db | head -n 3 | grep .; then
  fail "unmasked data in the copies above"
fi
[[ ! -s stderr.txt ]] || fail "the service wrote to standard error: $(head -c 300 stderr.txt)"

echo "soak passed: $files files ($(du -sm logs archive | awk '{ mb += $1 } END { print mb }') MB) in $rounds rounds, $(( SECONDS - start )) s"
