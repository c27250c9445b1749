#!/usr/bin/env bash
# Installs with apt-get what a fresh Debian machine lacks; does nothing when all is there.
# Usage: setup.sh [build|test]
#   build: the compiler, CMake, Ninja and zlib (which the module links), enough for the module
#   and the vexa tool (without its decode command, which needs libavcodec);
#   test (the default): those and what the tests, sanitizer runs, fuzz target and benchmarks
#   use: pkg-config with libavcodec and libavutil (the decoding renderer and vexa decode),
#   clang and its runtime, GoogleTest and GoogleMock, Google Benchmark, nlohmann-json,
#   ffmpeg, mkvtoolnix and GStreamer (they make and check the real files), iso-codes and python3
#   (the language table's check).
set -euo pipefail

build_packages=(g++ cmake ninja-build zlib1g-dev)
test_packages=(pkg-config libavcodec-dev libavutil-dev clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
               nlohmann-json3-dev ffmpeg mkvtoolnix iso-codes python3 gstreamer1.0-tools
               gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
group=${1:-test}
case "$group" in
  build) packages=("${build_packages[@]}") ;;
  test)  packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: setup.sh [build|test]" >&2; exit 1 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
echo "setup ($group): ${packages[*]}" >&2
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: all installed" >&2
fi
