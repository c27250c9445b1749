#!/usr/bin/env bash
# Configures and builds one flavour of the tree with its CMake preset (CMakePresets.json) in
# build/<flavour>. Usage: build.sh [release|asan|tsan|fuzz] [TARGET...]
# Without targets it builds everything, the tests included (which needs GoogleTest); with targets
# only those, so the module and the tool build on a machine without the test packages.
# windows and windows32 cross-compile the splitter DLL (x64, x86) and its DirectShow test program
# with mingw-w64, installing the cross-compilers first when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true
flags=()
case "$flavour" in
  release|asan|tsan|fuzz) ;;
  windows|windows32) "$root/scripts/setup_windows.sh" build ;;
  *) echo "usage: build.sh [release|asan|tsan|fuzz|windows|windows32] [TARGET...]" >&2; exit 1 ;;
esac
case "$flavour" in
  fuzz|windows*) ;;
  *) if [ $# -eq 0 ]; then flags+=(-DBUILD_TESTING=ON); fi ;;
esac
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cd "$root"
cmake --preset "$flavour" "${flags[@]}" >/dev/null
cmake --build --preset "$flavour" -j"${VEXA_JOBS:-$(nproc)}" "${targets[@]}"
