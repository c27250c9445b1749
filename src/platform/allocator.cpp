#include "platform/allocator.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/media_type.h"
#include "platform/trace.h"

namespace {

// An allocator as its users hold it, so that its trace lines match the pins' arguments.
const void* TraceSelf(CBaseAllocator* allocator) { return static_cast<IMemAllocator*>(allocator); }

}  // namespace

// ---- CMediaSample ----

CMediaSample::CMediaSample(LPCTSTR /*pName*/, CBaseAllocator* pAllocator, HRESULT* /*phr*/, LPBYTE pBuffer,
                           LONG length)
    : m_pBuffer(pBuffer), m_lActual(length), m_cbBuffer(length), m_pAllocator(pAllocator) {}

// A pooled sample has already lost its type in Release; this covers a sample destroyed while it
// still carries one.
CMediaSample::~CMediaSample() {
  if (m_pMediaType != nullptr) DeleteMediaType(m_pMediaType);
}

HRESULT STDMETHODCALLTYPE CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // IMediaSample2 derives from IMediaSample, so one pointer serves all three interfaces.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ||
      IsEqualIID(riid, IID_IMediaSample2))
    return GetInterface(static_cast<IMediaSample2*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG STDMETHODCALLTYPE CMediaSample::Release() {
  const LONG count = --m_cRef;
  if (count == 0) {
    // Back to the free list with no properties left over from this use.
    if (m_pMediaType != nullptr) {
      DeleteMediaType(m_pMediaType);
      m_pMediaType = nullptr;
    }
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = AM_STREAM_MEDIA;
    if (m_pAllocator != nullptr) {
      // The allocator may free this sample (and itself) here: touch nothing afterwards.
      m_pAllocator->ReturnSample(this);
    } else {
      delete this;
    }
  }
  return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetPointer(BYTE** ppBuffer) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = m_pBuffer;
  return S_OK;
}

LONG STDMETHODCALLTYPE CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT STDMETHODCALLTYPE CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if ((m_dwFlags & Sample_TimeValid) == 0) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  // A start without a stop still succeeds, with a stop one unit later: a start of 500 gives 500
  // and 501. The distinct success code tells the caller that the stop is made up.
  if ((m_dwFlags & Sample_StopValid) == 0) {
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_End;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr) {
    // A stop time means nothing without a start.
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= Sample_TimeValid;
  if (pTimeEnd == nullptr) {
    m_dwFlags &= ~Sample_StopValid;
  } else {
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsSyncPoint() { return FlagAnswer(Sample_SyncPoint); }

HRESULT STDMETHODCALLTYPE CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) { return PutFlag(Sample_SyncPoint, bIsSyncPoint); }

HRESULT STDMETHODCALLTYPE CMediaSample::IsPreroll() { return FlagAnswer(Sample_Preroll); }

HRESULT STDMETHODCALLTYPE CMediaSample::SetPreroll(BOOL bIsPreroll) { return PutFlag(Sample_Preroll, bIsPreroll); }

LONG STDMETHODCALLTYPE CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT STDMETHODCALLTYPE CMediaSample::SetActualDataLength(LONG length) {
  // The full buffer size is allowed: for a buffer of 1004 bytes, 1004 passes and 1005 is refused.
  // Readers rely on this to stay inside the buffer.
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

// Gives the caller a copy to free with DeleteMediaType; the sample keeps its own.
HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  CheckPointer(ppMediaType, E_POINTER);
  *ppMediaType = nullptr;
  // S_FALSE is a success code that means the type has not changed, so a caller must look for S_OK
  // or a non-null pointer, not just SUCCEEDED.
  if ((m_dwFlags & Sample_TypeChanged) == 0 || m_pMediaType == nullptr) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType != nullptr) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  m_dwFlags &= ~Sample_TypeChanged;
  if (pMediaType == nullptr) return S_OK;
  m_pMediaType = CreateMediaType(pMediaType);
  if (m_pMediaType == nullptr) return E_OUTOFMEMORY;
  // Raised only once the copy exists, so a failed copy leaves the sample with no type and no flag
  // claiming one.
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::IsDiscontinuity() { return FlagAnswer(Sample_Discontinuity); }

HRESULT STDMETHODCALLTYPE CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) { return PutFlag(Sample_Discontinuity, bDiscontinuity); }

HRESULT STDMETHODCALLTYPE CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  CheckPointer(pTimeStart, E_POINTER);
  CheckPointer(pTimeEnd, E_POINTER);
  if ((m_dwFlags & Sample_MediaTimeValid) == 0) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  // Unlike SetTime, a start needs an end here. The check comes before the fields are written, so a
  // refused call leaves the old media time in place.
  CheckPointer(pTimeEnd, E_POINTER);
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
  if (cbProperties == 0) return S_OK;
  CheckPointer(pbProperties, E_POINTER);
  AM_SAMPLE2_PROPERTIES props{};
  // A short buffer gets only the leading fields, and cbData says how many bytes are filled. A
  // caller passing 16 gets the four 32-bit fields up to lActual, with cbData 16.
  props.cbData = std::min<DWORD>(cbProperties, sizeof(props));
  props.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
  // The structure has no field for the media time, so its flag is not reported.
  props.dwSampleFlags = m_dwFlags & ~Sample_MediaTimeValid;
  props.lActual = m_lActual;
  props.tStart = m_Start;
  props.tStop = m_End;
  props.dwStreamId = m_dwStreamId;
  // This is the sample's own type block, not a copy: the caller must not free it, and it goes away
  // when the sample's type is replaced or the sample is released.
  props.pMediaType = (m_dwFlags & Sample_TypeChanged) ? m_pMediaType : nullptr;
  props.pbBuffer = m_pBuffer;
  props.cbBuffer = m_cbBuffer;
  std::memcpy(pbProperties, &props, props.cbData);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
  CheckPointer(pbProperties, E_POINTER);
  // Everything before pbBuffer is required. The two buffer fields may be left off, since they can
  // only confirm the present buffer.
  constexpr DWORD kFixedPart = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
  if (cbProperties < kFixedPart || cbProperties > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
  AM_SAMPLE2_PROPERTIES props{};
  std::memcpy(&props, pbProperties, cbProperties);
  if (props.cbData != cbProperties) return E_INVALIDARG;
  // The buffer itself belongs to the sample and cannot be swapped through its properties.
  if (cbProperties >= offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer) && props.pbBuffer != m_pBuffer)
    return E_INVALIDARG;
  if (cbProperties == sizeof(AM_SAMPLE2_PROPERTIES) && props.cbBuffer != m_cbBuffer) return E_INVALIDARG;
  if (props.lActual < 0 || props.lActual > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
    const HRESULT hr = SetMediaType(props.pMediaType);
    if (FAILED(hr)) return hr;
  } else {
    SetMediaType(nullptr);
  }
  // The type flag comes from what SetMediaType just left, not from the caller's flags, so it is up
  // only when a type is really stored. The media time flag likewise keeps its present state, as
  // this structure cannot carry it.
  const DWORD typeFlag = m_dwFlags & Sample_TypeChanged;
  m_dwFlags = (props.dwSampleFlags & Sample_ValidFlags & ~(Sample_TypeChanged | Sample_MediaTimeValid)) |
              typeFlag | (m_dwFlags & Sample_MediaTimeValid);
  m_dwTypeSpecificFlags = props.dwTypeSpecificFlags;
  m_lActual = props.lActual;
  m_Start = props.tStart;
  m_End = props.tStop;
  m_dwStreamId = props.dwStreamId;
  return S_OK;
}

// ---- CBaseAllocator ----

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL /*bEvent*/,
                               BOOL /*fEnableReleaseCallback*/)
    : CUnknown(pName, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() {
  if (IMemAllocatorNotifyCallbackTemp* notify = m_pNotify.load(); notify != nullptr) notify->Release();
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  if (IsEqualIID(riid, IID_IMemAllocatorCallbackTemp))
    return GetInterface(static_cast<IMemAllocatorCallbackTemp*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                        ALLOCATOR_PROPERTIES* pActual) {
  VEXA_TRACE_CALL(TraceSelf(this), "SetProperties", "%s, %p", vexa::TraceAllocatorProperties(pRequest).c_str(),
                  static_cast<void*>(pActual));
  const HRESULT hr = [&]() -> HRESULT {
    CheckPointer(pRequest, E_POINTER);
    CheckPointer(pActual, E_POINTER);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    TakeReturned();
    if (m_lAllocated != static_cast<LONG>(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
    const LONG align = pRequest->cbAlign;
    if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) return E_INVALIDARG;
    // Prefix and data together fill whole alignment units; the data part grows to fit.
    LONGLONG whole = static_cast<LONGLONG>(pRequest->cbBuffer) + pRequest->cbPrefix;
    const LONGLONG remainder = whole % align;
    if (remainder != 0) whole += align - remainder;
    if (whole > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    m_lSize = static_cast<LONG>(whole - pRequest->cbPrefix);
    m_lCount = pRequest->cBuffers;
    m_lAlignment = align;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    pActual->cBuffers = m_lCount;
    pActual->cbBuffer = m_lSize;
    pActual->cbAlign = m_lAlignment;
    pActual->cbPrefix = m_lPrefix;
    return S_OK;
  }();
  if (vexa::Tracing() && SUCCEEDED(hr)) {
    vexa::TraceLine("%p SetProperties -> 0x%08X, %s", TraceSelf(this), static_cast<unsigned>(hr),
                    vexa::TraceAllocatorProperties(pActual).c_str());
    return hr;
  }
  return vexa::TraceResult(TraceSelf(this), "SetProperties", hr);
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  std::lock_guard<std::mutex> lock(m_lock);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Commit() {
  VEXA_TRACE_CALL(TraceSelf(this), "Commit", "");
  return vexa::Traced(TraceSelf(this), "Commit", [&]() -> HRESULT {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted) return S_OK;
    if (m_bDecommitInProgress) {
      // Samples are still out from before the decommit; the buffers are all still there.
      m_bDecommitInProgress = FALSE;
      m_bCommitted = TRUE;
      return S_OK;
    }
    const HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bCommitted = TRUE;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::Decommit() {
  VEXA_TRACE_CALL(TraceSelf(this), "Decommit", "");
  return vexa::Traced(TraceSelf(this), "Decommit", [&]() -> HRESULT {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    // Said before the samples are counted: a release that the count misses sees it and
    // finishes the decommit itself.
    m_bDecommitInProgress = TRUE;
    FinishDecommitLocked();
    m_freeChanged.notify_all();
    return S_OK;
  });
}

// Checks the settings and says whether a derived class must build: S_OK when they changed since
// the last build, S_FALSE when the old buffers still fit.
HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  return m_bChanged ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* /*pStartTime*/,
                                                    REFERENCE_TIME* /*pEndTime*/, DWORD dwFlags) {
  CheckPointer(ppBuffer, E_POINTER);
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  // The sample released last is taken from the returned list without the lock. The whole list
  // is taken at once, which is safe against other takers; the others go back on it.
  if (m_pReturned.load(std::memory_order_relaxed) != nullptr && m_bCommitted.load()) {
    if (CMediaSample* taken = m_pReturned.exchange(nullptr); taken != nullptr) {
      // A batch came back since the last call: the rest joins the free list under one lock,
      // and the next calls take it from there. Put back on the returned list instead, it would
      // be walked again by every call of the batch.
      if (CMediaSample* rest = taken->m_pNextReturned; rest != nullptr) {
        taken->m_pNextReturned = nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        AppendReturnedLocked(rest);
        if (m_lWaiting.load(std::memory_order_relaxed) != 0) m_freeChanged.notify_all();
        FinishDecommitLocked();
      }
      // Still committed once it is ours: a decommit that comes later counts it as out.
      if (m_bCommitted.load()) {
        sample = taken;
      } else {
        taken->m_pNextReturned = nullptr;
        PutBackReturned(taken);
      }
    }
  }
  if (sample == nullptr) {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      // The sample released last is handed out first, while its memory is still warm.
      if (m_lFree.empty() || m_pReturned.load(std::memory_order_relaxed) != nullptr) TakeReturned();
      if (!m_lFree.empty()) {
        sample = m_lFree.back();
        m_lFree.pop_back();
        break;
      }
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_lWaiting.fetch_add(1);
      // A release that came before the count went up woke nobody: its sample is on the
      // returned list.
      TakeReturned();
      if (m_lFree.empty()) m_freeChanged.wait(lock);
      m_lWaiting.fetch_sub(1);
    }
  }
  sample->m_bFree.store(false, std::memory_order_relaxed);
  sample->m_cRef.store(1, std::memory_order_relaxed);
  AddRef();  // released by ReleaseBuffer when the sample comes back
  *ppBuffer = sample;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  CheckPointer(pBuffer, E_POINTER);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only our own samples, each once: found by identity, never by a cast of a foreign pointer.
    const auto mine = std::find_if(m_lAll.begin(), m_lAll.end(),
                                   [&](CMediaSample* s) { return static_cast<IMediaSample*>(s) == pBuffer; });
    if (mine == m_lAll.end() || (*mine)->m_bFree.load(std::memory_order_relaxed)) return E_INVALIDARG;
    PutBackLocked(*mine);
  }
  Release();
  return S_OK;
}

void CBaseAllocator::ReturnSample(CMediaSample* sample) {
  // Already back: ReleaseBuffer took it before its last reference went.
  if (sample->m_bFree.load(std::memory_order_acquire)) return;
  sample->m_bFree.store(true, std::memory_order_relaxed);
  CMediaSample* head = m_pReturned.load(std::memory_order_relaxed);
  do {
    sample->m_pNextReturned = head;
  } while (!m_pReturned.compare_exchange_weak(head, sample, std::memory_order_seq_cst, std::memory_order_relaxed));
  // Read after the sample is on the list: a waiter, decommit or callback that comes later
  // finds the sample there itself.
  if (m_lWaiting.load() != 0 || m_bDecommitInProgress.load() || m_pNotify.load() != nullptr) {
    std::lock_guard<std::mutex> lock(m_lock);
    AfterReleaseLocked();
  }
  Release();
}

void CBaseAllocator::PutBackLocked(CMediaSample* sample) {
  sample->m_bFree.store(true, std::memory_order_relaxed);
  m_lFree.push_back(sample);
  AfterReleaseLocked();
}

void CBaseAllocator::PutBackReturned(CMediaSample* list) {
  CMediaSample* last = list;
  while (last->m_pNextReturned != nullptr) last = last->m_pNextReturned;
  CMediaSample* head = m_pReturned.load(std::memory_order_relaxed);
  do {
    last->m_pNextReturned = head;
  } while (!m_pReturned.compare_exchange_weak(head, list, std::memory_order_seq_cst, std::memory_order_relaxed));
  // A waiter woken by these samples' releases may have found the list empty while they were
  // out of it, and a decommit may have counted them as out.
  if (m_lWaiting.load() != 0 || m_bDecommitInProgress.load()) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_lWaiting.load(std::memory_order_relaxed) != 0) m_freeChanged.notify_all();
    FinishDecommitLocked();
  }
}

void CBaseAllocator::TakeReturned() {
  if (CMediaSample* returned = m_pReturned.exchange(nullptr); returned != nullptr) AppendReturnedLocked(returned);
}

void CBaseAllocator::AppendReturnedLocked(CMediaSample* returned) {
  size_t count = 0;
  for (CMediaSample* s = returned; s != nullptr; s = s->m_pNextReturned) ++count;
  // The list runs from the last returned to the first: it goes on the free list reversed.
  // No sample is on both, so the free list stays within the capacity Alloc reserved.
  const size_t base = m_lFree.size();
  m_lFree.resize(base + count);
  for (CMediaSample* s = returned; s != nullptr; s = s->m_pNextReturned) m_lFree[base + --count] = s;
}

void CBaseAllocator::FinishDecommitLocked() {
  if (!m_bDecommitInProgress.load(std::memory_order_relaxed)) return;
  TakeReturned();
  if (static_cast<LONG>(m_lFree.size()) == m_lAllocated) {
    m_bDecommitInProgress = FALSE;
    Free();
  }
}

void CBaseAllocator::AfterReleaseLocked() {
  if (m_lWaiting.load(std::memory_order_relaxed) != 0) m_freeChanged.notify_one();
  FinishDecommitLocked();
  // Under the lock, as the DirectShow base classes do: SetNotify cannot drop the callback
  // meanwhile. The callback must not call back into the allocator.
  if (IMemAllocatorNotifyCallbackTemp* notify = m_pNotify.load(std::memory_order_relaxed); notify != nullptr)
    notify->NotifyRelease();
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) {
  VEXA_TRACE_CALL(TraceSelf(this), "SetNotify", "%p", static_cast<void*>(pNotify));
  if (pNotify != nullptr) pNotify->AddRef();
  IMemAllocatorNotifyCallbackTemp* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    previous = m_pNotify.load(std::memory_order_relaxed);
    m_pNotify.store(pNotify);
  }
  if (previous != nullptr) previous->Release();
  return vexa::TraceResult(TraceSelf(this), "SetNotify", S_OK);
}

HRESULT STDMETHODCALLTYPE CBaseAllocator::GetFreeCount(LONG* plBuffersFree) {
  CheckPointer(plBuffersFree, E_POINTER);
  std::lock_guard<std::mutex> lock(m_lock);
  TakeReturned();
  *plBuffersFree = static_cast<LONG>(m_lFree.size());
  return S_OK;
}

LONG CBaseAllocator::FreeCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  TakeReturned();
  return static_cast<LONG>(m_lFree.size());
}

LONG CBaseAllocator::WaitingCount() { return m_lWaiting.load(); }

// ---- CMemAllocator ----

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr) {}

// Must happen here: by the time the base destructor runs, a virtual call no longer reaches this
// class, and Free keeps the memory anyway.
CMemAllocator::~CMemAllocator() { ReallyFree(); }

CUnknown* CALLBACK CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* allocator = new (std::nothrow) CMemAllocator(nullptr, pUnk, phr);
  if (allocator == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return allocator;
}

// Runs under m_lock, taken by Commit. It keeps the present pool when the settings are unchanged,
// and otherwise replaces it whole.
HRESULT CMemAllocator::Alloc() {
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE && !m_lAll.empty()) return S_OK;
  ReallyFree();
  const size_t blockSize = static_cast<size_t>(m_lSize) + static_cast<size_t>(m_lPrefix);
  // Set only after ReallyFree, which needs the old value: an aligned block must be deleted with
  // the alignment it was allocated with.
  m_blockAlignment = static_cast<size_t>(m_lAlignment);
  const auto alignment = std::align_val_t(m_blockAlignment);
  try {
    // With the space reserved first, the push_back calls below cannot throw and lose a block or
    // sample that is not yet in its list.
    m_lAll.reserve(static_cast<size_t>(m_lCount));
    m_lFree.reserve(static_cast<size_t>(m_lCount));
    m_blocks.reserve(static_cast<size_t>(m_lCount));
    for (LONG i = 0; i < m_lCount; ++i) {
      auto* block = static_cast<BYTE*>(::operator new(blockSize, alignment, std::nothrow));
      if (block == nullptr) throw std::bad_alloc();
      m_blocks.push_back(block);
      // The block's start is aligned, and the prefix sits there; the data follows it. With prefix
      // 4 and size 1004, the block has 1008 bytes and the sample points at byte 4.
      auto* sample = new CMediaSample(nullptr, this, &hr, block + m_lPrefix, m_lSize);
      m_lAll.push_back(sample);
      m_lFree.push_back(sample);
    }
  } catch (const std::bad_alloc&) {
    // Removes the part that was built. With the lists empty, the next Commit tries the whole
    // allocation again.
    ReallyFree();
    return E_OUTOFMEMORY;
  }
  // The total that the free list is compared with to tell whether samples are out; set only when
  // the pool is complete.
  m_lAllocated = m_lCount;
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::Free() {
  // The memory stays until the properties change or the allocator is destroyed, so that a
  // pause after a stop finds its buffers ready.
}

void CMemAllocator::ReallyFree() {
  for (CMediaSample* sample : m_lAll) delete sample;
  for (BYTE* block : m_blocks) ::operator delete(block, std::align_val_t(m_blockAlignment));
  m_lAll.clear();
  m_lFree.clear();
  m_pReturned.store(nullptr);
  m_blocks.clear();
  m_lAllocated = 0;
}
