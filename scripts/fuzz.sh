#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (build/fuzz) and runs each for MINUTES minutes (default 1), one after the other, on a corpus
# seeded from the test files: the demo file, small real files made by ffmpeg, the small hostile
# files and the regression inputs kept in fuzz/regression. Usage: fuzz.sh [MINUTES]
#
# Corpora grow in build/fuzz/corpus/TARGET; an input that crashes, leaks or hangs lands in
# build/fuzz/findings/TARGET (copy it to fuzz/regression/TARGET once the fault is mended, so the
# test command replays it). Each target's last lines (executions, coverage) are in
# build/fuzz/TARGET.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-1}
jobs=${VEXA_JOBS:-$(nproc)}
build="$root/build/fuzz"
targets=(fuzz_blocks fuzz_frames fuzz_media_types fuzz_open fuzz_graph)

"$root/scripts/setup.sh"
VEXA_JOBS=$jobs "$root/scripts/build.sh" fuzz "${targets[@]}"

seeds="$build/seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
cp "$root/data/demo.mkv" "$seeds/"
python3 "$root/scripts/make_hostile_files.py" "$seeds" bad_cue lace_255 lace_256
if command -v ffmpeg >/dev/null; then
  lavfi=(-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1)
  ffmpeg -v error -y "${lavfi[@]}" -c:v libx264 -c:a aac -cluster_size_limit 2000 "$seeds/h264_aac.mkv" || true
  ffmpeg -v error -y "${lavfi[@]}" -c:v libvpx -c:a libvorbis "$seeds/vp8_vorbis.webm" || true
  ffmpeg -v error -y "${lavfi[@]}" -c:v mpeg4 -c:a ac3 -cues_to_front 1 -reserve_index_space 200 \
    "$seeds/mpeg4_ac3.mkv" || true
  ffmpeg -v error -y "${lavfi[@]}" -c:v mjpeg -c:a flac "$seeds/mjpeg_flac.mkv" || true
fi

for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  cp -n "$root/fuzz/regression/$target"/* "$corpus"/ 2>/dev/null || true
  echo "== $target: $minutes min"
  # The graph target runs threads and waits; a slow input there is a hang only past 30 s.
  "$build/fuzz/$target" -max_total_time=$((minutes * 60)) -max_len=200000 -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$build/$target.log" 2>&1 || true
  grep -E "^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::average_exec_per_sec|ERROR|SUMMARY" \
    "$build/$target.log" | tail -4
  if compgen -G "$findings/*" >/dev/null; then echo "findings: $(ls "$findings" | wc -l) in $findings"; fi
done
