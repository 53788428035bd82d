#!/bin/sh
# Runs mirakon-diag's classify, scrub and report as a user does.
# Usage: report_integration_test.sh PATH_TO_mirakon-diag
set -u
bin=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME=
data="$home/.local/share/MirakonVPN"
fail() { echo "FAIL: $*"; exit 1; }

# classify: one answer per line, the last line without a line end included.
printf 'INFO started\nERROR outbound/vless[proxy]: dial tcp: i/o timeout\r\npanic: x\nWARN router: no route' \
  | "$bin" classify >"$home/out" || fail "classify exit"
printf -- '-\nconnect_fail\ncrash\nrouting_fail\n' >"$home/want"
cmp -s "$home/out" "$home/want" || fail "classify: $(cat "$home/out")"

# classify over more than one read block: lines cut by the block ends, a line
# longer than a block, empty lines, and a final empty line.
awk 'BEGIN {
  for (i = 0; i < 40000; i++) {
    k = i % 5
    if (k == 0) print "INFO [1234] inbound/mixed[mixed-in]: connection from 127.0.0.1:5" i
    if (k == 1) print "ERROR outbound/vless[proxy]: dial tcp 1.2.3.4:443: connection refused " i
    if (k == 2) print ""
    if (k == 3) printf "FATAL start: rule-set[cn] load failed %d\r\n", i
    if (k == 4) print "warn reality handshake: eof"
  }
  s = "x"; for (j = 0; j < 21; j++) s = s s
  print s "panic: " s
  printf "\n"
}' >"$home/big"
awk 'BEGIN {
  for (i = 0; i < 40000; i++) {
    k = i % 5
    if (k == 0 || k == 2) print "-"
    if (k == 1) print "connect_fail"
    if (k == 3) print "ruleset_load_fail"
    if (k == 4) print "reality_handshake_fail"
  }
  print "crash"; print "-"
}' >"$home/want"
"$bin" classify <"$home/big" >"$home/out" || fail "classify exit (big)"
cmp -s "$home/out" "$home/want" || fail "classify (big): $(cmp "$home/out" "$home/want")"

# scrub: exact bytes, no line end added.
printf 'pw=Sekrit99 password=abc 10.1.2.3\n' | "$bin" scrub --secret Sekrit99 --secret=ab >"$home/out" \
  || fail "scrub exit"
printf 'pw=<redacted> password=<redacted> 10.1.x.x\n' >"$home/want"
cmp -s "$home/out" "$home/want" || fail "scrub: $(cat "$home/out")"

# scrub and report hide the home folder's account name, as reports do.
printf 'open /Users/alice.smith/Library/x: ALICE.SMITH\n' | HOME=/Users/alice.smith "$bin" scrub \
  >"$home/out" || fail "scrub exit"
printf 'open /Users/<redacted>/Library/x: <redacted>\n' >"$home/want"
cmp -s "$home/out" "$home/want" || fail "scrub account name: $(cat "$home/out")"
printf 'cannot open %s/core.log' "$home" | "$bin" report other >"$home/out" || fail "report exit"
grep -q "$(basename "$home")" "$home/out" && fail "account name in report: $(cat "$home/out")"
grep -q 'cannot open [^"]*\\u003credacted\\u003e/core.log' "$home/out" \
  || fail "report account name: $(cat "$home/out")"

# report: identity from the build and the settings, the last 40 lines of the
# tail file, and nothing written anywhere.
mkdir -p "$data"
printf '{"error_reporting": true, "install_id": "0f8fad5b-d9cb-469f-a165-70867728950e"}' >"$data/settings.json"
i=0
while [ $i -lt 50 ]; do echo "log line $i"; i=$((i + 1)); done >"$home/core.log"
ls -la "$data" >"$home/before"
printf 'start failed: Sekrit99' | "$bin" report foo --secret Sekrit99 --tail "$home/core.log" >"$home/out" \
  || fail "report exit"
ls -la "$data" >"$home/after"
cmp -s "$home/before" "$home/after" || fail "data folder changed"
out=$(cat "$home/out")
case $out in
  '{"ts":"'*'","platform":"linux","client_version":"1.1.1","error_type":"other","detail":"start failed: \u003credacted\u003e\n--- 最近日志 ---\nlog line 10\n'*'\nlog line 49","core_version":"1.14.3-mirakon.1","os_version":"'*'","install_id":"0f8fad5b-d9cb-469f-a165-70867728950e"}') ;;
  *) fail "report: $out" ;;
esac
echo "$out" | grep -q 'log line 9\\n' && fail "more than 40 lines"
echo "$out" | grep -q Sekrit99 && fail "secret in report"

# Without settings the id is empty, and no folder is created.
rm -rf "$home/.local"
printf 'x' | "$bin" report crash >"$home/out" || fail "report without settings"
grep -q '"error_type":"crash".*"install_id":""}$' "$home/out" || fail "report: $(cat "$home/out")"
[ -e "$home/.local" ] && fail "report created files"

# Mistakes: usage and exit status 2.
for args in "classify extra" "scrub --tail x" "scrub --secret" "report" "report a b" "report a --tail"; do
  # shellcheck disable=SC2086
  "$bin" $args </dev/null >/dev/null 2>"$home/err"
  [ $? -eq 2 ] || fail "$args: exit"
  grep -q usage "$home/err" || fail "$args: no usage"
done
echo ok
