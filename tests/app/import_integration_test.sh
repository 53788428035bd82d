#!/bin/sh
# Runs the built program the way a user does: import mode, help and mistakes.
# Usage: import_integration_test.sh PATH_TO_mirakon-vpn
set -u
bin=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME=
data="$home/.local/share/MirakonVPN"
fail() { echo "FAIL: $*"; exit 1; }

link='vless://0b7c1f5e-3a52-4d26-9c7f-2d1e5a9b8c41@h.example:443?security=reality&sni=a.example&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA#香港 01'

out=$("$bin" -import "$link" -connect 2>"$home/err") || fail "import exit $?"
[ "$out" = "profile imported" ] || fail "stdout: $out"
[ -s "$home/err" ] && fail "stderr not empty"
for f in profile.json settings.json bypass.txt; do
  [ "$(stat -c %a "$data/$f")" = 600 ] || fail "$f mode"
done
[ "$(stat -c %a "$data")" = 700 ] || fail "data folder mode"
grep -q '"name": "香港 01"' "$data/profile.json" || fail "name not kept"
cp "$data/profile.json" "$home/before"

"$bin" --import='vless://x@h:1?security=none' >"$home/out" 2>"$home/err"
[ $? -eq 1 ] || fail "refused import exit"
[ "$(cat "$home/err")" = "import failed: invalid profile: security must be reality" ] || fail "stderr: $(cat "$home/err")"
[ -s "$home/out" ] && fail "stdout on failure"
cmp -s "$data/profile.json" "$home/before" || fail "stored profile changed"

"$bin" -h 2>"$home/err"; [ $? -eq 0 ] || fail "help exit"
head -n 1 "$home/err" | grep -q "^Usage of $bin:" || fail "usage line"
"$bin" -nope 2>"$home/err"; [ $? -eq 2 ] || fail "undefined option exit"
[ "$(head -n 1 "$home/err")" = "flag provided but not defined: -nope" ] || fail "error line"
echo "import and command line: ok"
