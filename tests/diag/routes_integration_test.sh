#!/bin/sh
# Runs mirakon-diag routes as a user does, over saved replies of the core's
# control interface.
# Usage: routes_integration_test.sh PATH_TO_mirakon-diag FIXTURE_DIR
set -u
bin=$1
data=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export TZ=UTC

# Five replies, one second apart: the 401 answer forgets the open
# connections (they count again in the last reply), the page that is not
# JSON changes nothing. The title shows the time of the last reply.
"$bin" routes --health '{"Core":true,"Foreign":true,"CN":false,"LatencyMs":85}' \
  "$data/poll1.json" "$data/poll2.json" "$data/unauthorized.json" "$data/not_json.txt" \
  "$data/poll3.json" >"$tmp/out" 2>"$tmp/err" || fail "five replies: exit $?"
cat >"$tmp/want" <<'END'
SorellVPN 连接走向（2026-01-01 00:00:05）
最近检测：服务器 ✓　国外(经VPN) ✓　国内(直连) ✗　延迟 85 ms

走向   次数  网址
VPN      2  www.google.com
VPN      2  1.1.1.1
直连       2  www.baidu.com
VPN      1  github.com
VPN      1  www.apple.com
直连       1  www.apple.com
END
cmp -s "$tmp/out" "$tmp/want" || fail "five replies: $(cat "$tmp/out")"
[ -s "$tmp/err" ] && fail "five replies: stderr $(cat "$tmp/err")"

# Options after the files, the other spelling, no latency, the zone from TZ.
TZ=Asia/Shanghai "$bin" routes "$data/poll3.json" --health='{"Core":false,"LatencyMs":-1,"Other":[1]}' \
  >"$tmp/out" || fail "health after: exit"
cat >"$tmp/want" <<'END'
SorellVPN 连接走向（2026-01-01 08:00:01）
最近检测：服务器 ✗　国外(经VPN) ✗　国内(直连) ✗

走向   次数  网址
VPN      1  1.1.1.1
VPN      1  www.google.com
END
cmp -s "$tmp/out" "$tmp/want" || fail "health after: $(cat "$tmp/out")"

# Without --health there is no check line; replies without connections
# leave the no-records line. "--" ends the options.
cp "$data/null_connections.json" "$tmp/--health"
(cd "$tmp" && "$bin" routes -- --health "$data/not_json.txt") >"$tmp/out" || fail "no routes: exit"
cat >"$tmp/want" <<'END'
SorellVPN 连接走向（2026-01-01 00:00:02）

走向   次数  网址
（还没有记录：先打开要检查的网站，再来看）
END
cmp -s "$tmp/out" "$tmp/want" || fail "no routes: $(cat "$tmp/out")"

# A file that cannot be read: exit 1, the reason on stderr, nothing on stdout.
"$bin" routes "$data/poll1.json" "$tmp/missing.json" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "missing file: exit"
[ -s "$tmp/out" ] && fail "missing file: stdout $(cat "$tmp/out")"
grep -q "^routes: open $tmp/missing.json: no such file or directory" "$tmp/err" \
  || fail "missing file: $(cat "$tmp/err")"
"$bin" routes "$tmp" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "folder: exit"
grep -q '^routes: ' "$tmp/err" || fail "folder: $(cat "$tmp/err")"

# Mistakes: usage and exit status 2.
f="$data/poll1.json"
for args in "" "--health" "$f --health" "--health {} " "--bogus $f" "-x $f" \
  "--health nope $f" "--health [] $f" "--health {\"Core\":1} $f" "--health {\"LatencyMs\":1.5} $f"; do
  # shellcheck disable=SC2086
  "$bin" routes $args </dev/null >"$tmp/out" 2>"$tmp/err"
  [ $? -eq 2 ] || fail "routes $args: exit"
  grep -q 'usage: mirakon-diag routes' "$tmp/err" || fail "routes $args: no usage"
  [ -s "$tmp/out" ] && fail "routes $args: stdout"
done
echo ok
