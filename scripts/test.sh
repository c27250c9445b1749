#!/usr/bin/env bash
# Installs the test packages that are missing (scripts/setup.sh test names each), builds and runs
# the whole suite, then again under AddressSanitizer with UndefinedBehaviorSanitizer, then again
# under ThreadSanitizer; first it cross-builds the Windows DLLs, which the release pass also plays
# under Wine (scripts/setup_windows.sh installs the cross-compilers and Wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test
jobs=${VEXA_JOBS:-$(nproc)}
cd "$root"

echo "== Windows DLLs (x64, x86)"
"$root/scripts/setup_windows.sh"
"$root/scripts/build.sh" windows
"$root/scripts/build.sh" windows32

for flavour in release asan tsan; do
  case "$flavour" in
    release) echo "== release build and tests" ;;
    asan)    echo "== address and undefined-behaviour sanitizers" ;;
    tsan)    echo "== thread sanitizer" ;;
  esac
  "$root/scripts/build.sh" "$flavour"
  ctest --preset "$flavour" --progress -j"$jobs"
done
echo "== all tests passed"
