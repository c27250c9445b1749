#!/usr/bin/env bash
# Checks that the source folders depend on each other in one direction only:
#   platform <- ebml <- schema <- demux <- codecs <- filter
# with the host graph beside the splitter (it uses the platform layer, and its decoder the
# media-type builders) and the tools, tests, benchmarks and fuzz targets above everything.
# Also: only the platform layer names its system halves (platform/linux, platform/windows) or
# tests _WIN32. Prints each offending include and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# What each folder may include besides itself.
declare -A allowed=(
  [platform]="platform"
  [ebml]="platform"
  [schema]="platform ebml"
  [demux]="platform ebml schema"
  [codecs]="platform ebml schema demux"
  [filter]="platform ebml schema demux codecs"
  [host]="platform"
  [host/decoder]="platform host codecs"
)

status=0
while IFS= read -r -d '' file; do
  dir=$(dirname "${file#src/}")
  case "$dir" in
    platform/*) dir=platform ;;  # the system halves are part of the platform layer
  esac
  permitted=" $dir ${allowed[$dir]:-} "
  while IFS=: read -r line include; do
    target=$(dirname "$include")
    case "$target" in
      platform/linux | platform/windows) target_top=platform ;;
      *) target_top=$target ;;
    esac
    if [[ "$permitted" != *" $target_top "* ]]; then
      echo "$file:$line: $dir includes $include"
      status=1
    fi
    if [[ "$target" == platform/linux || "$target" == platform/windows ]] && [[ "$file" != src/platform/* ]]; then
      echo "$file:$line: only the platform layer includes its system half ($include)"
      status=1
    fi
  done < <(grep -no '^#include "[^"]*"' "$file" | sed 's/#include "\(.*\)"/\1/')
done < <(find src -name '*.h' -print0 -o -name '*.cpp' -print0)

# Outside the platform layer nothing chooses code by system.
while IFS= read -r hit; do
  echo "$hit: tests _WIN32 outside src/platform"
  status=1
done < <(grep -rn --include='*.h' --include='*.cpp' -E '(#\s*(if|ifdef|ifndef|elif).*\b_WIN32\b|defined\(_WIN32\))' src tools fuzz bench | grep -v '^src/platform/' || true)

# Tests and tools reach the system halves only through the platform layer's headers.
while IFS= read -r hit; do
  echo "$hit: includes a system half of the platform layer"
  status=1
done < <(grep -rn --include='*.h' --include='*.cpp' '#include "platform/\(linux\|windows\)/' tools tests fuzz bench || true)

if [[ $status -eq 0 ]]; then echo "layers: every include runs one way"; fi
exit $status
