#!/usr/bin/env bash
# Installs what the Windows build and its Wine test need on a fresh Debian machine: the mingw-w64
# cross-compilers (posix threads), zlib for them, NSIS for the installer, and Wine (64-bit; 32-bit
# too where the i386 architecture can be added). Does nothing when all is there. The Linux build
# does not need it.
# Usage: setup_windows.sh [build|package]   (build: the compilers only; package: the compilers and
# NSIS, as scripts/package.sh needs them; neither installs Wine)
set -euo pipefail

packages=(mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev)
case "${1:-}" in
  build) ;;
  package) packages+=(nsis) ;;
  *) packages+=(nsis wine wine64) ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ((${#missing[@]})); then
  echo "setup_windows: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -n "${1:-}" ]; then exit 0; fi

# 32-bit Wine runs the x86 DLL. When it cannot be installed the Wine test says so and checks the
# x86 DLL's exports only.
if ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  echo "setup_windows: installing wine32:i386" >&2
  if ! { $sudo dpkg --add-architecture i386 && $sudo apt-get update -qq &&
         $sudo apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null; }; then
    echo "setup_windows: wine32:i386 cannot be installed here; 32-bit Wine runs are skipped" >&2
  fi
fi
