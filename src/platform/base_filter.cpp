/*
 * Moves a filter through its stopped, paused and running states, answers the graph's questions
 * about it and walks its pins. Derived classes supply GetPinCount and GetPin; Pause, Run and Stop
 * go through those pins and call Active, Run and Inactive on the connected ones. These three, like
 * the clock and graph changes, hold m_pLock, which must be re-entrant because Run calls Pause with
 * it held. An enumerator remembers the pin version it started from, so a change to the pin set
 * must also change what GetPinVersion returns.
 */
#include "platform/base_filter.h"

#include <cstring>
#include <new>

#include "platform/base_pin.h"
#include "platform/setup.h"
#include "platform/trace.h"

// ---- CBaseFilter ----

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr), m_clsid(clsid), m_pLock(pLock) {}

// Of the interface pointers only the clock is counted, so it is the only one released here;
// m_pGraph and m_pSink were stored without a reference.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // Each pointer is cast to the interface asked for before it is handed out: with several bases,
  // the subobjects can lie at different addresses, and a plain this would not fit them all.
  if (IsEqualIID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (IsEqualIID(riid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

LPAMOVIESETUP_FILTER CBaseFilter::GetSetupData() { return nullptr; }

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* pClsID) {
  VEXA_TRACE_CALL(this, "GetClassID", "%p", static_cast<void*>(pClsID));
  return vexa::Traced(this, "GetClassID", [&]() -> HRESULT {
    CheckPointer(pClsID, E_POINTER);
    *pClsID = m_clsid;
    return S_OK;
  });
}

// A failing pin does not end the loop, so the pins after it are still deactivated. The filter ends
// up stopped in any case, and the result only tells that something failed on the way.
HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (pin->IsConnected()) {
        const HRESULT hr = pin->Inactive();
        // Keeps the first failure: if three pins give S_OK, E_FAIL and E_UNEXPECTED, Stop returns
        // E_FAIL.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  // Set after the loop, so a thread that reads the state without the lock sees the stopped state
  // only once the pins have been told.
  m_State = State_Stopped;
  return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only when coming from the stopped state. From running, they are active
  // already and only the state changes.
  if (m_State == State_Stopped) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (!pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) {
        // Leave no pin active (and no delivery thread running) behind a filter that stays stopped.
        for (int j = 0; j < i; ++j) {
          // Undoes the pins before the failing one: when pin 2 fails, pins 0 and 1 get Inactive.
          // Pin 2 itself does not, so an Active that fails must leave nothing running.
          CBasePin* active = GetPin(j);
          if (active != nullptr && active->IsConnected()) active->Inactive();
        }
        return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  // From the stopped state, Pause leaves the filter paused, so the test below holds and the pins
  // go on to Run. On a filter already running only m_tStart changes; the pins are not told again.
  if (m_State == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      if (pin->IsConnected()) {
        const HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
  // The timeout is not needed: Pause and Run finish their work before they return, so there is no
  // pending change to wait for.
  CheckPointer(State, E_POINTER);
  *State = m_State;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  VEXA_TRACE_CALL(this, "SetSyncSource", "%p", static_cast<void*>(pClock));
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released. When both are the same object, the
  // other order could destroy it in between.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  return vexa::TraceResult(this, "SetSyncSource", S_OK);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  VEXA_TRACE_CALL(this, "GetSyncSource", "%p", static_cast<void*>(pClock));
  return vexa::Traced(this, "GetSyncSource", [&]() -> HRESULT {
    CheckPointer(pClock, E_POINTER);
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    // The caller owns this reference. Without a clock it gets a null pointer and still S_OK.
    if (m_pClock != nullptr) m_pClock->AddRef();
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  VEXA_TRACE_CALL(this, "EnumPins", "%p", static_cast<void*>(ppEnum));
  return vexa::Traced(this, "EnumPins", [&]() -> HRESULT {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  VEXA_TRACE_CALL(this, "FindPin", "%s, %p", vexa::TraceText(Id).c_str(), static_cast<void*>(ppPin));
  return vexa::Traced(this, "FindPin", [&]() -> HRESULT {
    CheckPointer(ppPin, E_POINTER);
    CheckPointer(Id, E_POINTER);
    CAutoLock lock(m_pLock);
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin == nullptr) break;
      // A pin's name serves as its identifier, matching what CBasePin::QueryId returns. With
      // duplicate names the pin at the lowest position wins.
      if (vexa::WideString(pin->Name()) == vexa::WideString(Id)) {
        *ppPin = pin;
        // GetPin adds no reference, so the one the caller will release is added here.
        pin->AddRef();
        return S_OK;
      }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
  });
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  VEXA_TRACE_CALL(this, "QueryFilterInfo", "%p", static_cast<void*>(pInfo));
  return vexa::Traced(this, "QueryFilterInfo", [&]() -> HRESULT {
    CheckPointer(pInfo, E_POINTER);
    vexa::CopyWide(pInfo->achName, MAX_FILTER_NAME, m_pName);
    pInfo->pGraph = m_pGraph;
    // The caller must release pGraph when it is not null; outside a graph it is null and there is
    // nothing to release.
    if (m_pGraph != nullptr) m_pGraph->AddRef();
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  VEXA_TRACE_CALL(this, "JoinFilterGraph", "%p, %s", static_cast<void*>(pGraph), vexa::TraceText(pName).c_str());
  CAutoLock lock(m_pLock);
  m_pGraph = pGraph;
  // Cleared before the new graph is asked, so that leaving a graph, or joining one without an
  // event sink, does not keep the sink of the previous graph.
  m_pSink = nullptr;
  if (pGraph != nullptr) {
    // Held without a reference: the graph holds the filter, and a reference back would keep
    // both alive forever.
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
        sink != nullptr) {
      m_pSink = sink;
      sink->Release();
    }
  }
  delete[] m_pName;
  // Cleared at once, so that a failed allocation below leaves a null name and not a freed pointer
  // that the destructor would delete again.
  m_pName = nullptr;
  if (pName != nullptr) {
    const size_t length = vexa::WideLength(pName);
    // One more for the terminator: "abc" has length 3 and takes 4 characters, all copied below.
    m_pName = new (std::nothrow) WCHAR[length + 1];
    if (m_pName == nullptr) return vexa::TraceResult(this, "JoinFilterGraph", E_OUTOFMEMORY);
    std::memcpy(m_pName, pName, (length + 1) * sizeof(WCHAR));
  }
  return vexa::TraceResult(this, "JoinFilterGraph", S_OK);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  VEXA_TRACE_CALL(this, "QueryVendorInfo", "%p", static_cast<void*>(pVendorInfo));
  return vexa::TraceResult(this, "QueryVendorInfo", E_NOTIMPL);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Register() {
  VEXA_TRACE_CALL(this, "Register", "");
  LPAMOVIESETUP_FILTER setup = GetSetupData();
  // S_FALSE tells that there was nothing to register; a filter takes part by overriding
  // GetSetupData.
  if (setup == nullptr) return vexa::TraceResult(this, "Register", S_FALSE);
  return vexa::TraceResult(this, "Register", vexa::RegisterFilterWithMapper(setup, TRUE));
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Unregister() {
  VEXA_TRACE_CALL(this, "Unregister", "");
  LPAMOVIESETUP_FILTER setup = GetSetupData();
  if (setup == nullptr) return vexa::TraceResult(this, "Unregister", S_FALSE);
  return vexa::TraceResult(this, "Unregister", vexa::RegisterFilterWithMapper(setup, FALSE));
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (sink == nullptr) return E_NOTIMPL;
  // The cast picks the IBaseFilter subobject, whose address may differ from that of the whole
  // object. A plain this turned into an integer would lose that adjustment.
  if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* /*pmt*/) {
  if (m_pGraph == nullptr) return E_NOINTERFACE;
  return m_pGraph->Reconnect(pPin);
}

// ---- CEnumPins ----

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : CEnumBase(IID_IEnumPins), m_pFilter(pFilter) {
  // Keeps the filter, and with it m_pFilter, alive for as long as the enumerator exists, even when
  // the caller has let go of the filter.
  m_pFilter->AddRef();
  if (pEnumPins == nullptr) {
    m_Position = 0;
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  } else {
    // A copy continues where its source stands and takes over its version too, so a copy of an
    // enumerator that is out of sync is out of sync as well.
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT STDMETHODCALLTYPE CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  VEXA_TRACE_CALL(this, "Next", "%lu, %p, %p", static_cast<unsigned long>(cPins), static_cast<void*>(ppPins),
                  static_cast<void*>(pcFetched));
  return vexa::Traced(this, "Next", [&]() -> HRESULT {
    if (const HRESULT hr = CheckNext(ppPins, cPins, pcFetched); hr != S_OK) return hr;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    // May hand out fewer pins than asked for: with 3 pins, position 1 and cPins 4, it returns pins
    // 1 and 2, sets the count to 2 and gives S_FALSE. The caller releases each pin it gets.
    while (fetched < cPins && m_Position < m_PinCount) {
      CBasePin* pin = m_pFilter->GetPin(m_Position);
      if (pin == nullptr) break;
      ++m_Position;
      pin->AddRef();
      ppPins[fetched++] = pin;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
  });
}

HRESULT STDMETHODCALLTYPE CEnumPins::Skip(ULONG cPins) {
  VEXA_TRACE_CALL(this, "Skip", "%lu", static_cast<unsigned long>(cPins));
  return vexa::Traced(this, "Skip", [&]() -> HRESULT {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    const ULONG left = static_cast<ULONG>(m_PinCount - m_Position);
    // Too large a skip moves nothing: at position 3 of 5 pins, Skip(2) goes to the end, while
    // Skip(3) returns S_FALSE and stays at 3. Testing first also keeps the cast below within
    // range.
    if (cPins > left) return S_FALSE;
    m_Position += static_cast<int>(cPins);
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CEnumPins::Reset() {
  VEXA_TRACE_CALL(this, "Reset", "");
  // Takes the filter's present version and count, which brings an enumerator that was out of sync
  // back into use.
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return vexa::TraceResult(this, "Reset", S_OK);
}

CEnumPins* CEnumPins::Copy() { return new (std::nothrow) CEnumPins(m_pFilter, this); }
