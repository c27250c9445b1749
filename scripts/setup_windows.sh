#!/usr/bin/env bash
# Installs what the Windows build and its Wine tests need on a fresh Debian machine: the mingw-w64
# cross-compilers (posix threads), zlib for them, NSIS for the installer, and Wine (64-bit; 32-bit
# too where the i386 architecture can be added), with what lets Wine's renderers play headless: a
# virtual X server, Mesa's OpenGL for Wine's Direct3D video renderers, and PulseAudio for a null
# sound output. Does nothing when all is there. The Linux build does not need it.
# Usage: setup_windows.sh [build|package]   (build: the compilers only; package: the compilers and
# NSIS, as scripts/package.sh needs them; neither installs Wine)
set -euo pipefail

packages=(mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev)
case "${1:-}" in
  build) ;;
  package) packages+=(nsis) ;;
  *) packages+=(nsis wine wine64 xvfb pulseaudio "libgl1-mesa-dri:$(dpkg --print-architecture)") ;;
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

# 32-bit Wine runs the x86 DLL (and 32-bit Mesa its video renderers). When it cannot be installed
# the Wine tests say so and check the x86 DLL's exports only.
packages32=(wine32:i386 libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386)
missing32=()
for p in "${packages32[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing32+=("$p")
done
if ((${#missing32[@]})); then
  echo "setup_windows: installing ${missing32[*]}" >&2
  if ! { $sudo dpkg --add-architecture i386 && $sudo apt-get update -qq &&
         $sudo apt-get install -y -qq --no-install-recommends "${missing32[@]}" >/dev/null; }; then
    echo "setup_windows: wine32:i386 cannot be installed here; 32-bit Wine runs are skipped" >&2
  fi
fi
