// Opening and seeking end to end, the splitter in the host graph against libavformat, on the
// same files and the same targets:
//   open        the graph connected (file source, splitter from its module, every output pin
//               connected to a renderer) against avformat_open_input
//   cue seek    IMediaSeeking::SetPositions on the paused graph until the first sample of the new
//               segment reaches a renderer, against av_seek_frame (backward) and the first
//               av_read_frame; one open for all the targets
//   fresh seek  the same with a fresh open before every target (not timed), for a file without
//               Cues: what the first seek after opening costs
// The renderers hold every sample they get, as a paused player's do, so that the splitter
// stops once the allocators are empty and a seek flushes a full pipeline. Runs interleave the
// two readers; every figure is a median, the seeks' also with their 90th percentile.
// Usage: seek_compare [--opens N] [--seeks N] [--fresh N] FILE... (a file whose name contains
// "nocues" gets the fresh-seek figure instead of the cue-seek one). VEXA_MODULE names the
// splitter module (default: the one this tree built).
extern "C" {
#include <libavformat/avformat.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/file_reader.h"
#include "host/standard_graph.h"
#include "platform/dshow.h"

namespace {

// {D17E1457-67A6-4075-81C9-27AF3DE5328B}, the splitter's class.
DEFINE_GUID(kSplitterClass, 0xD17E1457, 0x67A6, 0x4075, 0x81, 0xC9, 0x27, 0xAF, 0x3D, 0xE5, 0x32, 0x8B);

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The value below which the given fraction of the values lies (0.5: the median).
double Quantile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

double Median(std::vector<double> values) { return Quantile(std::move(values), 0.5); }

// A renderer that notes when the first sample after a flush arrives.
class ProbeRenderer final : public RecordingRenderer {
 public:
  static ComPtr<RecordingRenderer> Create(std::mutex* lock, std::condition_variable* arrived, bool* flushed,
                                          bool* waiting, Clock::time_point* firstSample) {
    HRESULT hr = S_OK;
    auto* renderer = new ProbeRenderer(&hr);
    ComPtr<RecordingRenderer> held(renderer);
    if (FAILED(hr)) return nullptr;
    renderer->lock = lock;
    renderer->arrived = arrived;
    renderer->flushed = flushed;
    renderer->waiting = waiting;
    renderer->firstSample = firstSample;
    renderer->SetMode(RenderMode::Null);
    renderer->SetHoldCount(1u << 20);
    return held;
  }

 private:
  explicit ProbeRenderer(HRESULT* phr) : RecordingRenderer(OLESTR("In"), phr) {}
  void Flushed() override {
    std::lock_guard<std::mutex> hold(*lock);
    *flushed = true;
  }
  void Accepted(IMediaSample*) override {
    std::lock_guard<std::mutex> hold(*lock);
    if (!*waiting || !*flushed) return;
    *firstSample = Clock::now();
    *waiting = false;
    arrived->notify_all();
  }

  std::mutex* lock = nullptr;
  std::condition_variable* arrived = nullptr;
  bool* flushed = nullptr;
  bool* waiting = nullptr;
  Clock::time_point* firstSample = nullptr;
};

std::string ModulePath() {
  const char* path = std::getenv("VEXA_MODULE");
  return path != nullptr ? path : VEXA_SPLITTER_MODULE;
}

// The splitter's graph over one file, paused.
class Graph {
 public:
  // Builds and connects the graph; false (with a message) when it cannot.
  bool Open(const std::string& path) {
    std::string error;
    ComPtr<IBaseFilter> filter;
    if (FAILED(CreateFilterFromModule(ModulePath(), kSplitterClass, &filter, &graph.module, &error))) {
      std::fprintf(stderr, "seek_compare: cannot load %s: %s\n", ModulePath().c_str(), error.c_str());
      return false;
    }
    CFileAsyncReader* raw = nullptr;
    if (FAILED(CFileAsyncReader::Open(path.c_str(), &raw))) return false;
    ComPtr<IAsyncReader> reader;
    reader.Attach(raw);
    if (FAILED(AddSourceAndFilter(reader.Get(), filter.Get(), &graph))) return false;
    if (FAILED(ConnectSourceToFilter(&graph))) {
      std::fprintf(stderr, "seek_compare: the splitter refused %s\n", path.c_str());
      return false;
    }
    AddRenderers(&graph, nullptr, nullptr, [this](size_t) {
      return ProbeRenderer::Create(&lock, &arrived, &flushed, &waiting, &firstSample);
    });
    return true;
  }

  bool Pause() { return SUCCEEDED(graph.graph->Pause()); }

  int64_t Duration() {
    LONGLONG duration = 0;
    return SUCCEEDED(graph.graph->GetDuration(&duration)) ? duration : 0;
  }

  // Microseconds from SetPositions to the first sample of the new segment; negative when none
  // came within ten seconds.
  double Seek(int64_t target) {
    {
      std::lock_guard<std::mutex> hold(lock);
      flushed = false;
      waiting = true;
    }
    const Clock::time_point begin = Clock::now();
    LONGLONG current = target;
    if (FAILED(graph.graph->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning)))
      return -1;
    std::unique_lock<std::mutex> hold(lock);
    if (!arrived.wait_for(hold, std::chrono::seconds(10), [this] { return !waiting; })) return -1;
    return Micros(firstSample - begin);
  }

  ~Graph() {
    if (graph.graph != nullptr) graph.graph->Stop();
  }

 private:
  std::mutex lock;
  std::condition_variable arrived;
  bool flushed = false;
  bool waiting = false;
  Clock::time_point firstSample;
  StandardGraph graph;
};

// libavformat over one file.
class Peer {
 public:
  bool Open(const std::string& path) {
    return avformat_open_input(&context, path.c_str(), nullptr, nullptr) >= 0;
  }
  ~Peer() {
    av_packet_free(&packet);
    avformat_close_input(&context);
  }
  // Microseconds for av_seek_frame to the target (100-ns units) and the first packet after it.
  double Seek(int64_t target) {
    if (packet == nullptr) packet = av_packet_alloc();
    const Clock::time_point begin = Clock::now();
    if (av_seek_frame(context, -1, target / 10, AVSEEK_FLAG_BACKWARD) < 0) return -1;
    if (av_read_frame(context, packet) < 0) return -1;
    const double micros = Micros(Clock::now() - begin);
    av_packet_unref(packet);
    return micros;
  }

 private:
  AVFormatContext* context = nullptr;
  AVPacket* packet = nullptr;
};

struct Figures {
  double ours = 0;
  double peer = 0;
  int failures = 0;
};

void Print(const char* what, const Figures& f, int count) {
  std::printf("  %-13s %12.3f %12.3f %8.3f   (%d runs%s)\n", what, f.ours, f.peer,
              f.peer > 0 ? f.ours / f.peer : 0.0, count,
              f.failures != 0 ? (", " + std::to_string(f.failures) + " failed").c_str() : "");
}

std::vector<int64_t> Targets(int64_t duration, int count) {
  std::mt19937_64 random(1);
  std::vector<int64_t> targets;
  for (int i = 0; i < count && duration > 0; ++i)
    targets.push_back(static_cast<int64_t>(random() % static_cast<uint64_t>(duration)));
  return targets;
}

bool Measure(const std::string& path, int opens, int seeks, int fresh) {
  Figures open;
  std::vector<double> ours, peer;
  int64_t duration = 0;
  {
    // The first open of each also loads code (the module, libavformat's demuxers): not counted.
    Graph warm;
    Peer warmPeer;
    if (!warm.Open(path) || !warmPeer.Open(path)) return false;
  }
  for (int i = 0; i < opens; ++i) {
    {
      const Clock::time_point begin = Clock::now();
      Graph graph;
      if (!graph.Open(path)) return false;
      ours.push_back(Micros(Clock::now() - begin));
      duration = graph.Duration();
    }
    Peer avformat;
    const Clock::time_point begin = Clock::now();
    if (!avformat.Open(path)) {
      std::fprintf(stderr, "seek_compare: libavformat cannot open %s\n", path.c_str());
      return false;
    }
    peer.push_back(Micros(Clock::now() - begin));
  }
  open.ours = Median(ours) / 1000;
  open.peer = Median(peer) / 1000;

  const bool noCues = path.find("nocues") != std::string::npos;
  Figures seek;
  ours.clear();
  peer.clear();
  const std::vector<int64_t> targets = Targets(duration, noCues ? fresh : seeks);
  if (!noCues) {
    Graph graph;
    Peer avformat;
    if (!graph.Open(path) || !graph.Pause() || !avformat.Open(path)) return false;
    for (int64_t target : targets) {
      const double a = graph.Seek(target);
      const double b = avformat.Seek(target);
      a < 0 || b < 0 ? ++seek.failures : (ours.push_back(a), peer.push_back(b), 0);
    }
  } else {
    for (int64_t target : targets) {
      double a, b;
      {
        Graph graph;
        if (!graph.Open(path) || !graph.Pause()) return false;
        a = graph.Seek(target);
      }
      {
        Peer avformat;
        if (!avformat.Open(path)) return false;
        b = avformat.Seek(target);
      }
      a < 0 || b < 0 ? ++seek.failures : (ours.push_back(a), peer.push_back(b), 0);
    }
  }
  seek.ours = Median(ours);
  seek.peer = Median(peer);
  Figures seekP90;
  seekP90.ours = Quantile(ours, 0.9);
  seekP90.peer = Quantile(peer, 0.9);

  const char* name = std::strrchr(path.c_str(), '/');
  std::printf("%s\n", name != nullptr ? name + 1 : path.c_str());
  std::printf("  %-13s %12s %12s %8s\n", "", "ours", "libavformat", "ratio");
  Print("open ms", open, opens);
  Print(noCues ? "fresh seek us" : "cue seek us", seek, static_cast<int>(targets.size()));
  Print("  p90", seekP90, static_cast<int>(targets.size()));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  // The module stays loaded from one graph to the next, as a COM host keeps a module it has
  // loaded: otherwise each timed open would load and relocate it again, which the warm-up open
  // is there to leave out.
  void* keepLoaded = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (keepLoaded == nullptr) {
    std::fprintf(stderr, "seek_compare: cannot load %s\n", ModulePath().c_str());
    return 1;
  }
  int opens = 7, seeks = 100, fresh = 10;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    int* count = arg == "--opens" ? &opens : arg == "--seeks" ? &seeks : arg == "--fresh" ? &fresh : nullptr;
    if (count != nullptr && i + 1 < argc) {
      *count = std::max(1, std::atoi(argv[++i]));
    } else if (count == nullptr && arg.rfind("--", 0) != 0) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "usage: seek_compare [--opens N] [--seeks N] [--fresh N] FILE...\n");
      return 1;
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: seek_compare [--opens N] [--seeks N] [--fresh N] FILE...\n");
    return 1;
  }
  int status = 0;
  for (const std::string& file : files) {
    if (!Measure(file, opens, seeks, fresh)) status = 2;
  }
  return status;
}
