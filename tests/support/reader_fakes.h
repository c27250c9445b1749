// Stand-ins for the filter around a CMatroskaReader: a host with its pin list, chapter list and
// event log; pins whose flags and counters a test sets by hand; consumer pins that run a
// delivery thread as an output pin does (walk FindCluster in sequence order, wait for the
// reader's ClustersChanged or a command, take their track's frames, release, answer stop and run
// commands). Deadlocks are caught with
// the Watchdog of support/graph_helpers.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demux/cluster_pool.h"
#include "demux/reader.h"
#include "demux/reader_host.h"
#include "host/memory_reader.h"
#include "platform/com.h"
#include "platform/thread.h"
#include "support/graph_helpers.h"

// The pool's queues and events, which it keeps to itself, for the tests of its bookkeeping.
struct ClusterPoolTestAccess {
  static const std::deque<ClusterBuffer*>& FreeQueue(ClusterPool& pool) { return pool.freeQueue; }
  static const std::deque<ClusterBuffer*>& FilledQueue(ClusterPool& pool) { return pool.filledQueue; }
  static HANDLE FreeEvent(ClusterPool& pool) { return pool.freeEvent; }
  static HANDLE FilledEvent(ClusterPool& pool) { return pool.filledEvent; }
  static HANDLE AllReturnedEvent(ClusterPool& pool) { return pool.allReturnedEvent; }
};

// A command the reader itself never sends, for the test of the worker's answer to it.
struct ReaderTestAccess {
  static DWORD CallWorker(CMatroskaReader& reader, DWORD command) { return reader.CallWorker(command); }
};

namespace vexa::test {

// A pin with no thread: the test sets its flags and counter and reads what the reader called.
class FakePin : public IReaderPin {
 public:
  bool ConnectionExists() override { return connected; }
  bool AtEnd() override { return atEnd; }
  ULONG ClusterCounter() override { return counter; }
  void SetClusterCounter(ULONG value) override { counter = value; }
  void ClustersChanged() override { ++wakes; }

  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT StopDelivery() override;
  HRESULT RestartDelivery() override;
  HRESULT DeliverEndFlush() override;

  std::atomic<bool> connected{true};
  std::atomic<bool> atEnd{false};
  std::atomic<ULONG> counter{0};
  std::atomic<int> wakes{0};  // ClustersChanged calls

  // What the reader called, in order ("segment", "eos", "begin-flush", "stop", "restart",
  // "end-flush"), and the start and stop of each new segment.
  std::vector<std::string> Calls();
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> Segments();
  int CountOf(const std::string& call);

 protected:
  void Log(const std::string& call);

  std::mutex logLock;
  std::vector<std::string> calls;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> segments;
};

// One frame as a consumer received it.
struct ReceivedFrame {
  int32_t sequenceId;
  int64_t clusterTimecode;
  FrameEntry frame;
  uint32_t adler32;  // of the frame's bytes, when the consumer reads them
};

// What a consumer received between one new segment and the next.
struct ReceivedSegment {
  REFERENCE_TIME start = 0;
  // Every cluster the consumer looked at, in order: {sequenceId, clusterTimecode}.
  std::vector<std::pair<int32_t, int64_t>> clusters;
  std::vector<ReceivedFrame> frames;
  int endOfStreams = 0;
};

struct ConsumerOptions {
  uint16_t track = 1;
  // Each frame taken waits a random time up to this, so that stops and seeks land mid-cluster.
  std::chrono::microseconds maxFrameDelay{0};
  // Read each frame's bytes through the reader's frame source and keep their Adler-32.
  bool readFrames = false;
  // Report frames to the reader (ReportFrameTime), as a pin does for each frame it takes.
  bool reportFrames = true;
  uint32_t seed = 1;
};

// A pin with a delivery thread, driven with the CSourceStream commands.
class ConsumerPin : public FakePin, public CAMThread {
 public:
  enum Command : DWORD { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };

  explicit ConsumerPin(const ConsumerOptions& options = {});
  ~ConsumerPin() override;

  void Attach(CMatroskaReader* attached) { reader = attached; }

  // As the filter's pause activates a pin: at-end cleared, thread started, delivery begun.
  void Activate();
  // As the filter's stop deactivates a pin: at-end set, delivery stopped, thread ended.
  void Deactivate();
  bool Active() { return ThreadExists() != FALSE; }

  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT StopDelivery() override;
  HRESULT RestartDelivery() override;
  void ClustersChanged() override;

  // Everything received so far, segment by segment.
  std::vector<ReceivedSegment> Received();
  void ClearReceived();
  // Whether the latest segment has had end of stream.
  bool LatestSegmentEnded();

  // When not negative: after taking the first frame whose reader time is at least this, the
  // pin takes nothing more until a command arrives, so that a test can stop or seek at a known
  // position.
  std::atomic<REFERENCE_TIME> stallAt{-1};
  std::atomic<bool> stalled{false};  // the pin waits there now

 private:
  DWORD ThreadProc() override;
  // The delivery loop; returns when a stop command arrives or the stream has ended.
  void DeliveryLoop();

  ConsumerOptions options;
  CMatroskaReader* reader = nullptr;
  std::mutex receivedLock;
  std::vector<ReceivedSegment> received;
  std::mutex endLock;  // end of stream runs once, as the pin lock makes it
  uint32_t random;
  CAMEvent clustersChanged;  // set by the reader when it publishes, releases or ends the data
};

class FakeHost : public IReaderHost {
 public:
  ULONG OutputPinCount() override { return static_cast<ULONG>(pins.size()); }
  IReaderPin* OutputPin(ULONG index) override { return pins.at(index); }
  ULONG ChapterCount() override { return static_cast<ULONG>(chapters.size()); }
  REFERENCE_TIME ChapterStart(ULONG index) override { return chapters.at(index); }
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) override;

  struct Event {
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
  };
  std::vector<Event> Events();
  void ClearEvents();

  std::vector<IReaderPin*> pins;
  std::vector<REFERENCE_TIME> chapters;

 private:
  std::mutex eventLock;
  std::vector<Event> events;
};

// A reader over bytes in memory (or a file on disk), with its byte source and file opened.
class ReaderSource {
 public:
  // Opens the byte source and the file; opened() tells whether both succeeded.
  ReaderSource(IReaderHost& host, std::vector<uint8_t> bytes);
  ReaderSource(IReaderHost& host, const std::string& path);
  ~ReaderSource() = default;

  CMatroskaReader& Reader() { return reader; }
  bool Opened() const { return opened; }

 private:
  CMatroskaReader reader;
  bool opened = false;
};

// The filter's pause and stop around a reader, with consumer pins.
void PlayAll(CMatroskaReader& reader, const std::vector<ConsumerPin*>& pins);
void StopAll(CMatroskaReader& reader, const std::vector<ConsumerPin*>& pins);

// A host, its consumer pins and a reader over a file, torn down in a safe order (pins stopped
// before the reader goes, the host last).
class ReaderRig {
 public:
  ReaderRig(std::vector<uint8_t> bytes, const std::vector<ConsumerOptions>& consumers);
  ReaderRig(const std::string& path, const std::vector<ConsumerOptions>& consumers);
  ~ReaderRig();
  ReaderRig(const ReaderRig&) = delete;
  ReaderRig& operator=(const ReaderRig&) = delete;

  bool Opened() const { return source->Opened(); }
  CMatroskaReader& Reader() { return source->Reader(); }
  ConsumerPin& Pin(size_t index) { return *consumerPins.at(index); }
  std::vector<ConsumerPin*> Pins();

  void Play() { PlayAll(Reader(), Pins()); }
  void Stop() { StopAll(Reader(), Pins()); }
  // Waits until every connected pin has had end of stream in its latest segment.
  bool WaitForEnd(DWORD timeoutMs = kWaitMs);

  FakeHost host;

 private:
  void AddPins(const std::vector<ConsumerOptions>& consumers);
  std::vector<std::unique_ptr<ConsumerPin>> consumerPins;
  std::unique_ptr<ReaderSource> source;
};

uint32_t Adler32(const uint8_t* data, size_t size);

}  // namespace vexa::test
