#!/bin/sh
# What rk_export_bench needs beyond the build: the MLT command-line renderer for the "melt" case.
# Only the benchmark uses it; the build and the tests never need it.
set -e
if command -v melt >/dev/null 2>&1; then exit 0; fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends melt
