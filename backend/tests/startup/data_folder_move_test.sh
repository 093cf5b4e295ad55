#!/usr/bin/env bash
# Start-up reads the data folder only once a legacy folder has been moved into place: the
# preferences come from the moved folder, and the asset scopes see where it now points (here the
# legacy folder is a link to a folder outside the data home and the home).
# usage: data_folder_move_test.sh <reelkite>
set -euo pipefail
exe=$1
tmp=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "$1"; cat "$tmp/err" 2>/dev/null || true; exit 1; }

mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/elsewhere/Tavro"
printf '{\n  "tavro.mcp.enabled": "false"\n}\n' >"$tmp/elsewhere/Tavro/preferences.json"
printf 'clip bytes' >"$tmp/elsewhere/Tavro/clip.bin"
ln -s "$tmp/elsewhere/Tavro" "$tmp/data/Tavro"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
mcp_port=$(free_port)

HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" DBUS_SESSION_BUS_ADDRESS= \
  "$exe" --no-window --mcp-port "$mcp_port" >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 1 300); do [[ -s "$tmp/out" ]] && break; sleep 0.1; done
address=$(head -n 1 "$tmp/out")
[[ "$address" =~ ^http://127\.0\.0\.1:([0-9]+)/\?token= ]] || fail "no address printed: $address"
ui_port=${BASH_REMATCH[1]}

[[ -L "$tmp/data/ReelKite" && ! -e "$tmp/data/Tavro" ]] || fail "the legacy folder was not moved"

# The moved preferences switch the MCP server off: nothing listens on its port.
sleep 0.5
if curl -s -o /dev/null --max-time 2 -X POST -d '{}' "http://127.0.0.1:$mcp_port/mcp"; then
  fail "the MCP server runs although the moved preferences switch it off"
fi

# A file in the moved folder is served through the asset scope of the data folder.
curl -s -c "$tmp/jar" -o /dev/null "$address"
encoded=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' \
  "$tmp/data/ReelKite/clip.bin")
code=$(curl -s -b "$tmp/jar" -o "$tmp/body" -w '%{http_code}' \
  "http://127.0.0.1:$ui_port/asset/$encoded")
[[ "$code" == 200 && "$(cat "$tmp/body")" == "clip bytes" ]] ||
  fail "the asset in the moved folder answered $code"
echo "data folder moved before the preferences and the asset scopes were read"
