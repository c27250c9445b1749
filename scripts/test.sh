#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole suite, then again under
# AddressSanitizer with UndefinedBehaviorSanitizer, then again under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=${VEXA_JOBS:-$(nproc)}

echo "== release build and tests"
"$root/scripts/build.sh" release
ctest --test-dir "$root/build/release" --output-on-failure -j"$jobs"

echo "== address and undefined-behaviour sanitizers"
"$root/scripts/build.sh" asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build/asan" --output-on-failure -j"$jobs"

echo "== thread sanitizer"
"$root/scripts/build.sh" tsan
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$root/build/tsan" --output-on-failure -j"$jobs"
echo "== all tests passed"
