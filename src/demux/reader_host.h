// What the reader needs of the filter that owns it: the output pins in pin order, the chapter
// start times, and the filter's event sink. The splitter filter implements IReaderHost and each
// of its output pins implements IReaderPin; tests implement both with small fakes. Nothing here
// depends on the DirectShow base classes, so the reader and its worker can be built and tested
// without them.
//
// Threads. The reader calls these operations from three kinds of thread: the reader's worker
// (new segment, end of stream, restart), the thread that seeks or stops the filter (flush,
// stop-and-wait), and the pins' own delivery threads (counters and flags of the other pins, in
// ReleaseCluster; the chapter list and the event sink, in NotifyChapter). None of them is called
// with the filter's state lock held by the reader, and none may wait for that lock: a stop holds
// it while it waits for the reader.
#pragma once

#include "platform/dshow.h"
#include "platform/win32.h"

// One output pin as the reader sees it.
class IReaderPin {
 public:
  // The pin has a downstream connection. Only connected pins take part in delivery: they are
  // the ones the reader flushes, restarts and announces segments and end of stream to, and the
  // ones whose counters hold a cluster in the pool.
  virtual bool ConnectionExists() = 0;

  // The pin's at-end flag: it has passed end of stream downstream (or is inactive). A pin at
  // end no longer holds clusters in the pool: the other pins' releases return what it had not
  // finished. The one moment a pin may be marked at end while its thread still reads a cluster
  // is the filter's stop, after BeginStop: with the pool's abort set no record is reused.
  virtual bool AtEnd() = 0;

  // The sequence number of the cluster the pin works on. The reader reads every pin's counter
  // and writes the caller's under its filledLock (ReleaseCluster advances the caller's counter
  // itself), and sets every counter to 0 when it renumbers clusters at a run or seek. The pin
  // reads its own counter freely and may set it to 0 when its delivery loop starts; it must not
  // advance it any other way. Other threads read it, so store it in an atomic 32-bit word.
  virtual ULONG ClusterCounter() = 0;
  virtual void SetClusterCounter(ULONG counter) = 0;

  // Steps the worker and a seek perform on every connected pin, in pin order. These carry the
  // names of the CBaseOutputPin calls they stand for, so an output pin that derives from both
  // overrides each once.
  //
  // The new segment the following samples belong to (the reader's start time, its duration and
  // rate 1.0). The pin marks its next sample as a discontinuity.
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
  // End of stream: runs once per delivery (a second call finds the at-end flag set and returns
  // S_OK). It may call ReleaseCluster for the block it still holds. Called by the worker once
  // every published cluster is back in the pool, and by the pin's own thread. A seek on another
  // thread may call DeliverBeginFlush while the worker's call still waits for downstream; the
  // flush must free it, and the reader waits for it to return before DeliverEndFlush.
  virtual HRESULT DeliverEndOfStream() = 0;
  // Start of a flush downstream.
  virtual HRESULT DeliverBeginFlush() = 0;
  // Sends the pin's delivery thread the stop command (CMD_STOP) and waits for its reply: when
  // this returns, the pin's thread is outside its delivery loop and holds no cluster. The
  // pool's abort is set before this is called, so a thread waiting in FindCluster returns at
  // once.
  virtual HRESULT StopDelivery() = 0;
  // Sends the pin's delivery thread the run command (CMD_RUN): its delivery loop starts again
  // from cluster 0.
  virtual HRESULT RestartDelivery() = 0;
  // The two commands above in two halves, so that the reader has every pin's thread take its
  // command at once instead of one pin after the other: Begin sends it, End waits for the
  // answer. By default End sends the whole command.
  virtual void BeginStopDelivery() {}
  virtual HRESULT EndStopDelivery() { return StopDelivery(); }
  virtual void BeginRestartDelivery() {}
  virtual HRESULT EndRestartDelivery() { return RestartDelivery(); }
  // A seek's flush that need not end the delivery loop: Begin sends it; End waits for the
  // answer and is true when the loop dropped what it held and waits, still running, for
  // ResumeDelivery, which the reader calls once its pool is reset. False when the pin's thread
  // was outside its loop (or the pin has no such flush): it is then stopped, and restarts with
  // the run command. By default the flush is the stop.
  virtual void BeginFlushDelivery() { BeginStopDelivery(); }
  virtual bool EndFlushDelivery() {
    EndStopDelivery();
    return false;
  }
  virtual void ResumeDelivery() {}
  // End of the flush downstream; clears the pin's at-end flag.
  virtual HRESULT DeliverEndFlush() = 0;

  // Before DeliverNewSegment: where delivery of the coming segment begins (100 ns, absolute).
  // It is the segment's start, unless a restart within a segment already announced begins
  // later; samples before it are preroll.
  virtual void SetPlayStart(REFERENCE_TIME /*start*/) {}
  // Whether the pin's frames are delivered (a pin not chosen in its group passes on only the
  // new segment and end of stream). Only a pin that delivers announces chapters.
  virtual bool Delivers() { return true; }
  // The TrackNumber of the track the pin serves; 0 when it does not say (every track of the
  // file then counts as delivered where that matters: the preroll a seek reads for).
  virtual ULONGLONG TrackNumber() { return 0; }

  // The worker published a cluster, or found that no further one comes: a delivery thread
  // that found nothing to take looks again. Called on the worker's thread for every pin.
  virtual void ClustersChanged() {}

 protected:
  ~IReaderPin() = default;
};

// The filter as the reader sees it.
class IReaderHost {
 public:
  // The output pins in pin order, connected or not. The set does not change while the reader's
  // worker runs (the pins are built at connection time, while the filter is stopped).
  virtual ULONG OutputPinCount() = 0;
  // Pin index in [0, OutputPinCount()); never null.
  virtual IReaderPin* OutputPin(ULONG index) = 0;

  // The chapter list in list order: the number of chapters and the start time of each, in
  // 100 ns. Read by the first connected pin's delivery thread while it plays, so the list must
  // not change while the filter streams.
  virtual ULONG ChapterCount() = 0;
  virtual REFERENCE_TIME ChapterStart(ULONG index) = 0;

  // Raises a filter event (IMediaEventSink::Notify of the graph, through the filter).
  virtual HRESULT NotifyEvent(long eventCode, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IReaderHost() = default;
};
