// The fuzz targets as plain functions, so that the regression replay in the test suite runs the
// same code on the saved inputs without libFuzzer. Each target's file defines libFuzzer's entry
// point with VEXA_FUZZ_ENTRY unless it is built for the replay.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the bytes as the splitter does, builds every track's media types, walks the Clusters
// and seeks.
int FuzzOpen(const uint8_t* data, size_t size);
// The whole filter in the host graph on an in-memory reader: connect, play, seek, stop, play
// again.
int FuzzGraph(const uint8_t* data, size_t size);
// Every media-type builder on a track record made from the bytes (CodecID, CodecPrivate, video
// and audio values, header stripping, a first frame).
int FuzzMediaTypes(const uint8_t* data, size_t size);
// The bytes as the children of a Cluster: blocks, block groups and every lacing mode.
int FuzzBlocks(const uint8_t* data, size_t size);
// An in-memory Cluster whose frames are decoded (zlib, header stripping, chained) and timed
// with scales and timecodes from the bytes.
int FuzzFrames(const uint8_t* data, size_t size);

#ifdef VEXA_FUZZ_REPLAY
#define VEXA_FUZZ_ENTRY(target)
#else
#define VEXA_FUZZ_ENTRY(target) \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return target(data, size); }
#endif
