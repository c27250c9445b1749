// The runtime calls a delivery thread makes for every sample: a look at an unsignalled event
// (CheckRequest), a set and take of an event, and a sample taken from an allocator, stamped and
// released. Each thread uses objects of its own, so a figure that grows with the thread count
// shows a lock the objects share.
#include <benchmark/benchmark.h>

#include "platform/allocator.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

void BM_EventCheck(benchmark::State& state) {
  CAMEvent event(TRUE);
  for (auto _ : state) benchmark::DoNotOptimize(event.Check());
}
BENCHMARK(BM_EventCheck)->ThreadRange(1, 4)->UseRealTime();

void BM_EventSetAndTake(benchmark::State& state) {
  CAMEvent event(FALSE);
  for (auto _ : state) {
    event.Set();
    benchmark::DoNotOptimize(event.Wait(0));
  }
}
BENCHMARK(BM_EventSetAndTake)->ThreadRange(1, 4)->UseRealTime();

void BM_SampleTakeStampRelease(benchmark::State& state) {
  HRESULT hr = S_OK;
  auto* allocator = new CMemAllocator(nullptr, nullptr, &hr);
  allocator->NonDelegatingAddRef();
  ALLOCATOR_PROPERTIES request{10, 4096, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  allocator->SetProperties(&request, &actual);
  allocator->Commit();
  REFERENCE_TIME start = 0;
  for (auto _ : state) {
    IMediaSample* sample = nullptr;
    allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
    REFERENCE_TIME stop = start + 400000;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(1000);
    sample->SetSyncPoint(TRUE);
    start = stop;
    sample->Release();
  }
  allocator->Decommit();
  allocator->NonDelegatingRelease();
}
BENCHMARK(BM_SampleTakeStampRelease)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
