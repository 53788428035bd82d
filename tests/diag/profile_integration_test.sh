#!/bin/sh
# Runs mirakon-diag profile as a user does: links, files and JSON texts in,
# the profile.json form or the parser's error out, and no stored file
# touched.
# Usage: profile_integration_test.sh PATH_TO_mirakon-diag
set -uf
bin=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME=
data="$home/.local/share/MirakonVPN"
fail() { echo "FAIL: $*"; exit 1; }

uuid=0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41
key=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA
link="vless://$uuid@h.example:8443?security=reality&sni=WWW.Apple.com.&pbk=$key&sid=ab12&fp=firefox#tokyo%2520one"
want=$(printf '{\n  "name": "tokyo one",\n  "server": "h.example",\n  "server_port": 8443,\n  "uuid": "%s",\n  "server_name": "www.apple.com",\n  "public_key": "%s",\n  "short_id": "ab12",\n  "flow": "xtls-rprx-vision",\n  "fingerprint": "chrome"\n}' "$uuid" "$key")

# Stored files that must stay as they are.
mkdir -p "$data"
printf 'stored profile' >"$data/profile.json"
printf '{"install_id":"kept"}' >"$data/settings.json"
snapshot() { (cd "$data" && ls -lai --time-style=+%s . && cat profile.json settings.json); }
snapshot >"$home/before"

# A link, the same link in a file (with a line end), and the printed form
# read back as JSON all give the same profile.
out=$("$bin" profile "$link") || fail "link: exit $?"
[ "$out" = "$want" ] || fail "link: $out"
printf '%s\n' "$link" >"$home/link.txt"
out=$("$bin" profile "$home/link.txt") || fail "file: exit $?"
[ "$out" = "$want" ] || fail "file: $out"
printf '%s' "$want" >"$home/profile.json"
out=$("$bin" profile "$home/profile.json") || fail "json file: exit $?"
[ "$out" = "$want" ] || fail "json file: $out"
out=$("$bin" profile -- "$link") || fail "after --: exit $?"
[ "$out" = "$want" ] || fail "after --: $out"

# Refused inputs: the parser's error on standard error, status 1, no output.
check_refused() {
  expect=$1
  shift
  "$bin" profile "$@" >"$home/out" 2>"$home/err"
  status=$?
  [ $status -eq 1 ] || fail "$*: exit $status"
  [ -s "$home/out" ] && fail "$*: output on refusal"
  [ "$(cat "$home/err")" = "$expect" ] || fail "$*: $(cat "$home/err")"
}
check_refused "invalid profile: security must be reality" \
  "vless://$uuid@h.example:443?security=tls&sni=a.example&pbk=$key"
check_refused "invalid profile: bad JSON profile" '{"server":"h.example","server_port":"x","server_port":443}'
check_refused "invalid profile: bad JSON profile" "$home/missing.txt"
check_refused 'invalid profile: REALITY target "login.live.com" is a Microsoft site; refused by policy' \
  "{\"server\":\"h.example\",\"uuid\":\"$uuid\",\"server_name\":\"login.live.com\",\"public_key\":\"$key\"}"
# After "--" a text that starts with "-" is the input, not an option.
check_refused "invalid profile: bad JSON profile" -- -x

# Usage mistakes: the reason and the usage on standard error, status 2.
for args in "profile" "profile a b" "profile --secret x $link" "profile --" "profile -x $link"; do
  # shellcheck disable=SC2086
  "$bin" $args >"$home/out" 2>"$home/err"
  status=$?
  [ $status -eq 2 ] || fail "$args: exit $status"
  grep -q '^usage: mirakon-diag profile TEXT_OR_FILE$' "$home/err" || fail "$args: $(cat "$home/err")"
  [ -s "$home/out" ] && fail "$args: output on a usage error"
done

snapshot >"$home/after"
cmp -s "$home/before" "$home/after" || fail "stored files changed"
echo ok
