#!/usr/bin/env bash
# Configures and builds one flavour of the tree. Usage: build.sh [release|asan|tsan]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
case "$flavour" in
  release) flags=(-DVEXA_WERROR=ON) ;;
  asan)    flags=(-DVEXA_SANITIZE=address,undefined -DVEXA_BUILD_BENCH=OFF) ;;
  tsan)    flags=(-DVEXA_SANITIZE=thread -DVEXA_BUILD_BENCH=OFF) ;;
  *) echo "usage: build.sh [release|asan|tsan]" >&2; exit 1 ;;
esac
dir="$root/build/$flavour"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
cmake --build "$dir" -j"${VEXA_JOBS:-$(nproc)}"
