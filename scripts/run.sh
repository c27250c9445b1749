#!/usr/bin/env bash
# Runs the vexa tool, building it first when needed. With no arguments it shows the bundled demo file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release >/dev/null
if [ $# -eq 0 ]; then set -- ebml; fi
exec "$root/build/release/tools/vexa" "$@"
