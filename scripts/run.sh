#!/usr/bin/env bash
# Runs the vexa tool, building it and the splitter module first when needed (only those two, so
# a fresh machine needs just the compiler, CMake and Ninja). With no arguments it plays the
# bundled demo file through the splitter (vexa play): its pins, chapters and a play-through.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" build
"$root/scripts/build.sh" release vexa vexa_splitter
if [ $# -eq 0 ]; then set -- play; fi
exec "$root/build/release/tools/vexa" "$@"
