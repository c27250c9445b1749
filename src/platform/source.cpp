/*
 * Runs a push source: a filter with an array of stream pins, each with its own worker thread. A
 * pin adds itself to the array when built and takes itself out when destroyed; pin ids are 1-based
 * positions there, so removing a pin renumbers those behind it. Active prepares the buffers,
 * starts the thread, initialises it and sets it to pause; ThreadProc answers commands and lets
 * DoBufferProcessingLoop fill and deliver samples. Inactive undoes this: decommit, stop, exit,
 * close. A command's sender waits for its reply, so none may go unanswered.
 */
#include "platform/source.h"

#include <climits>
#include <new>
#include <string>

#include "platform/trace.h"

// ---- CSource ----

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr) {}

// The loop ends because deleting a pin runs RemovePin, which lowers m_iPins; the filter thus owns
// its pins, and they must come from new.
CSource::~CSource() {
  // Each stream takes itself out of the array as it goes.
  while (m_iPins != 0) delete m_paStreams[m_iPins - 1];
  delete[] m_paStreams;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  // Also called with the lock already held, from FindPin, so the lock has to allow re-entry by the
  // same thread. No reference is added here; FindPin adds one for its caller.
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= m_iPins) return nullptr;
  return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  if (m_iPins == m_iCapacity) {
    // Doubling (4, 8, 16 and so on) is refused before it could overflow int. The old array is
    // freed after the copy, so an allocation failure leaves the pins as they were.
    if (m_iCapacity > INT_MAX / 2) return E_OUTOFMEMORY;
    const int capacity = m_iCapacity == 0 ? 4 : 2 * m_iCapacity;
    auto* streams = new (std::nothrow) CSourceStream*[static_cast<size_t>(capacity)];
    if (streams == nullptr) return E_OUTOFMEMORY;
    for (int i = 0; i < m_iPins; ++i) streams[i] = m_paStreams[i];
    delete[] m_paStreams;
    m_paStreams = streams;
    m_iCapacity = capacity;
  }
  m_paStreams[m_iPins++] = pStream;
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  // From the back: pins are destroyed last first, which then costs no search and no shift.
  for (int i = m_iPins - 1; i >= 0; --i) {
    if (m_paStreams[i] != pStream) continue;
    for (int j = i + 1; j < m_iPins; ++j) m_paStreams[j - 1] = m_paStreams[j];
    --m_iPins;
    if (m_iPins == 0) {
      delete[] m_paStreams;
      m_paStreams = nullptr;
      m_iCapacity = 0;
    }
    return S_OK;
  }
  return S_FALSE;
}

HRESULT STDMETHODCALLTYPE CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  VEXA_TRACE_CALL(this, "FindPin", "%s, %p", vexa::TraceText(Id).c_str(), static_cast<void*>(ppPin));
  return vexa::Traced(this, "FindPin", [&]() -> HRESULT {
    CheckPointer(ppPin, E_POINTER);
    CheckPointer(Id, E_POINTER);
    // Leading decimal digits; anything else reads as 0.
    long long number = 0;
    // The bound is tested before each multiplication, so a long digit string stops growing well
    // within long long and is then rejected. "2x" reads as 2 and gives index 1; "x" reads as 0 and
    // is not found.
    for (const WCHAR* c = Id; *c >= '0' && *c <= '9' && number < 0x7FFFFFFF; ++c)
      number = number * 10 + (*c - '0');
    CAutoLock lock(&m_cStateLock);
    CBasePin* pin = number > 0 && number <= 0x7FFFFFFF ? GetPin(static_cast<int>(number - 1)) : nullptr;
    *ppPin = pin;
    if (pin == nullptr) return VFW_E_NOT_FOUND;
    pin->AddRef();
    return S_OK;
  });
}

int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i) {
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return i + 1;
  }
  return -1;
}

// ---- CSourceStream ----

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CAMThread(phr), CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  const HRESULT hr = m_pFilter->AddPin(this);
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT STDMETHODCALLTYPE CSourceStream::QueryId(LPWSTR* Id) {
  VEXA_TRACE_CALL(static_cast<IPin*>(this), "QueryId", "%p", static_cast<void*>(Id));
  return vexa::Traced(static_cast<IPin*>(this), "QueryId", [&]() -> HRESULT {
    CheckPointer(Id, E_POINTER);
    const int number = m_pFilter->FindPinNumber(this);
    if (number < 1) return VFW_E_NOT_FOUND;
    const std::string text = std::to_string(number);
    WCHAR wide[16] = {};
    for (size_t i = 0; i < text.size() && i + 1 < 16; ++i) wide[i] = static_cast<WCHAR>(text[i]);
    return AMGetWideString(wide, Id);
  });
}

HRESULT CSourceStream::GetMediaType(CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  // Just position 0 exists. A subclass with several types has to override this and CheckMediaType,
  // which compares with that one type.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType offered;
  // A pin that cannot say its type accepts none.
  if (GetMediaType(&offered) != S_OK) return E_FAIL;
  return offered == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  // Commit the buffers before the thread starts, since its loop asks for one straight away; a
  // failed Create or Init undoes this with Inactive.
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) {
    CBaseOutputPin::Inactive();
    return E_FAIL;
  }
  hr = Init();
  if (FAILED(hr)) {
    // The thread has ended after its failed OnThreadCreate; collect it so that a later
    // Active can start a new one.
    Close();
    CBaseOutputPin::Inactive();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  // Decommit first: a thread blocked in GetBuffer wakes up and sees the stop command.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (CAMThread::ThreadExists()) {
    // Stop gets the thread out of the sample loop, Exit out of the command loop; the sample loop
    // refuses an exit command, so the two cannot be swapped.
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
    Close();
  }
  return S_OK;
}

DWORD CSourceStream::ThreadProc() {
  Command command;
  do {
    command = GetRequest();
    if (command != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (command != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);

  do {
    command = GetRequest();
    switch (command) {
      case CMD_EXIT:
      case CMD_STOP:
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        // Reply before the loop, otherwise the sender would block for as long as the stream plays.
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (command != CMD_EXIT);

  hr = OnThreadDestroy();
  return FAILED(hr) ? 1 : 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  Command command = CMD_INIT;
  do {
    // CheckRequest peeks and leaves the request pending. That lets a stop break the loop without a
    // reply here: ThreadProc then fetches the same command and answers it after the loop has
    // returned.
    while (!CheckRequest(&command)) {
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        // Decommitted (a stop is on its way) or out of buffers: wait for the command.
        WaitForSingleObject(GetRequestHandle(), INFINITE);
        continue;
      }
      hr = FillBuffer(sample);
      // S_OK delivers, S_FALSE ends the stream, and anything else, other success codes included,
      // is reported as an abort. The sample is released on each path, since a buffer kept would
      // starve the allocator.
      if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        // Downstream wants no more (or failed): wait for the next command.
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        sample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        sample->Release();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        DeliverEndOfStream();
        return hr;
      }
    }
    // Run and pause keep the loop going; the stop command is answered by the command loop.
    if (command == CMD_RUN || command == CMD_PAUSE) {
      Reply(S_OK);
    } else if (command != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (command != CMD_STOP);
  return S_FALSE;
}
