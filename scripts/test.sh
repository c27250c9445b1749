#!/usr/bin/env bash
# Installs the test packages that are missing (scripts/setup.sh test names each), builds and runs
# the whole suite, then again under AddressSanitizer with UndefinedBehaviorSanitizer, then again
# under ThreadSanitizer; first it cross-builds the Windows DLLs, which the release pass also plays
# under Wine (scripts/setup_windows.sh installs the cross-compilers and Wine). Last it builds the
# libFuzzer targets with clang and has each replay the inputs kept in fuzz/regression, so that
# the fuzz build (which no other pass compiles) keeps building.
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

echo "== fuzz targets (clang): build, and replay of the kept inputs"
fuzz_targets=(fuzz_blocks fuzz_frames fuzz_media_types fuzz_open fuzz_graph)
"$root/scripts/build.sh" fuzz "${fuzz_targets[@]}"
for target in "${fuzz_targets[@]}"; do
  inputs=("$root/fuzz/regression/$target"/*)
  log="$root/build/fuzz/$target-replay.log"
  # Files (not a folder) as arguments: libFuzzer runs each once and does not fuzz.
  if ! "$root/build/fuzz/fuzz/$target" -timeout=60 -rss_limit_mb=4096 "${inputs[@]}" >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz target $target failed on a kept input (whole log: $log)" >&2
    exit 1
  fi
  echo "$target: ${#inputs[@]} inputs"
done
echo "== all tests passed"
