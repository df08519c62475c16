#!/usr/bin/env bash
# Prepares the demo working directory for `make run`: a task file with Linux paths and date
# macros (written once), and a sample log in today's dated folder whenever that folder holds
# no new log, so the first pass visibly masks something.
set -euo pipefail
demo=${1:-demo}
today=$(date +%Y%m%d)
mkdir -p "$demo/logs/$today"
if [ ! -e "$demo/rules.txt" ]; then
  cat >"$demo/rules.txt" <<'RULES'
# lumcrest demo tasks | name | input pattern (wildcards, date macros) | output dir | rules
# (id before phone: an identity number holds digit runs that look like a mobile number)
demo-app | logs/{yyyymmdd}/*.log | masked/{yyyymmdd} | id,phone,email,ip,secret
RULES
fi
if ! ls "$demo/logs/$today"/*.log >/dev/null 2>&1; then
  cat >"$demo/logs/$today/app-$(date +%H%M%S).log" <<'LOG'
2026-12-15 09:00:01.120 INFO  [main] c.l.demo.App - service started on 10.20.30.40:8080
2026-12-15 09:00:02.731 INFO  [http-1] c.l.demo.UserController - new user alice.smith@example.com phone 13812345678
2026-12-15 09:00:03.004 WARN  [http-2] c.l.demo.AuthFilter - login failed: password=hunter2, token: "eyJhbGciOi"
2026-12-15 09:00:04.518 INFO  [http-3] c.l.demo.KycService - 身份证 110101199003074512 已核验
2026-12-15 09:00:05.900 DEBUG [http-4] c.l.demo.Api - {"user":"bob","email":"bob@example.org","api_key":"sk_live_51H8xyz","ip":"192.168.1.20"}
2026-12-15 09:00:06.002 INFO  [main] c.l.demo.App - nothing sensitive on this line
LOG
fi
echo "demo: $(cd "$demo" && pwd) (drop *.log files into logs/$today; copies appear in masked/$today)"
