#!/usr/bin/env bash
# Makes the files the benchmarks read, with ffmpeg and mkvmerge:
#   h264-720p.mkv          about 1 GB: 1280x720 H.264 at qp 0 (large frames), 25 fps, and AAC,
#                          Clusters of about 4 MB (ffmpeg's)
#   h264-720p-mkvmerge.mkv the same remuxed by mkvmerge (its Cluster layout, over 1 MiB each)
#   h264-720p-nocues.mkv   the same without Cues, for the seeks that scan
#   h264-120p.mkv          30 minutes of 160x120 H.264 and AAC: about 130,000 small frames
#   tracks-9.mkv           10 minutes of 320x240 H.264 and 8 audio tracks (3 AAC, 3 AC-3,
#                          2 Opus): about 216,000 samples
#   laced-audio.mkv        2 hours of AAC and MP3, laced by mkvmerge: about 590,000 samples
# Usage: make_files.sh [DIR] (default /tmp/vexa-bench). Existing files are kept.
set -euo pipefail
dir=${1:-/tmp/vexa-bench}
mkdir -p "$dir"
threads=${VEXA_JOBS:-4}
ff=(ffmpeg -nostdin -v error -y)
if [ ! -s "$dir/h264-720p.mkv" ]; then
  "${ff[@]}" -f lavfi -i testsrc2=size=1280x720:rate=25:duration=560 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=560 \
    -c:v libx264 -preset ultrafast -qp 0 -threads "$threads" -c:a aac -b:a 128k "$dir/h264-720p.mkv"
fi
if [ ! -s "$dir/h264-720p-mkvmerge.mkv" ]; then
  mkvmerge -q -o "$dir/h264-720p-mkvmerge.mkv" "$dir/h264-720p.mkv"
fi
if [ ! -s "$dir/h264-720p-nocues.mkv" ]; then
  mkvmerge -q -o "$dir/h264-720p-nocues.mkv" --no-cues "$dir/h264-720p.mkv"
fi
if [ ! -s "$dir/h264-120p.mkv" ]; then
  "${ff[@]}" -f lavfi -i testsrc2=size=160x120:rate=25:duration=1800 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1800 \
    -c:v libx264 -threads "$threads" -c:a aac -b:a 64k "$dir/h264-120p.mkv"
fi
if [ ! -s "$dir/tracks-9.mkv" ]; then
  inputs=(-f lavfi -i testsrc2=size=320x240:rate=25:duration=600)
  maps=(-map 0:v)
  codecs=(-c:v libx264 -preset veryfast -threads "$threads")
  kinds=(aac aac aac ac3 ac3 ac3 libopus libopus)
  for i in "${!kinds[@]}"; do
    inputs+=(-f lavfi -i "sine=frequency=$((300 + 100 * i)):sample_rate=48000:duration=600")
    maps+=(-map "$((i + 1)):a")
    codecs+=("-c:a:$i" "${kinds[$i]}" "-b:a:$i" 64k)
  done
  "${ff[@]}" "${inputs[@]}" "${maps[@]}" "${codecs[@]}" "$dir/tracks-9.mkv"
fi
if [ ! -s "$dir/laced-audio.mkv" ]; then
  "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=48000:duration=7200 -c:a aac -b:a 64k "$dir/laced-aac.m4a"
  "${ff[@]}" -f lavfi -i sine=frequency=660:sample_rate=44100:duration=7200 -c:a libmp3lame -b:a 64k "$dir/laced-mp3.mp3"
  mkvmerge -q -o "$dir/laced-audio.mkv" "$dir/laced-aac.m4a" "$dir/laced-mp3.mp3"
  rm -f "$dir/laced-aac.m4a" "$dir/laced-mp3.mp3"
fi
ls -l "$dir"/*.mkv
