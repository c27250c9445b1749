#!/usr/bin/env python3
"""Damage table: one small damage at a time in the middle of a real file, frames delivered by
`vexa samples` beside the packets ffprobe still reads from the same damaged file.

Makes a 2-minute H.264 + AAC file with ffmpeg (or takes --file), then for each case damages a
copy: half the cases flip the two lacing bits of one SimpleBlock, half zero 4 KiB at a place;
both chosen with fixed seeds from the middle half of the file. Prints one line per case and the
worst shortfall (ffprobe's frames minus ours).

    python3 tools/damage_table.py [--vexa build/release/tools/vexa] [--cases 30] [--file F]
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

CLUSTER = 0x1F43B675
SEGMENT = 0x18538067
SIMPLE_BLOCK = 0xA3


def vint(data, pos, keep_marker=False):
    first = data[pos]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    if length > 8:
        raise ValueError("bad vint")
    value = first if keep_marker else first & (0xFF >> length)
    for i in range(1, length):
        value = (value << 8) | data[pos + i]
    return value, length


def simple_blocks(data):
    """(position of the flags byte) of every SimpleBlock in the file's Clusters."""
    found = []
    pos = 0
    end = len(data)
    # EBML header, then the Segment's children, then each Cluster's children.
    ident, n = vint(data, pos, True)
    size, m = vint(data, pos + n)
    pos += n + m + size
    ident, n = vint(data, pos, True)
    if ident != SEGMENT:
        raise ValueError("no Segment")
    size, m = vint(data, pos + n)
    pos += n + m
    while pos < end:
        ident, n = vint(data, pos, True)
        size, m = vint(data, pos + n)
        start = pos + n + m
        if ident == CLUSTER:
            child = start
            while child < min(start + size, end):
                cid, cn = vint(data, child, True)
                csize, cm = vint(data, child + cn)
                cdata = child + cn + cm
                if cid == SIMPLE_BLOCK:
                    _, tn = vint(data, cdata)
                    found.append(cdata + tn + 2)
                child = cdata + csize
        pos = start + size
    return found


def make_file(path, seconds):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc=size=320x240:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={seconds}",
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a", "aac",
                    "-b:a", "96k", path], check=True)


def ffprobe_frames(path):
    out = subprocess.run(["ffprobe", "-v", "quiet", "-show_entries", "packet=stream_index",
                          "-of", "csv=p=0", path], capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if line.strip())


def our_frames(vexa, path, module=None):
    env = dict(os.environ)
    if module:
        env["VEXA_MODULE"] = module
    run = subprocess.run([vexa, "samples", "--json", path], capture_output=True, text=True, env=env,
                         timeout=120)
    count = 0
    for line in run.stdout.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if "size" in event:
            count += 1
    return count, run.returncode, run.stderr.strip().splitlines()[-1:] if run.stderr.strip() else []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vexa", default="build/release/tools/vexa")
    parser.add_argument("--module", default=None, help="VEXA_MODULE for the runs")
    parser.add_argument("--cases", type=int, default=30)
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--file", default=None)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="vexa-damage-")
    source = args.file or os.path.join(work, "source.mkv")
    if not args.file:
        make_file(source, args.seconds)
    data = bytearray(open(source, "rb").read())
    blocks = [b for b in simple_blocks(data) if len(data) // 4 <= b < 3 * len(data) // 4]
    print(f"file {source}: {len(data)} bytes, {ffprobe_frames(source)} frames (ffprobe), "
          f"{our_frames(args.vexa, source, args.module)[0]} frames (ours)")
    worst = None
    for case in range(args.cases):
        rng = random.Random(1000 + case)
        damaged = bytearray(data)
        if case % 2 == 0:
            flags = rng.choice(blocks)
            damaged[flags] ^= 0x06
            what = f"lacing bits flipped at {flags}"
        else:
            at = rng.randrange(len(data) // 4, 3 * len(data) // 4)
            damaged[at:at + 4096] = bytes(min(4096, len(data) - at))
            what = f"4 KiB zeroed at {at}"
        path = os.path.join(work, f"case{case}.mkv")
        open(path, "wb").write(damaged)
        probe = ffprobe_frames(path)
        ours, status, err = our_frames(args.vexa, path, args.module)
        short = probe - ours
        worst = short if worst is None else max(worst, short)
        print(f"case {case:2d}: {what:40s} ffprobe {probe:5d}  ours {ours:5d}  short {short:5d}"
              f"  exit {status} {err[0] if err else ''}")
        os.remove(path)
    print(f"worst shortfall: {worst}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
