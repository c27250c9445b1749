#!/usr/bin/env bash
# Runs the main command as a new user meets it: `bash scripts/run.sh` in a fresh clone of this
# checkout's HEAD, with the test packages hidden (pkg-config finds no libavcodec, and the build
# must not look for GoogleTest), and checks that it plays the demo file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "== fresh clone: bash scripts/run.sh with the test packages hidden"
git clone --quiet "$root" "$tmp/vexa"
empty="$tmp/no-pkgconfig"
mkdir "$empty"
if ! out=$(cd "$tmp/vexa" && PKG_CONFIG_LIBDIR="$empty" PKG_CONFIG_PATH="" bash scripts/run.sh 2>&1); then
  printf '%s\n' "$out" >&2
  echo "fresh run: scripts/run.sh failed" >&2
  exit 1
fi
printf '%s\n' "$out" | tail -n 5
cache="$tmp/vexa/build/release/CMakeCache.txt"
if grep -qi '^gtest' "$cache"; then
  echo "fresh run: the main command's build looked for GoogleTest" >&2
  exit 1
fi
if ! printf '%s\n' "$out" | grep -Eq '^played [0-9]+ samples'; then
  echo "fresh run: the demo file did not play to its end" >&2
  exit 1
fi
echo "fresh run: the demo played"
