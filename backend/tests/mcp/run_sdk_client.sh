#!/bin/sh
# Runs the MCP TypeScript SDK client (testing/mcp-client) against mcp_scripted_server.
#   run_sdk_client.sh <mcp_scripted_server binary> <testing/mcp-client folder>
# Exit 77 (reported as skipped) when the client's node_modules are not installed.
set -u
server="$1"
client_dir="$2"

if [ ! -d "$client_dir/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "SKIPPED: $client_dir/node_modules is absent; install it with: npm ci --prefix $client_dir --no-audit --no-fund"
  exit 77
fi
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed"
  exit 1
fi

work=$(mktemp -d)
"$server" >"$work/url" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

tries=0
while [ ! -s "$work/url" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the scripted MCP server did not start"
    exit 1
  fi
  sleep 0.1
done
url=$(head -n 1 "$work/url")
echo "server: $url"
node "$client_dir/client.mjs" "$url"
