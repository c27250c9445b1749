/*
 * Fake pins log the calls made on them, and consumer pins also run a thread that takes clusters
 * from the reader's pool and keeps what it received, segment by segment. Commands reach that
 * thread through CallWorker: ThreadProc answers them between deliveries, DeliveryLoop during one.
 * PlayAll activates the pins before it starts the reader, while StopAll calls BeginStop, ends the
 * pin threads and only then stops the reader. The logs are guarded by mutexes and handed out as
 * copies, so a test can look at them while the threads run.
 */
#include "support/reader_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/file_reader.h"

namespace vexa::test {

// --- FakePin -------------------------------------------------------------------------------------

void FakePin::Log(const std::string& call) {
  std::lock_guard lock(logLock);
  calls.push_back(call);
}

HRESULT FakePin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double) {
  std::lock_guard lock(logLock);
  // The call is pushed directly because Log would lock logLock a second time, and std::mutex is
  // not recursive.
  calls.push_back("segment");
  segments.emplace_back(start, stop);
  return S_OK;
}

HRESULT FakePin::DeliverEndOfStream() {
  atEnd = true;
  Log("eos");
  return S_OK;
}

HRESULT FakePin::DeliverBeginFlush() {
  Log("begin-flush");
  return S_OK;
}

HRESULT FakePin::StopDelivery() {
  Log("stop");
  return S_OK;
}

HRESULT FakePin::RestartDelivery() {
  Log("restart");
  return S_OK;
}

HRESULT FakePin::DeliverEndFlush() {
  // ConsumerPin inherits this, so after a flush its DeliverEndOfStream can count an end again.
  atEnd = false;
  Log("end-flush");
  return S_OK;
}

std::vector<std::string> FakePin::Calls() {
  std::lock_guard lock(logLock);
  return calls;
}

std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> FakePin::Segments() {
  std::lock_guard lock(logLock);
  return segments;
}

int FakePin::CountOf(const std::string& call) {
  std::lock_guard lock(logLock);
  int count = 0;
  for (const std::string& entry : calls) count += entry == call ? 1 : 0;
  return count;
}

// --- ConsumerPin ---------------------------------------------------------------------------------

ConsumerPin::ConsumerPin(const ConsumerOptions& options) : options(options), random(options.seed | 1) {
  atEnd = true;  // inactive until activated
}

ConsumerPin::~ConsumerPin() {
  // The thread uses this object's members, so it has to end before they are destroyed.
  if (ThreadExists()) Deactivate();
}

void ConsumerPin::Activate() {
  // Cleared before the thread exists: a very short stream may end at once, and DeliverEndOfStream
  // ignores the end while atEnd is set.
  atEnd = false;
  Create();
  CallWorker(CMD_PAUSE);
}

void ConsumerPin::Deactivate() {
  // Set first, so that an end of stream reached while the stop is under way is neither logged nor
  // counted.
  atEnd = true;
  // If the delivery loop is running, it leaves without replying and ThreadProc then answers this
  // same command. CMD_EXIT can therefore be sent to an idle command loop.
  CallWorker(CMD_STOP);
  CallWorker(CMD_EXIT);
  Close();
}

HRESULT ConsumerPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  FakePin::DeliverNewSegment(start, stop, rate);
  std::lock_guard lock(receivedLock);
  // Clusters, frames and ends are added to the last entry, so what arrives from here on belongs to
  // the new segment.
  received.push_back(ReceivedSegment{start, {}, {}, 0});
  return S_OK;
}

HRESULT ConsumerPin::DeliverEndOfStream() {
  // Testing and setting atEnd is one step under endLock, so of two threads arriving together only
  // the first logs and counts the end.
  std::lock_guard end(endLock);
  if (atEnd) return S_OK;
  atEnd = true;
  Log("eos");
  std::lock_guard lock(receivedLock);
  // A start of -1 marks a segment that was never announced by DeliverNewSegment.
  if (received.empty()) received.push_back(ReceivedSegment{-1, {}, {}, 0});
  ++received.back().endOfStreams;
  return S_OK;
}

// This override does not count, so wakes stays at 0 for a consumer pin unless a test changes it.
void ConsumerPin::ClustersChanged() { clustersChanged.Set(); }

HRESULT ConsumerPin::StopDelivery() {
  Log("stop");
  // CallWorker waits for the reply, and the delivery loop releases its cluster before the stop is
  // answered, so delivery is over when this returns.
  return static_cast<HRESULT>(CallWorker(CMD_STOP));
}

HRESULT ConsumerPin::RestartDelivery() {
  Log("restart");
  // An idle thread starts a new DeliveryLoop from cluster 0; one already delivering just replies
  // and carries on where it was.
  return static_cast<HRESULT>(CallWorker(CMD_RUN));
}

std::vector<ReceivedSegment> ConsumerPin::Received() {
  std::lock_guard lock(receivedLock);
  return received;
}

bool ConsumerPin::LatestSegmentEnded() {
  std::lock_guard lock(receivedLock);
  // A new segment begins with a count of 0, so after a seek this is false again until the new data
  // ends.
  return !received.empty() && received.back().endOfStreams > 0;
}

void ConsumerPin::ClearReceived() {
  std::lock_guard lock(receivedLock);
  // Call this while no cluster is being delivered: DeliveryLoop adds frames to received.back() and
  // makes sure of an entry only when it first meets a cluster.
  received.clear();
}

DWORD ConsumerPin::ThreadProc() {
  for (;;) {
    const DWORD command = GetRequest();
    switch (command) {
      case CMD_EXIT:
        Reply(S_OK);
        return 0;
      case CMD_PAUSE:
      case CMD_RUN:
        // The reply comes before delivery, since the caller is blocked in CallWorker until then
        // and would otherwise wait for the whole stream.
        Reply(S_OK);
        DeliveryLoop();
        break;
      case CMD_INIT:
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        break;
    }
  }
}

void ConsumerPin::DeliveryLoop() {
  SetClusterCounter(0);
  // entry and visited outlive one pass of the loop. After a run or pause is answered in
  // mid-cluster, delivery resumes at the next frame and the cluster is not recorded twice.
  size_t entry = 0;
  int32_t visited = -1;
  for (;;) {
    DWORD command = 0;
    bool noMoreClusters = false;
    ClusterBuffer* cluster = reader->Pool().FindCluster(counter, &noMoreClusters);
    bool commandWaiting = false;
    if (cluster == nullptr) {
      // A waiting command goes before the end of the data, so a pin told to stop does not report
      // end of stream first.
      commandWaiting = CheckRequest(&command) != FALSE;
      if (!commandWaiting) {
        if (noMoreClusters) {
          DeliverEndOfStream();
          return;
        }
        // The event stays set if the reader signals between FindCluster and this wait, so the wake
        // is not lost. Whichever handle fires, the loop looks at the pool and the commands afresh.
        const HANDLE events[] = {clustersChanged, GetRequestHandle()};
        WaitForMultipleObjects(2, events, FALSE, INFINITE);
        continue;
      }
    } else {
      if (cluster->sequenceId != visited) {
        visited = cluster->sequenceId;
        std::lock_guard lock(receivedLock);
        if (received.empty()) received.push_back(ReceivedSegment{-1, {}, {}, 0});
        received.back().clusters.emplace_back(cluster->sequenceId, cluster->clusterTimecode);
      }
      while (entry < cluster->frames.size()) {
        // Checked before entry moves on, so the frame not yet taken is the first one after a
        // resume.
        if (CheckRequest(&command)) {
          commandWaiting = true;
          break;
        }
        const FrameEntry& frame = cluster->frames[entry++];
        if (frame.TrackNumber() != options.track) continue;
        if (options.reportFrames)
          reader->ReportFrameTime(this, cluster->clusterTimecode, frame.relativeTimecode);
        uint32_t checksum = 0;
        if (options.readFrames) {
          std::vector<uint8_t> bytes(static_cast<size_t>(frame.frameSize));
          // From the Cluster's bytes where the record holds them, as the output pins read.
          const ULONG got = reader->ReadFrame(frame, bytes.data(), cluster->bytes.get());
          checksum = Adler32(bytes.data(), got);
        }
        {
          std::lock_guard lock(receivedLock);
          received.back().frames.push_back(
              ReceivedFrame{cluster->sequenceId, cluster->clusterTimecode, frame, checksum});
        }
        // Read once, because a test may change stallAt between the sign check and the comparison.
        // The frame has already been recorded, so it is the last one received before the stall.
        const REFERENCE_TIME stall = stallAt;
        if (stall >= 0 && FrameTime(static_cast<uint64_t>(cluster->clusterTimecode), frame.relativeTimecode,
                                    reader->File().TimecodeScale()) >= stall) {
          stalled = true;
          while (!CheckRequest(&command)) WaitForSingleObject(GetRequestHandle(), INFINITE);
          stalled = false;
          // If the command is run or pause and stallAt is unchanged, the next frame of this track
          // at or past it stalls the pin again.
          commandWaiting = true;
          break;
        }
        if (options.maxFrameDelay.count() > 0) {
          // A linear congruential step that wraps at 32 bits, so a seed repeats its delays. With
          // seed 1 and a maximum of 500, random becomes 1103527590, shifted down 4310654, and the
          // wait is 154 microseconds; the maximum itself is never reached.
          random = random * 1103515245u + 12345u;
          const auto delay =
              static_cast<int64_t>((random >> 8) % static_cast<uint32_t>(options.maxFrameDelay.count()));
          std::this_thread::sleep_for(std::chrono::microseconds(delay));
        }
      }
      if (!commandWaiting) {
        entry = 0;
        reader->Pool().ReleaseCluster(this);
        continue;
      }
    }
    // A command is waiting. Stop and exit end the loop (the command loop answers them), giving
    // up the cluster in hand as a pin does; run and pause are answered here.
    if (command == CMD_STOP || command == CMD_EXIT) {
      reader->Pool().ReleaseCluster(this);
      return;
    }
    Reply(command == CMD_RUN || command == CMD_PAUSE ? S_OK : static_cast<DWORD>(E_UNEXPECTED));
  }
}

// --- FakeHost ------------------------------------------------------------------------------------

HRESULT FakeHost::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard lock(eventLock);
  events.push_back(Event{code, param1, param2});
  return S_OK;
}

std::vector<FakeHost::Event> FakeHost::Events() {
  std::lock_guard lock(eventLock);
  return events;
}

void FakeHost::ClearEvents() {
  std::lock_guard lock(eventLock);
  events.clear();
}

// --- ReaderSource --------------------------------------------------------------------------------

ReaderSource::ReaderSource(IReaderHost& host, std::vector<uint8_t> bytes) : reader(host) {
  ComPtr<CMemoryAsyncReader> upstream;
  upstream.Attach(new CMemoryAsyncReader(std::move(bytes)));
  opened = SUCCEEDED(reader.OpenSource(upstream.Get())) && reader.OpenFile();
}

ReaderSource::ReaderSource(IReaderHost& host, const std::string& path) : reader(host) {
  CFileAsyncReader* file = nullptr;
  // The reader object exists even when the file cannot be opened, so tests look at Opened() before
  // using it.
  if (FAILED(CFileAsyncReader::Open(path.c_str(), &file))) return;
  ComPtr<CFileAsyncReader> upstream;
  upstream.Attach(file);
  opened = SUCCEEDED(reader.OpenSource(upstream.Get())) && reader.OpenFile();
}

// --- Filter steps --------------------------------------------------------------------------------

void PlayAll(CMatroskaReader& reader, const std::vector<ConsumerPin*>& pins) {
  for (ConsumerPin* pin : pins) {
    if (pin->connected) pin->Activate();
  }
  reader.Start();
}

void StopAll(CMatroskaReader& reader, const std::vector<ConsumerPin*>& pins) {
  reader.BeginStop();
  for (ConsumerPin* pin : pins) {
    // Pins without a thread are passed over, which lets the rig's destructor stop pins that a test
    // has already stopped.
    if (pin->Active()) pin->Deactivate();
  }
  reader.Stop();
  reader.EndStop();
}

// --- ReaderRig -----------------------------------------------------------------------------------

ReaderRig::ReaderRig(std::vector<uint8_t> bytes, const std::vector<ConsumerOptions>& consumers) {
  // The pins are in the host's list before the reader opens its file, but they can be attached
  // only once the reader exists.
  AddPins(consumers);
  source = std::make_unique<ReaderSource>(host, std::move(bytes));
  for (auto& pin : consumerPins) pin->Attach(&Reader());
}

ReaderRig::ReaderRig(const std::string& path, const std::vector<ConsumerOptions>& consumers) {
  AddPins(consumers);
  source = std::make_unique<ReaderSource>(host, path);
  for (auto& pin : consumerPins) pin->Attach(&Reader());
}

ReaderRig::~ReaderRig() {
  // The pins hold a plain pointer to the reader, so their threads end before source is reset.
  Stop();
  source.reset();
}

void ReaderRig::AddPins(const std::vector<ConsumerOptions>& consumers) {
  for (const ConsumerOptions& options : consumers) {
    consumerPins.push_back(std::make_unique<ConsumerPin>(options));
    // The host keeps plain pointers. They stay valid when consumerPins grows, because each pin has
    // its own allocation.
    host.pins.push_back(consumerPins.back().get());
  }
}

std::vector<ConsumerPin*> ReaderRig::Pins() {
  std::vector<ConsumerPin*> pins;
  for (auto& pin : consumerPins) pins.push_back(pin.get());
  return pins;
}

bool ReaderRig::WaitForEnd(DWORD timeoutMs) {
  return WaitUntil(
      [this] {
        for (auto& pin : consumerPins) {
          // Unconnected pins do not hold up the wait; with none connected it succeeds at once.
          if (pin->connected && !pin->LatestSegmentEnded()) return false;
        }
        return true;
      },
      timeoutMs);
}

// Both sums are reduced at each byte, so they cannot overflow. Empty input gives 1, and the single
// byte 97 gives a = 98 and b = 98, that is 0x00620062.
uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1;
  uint32_t b = 0;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

}  // namespace vexa::test
