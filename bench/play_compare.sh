#!/usr/bin/env bash
# Full play-throughs of the files of make_files.sh by the splitter and two peers in the same run,
# each reading every frame's bytes into memory:
#   vexa --null  `vexa play --null`: the module in the host graph, renderers that take and release
#                every sample without reading it (the splitter's own cost)
#   libwebm      Debian's libwebm WebmParser with a callback that reads every frame into a buffer
#   ffmpeg       ffmpeg -i FILE -map 0 -c copy -f null -
#   vexa         `vexa play`: renderers that also read every byte, a word at a time
#   libwebm+sum  the libwebm peer summing every byte the same way (play_libwebm --touch)
# Each file is read once beforehand, so that every run reads from the page cache. Rounds
# interleave the readers, so that a change in the machine's load falls on all of them. The table
# gives the median wall time of RUNS runs (default 5), the throughput, the ratio to libwebm (the
# touching readers to libwebm+sum) and the peak resident memory. Where strace is installed, one
# run of `vexa play --null` per file is traced for the bytes read (pread64) and the futex and
# sleep calls. Last come the opening and seeking figures of bench_demux.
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
vexa="$build/tools/vexa"
webm="$dir/play_libwebm"
mkdir -p "$dir"
g++ -std=c++17 -O2 -o "$webm" "$root/bench/play_libwebm.cc" -lwebm
"$root/bench/make_files.sh" "$dir" >/dev/null
files=("$dir/h264-720p.mkv" "$dir/h264-120p.mkv")
for file in "${files[@]}"; do cat "$file" >/dev/null; done

readers=(vexa-null libwebm ffmpeg vexa libwebm+sum)
# The command line of a reader on a file, in cmd.
reader_command() {
  case "$1" in
    vexa-null) cmd=("$vexa" play --null "$2") ;;
    vexa) cmd=("$vexa" play "$2") ;;
    libwebm) cmd=("$webm" "$2") ;;
    libwebm+sum) cmd=("$webm" --touch "$2") ;;
    ffmpeg) cmd=(ffmpeg -nostdin -v error -i "$2" -map 0 -c copy -f null -) ;;
  esac
}

# One timed run of a reader on a file: appends "seconds peak_rss_kb" (the wall clock of the
# whole process and the maximum resident set that /usr/bin/time reports) to its record.
timed() {
  local record=$1 begin end rss
  reader_command "$2" "$3"
  begin=$(date +%s%N)
  rss=$(/usr/bin/time -f "%M" "${cmd[@]}" 2>&1 >/dev/null | tail -n 1)
  end=$(date +%s%N)
  echo "$(((end - begin) / 1000)) $rss" | awk '{ printf "%.4f %d\n", $1 / 1e6, $2 }' >>"$record"
}

# The median time and the largest peak of a record.
summary() {
  sort -n "$1" | awk '{ t[NR] = $1; if ($2 > peak) peak = $2 } END { printf "%s %d\n", t[int((NR + 1) / 2)], peak }'
}

rm -f "$dir"/time-*.txt
for _ in $(seq "$runs"); do
  for f in "${!files[@]}"; do
    for reader in "${readers[@]}"; do
      timed "$dir/time-$f-$reader.txt" "$reader" "${files[$f]}"
    done
  done
done

for f in "${!files[@]}"; do
  file=${files[$f]}
  size=$(stat -c %s "$file")
  echo
  printf '%s, %d bytes, %s samples, median of %d runs\n' "$(basename "$file")" "$size" \
    "$("$vexa" play --null "$file" | awk '/^played/ { print $2 }')" "$runs"
  printf '%-12s %9s %9s %10s %12s\n' reader seconds "MB/s" ratio "peak RSS MB"
  read -r webmTime _ < <(summary "$dir/time-$f-libwebm.txt")
  read -r webmSumTime _ < <(summary "$dir/time-$f-libwebm+sum.txt")
  for reader in "${readers[@]}"; do
    read -r seconds rss < <(summary "$dir/time-$f-$reader.txt")
    base=$webmTime
    case "$reader" in vexa | libwebm+sum) base=$webmSumTime ;; esac
    awk -v name="$reader" -v s="$seconds" -v rss="$rss" -v size="$size" -v base="$base" \
      'BEGIN { printf "%-12s %9.3f %9.0f %9.2fx %12.1f\n", name, s, size / (s > 0 ? s : 1e-9) / 1e6, s / base, rss / 1024 }'
  done
done

if command -v strace >/dev/null; then
  echo
  echo "vexa play --null under strace (one run per file)"
  printf '%-16s %14s %14s %8s %8s %8s\n' file "file bytes" "pread64 bytes" ratio futex sleeps
  for file in "${files[@]}"; do
    trace="$dir/strace.txt"
    strace -f -qq -e trace=pread64,futex,nanosleep,clock_nanosleep -o "$trace" "$vexa" play --null "$file" >/dev/null
    size=$(stat -c %s "$file")
    awk -v name="$(basename "$file")" -v size="$size" '
      /pread64/ && / = [0-9]+$/ { bytes += $NF }
      /futex\(/ { futex++ }
      /nanosleep\(/ { sleeps++ }
      END { printf "%-16s %14d %14d %8.3f %8d %8d\n", name, size, bytes, bytes / size, futex, sleeps }' "$trace"
  done
fi

demux="$build/bench/bench_demux"
if [ -x "$demux" ]; then
  echo
  echo "opening and seeking (bench_demux)"
  VEXA_BENCH_DIR="$dir" "$demux" --benchmark_counters_tabular=true 2>/dev/null
fi
