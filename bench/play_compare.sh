#!/usr/bin/env bash
# Full play-throughs of the files of make_files.sh by the splitter and its peers in the same run,
# each reading every frame's bytes into memory (the splitter plays every track, --select all,
# since the peers read every frame):
#   vexa-null    `vexa play --null`: the module in the host graph, renderers that take and release
#                every sample without reading it (the splitter's own cost)
#   libwebm      Debian's libwebm WebmParser with a callback that reads every frame into a buffer
#   libavformat  an avformat_open_input and av_read_frame loop (bench/play_libavformat.c)
#   ffmpeg       ffmpeg -i FILE -map 0 -c copy -f null -
#   pread        the floor: the file read with pread in 1 MiB pieces, nothing parsed
#   vexa         `vexa play`: renderers that also read every byte, a word at a time
#   libwebm+sum  the libwebm peer summing every byte the same way (play_libwebm --touch)
# Each file is read once beforehand, so that every run reads from the page cache. Rounds
# interleave the readers, so that a change in the machine's load falls on all of them. Per file
# it prints, for each reader, the median wall and CPU (user + sys) time of RUNS runs (default 5),
# the wall and CPU ratio to libwebm (the touching readers to libwebm+sum), the wall ratio to the
# pread floor, the peak resident memory and the context switches (voluntary + involuntary) per
# sample. A summary gives the splitter's ratios to libwebm, to the libavformat loop and to the
# floor for every file. Where strace is installed, one traced run of `vexa play --null` per file
# counts its system calls per sample, the bytes it read and its futex calls. Last come the open
# and seek figures of seek_compare against libavformat (open, cue seek, and the first seek on a
# fresh open of the file without Cues), medians over SEEKS random targets (default 100).
# Usage: play_compare.sh [DIR] (default /tmp/vexa-bench); RUNS=n, SEEKS=n to change the counts;
# CORES=LIST (as taskset takes it) to pin every run to those cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-/tmp/vexa-bench}
runs=${RUNS:-5}
seeks=${SEEKS:-100}

missing=()
[ -e /usr/include/webm/webm_parser.h ] || missing+=(libwebm-dev)
[ -e /usr/include/x86_64-linux-gnu/libavformat/avformat.h ] || [ -e /usr/include/libavformat/avformat.h ] ||
  missing+=(libavformat-dev)
command -v mkvmerge >/dev/null || missing+=(mkvtoolnix)
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y "${missing[@]}" >/dev/null
fi
"$root/scripts/build.sh" release >/dev/null
build="$root/build/release"
vexa="$build/tools/vexa"
measured="$build/bench/bench_run_measured"
mkdir -p "$dir"
"$root/bench/make_files.sh" "$dir" >/dev/null
names=(h264-720p.mkv h264-720p-mkvmerge.mkv h264-120p.mkv tracks-9.mkv laced-audio.mkv)
files=()
for name in "${names[@]}"; do files+=("$dir/$name"); done
for file in "${files[@]}" "$dir/h264-720p-nocues.mkv"; do cat "$file" >/dev/null; done
pin=()
[ -n "${CORES:-}" ] && pin=(taskset -c "$CORES")

readers=(vexa-null libwebm libavformat ffmpeg pread vexa libwebm+sum)
# The command line of a reader on a file, in cmd.
reader_command() {
  case "$1" in
    vexa-null) cmd=("$vexa" play --null --select all "$2") ;;
    vexa) cmd=("$vexa" play --select all "$2") ;;
    libwebm) cmd=("$build/bench/bench_play_libwebm" "$2") ;;
    libwebm+sum) cmd=("$build/bench/bench_play_libwebm" --touch "$2") ;;
    libavformat) cmd=("$build/bench/bench_play_libavformat" "$2") ;;
    ffmpeg) cmd=(ffmpeg -nostdin -v error -i "$2" -map 0 -c copy -f null -) ;;
    pread) cmd=("$build/bench/bench_pread_floor" "$2") ;;
  esac
}

# One measured run of a reader on a file: appends "wall cpu peak_rss_kb switches" to its record.
timed() {
  local record=$1 line
  reader_command "$2" "$3"
  line=$("${pin[@]}" "$measured" "${cmd[@]}")
  case "$line" in *status=0) ;; *) echo "play_compare: $2 failed on $3: $line" >&2; exit 2 ;; esac
  awk '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "%s %.6f %d %d\n", v["wall"], v["user"] + v["sys"], v["peak_rss_kb"], v["voluntary"] + v["involuntary"] }' \
    <<<"$line" >>"$record"
}

# The median of one column of a record.
median() {
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# The medians of a record's wall, CPU and switches, and its largest peak.
summary() {
  echo "$(median "$1" 1) $(median "$1" 2) $(cut -d' ' -f3 "$1" | sort -g | tail -n 1) $(median "$1" 4)"
}

rm -f "$dir"/time-*.txt
for _ in $(seq "$runs"); do
  for f in "${!files[@]}"; do
    for reader in "${readers[@]}"; do
      timed "$dir/time-$f-$reader.txt" "$reader" "${files[$f]}"
    done
  done
done

samples=()
for f in "${!files[@]}"; do
  file=${files[$f]}
  size=$(stat -c %s "$file")
  count=$("$vexa" play --null --select all "$file" | awk '/^played/ { print $2 }')
  samples+=("$count")
  echo
  printf '%s, %d bytes, %s samples, median of %d runs\n' "$(basename "$file")" "$size" "$count" "$runs"
  printf '%-12s %8s %8s %7s %9s %9s %9s %8s %11s\n' reader wall cpu "MB/s" "wall/ref" "cpu/ref" "/pread" "peak MB" "switch/smp"
  read -r webmWall webmCpu _ _ < <(summary "$dir/time-$f-libwebm.txt")
  read -r sumWall sumCpu _ _ < <(summary "$dir/time-$f-libwebm+sum.txt")
  read -r floorWall _ _ _ < <(summary "$dir/time-$f-pread.txt")
  for reader in "${readers[@]}"; do
    read -r wall cpu rss switches < <(summary "$dir/time-$f-$reader.txt")
    baseWall=$webmWall baseCpu=$webmCpu
    case "$reader" in vexa | libwebm+sum) baseWall=$sumWall baseCpu=$sumCpu ;; esac
    awk -v name="$reader" -v w="$wall" -v c="$cpu" -v rss="$rss" -v sw="$switches" -v size="$size" \
      -v bw="$baseWall" -v bc="$baseCpu" -v fw="$floorWall" -v n="$count" '
      function ratio(a, b) { return b > 0 ? a / b : 0 }
      BEGIN { printf "%-12s %8.3f %8.3f %7.0f %8.2fx %8.2fx %8.2fx %8.1f %11.4f\n", name, w, c,
              ratio(size, w) / 1e6, ratio(w, bw), ratio(c, bc), ratio(w, fw), rss / 1024, ratio(sw, n) }'
  done
done

echo
echo "vexa play --null, ratios of the medians (wall and CPU to libwebm, wall to the libavformat"
echo "loop and to the pread floor), peak memory and context switches per sample"
printf '%-24s %9s %9s %9s %9s %8s %11s %9s\n' file "/libwebm" "cpu/webm" "/lavf" "/pread" "peak MB" "switch/smp" "us/sample"
for f in "${!files[@]}"; do
  read -r wall cpu rss switches < <(summary "$dir/time-$f-vexa-null.txt")
  read -r webmWall webmCpu _ _ < <(summary "$dir/time-$f-libwebm.txt")
  read -r lavfWall _ _ _ < <(summary "$dir/time-$f-libavformat.txt")
  read -r floorWall _ _ _ < <(summary "$dir/time-$f-pread.txt")
  awk -v name="$(basename "${files[$f]}")" -v w="$wall" -v c="$cpu" -v rss="$rss" -v sw="$switches" \
    -v ww="$webmWall" -v wc="$webmCpu" -v lw="$lavfWall" -v fw="$floorWall" -v n="${samples[$f]}" '
    function ratio(a, b) { return b > 0 ? a / b : 0 }
    BEGIN { printf "%-24s %9.2f %9.2f %9.2f %9.2f %8.1f %11.4f %9.3f\n", name, ratio(w, ww), ratio(c, wc),
            ratio(w, lw), ratio(w, fw), rss / 1024, ratio(sw, n), ratio(c * 1e6, n) }'
done

if command -v strace >/dev/null; then
  echo
  echo "vexa play --null under strace (one run per file)"
  printf '%-24s %14s %14s %8s %10s %10s %8s\n' file "file bytes" "pread64 bytes" ratio syscalls "calls/smp" futex
  for f in "${!files[@]}"; do
    file=${files[$f]}
    trace="$dir/strace.txt"
    counts="$dir/strace-counts.txt"
    strace -f -qq -e trace=pread64,futex -o "$trace" "$vexa" play --null --select all "$file" >/dev/null
    strace -f -qq -c -o "$counts" "$vexa" play --null --select all "$file" >/dev/null
    calls=$(awk '$NF == "total" { print $4 }' "$counts")
    size=$(stat -c %s "$file")
    awk -v name="$(basename "$file")" -v size="$size" -v calls="$calls" -v n="${samples[$f]}" '
      /pread64/ && / = [0-9]+$/ { bytes += $NF }
      /futex\(/ { futex++ }
      END { printf "%-24s %14d %14d %8.3f %10d %10.3f %8d\n", name, size, bytes, bytes / size, calls, calls / n, futex }' "$trace"
  done
fi

seek="$build/bench/seek_compare"
echo
echo "open and seek through the graph against libavformat (seek_compare; medians, and the seeks' 90th percentile)"
"${pin[@]}" "$seek" --seeks "$seeks" "${files[@]}" "$dir/h264-720p-nocues.mkv"
