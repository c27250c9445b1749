// Fuzz target: a whole file as the splitter meets it. Opens the bytes, builds every track's media
// types from its CodecPrivate, walks the Clusters from the start, and seeks into the middle and
// to the end, so the parser, the lacing, the seek scans and the format builders all see hostile
// input. Built with clang's libFuzzer (VEXA_BUILD_FUZZ=ON).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "demux/async_file.h"
#include "demux/matroska_file.h"
#include "demux/seeking.h"
#include "fuzz_targets.h"
#include "host/memory_reader.h"
#include "media_type_builders.h"
#include "platform/baseclasses.h"
#include "platform/com.h"

namespace {

constexpr int kMaxClusters = 64;

}  // namespace

int FuzzOpen(const uint8_t* data, size_t size) {
  ComPtr<CMemoryAsyncReader> reader;
  reader.Attach(new CMemoryAsyncReader(std::vector<uint8_t>(data, data + size)));
  CAsyncFile source;
  if (FAILED(source.OpenSource(reader.Get()))) return 0;
  {
    MatroskaFile file;
    if (file.OpenFile(&source, nullptr)) {
      FrameList frames;
      ClusterReadState state(frames);
      std::vector<BYTE> firstFrame;
      if (Seeker(file).LocateStart(0, state)) {
        // The first frame's bytes feed the builders that look at a track's first frame.
        if (!frames.empty() && frames[0].frameSize <= size) {
          firstFrame.resize(static_cast<size_t>(frames[0].frameSize));
          file.Input().ReadAt(firstFrame.data(), static_cast<ULONG>(firstFrame.size()), frames[0].framePosition);
        }
        for (int i = 0; i < kMaxClusters; ++i) {
          frames.clear();
          if (!file.ReadNextCluster(state)) break;
        }
      }
      for (const TrackEntry& track : file.TrackTable()) BuildEveryMediaType(track, firstFrame);
      const int64_t end = static_cast<int64_t>(file.SegmentRecord().segmentDuration / 100);
      for (int64_t time : {end / 2, end, end + 1}) {
        frames.clear();
        Seeker(file).LocateStart(time, state);
      }
    }
    file.CloseFile();
    file.Input().CloseInput();
  }
  source.CloseSource();
  return 0;
}

VEXA_FUZZ_ENTRY(FuzzOpen)
