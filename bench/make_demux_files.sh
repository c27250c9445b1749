#!/usr/bin/env bash
# Makes the large files bench_demux reads: about 1.1 GB of uncompressed 320x240 video with PCM
# audio, once with ffmpeg's SeekHead and Cues at the end (large.mkv), once without Cues
# (large-nocues.mkv, by mkvmerge --no-cues). Usage: make_demux_files.sh [DIR] (default
# /tmp/vexa-bench). Existing files are kept.
set -euo pipefail
dir=${1:-/tmp/vexa-bench}
mkdir -p "$dir"
if [ ! -s "$dir/large.mkv" ]; then
  ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=400 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=400 \
    -c:v rawvideo -pix_fmt yuv420p -g 25 -c:a pcm_s16le "$dir/large.mkv"
fi
if [ ! -s "$dir/large-nocues.mkv" ]; then
  mkvmerge -q -o "$dir/large-nocues.mkv" --no-cues "$dir/large.mkv"
fi
ls -l "$dir"/large*.mkv
