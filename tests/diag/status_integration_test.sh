#!/bin/sh
# Runs mirakon-diag status as support does: exact bytes on standard output,
# the usage on standard error with status 2 for bad arguments.
# Usage: status_integration_test.sh PATH_TO_mirakon-diag
set -u
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# ok WANT ARG...: exit 0, standard output WANT and one LF, nothing on stderr.
ok() {
  want=$1
  shift
  "$bin" status "$@" >"$dir/out" 2>"$dir/err"
  rc=$?
  [ $rc -eq 0 ] || fail "status $*: exit $rc: $(cat "$dir/err")"
  printf '%s\n' "$want" >"$dir/want"
  cmp -s "$dir/out" "$dir/want" || fail "status $*: got '$(cat "$dir/out")', want '$want'"
  [ -s "$dir/err" ] && fail "status $*: wrote to stderr"
  return 0
}

# bad ARG...: exit 2, the usage on stderr, nothing on stdout.
bad() {
  "$bin" status "$@" >"$dir/out" 2>"$dir/err"
  rc=$?
  [ $rc -eq 2 ] || fail "status $*: exit $rc, want 2"
  [ -s "$dir/out" ] && fail "status $*: wrote to stdout"
  grep -q '^usage: mirakon-diag status STATE TEXT' "$dir/err" || fail "status $*: no usage"
  return 0
}

good85='{"Core":true,"Foreign":true,"CN":true,"LatencyMs":85}'

ok '○ 未连接' 0 ''
ok '○ 未连接' 0 disconnected
ok '○ 已断开：core exited: see core.log' 0 'core exited: see core.log'
ok '○ 正在连接…' 1 starting
ok '○ 正在检测连通性…' 1 checking
ok '○ 正在自动重连…' 1 'reconnecting (2/3)'
ok '● 已连接 · 全部走 VPN · 延迟 85 ms' 2 connected --mode global --health "$good85"
ok '● 已连接 · 全部走 VPN · 延迟 85 ms' --health="$good85" --mode=global 2 connected
ok '● 已连接 · 智能分流 · 延迟 85 ms' --mode smart 2 x --health "$good85"
ok '● 已连接 · 智能分流 · 延迟 0 ms（连不上 VPN 服务器）' 2 connected
ok '● 已连接 · 智能分流（国内网站打不开）' 2 '' \
  --health '{"Core":true,"Foreign":true,"CN":false,"LatencyMs":-1,"At":"x","Other":[1]}'
ok '● 已连接 · 智能分流 · 延迟 7 ms（国外网站打不开）' 2 '' --health '{"Core":true,"LatencyMs":7}'
ok '▲ 连接异常：国外网站打不开' 3 国外网站打不开
ok '○ 未连接' 4 ''
ok '○ 未连接' -1 disconnected
ok '○ 已断开：x' 99999999999999999999999 x
ok '○ 已断开：--mode' 0 -- --mode
ok '○ 正在连接…' +1 starting
ok "○ 已断开：two
lines	and a tab" 0 "two
lines	and a tab"

bad
bad 1
bad 1 a b
bad x text
bad 1.5 text
bad '' text
bad 2 t --mode
bad 2 t --health
bad 2 t --health '{"Core":1}'
bad 2 t --health '{"LatencyMs":1.5}'
bad 2 t --health '{"LatencyMs":"85"}'
bad 2 t --health '{"Errors":3}'
bad 2 t --health '[1]'
bad 2 t --health '{"Core":true'
bad 2 t --colour blue
bad 2 t --health '{"Core":1}' --health "$good85"
bad 2 t -m global
echo PASS
