#!/usr/bin/env bash
# Runs a Windows test binary under Wine. When Wine itself fails to reach its server before the
# program runs ("wine client error", a race with a server that is shutting down), the run is
# tried again, at most twice more; a failure of the program itself is returned as it is.
set -u
for attempt in 1 2 3; do
  out=$(mktemp)
  wine "$@" >"$out" 2>&1
  status=$?
  if [ "$status" -ne 0 ] && grep -q "wine client error" "$out" && [ "$attempt" -lt 3 ]; then
    echo "wine-run: Wine lost its server (attempt $attempt); running again" >&2
    rm -f "$out"
    sleep 2
    continue
  fi
  cat "$out"
  rm -f "$out"
  exit "$status"
done
