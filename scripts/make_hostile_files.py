#!/usr/bin/env python3
"""Writes Matroska files built to exhaust a splitter's time or memory, each one valid enough to
be opened: the hostile inputs the tests and the fuzz regression replay open at test time.

usage: make_hostile_files.py OUTDIR [NAME ...]

With no NAME every file is written. Names and what each holds:
  tracks_100k    100,000 A_AC3 TrackEntries, one Cluster with a frame for the first few
  cues_1m        1,000,000 CuePoints over 20 Clusters
  voids_50mb     50 MB of 2-byte Void elements between Info and Tracks, no SeekHead
  bad_cue        20 good Clusters and one CuePoint that points at the Tracks element
  lace_255       a SimpleBlock Xiph-laced with 255 frames between two plain ones
  lace_256       the same with 256 frames in EBML lacing, the most the format allows
  private_bomb   an A_AC3 track whose zlib-compressed CodecPrivate (65 KB) inflates to 64 MiB
  startcode_bomb start-code AVC frames in zlib, three of them inflating to 64 MiB each
  huge_times     times past 64 bits: Duration 3.4e38, Cluster Timecodes of 2^56 and 2^64 - 1,
                 a TrackTimecodeScale of 1e30, a BlockDuration of 2^63, a SeekPreRoll of 2^63
  negative_duration  a Duration of -1e30 ticks over 20 good Clusters
  two_encodings  an A_AC3 track whose frames are header-stripped, then zlib-compressed
  zlib_scopes    two zlib tracks with ContentEncodingScope 0 and 4 beside a plain one
  track_numbers  tracks 1 and 65,537, then 64 TrackEntries that all say 2
"""

import os
import struct
import sys
import zlib


def ebml_id(value):
    length = 4
    while length > 1 and (value >> (8 * (length - 1))) == 0:
        length -= 1
    return value.to_bytes(length, "big")


def ebml_size(value, length=0):
    if length == 0:
        length = 1
        while value >= (1 << (7 * length)) - 1:
            length += 1
    return ((1 << (7 * length)) | value).to_bytes(length, "big")


def element(id_, data, size_length=0):
    return ebml_id(id_) + ebml_size(len(data), size_length) + data


def uint(id_, value):
    length = max(1, (value.bit_length() + 7) // 8)
    return element(id_, value.to_bytes(length, "big"))


def string(id_, text):
    return element(id_, text.encode())


def float4(id_, value):
    return element(id_, struct.pack(">f", value))


EBML_HEADER = element(0x1A45DFA3, b"".join([
    uint(0x4286, 1), uint(0x42F7, 1), uint(0x42F2, 4), uint(0x42F3, 8),
    string(0x4282, "matroska"), uint(0x4287, 4), uint(0x4285, 2)]))

def info(duration):
    """Info with a millisecond TimecodeScale and the Duration in ticks."""
    return element(0x1549A966, uint(0x2AD7B1, 1000000) + float4(0x4489, duration) +
                   string(0x4D80, "make_hostile_files"))


def track_entry(number, codec="A_AC3"):
    audio = element(0xE1, float4(0xB5, 48000.0) + uint(0x9F, 2))
    return element(0xAE, b"".join([
        uint(0xD7, number), uint(0x73C5, number), uint(0x83, 2), string(0x86, codec),
        string(0x22B59C, "eng"), audio]))


def simple_block(track, timecode, payload, keyframe=True, lacing_header=b"", lacing=0):
    flags = (0x80 if keyframe else 0) | (lacing << 1)
    return element(0xA3, ebml_size(track) + struct.pack(">hB", timecode, flags) + lacing_header + payload)


def frame(seed, size=64):
    return bytes((seed * 7 + i) & 0xFF for i in range(size))


def cluster(timecode, blocks):
    return element(0x1F43B675, uint(0xE7, timecode) + b"".join(blocks))


def segment(children):
    # An 8-byte size, so that positions inside can be computed before the size is known.
    data = b"".join(children)
    return element(0x18538067, data, 8)


def level_one_id(child):
    return child[:vint_length(child[0])]


def vint_length(first):
    return 9 - first.bit_length()


def seek_head(children, first_offset):
    """A SeekHead listing every child that is not a Cluster, for children stored from
    first_offset (an offset from the Segment's data start) on; positions are 8 bytes wide, so
    its size does not depend on them."""
    entries, offset = [], first_offset
    for c in children:
        if level_one_id(c) != ebml_id(0x1F43B675):
            entries.append(element(0x4DBB, element(0x53AB, level_one_id(c)) +
                                   element(0x53AC, offset.to_bytes(8, "big"))))
        offset += len(c)
    return element(0x114D9B74, b"".join(entries))


def indexed_segment(children):
    """A Segment that starts with a SeekHead over its other level-1 elements: Cues stored after
    the Clusters are found only through it."""
    size = len(seek_head(children, 0))
    return segment([seek_head(children, size)] + children)


def offsets(children, first_offset):
    out, offset = [], first_offset
    for c in children:
        out.append(offset)
        offset += len(c)
    return out


def good_clusters(count=20, spacing=1000, frames_per_cluster=25, duration=40):
    """count Clusters of spacing ticks each, every one starting with a keyframe."""
    out = []
    for c in range(count):
        blocks = [simple_block(1, f * duration, frame(c * frames_per_cluster + f), keyframe=(f == 0))
                  for f in range(frames_per_cluster)]
        out.append(cluster(c * spacing, blocks))
    return out


def tracks_100k():
    entries = b"".join(track_entry(n) for n in range(1, 100001))
    blocks = [simple_block(n, 0, frame(n)) for n in range(1, 5)]
    return EBML_HEADER + segment([info(40), element(0x1654AE6B, entries), cluster(0, blocks)])


def cues_1m():
    tracks = element(0x1654AE6B, track_entry(1))
    count, spacing = 1000000, 50000
    clusters = good_clusters(count // spacing, spacing)
    segment_info = info(count - spacing + 1000)
    # The Cues come last, so the SeekHead's size (which holds no Cue position) comes first.
    placeholder = element(0x1C53BB6B, b"")
    head = len(seek_head([segment_info, tracks] + clusters + [placeholder], 0))
    positions = offsets([segment_info, tracks] + clusters, head)[2:]
    # One cue point per tick over the Clusters' span, each naming the Cluster that covers it.
    points = [element(0xBB, uint(0xB3, i) + element(0xB7, uint(0xF7, 1) + uint(0xF1, positions[i // spacing])))
              for i in range(count)]
    cues = element(0x1C53BB6B, b"".join(points))
    return EBML_HEADER + indexed_segment([segment_info, tracks] + clusters + [cues])


def voids_50mb():
    segment_info = info(20000)
    voids = b"\xEC\x80" * (25 * 1024 * 1024)
    tracks = element(0x1654AE6B, track_entry(1))
    return EBML_HEADER + segment([segment_info, voids, tracks] + good_clusters())


def bad_cue():
    segment_info = info(20000)
    tracks = element(0x1654AE6B, track_entry(1))
    clusters = good_clusters()
    placeholder = element(0x1C53BB6B, b"")
    head = len(seek_head([segment_info, tracks] + clusters + [placeholder], 0))
    # The one cue point names the Tracks element, not a Cluster.
    position = offsets([segment_info, tracks], head)[1]
    cues = element(0x1C53BB6B, element(0xBB, uint(0xB3, 0) + element(0xB7, uint(0xF7, 1) + uint(0xF1, position))))
    return EBML_HEADER + indexed_segment([segment_info, tracks] + clusters + [cues])


def xiph_laced(count):
    frames = [frame(i, 10 + i % 7) for i in range(count)]
    header = bytes([count - 1])
    for f in frames[:-1]:
        size = len(f)
        header += b"\xFF" * (size // 255) + bytes([size % 255])
    return header, b"".join(frames)


def ebml_laced(count):
    frames = [frame(i, 10 + i % 7) for i in range(count)]
    header = bytes([count - 1]) + ebml_size(len(frames[0]))
    for previous, current in zip(frames[:-2], frames[1:-1]):
        difference = len(current) - len(previous)
        header += ebml_size(difference + 63, 1)
    return header, b"".join(frames)


def laced_file(count, lacing, make):
    segment_info = info(2000)
    tracks = element(0x1654AE6B, track_entry(1))
    header, payload = make(count)
    blocks = [simple_block(1, 0, frame(1)), simple_block(1, 40, payload, lacing_header=header, lacing=lacing),
              simple_block(1, 80, frame(2))]
    return EBML_HEADER + segment([segment_info, tracks, cluster(0, blocks)] + good_clusters(2)[1:])


def zlib_encoding(scope):
    """ContentEncodings with one zlib ContentEncoding of that scope."""
    encoding = uint(0x5032, scope) + element(0x5034, uint(0x4254, 0))
    return element(0x6D80, element(0x6240, encoding))


def private_bomb():
    bomb = zlib.compress(bytes(64 << 20), 9)
    audio = element(0xE1, float4(0xB5, 48000.0) + uint(0x9F, 2))
    entry = element(0xAE, b"".join([
        uint(0xD7, 1), uint(0x73C5, 1), uint(0x83, 2), string(0x86, "A_AC3"), element(0x63A2, bomb),
        audio, zlib_encoding(2)]))
    return EBML_HEADER + segment([info(20000), element(0x1654AE6B, entry)] + good_clusters())


def startcode_bomb():
    def coded(*units):
        return b"".join(b"\0\0\0\1" + u for u in units)
    sps, pps = bytes([0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9]), bytes([0x68, 0xEB, 0xE3, 0xCB])
    first = zlib.compress(coded(sps, pps, bytes([0x65, 0x88, 0x84, 0x00])), 9)
    bomb = zlib.compress(coded(bytes([0x41, 0x9A])) + bytes((64 << 20) - 16), 9)
    last = zlib.compress(coded(bytes([0x41, 0x9A, 0x02])), 9)
    video = element(0xE0, uint(0xB0, 64) + uint(0xBA, 64))
    entry = element(0xAE, b"".join([
        uint(0xD7, 1), uint(0x73C5, 1), uint(0x83, 1), string(0x86, "V_MPEG4/ISO/AVC"),
        uint(0x23E383, 40000000), video, zlib_encoding(1)]))
    blocks = [simple_block(1, 0, first)] + [simple_block(1, 40 * n, bomb, keyframe=False) for n in (1, 2, 3)]
    blocks.append(simple_block(1, 160, last, keyframe=False))
    return EBML_HEADER + segment([info(200), element(0x1654AE6B, entry), cluster(0, blocks)])


def float8(id_, value):
    return element(id_, struct.pack(">d", value))


def info8(duration):
    """Info with a millisecond TimecodeScale and an 8-byte Duration in ticks."""
    return element(0x1549A966, uint(0x2AD7B1, 1000000) + float8(0x4489, duration))


def audio_entry(number, extra=b""):
    audio = element(0xE1, float4(0xB5, 48000.0) + uint(0x9F, 2))
    return element(0xAE, b"".join([
        uint(0xD7, number), uint(0x73C5, number), uint(0x83, 2), string(0x86, "A_AC3"), audio, extra]))


def block_group(track, timecode, payload, duration):
    block = element(0xA1, ebml_size(track) + struct.pack(">hB", timecode, 0) + payload)
    return element(0xA0, block + uint(0x9B, duration))


def huge_times():
    tracks = element(0x1654AE6B, audio_entry(1, uint(0x56BB, 1 << 63)) + audio_entry(2, float8(0x23314F, 1e30)))
    clusters = [cluster(0, [simple_block(1, 0, frame(1)), simple_block(2, 0, frame(2))]),
                cluster(1 << 56, [simple_block(1, -5, frame(3)), block_group(2, 7, frame(4), 1 << 63)]),
                cluster(2000, [simple_block(1, 0, frame(5)), simple_block(2, 40, frame(6))]),
                cluster((1 << 64) - 1, [simple_block(1, 0, frame(7))])]
    return EBML_HEADER + segment([info8(3.4e38), tracks] + clusters)


def negative_duration():
    return EBML_HEADER + segment([info8(-1e30), element(0x1654AE6B, track_entry(1))] + good_clusters())


def two_encodings():
    sync = bytes([0x0B, 0x77])
    strip = uint(0x5031, 0) + element(0x5034, uint(0x4254, 3) + element(0x4255, sync))
    deflate = uint(0x5031, 1) + element(0x5034, b"")
    tracks = element(0x1654AE6B, audio_entry(1, element(0x6D80, element(0x6240, strip) + element(0x6240, deflate))))
    blocks = [simple_block(1, 40 * n, zlib.compress(frame(n, 200))) for n in range(10)]
    return EBML_HEADER + segment([info(400), tracks, cluster(0, blocks)])


def zlib_scopes():
    tracks = element(0x1654AE6B, audio_entry(1, zlib_encoding(0)) + audio_entry(2, zlib_encoding(4)) + audio_entry(3))
    blocks = [simple_block(t, 40 * n, zlib.compress(frame(n))) for n in range(5) for t in (1, 2, 3)]
    return EBML_HEADER + segment([info(200), tracks, cluster(0, blocks)])


def track_numbers():
    entries = audio_entry(1) + audio_entry(65537) + b"".join(audio_entry(2) for _ in range(64))
    blocks = [simple_block(1, 0, frame(1)), simple_block(1, 32, frame(2))]
    blocks += [simple_block(65537, 32 * n, frame(10 + n)) for n in range(5)]
    blocks += [simple_block(2, 32 * n, frame(20 + n)) for n in range(3)]
    return EBML_HEADER + segment([info(200), element(0x1654AE6B, entries), cluster(0, blocks)])


FILES = {
    "tracks_100k": tracks_100k,
    "cues_1m": cues_1m,
    "voids_50mb": voids_50mb,
    "bad_cue": bad_cue,
    "lace_255": lambda: laced_file(255, 1, xiph_laced),
    "lace_256": lambda: laced_file(256, 3, ebml_laced),
    "private_bomb": private_bomb,
    "startcode_bomb": startcode_bomb,
    "huge_times": huge_times,
    "negative_duration": negative_duration,
    "two_encodings": two_encodings,
    "zlib_scopes": zlib_scopes,
    "track_numbers": track_numbers,
}


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr)
        return 1
    out = argv[1]
    names = argv[2:] or list(FILES)
    unknown = [n for n in names if n not in FILES]
    if unknown:
        print("make_hostile_files.py: unknown file " + ", ".join(unknown), file=sys.stderr)
        return 1
    os.makedirs(out, exist_ok=True)
    for name in names:
        with open(os.path.join(out, name + ".mkv"), "wb") as f:
            f.write(FILES[name]())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
