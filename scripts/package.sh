#!/usr/bin/env bash
# Builds the Windows package in build/package/: the x64 and x86 splitter DLLs (the windows and
# windows32 builds: optimised, NDEBUG), stripped, with their debug information split off into
# .debug files beside them (for reading crash addresses; not shipped), and the NSIS installer
# holding both DLLs. Installs the cross-compilers and NSIS first when they are missing.
# Usage: package.sh   (VEXA_JOBS sets the build's parallel jobs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/package"

"$root/scripts/setup_windows.sh" package
bash "$root/scripts/build.sh" windows vexa_splitter
bash "$root/scripts/build.sh" windows32 vexa_splitter

rm -rf "$out"
mkdir -p "$out/x64" "$out/x86"
# arch, build folder, tool prefix
for spec in "x64 windows x86_64-w64-mingw32" "x86 windows32 i686-w64-mingw32"; do
  read -r arch build triplet <<<"$spec"
  dll="$root/build/$build/vexa_splitter.dll"
  "$triplet-objcopy" --only-keep-debug "$dll" "$out/$arch/vexa_splitter.dll.debug"
  "$triplet-strip" --strip-all -o "$out/$arch/vexa_splitter.dll" "$dll"
  (cd "$out/$arch" && "$triplet-objcopy" --add-gnu-debuglink=vexa_splitter.dll.debug vexa_splitter.dll)
done

version=$(tr -d '[:space:]' <"$root/build/windows/package_version.txt")
installer="$out/VexaMatroskaSplitter-$version-setup.exe"
# Warnings are errors, so that the script stays clean.
makensis -V2 -WX -DVERSION="$version" -DDLL64="$out/x64/vexa_splitter.dll" \
  -DDLL86="$out/x86/vexa_splitter.dll" -DOUTFILE="$installer" "$root/packaging/windows/installer.nsi"

size() { stat -c %s "$1"; }
echo "package: $installer ($(size "$installer") bytes)"
for arch in x64 x86; do
  echo "package: $out/$arch/vexa_splitter.dll ($(size "$out/$arch/vexa_splitter.dll") bytes, debug information" \
    "$(size "$out/$arch/vexa_splitter.dll.debug") bytes apart)"
done
