#!/usr/bin/env bash
# Configures and builds one flavour of the tree with its CMake preset (CMakePresets.json) in
# build/<flavour>. Usage: build.sh [release|asan|tsan|fuzz] [TARGET...]
# Without targets it builds everything, the tests included (which needs GoogleTest); with targets
# only those, so the module and the tool build on a machine without the test packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
shift || true
flags=()
case "$flavour" in
  release|asan|tsan|fuzz) ;;
  *) echo "usage: build.sh [release|asan|tsan|fuzz] [TARGET...]" >&2; exit 1 ;;
esac
if [ $# -eq 0 ] && [ "$flavour" != fuzz ]; then flags+=(-DBUILD_TESTING=ON); fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cd "$root"
cmake --preset "$flavour" "${flags[@]}" >/dev/null
cmake --build --preset "$flavour" -j"${VEXA_JOBS:-$(nproc)}" "${targets[@]}"
