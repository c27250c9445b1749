#!/usr/bin/env bash
# Makes data/demo.mkv, the small file that `vexa` shows when it is given none: four seconds of
# 160x120 H.264 test pattern (a keyframe every second) and a 48 kHz AAC tone, with track names and
# languages and the two chapters of demo_chapters.xml. The result is committed, so this only needs
# running again when the file should change (the tool tests in tests/tools quote positions and
# values from it). Needs ffmpeg (with libx264) and mkvmerge.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/demo.mkv"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Single-threaded encoders and bit-exact muxing keep the output the same from run to run.
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=160x120:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
  -map 0:v -map 1:a \
  -c:v libx264 -preset veryfast -profile:v high -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 \
  -bf 2 -threads 1 -x264-params "threads=1:lookahead-threads=1" \
  -c:a aac -b:a 48k -ac 1 \
  -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
  "$tmp/av.mkv"

mkvmerge --quiet --deterministic 20240101 --no-date --disable-track-statistics-tags \
  -o "$out" \
  --title "Vexa demo" \
  --chapters "$here/demo_chapters.xml" \
  --language 0:en --track-name "0:Test pattern" --default-track-flag 0:1 \
  --language 1:de --track-name "1:Sinuston" --default-track-flag 1:1 \
  "$tmp/av.mkv"

echo "made $out ($(stat -c %s "$out") bytes)"
