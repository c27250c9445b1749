// The memory allocator and its samples: properties, recycling, the non-blocking and blocking
// GetBuffer, decommit while samples are out or a caller waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/allocator.h"
#include "platform/media_type.h"

namespace {

// A result no allocator call gives: the call has not returned yet.
constexpr HRESULT kPending = 0x7FFF0001;

// A counted allocator made through its creation function, as a pin would.
ComPtr<IMemAllocator> NewAllocator(CMemAllocator** raw = nullptr) {
  HRESULT hr = S_OK;
  CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
  // The object comes back with no reference of its own, so the QueryInterface below makes the
  // first and only one, and the ComPtr holds it. The raw pointer handed out is uncounted: it is
  // good only while the returned ComPtr, or a sample that is out, keeps the allocator alive.
  EXPECT_EQ(hr, S_OK);
  ComPtr<IMemAllocator> allocator;
  object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
  if (raw != nullptr) *raw = static_cast<CMemAllocator*>(object);
  return allocator;
}

ComPtr<IMemAllocator> CommittedAllocator(LONG buffers, LONG size, CMemAllocator** raw = nullptr) {
  ComPtr<IMemAllocator> allocator = NewAllocator(raw);
  // Alignment 1 and no prefix need no rounding, so the tests can count on the size they ask for:
  // 32 bytes asked for accept a data length of 32 and refuse 33.
  ALLOCATOR_PROPERTIES request{buffers, size, 1, 0}, actual{};
  EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);
  return allocator;
}

TEST(BaseAllocator, PropertiesHonourAlignmentAndPrefix) {
  ComPtr<IMemAllocator> allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request{3, 100, 16, 4}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  // Prefix and data fill whole alignment units: 4 + 108 = 112.
  EXPECT_EQ(actual.cBuffers, 3);
  EXPECT_EQ(actual.cbBuffer, 108);
  EXPECT_EQ(actual.cbAlign, 16);
  EXPECT_EQ(actual.cbPrefix, 4);
  ASSERT_EQ(allocator->Commit(), S_OK);

  ComPtr<IMediaSample> samples[3];
  for (auto& sample : samples) {
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_EQ(sample->GetSize(), 108);
    // The start of the prefix is what sits on the 16-byte boundary. The data pointer itself lies 4
    // bytes past it, so checking data instead of data - 4 would fail.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data - 4) % 16, 0u);
    std::memset(data - 4, 0xAB, 112);  // the prefix belongs to the buffer
  }
}

// Walks one allocator through its states in order: unset, committed, decommitted with a sample
// out, all samples back. Each state refuses with its own code, so the steps cannot be reordered.
TEST(BaseAllocator, RefusedProperties) {
  ComPtr<IMemAllocator> allocator = NewAllocator();
  ALLOCATOR_PROPERTIES actual{};
  ALLOCATOR_PROPERTIES badAlign{2, 100, 3, 0};
  EXPECT_EQ(allocator->SetProperties(&badAlign, &actual), VFW_E_BADALIGN);
  ALLOCATOR_PROPERTIES negative{-1, 100, 1, 0};
  EXPECT_EQ(allocator->SetProperties(&negative, &actual), E_INVALIDARG);
  // Each value fits a LONG by itself but their sum does not: 0x7FFFFFF0 + 0x100 = 0x800000F0, past
  // 0x7FFFFFFF. The size has to be refused before it wraps to a negative or small one.
  ALLOCATOR_PROPERTIES tooLarge{1, 0x7FFFFFF0, 16, 0x100};
  EXPECT_EQ(allocator->SetProperties(&tooLarge, &actual), E_INVALIDARG);
  EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);

  // None of the requests above was accepted, so there is still no size to commit, and the failed
  // Commit leaves GetBuffer refusing as well.
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

  ALLOCATOR_PROPERTIES good{1, 10, 1, 0};
  ASSERT_EQ(allocator->SetProperties(&good, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Even the properties already in force are refused while committed; the state decides, not
  // whether the values differ.
  EXPECT_EQ(allocator->SetProperties(&good, &actual), VFW_E_ALREADY_COMMITTED);
  ComPtr<IMediaSample> out;
  ASSERT_EQ(allocator->GetBuffer(&out, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  // Decommit alone is not enough to change the properties: the sample still out uses a buffer of
  // the old layout. Its release below lifts the refusal.
  EXPECT_EQ(allocator->SetProperties(&good, &actual), VFW_E_BUFFERS_OUTSTANDING);
  out.Reset();
  EXPECT_EQ(allocator->SetProperties(&good, &actual), S_OK);
}

TEST(BaseAllocator, BuffersAreRecycledWithTheirPropertiesCleared) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 64);
  ComPtr<IMediaSample> a, b, c;
  ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  // With both buffers out, a call without AM_GBF_NOWAIT would block here for good, since this one
  // thread also holds the samples that could end the wait.
  EXPECT_EQ(allocator->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(c.Get(), nullptr);

  BYTE* data = nullptr;
  a->GetPointer(&data);
  // From here on, every property that a new holder could mistake for its own is set, so that the
  // checks after recycling compare against something other than the defaults.
  REFERENCE_TIME start = 10, stop = 20;
  a->SetTime(&start, &stop);
  a->SetSyncPoint(TRUE);
  a->SetDiscontinuity(TRUE);
  a->SetPreroll(TRUE);
  a->SetActualDataLength(5);
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  a->SetMediaType(&type);
  // Kept only to compare addresses; it holds no reference, so the Reset below is the last release
  // and sends the sample back to the allocator.
  IMediaSample* raw = a.Get();
  a.Reset();

  ASSERT_EQ(allocator->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  // The other buffer is still held by b, so the one just returned is the only one that can be
  // handed out, and both the sample object and its memory must be the same.
  EXPECT_EQ(c.Get(), raw);
  BYTE* again = nullptr;
  c->GetPointer(&again);
  EXPECT_EQ(again, data);
  EXPECT_EQ(c->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(c->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(c->IsPreroll(), S_FALSE);
  EXPECT_EQ(c->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  AM_MEDIA_TYPE* gotType = nullptr;
  // S_FALSE with a null pointer means the sample carries no type change. A type left over from the
  // last holder would look like a format change in the middle of the stream.
  EXPECT_EQ(c->GetMediaType(&gotType), S_FALSE);
  EXPECT_EQ(gotType, nullptr);
}

// ReleaseBuffer called directly takes back only a sample of its own that is out, once; the
// sample's own last Release then finds it already back and leaves the free list alone.
TEST(BaseAllocator, ReleaseBufferRefusesForeignAndReturnedSamples) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 16);
  ComPtr<IMemAllocator> other = CommittedAllocator(1, 16);
  ComPtr<IMediaSample> mine, foreign;
  ASSERT_EQ(allocator->GetBuffer(&mine, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(other->GetBuffer(&foreign, nullptr, nullptr, 0), S_OK);
  // The free count is read through this interface because it shows what a refused or repeated
  // return does to the free list, which the result codes alone would not.
  ComPtr<IMemAllocatorCallbackTemp> counts;
  ASSERT_EQ(allocator->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&counts)),
            S_OK);
  LONG free = 0;

  EXPECT_EQ(allocator->ReleaseBuffer(foreign.Get()), E_INVALIDARG);
  counts->GetFreeCount(&free);
  // One of the two buffers is out as mine, so one is free. The foreign sample must not raise that
  // to 2.
  EXPECT_EQ(free, 1);
  EXPECT_EQ(allocator->ReleaseBuffer(mine.Get()), S_OK);
  EXPECT_EQ(allocator->ReleaseBuffer(mine.Get()), E_INVALIDARG);
  counts->GetFreeCount(&free);
  EXPECT_EQ(free, 2);
  mine.Reset();  // the last Release of a sample already back
  counts->GetFreeCount(&free);
  EXPECT_EQ(free, 2);
  ComPtr<IMediaSample> a, b, c;
  EXPECT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  // Had the sample been put on the free list twice, this third call would succeed and hand one
  // buffer to two holders.
  EXPECT_EQ(allocator->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
}

TEST(BaseAllocator, SamplesKeepTheirAllocatorAlive) {
  // Other objects may be alive in the process, so the count is compared with this starting value
  // and not with zero.
  const LONG before = CBaseObject::ObjectsActive();
  ComPtr<IMediaSample> sample;
  {
    ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 16);
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  }
  // The ComPtr to the allocator is gone, yet one counted object remains: the allocator, kept by
  // the sample that is out. The write below needs its memory to be there still.
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::memset(data, 0, 16);
  sample.Reset();
  // Releasing the last sample must also end the allocator, so the reference between the two does
  // not become a cycle that leaks both.
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(BaseAllocator, DecommitWithSamplesOutKeepsThemUsable) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 16);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Decommit returns at once although a sample is out; waiting for it here would hang, as this
  // same thread releases it later.
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ComPtr<IMediaSample> refused;
  EXPECT_EQ(allocator->GetBuffer(&refused, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample->SetActualDataLength(16), S_OK);
  sample.Reset();
  ASSERT_EQ(allocator->Commit(), S_OK);
  ComPtr<IMediaSample> a, b;
  // Both buffers must be available after the new commit, including the one that came back while
  // the allocator was decommitted.
  EXPECT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

TEST(BaseAllocator, ThreadBlockedInGetBufferWakesOnRelease) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 16);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  IMediaSample* heldRaw = held.Get();
  // Atomic because this thread reads it while the waiter may be writing it; the start value tells
  // a call still blocked from one that has returned.
  std::atomic<HRESULT> result{kPending};
  IMediaSample* got = nullptr;
  std::thread waiter([&] { result = allocator->GetBuffer(&got, nullptr, nullptr, 0); });
  // Gives the waiter time to get into GetBuffer. If it starts late the result is still kPending,
  // so a slow machine cannot make the next check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), kPending);
  held.Reset();
  waiter.join();
  EXPECT_EQ(result.load(), S_OK);
  // There is only one buffer, so the waiter must get the very sample released above. Reading got
  // without a lock is fine after the join.
  EXPECT_EQ(got, heldRaw);
  got->Release();
}

TEST(BaseAllocator, ThreadBlockedInGetBufferWakesOnDecommit) {
  CMemAllocator* raw = nullptr;
  // The raw pointer gives access to WaitingCount, which lets the test decommit only once the other
  // thread is known to be waiting, without guessing at a sleep.
  ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 16, &raw);
  ComPtr<IMediaSample> held;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  std::atomic<HRESULT> result{kPending};
  std::thread waiter([&] {
    IMediaSample* sample = nullptr;
    result = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    // Not expected to run; it returns the buffer should GetBuffer succeed, so that a failing test
    // does not also leave a sample out.
    if (sample != nullptr) sample->Release();
  });
  while (raw->WaitingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The held sample stays out the whole time, so only the decommit can end the wait, and it has to
  // wake the thread with an error and not a buffer.
  ASSERT_EQ(allocator->Decommit(), S_OK);
  waiter.join();
  EXPECT_EQ(result.load(), VFW_E_NOT_COMMITTED);
}

// Threads that take and release the allocator's few buffers as fast as they can, blocking in
// GetBuffer while all are out: no buffer is held by two at once, every wait ends with a
// release, and every buffer comes back.
TEST(BaseAllocator, BuffersPassBetweenThreadsWithoutLoss) {
  // Four threads share two buffers, so while both are out at least two threads have none and the
  // blocking path is used again and again.
  constexpr LONG kBuffers = 2;
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  CMemAllocator* raw = nullptr;
  ComPtr<IMemAllocator> allocator = CommittedAllocator(kBuffers, 8, &raw);
  std::atomic<int> doubleHeld{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        IMediaSample* sample = nullptr;
        if (allocator->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK || sample == nullptr) {
          // A failed GetBuffer is counted in the same total, so the one check at the end covers
          // both a shared buffer and a wait that ended without a sample.
          ++doubleHeld;
          return;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The first byte names the holder; another holder's mark would show a shared buffer.
        data[0] = static_cast<BYTE>(t);
        // Yielding in every third round (0, 3, 6 and so on) while the buffer is held gives other
        // threads a chance to run between the write and the check.
        if (round % 3 == 0) std::this_thread::yield();
        if (data[0] != static_cast<BYTE>(t)) ++doubleHeld;
        sample->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(doubleHeld.load(), 0);
  // A release lost in any of the 12,000 rounds would leave this below 2, and a buffer returned
  // twice would raise it above.
  EXPECT_EQ(raw->FreeCount(), kBuffers);
  EXPECT_EQ(raw->WaitingCount(), 0);
}

// A decommit that waits for samples out ends with the last release, from any thread, also when
// the release takes no lock.
TEST(BaseAllocator, DecommitEndsWithTheLastRelease) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 16);
  ALLOCATOR_PROPERTIES bigger{2, 64, 1, 0}, actual{};
  for (int round = 0; round < 50; ++round) {
    // Raw pointers, so that each release happens exactly where it is written: the first on the
    // other thread, the second on this one.
    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    // Runs against the Decommit below, and either may come first. The 50 rounds give both orders a
    // chance, and the outcome must be the same.
    std::thread releaser([&] { first->Release(); });
    ASSERT_EQ(allocator->Decommit(), S_OK);
    releaser.join();
    // The second sample is still out whichever order the race took, so the refusal is certain
    // here.
    EXPECT_EQ(allocator->SetProperties(&bigger, &actual), VFW_E_BUFFERS_OUTSTANDING);
    second->Release();
    // Every sample is back: the properties may change, and a new commit hands out both.
    ASSERT_EQ(allocator->SetProperties(&bigger, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
  }
}

// Counts NotifyRelease calls and the references the allocator holds on it.
class CountingNotify final : public IMemAllocatorNotifyCallbackTemp {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Only counts and never deletes, because the test keeps the object on its stack. The count
  // starts at 0, so it shows just the references the allocator takes.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  HRESULT STDMETHODCALLTYPE NotifyRelease() override {
    ++releases;
    return S_OK;
  }
  std::atomic<int> references{0};
  std::atomic<int> releases{0};
};

TEST(BaseAllocator, TellsTheNotifyCallbackOfEveryRelease) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator(2, 16);
  ComPtr<IMemAllocatorCallbackTemp> callback;
  ASSERT_EQ(allocator->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&callback)),
            S_OK);
  CountingNotify notify;
  ASSERT_EQ(callback->SetNotify(&notify), S_OK);
  EXPECT_EQ(notify.references, 1);

  ComPtr<IMediaSample> first, second;
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  LONG free = -1;
  EXPECT_EQ(callback->GetFreeCount(&free), S_OK);
  EXPECT_EQ(free, 0);
  first = nullptr;
  EXPECT_EQ(notify.releases, 1);
  EXPECT_EQ(callback->GetFreeCount(&free), S_OK);
  EXPECT_EQ(free, 1);

  // Cleared: the reference goes and later releases tell nobody.
  ASSERT_EQ(callback->SetNotify(nullptr), S_OK);
  // The callback is a local that is destroyed before the allocator, so the allocator must have let
  // go of it by the end of the test.
  EXPECT_EQ(notify.references, 0);
  second = nullptr;
  EXPECT_EQ(notify.releases, 1);
  allocator->Decommit();
}

TEST(BaseAllocator, SampleTimesLengthsAndTypes) {
  ComPtr<IMemAllocator> allocator = CommittedAllocator(1, 32);
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

  REFERENCE_TIME start = 100, stop = 0;
  ASSERT_EQ(sample->SetTime(&start, nullptr), S_OK);
  REFERENCE_TIME s = 0, e = 0;
  EXPECT_EQ(sample->GetTime(&s, &e), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(s, 100);
  // A sample with a start but no stop reports a stop one unit after the start, 100 + 1, and says
  // so with its own success code.
  EXPECT_EQ(e, 101);
  stop = 250;
  sample->SetTime(&start, &stop);
  EXPECT_EQ(sample->GetTime(&s, &e), S_OK);
  EXPECT_EQ(e, 250);
  sample->SetTime(nullptr, nullptr);
  EXPECT_EQ(sample->GetTime(&s, &e), VFW_E_SAMPLE_TIME_NOT_SET);

  // Media times are kept apart from the stream times: those were set and cleared above, and these
  // are still unset.
  LONGLONG ms = 0, me = 0;
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG a = 7, b = 9;
  sample->SetMediaTime(&a, &b);
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), S_OK);
  EXPECT_EQ(ms, 7);
  EXPECT_EQ(me, 9);
  sample->SetMediaTime(nullptr, nullptr);
  EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);

  EXPECT_EQ(sample->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
  // A negative length gets the same code as one past the end of the buffer.
  EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(32), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 32);

  CMediaType type;
  type.SetType(&MEDIATYPE_Audio);
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  EXPECT_TRUE(IsEqualGUID(got->majortype, MEDIATYPE_Audio));
  // GetMediaType hands out a type the caller owns, so it has to be freed here.
  DeleteMediaType(got);

  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(sample.As(IID_IMediaSample2, &sample2), S_OK);
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.cbData, sizeof props);
  EXPECT_EQ(props.lActual, 32);
  // The flag follows from the SetMediaType above; no call set it directly.
  EXPECT_NE(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED, 0u);
  // Replaces all the flags, so the type-change bit goes and only the splice point is left, which
  // IsSyncPoint then reports.
  props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT;
  props.lActual = 8;
  ASSERT_EQ(sample2->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(&props)), S_OK);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 8);
  // The call above passed because pbBuffer still held what GetProperties had filled in. A sample's
  // buffer cannot be swapped through its properties, so a different pointer is refused.
  props.pbBuffer = nullptr;
  EXPECT_EQ(sample2->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(&props)), E_INVALIDARG);
}

}  // namespace
