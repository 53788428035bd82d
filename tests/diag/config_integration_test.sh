#!/bin/sh
# Runs mirakon-diag config as a user does: the configuration the app would
# write, byte for byte, its errors and usage mistakes, and no stored file
# touched.
# Usage: config_integration_test.sh PATH_TO_mirakon-diag GOLDEN_config_macos_smart.json
set -uf
bin=$1
golden=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME=
data="$home/.local/share/MirakonVPN"
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$data"
printf 'stored profile' >"$data/profile.json"
printf 'stored config' >"$data/config.json"
snapshot() { (cd "$data" && ls -lai --time-style=+%s . && cat profile.json config.json); }
snapshot >"$home/before"

# The profile and options the golden file was made from, as a JSON file.
cat >"$home/profile.json" <<'JSON'
{"name":"tokyo","server":"203.0.113.7","server_port":8443,
 "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","server_name":"Www.Example.COM.",
 "public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"6ba85179e30d4fc2",
 "fingerprint":"firefox"}
JSON
set -- --platform darwin --ruleset-dir /Applications/MirakonVPN.app/Contents/MacOS/rulesets \
  "--cache-path=/Users/lin/Library/Application Support/MirakonVPN/cache.db" \
  --report-port 53187 --report-user=r3f9a0c12d4e5 --report-pass 0f1e2d3c4b5a69788796a5b4c3d2e1f0 \
  --log-level warn --tun-name=Mirakon --mode smart --clash-port=53188 \
  --clash-secret 9a8b7c6d5e4f30211203f4e5d6c7b8a9

"$bin" config "$@" "$home/profile.json" >"$home/out" || fail "golden: exit $?"
cmp -s "$home/out" "$golden" || fail "golden: output differs"
# The input may stand first, and "--notun=false" is the default.
"$bin" config "$home/profile.json" --notun=false "$@" >"$home/out" || fail "input first: exit $?"
cmp -s "$home/out" "$golden" || fail "input first: output differs"

# Global mode with bypassed programs changes the output; "=" and a separate
# value read the same.
"$bin" config "$@" --mode=global --bypass Telegram --bypass=ssh "$home/profile.json" >"$home/a" || fail "global a"
"$bin" config "$@" --mode global --bypass=Telegram --bypass ssh "$home/profile.json" >"$home/b" || fail "global b"
cmp -s "$home/a" "$home/b" || fail "--name=value and --name value differ"
cmp -s "$home/a" "$golden" && fail "global mode made no difference"
grep -q '"Telegram"' "$home/a" || fail "bypass list missing"

# Refusals of the generator or the profile: status 1, the error alone.
check_refused() {
  expect=$1
  shift
  "$bin" config "$@" >"$home/out" 2>"$home/err"
  status=$?
  [ $status -eq 1 ] || fail "$*: exit $status"
  [ -s "$home/out" ] && fail "$*: output on refusal"
  [ "$(cat "$home/err")" = "$expect" ] || fail "$*: $(cat "$home/err")"
}
check_refused 'unknown mode "auto"' "$@" --mode=auto "$home/profile.json"
check_refused "RuleSetDir and CachePath required" --platform darwin "$home/profile.json"
check_refused "ClashSecret required with ClashPort" "$@" --clash-secret= "$home/profile.json"
check_refused "invalid profile: bad JSON profile" "$@" "$home/missing.json"

# Usage mistakes: the reason and the usage on standard error, status 2.
usage_error() {
  why=$1
  shift
  "$bin" config "$@" >"$home/out" 2>"$home/err"
  status=$?
  [ $status -eq 2 ] || fail "$*: exit $status"
  [ -s "$home/out" ] && fail "$*: output on a usage error"
  head -n 1 "$home/err" | grep -qF "mirakon-diag config: $why" || fail "$*: $(cat "$home/err")"
  grep -q '^usage: mirakon-diag config \[--platform P\]' "$home/err" || fail "$*: no usage"
}
usage_error "TEXT_OR_FILE required" "$@"
usage_error "more than one TEXT_OR_FILE" "$@" "$home/profile.json" "$home/profile.json"
usage_error "unknown option --bogus" --bogus "$home/profile.json"
usage_error "unknown option --bogus" --bogus=1 "$home/profile.json"
usage_error "unknown option -m" -m global "$home/profile.json"
usage_error "--mode needs a value" "$home/profile.json" --mode
usage_error '--notun takes true or false, not "maybe"' --notun=maybe "$home/profile.json"
usage_error '--report-port needs an integer, not "x"' --report-port x "$home/profile.json"

snapshot >"$home/after"
cmp -s "$home/before" "$home/after" || fail "stored files changed"
echo ok
