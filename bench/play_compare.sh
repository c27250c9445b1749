#!/usr/bin/env bash
# Measures a full play-through of a large file (about 1.2 GB of uncompressed video and PCM, made
# by make_demux_files.sh) by three readers in the same run, each reading every frame:
#   splitter  the module in the host graph, renderers that read every byte (bench_play_filter)
#   ffmpeg    ffmpeg -i FILE -map 0 -c copy -f null -
#   libwebm   Debian's libwebm WebmParser with a callback that reads every frame (play_libwebm)
# The file is read once beforehand so that every run reads from the page cache. Each reader runs
# RUNS times (default 5); the table gives the median wall time, the throughput, the ratio to
# libwebm and the peak resident memory.
# Usage: play_compare.sh [DIR] (default /tmp/vexa-bench); RUNS=n to change the count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-/tmp/vexa-bench}
runs=${RUNS:-5}

if [ ! -e /usr/include/webm/webm_parser.h ]; then
  apt-get install -y libwebm-dev >/dev/null
fi
"$root/scripts/build.sh" release >/dev/null
build="$root/build/release"
module="$build/vexa_splitter.so"
player="$build/bench/bench_play_filter"
webm="$dir/play_libwebm"
mkdir -p "$dir"
g++ -std=c++17 -O2 -o "$webm" "$root/bench/play_libwebm.cc" -lwebm
"$root/bench/make_demux_files.sh" "$dir" >/dev/null
file="$dir/large.mkv"
cat "$file" >/dev/null

# One timed run: appends "seconds peak_rss_kb" (the wall clock and maximum resident set that
# /usr/bin/time reports) to the reader's record.
timed() {
  local record=$1
  shift
  /usr/bin/time -f "%e %M" -a -o "$record" "$@" >/dev/null 2>&1
}

# The median time and the largest peak of a record.
summary() {
  sort -n "$1" | awk '{ t[NR] = $1; if ($2 > peak) peak = $2 } END { printf "%s %d\n", t[int((NR + 1) / 2)], peak }'
}

# The splitter's own count of what it delivered, for the record.
"$player" "$module" "$file"

size=$(stat -c %s "$file")
rm -f "$dir"/time-*.txt
# Rounds interleave the readers, so that a change in the machine's load falls on all of them.
for _ in $(seq "$runs"); do
  timed "$dir/time-splitter.txt" "$player" "$module" "$file"
  timed "$dir/time-ffmpeg.txt" ffmpeg -nostdin -v error -i "$file" -map 0 -c copy -f null -
  timed "$dir/time-libwebm.txt" "$webm" "$file"
done
read -r splitterTime splitterRss < <(summary "$dir/time-splitter.txt")
read -r ffmpegTime ffmpegRss < <(summary "$dir/time-ffmpeg.txt")
read -r webmTime webmRss < <(summary "$dir/time-libwebm.txt")

echo
printf 'file %s, %d bytes, median of %d runs\n' "$file" "$size" "$runs"
printf '%-9s %9s %9s %13s %13s\n' reader seconds "MB/s" "vs libwebm" "peak RSS MB"
for row in "splitter $splitterTime $splitterRss" "ffmpeg $ffmpegTime $ffmpegRss" "libwebm $webmTime $webmRss"; do
  read -r name seconds rss <<<"$row"
  awk -v name="$name" -v s="$seconds" -v rss="$rss" -v size="$size" -v base="$webmTime" \
    'BEGIN { printf "%-9s %9.2f %9.0f %12.2fx %13.1f\n", name, s, size / s / 1e6, s / base, rss / 1024 }'
done
