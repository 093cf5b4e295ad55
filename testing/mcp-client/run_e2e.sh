#!/bin/sh
# Runs e2e.mjs: run_e2e.sh <reelkite> <rk_fake_cloud> <testing/mcp-client folder>
# Exit 77 (reported as skipped) when the client's node_modules are not installed.
set -u
client_dir="$3"
if [ ! -d "$client_dir/node_modules/@modelcontextprotocol/sdk" ]; then
  echo "SKIPPED: $client_dir/node_modules is absent; install it with: npm ci --prefix $client_dir --no-audit --no-fund"
  exit 77
fi
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed"
  exit 1
fi
exec node "$client_dir/e2e.mjs" "$1" "$2"
