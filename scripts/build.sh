#!/usr/bin/env bash
# Configures and builds one flavour of the tree with its CMake preset (CMakePresets.json) in
# build/<flavour>. Usage: build.sh [release|asan|tsan|fuzz] [TARGET...]
# Without targets it builds everything, the tests included (BUILD_TESTING=ON, which needs
# GoogleTest, libavcodec and libavutil); with targets only those, and the test packages are not
# looked for, so the module and the tool build on a machine without them.
# windows and windows32 cross-compile the splitter DLL (x64, x86) and its DirectShow test program
# with mingw-w64, installing the cross-compilers first when they are missing.
# Output is quiet: a one-line progress, then the compiler's warnings and errors in full; a failed
# configure prints CMake's whole output and leaves no cache behind, so the next try starts clean.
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
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if ! cmake --preset "$flavour" "${flags[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "build/$flavour/CMakeCache.txt"
  echo "build: configuring $flavour failed (the lines above say why)" >&2
  exit 1
fi

# Ninja's "[n/m] ..." lines become one progress line (rewritten in place on a terminal, every
# tenth on a log); every other line, the compiler's diagnostics above all, is shown as it is.
progress() {
  local tty=0 last=-1
  [ -t 2 ] && tty=1
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
      local n=${BASH_REMATCH[1]} m=${BASH_REMATCH[2]}
      if ((n == 0)); then
        continue
      elif ((tty)); then
        printf '\rbuild %s: %d/%d' "$flavour" "$n" "$m" >&2
        last=$n
      elif ((n * 10 / m != last)); then
        last=$((n * 10 / m))
        echo "build $flavour: $n/$m" >&2
      fi
    elif [[ $line != "ninja: no work to do." ]]; then
      ((tty && last >= 0)) && printf '\n' >&2
      last=-1
      printf '%s\n' "$line" >&2
    fi
  done
  ((tty && last >= 0)) && printf '\n' >&2
  return 0
}
set +e
cmake --build --preset "$flavour" -j"${VEXA_JOBS:-$(nproc)}" "${targets[@]}" 2>&1 | progress
status=${PIPESTATUS[0]}
set -e
if ((status != 0)); then
  echo "build: building $flavour failed (the lines above say why)" >&2
fi
exit "$status"
