#!/usr/bin/env bash
# Makes the files the benchmarks read, with ffmpeg (and mkvmerge for the copy without Cues):
#   h264-720p.mkv        about 1 GB: 1280x720 H.264 at qp 0 (large frames), 25 fps, and AAC
#   h264-720p-nocues.mkv the same without Cues, for the seeks that scan
#   h264-120p.mkv        30 minutes of 160x120 H.264 and AAC: about 130,000 small frames
# Usage: make_files.sh [DIR] (default /tmp/vexa-bench). Existing files are kept.
set -euo pipefail
dir=${1:-/tmp/vexa-bench}
mkdir -p "$dir"
threads=${VEXA_JOBS:-4}
if [ ! -s "$dir/h264-720p.mkv" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=560 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=560 \
    -c:v libx264 -preset ultrafast -qp 0 -threads "$threads" -c:a aac -b:a 128k "$dir/h264-720p.mkv"
fi
if [ ! -s "$dir/h264-720p-nocues.mkv" ]; then
  mkvmerge -q -o "$dir/h264-720p-nocues.mkv" --no-cues "$dir/h264-720p.mkv"
fi
if [ ! -s "$dir/h264-120p.mkv" ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1800 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1800 \
    -c:v libx264 -threads "$threads" -c:a aac -b:a 64k "$dir/h264-120p.mkv"
fi
ls -l "$dir"/h264-*.mkv
