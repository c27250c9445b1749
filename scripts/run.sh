#!/usr/bin/env bash
# Runs the vexa tool, building it first when needed. With no arguments it plays the bundled demo file
# through the splitter (vexa play): its pins, chapters and a play-through.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release >/dev/null
if [ $# -eq 0 ]; then set -- play; fi
exec "$root/build/release/tools/vexa" "$@"
