/*
 * Connects pins, agrees on their media type and lets an output pin pass samples to its peer.
 * Connect leads through AgreeMediaType and TryMediaTypes to AttemptConnection, which calls
 * ReceiveConnection on the other pin; both sides go through CheckConnect, CheckMediaType,
 * SetMediaType and CompleteConnect, and undo a failed try with BreakConnect. The output pin adds
 * the transport: CheckConnect finds the peer's IMemInputPin, CompleteConnect settles the
 * allocator, and Active and Inactive commit and decommit it. Connecting and disconnecting need a
 * stopped filter and hold m_pLock. A pin has no reference count of its own but uses that of its
 * filter.
 */
#include "platform/base_pin.h"

#include <cstring>
#include <new>

#include "platform/allocator.h"
#include "platform/com.h"
#include "platform/trace.h"

namespace {

// A pin as its peers see it, so that the pointers in one pin's trace lines match the arguments
// of its peer's.
const void* TraceSelf(CBasePin* pin) { return static_cast<IPin*>(pin); }

// A pin's name for a trace line.
std::string TraceName(const WCHAR* name) {
  return name == nullptr ? std::string("?") : vexa::Utf16ToUtf8(name);
}

// Failures that only say "not this type"; anything else is worth reporting instead.
bool IsPlainRefusal(HRESULT hr) {
  // AgreeMediaType and TryMediaTypes pass over these codes when they choose which failure to
  // return, so that a more telling one can win.
  return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

// ---- CBasePin ----

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr, phr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
  // The pin keeps its own copy of the name, with one character more for the terminator, so the
  // caller's string need not outlive the constructor.
  const size_t length = vexa::WideLength(pName);
  m_pName = new (std::nothrow) WCHAR[length + 1];
  if (m_pName == nullptr) {
    // Written only while *phr still holds success, so that an earlier failure is not replaced by
    // this one.
    if (phr != nullptr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
    return;
  }
  vexa::CopyWide(m_pName, length + 1, pName);
}

CBasePin::~CBasePin() {
  // The peer reference of a pin destroyed while connected; its filter is going away anyway.
  if (m_Connected != nullptr) {
    // BreakConnect is not called here: during destruction a virtual call no longer reaches the
    // override of a derived class.
    m_Connected->Release();
    m_Connected = nullptr;
  }
  delete[] m_pName;
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A reference to a pin is a reference to its filter, so whoever holds a pin keeps the whole filter
// alive. The count never destroys the pin itself; its owner does that. Two connected pins of this
// kind therefore keep each other's filters alive until they are disconnected.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion; }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  // Forgets an error of the past run, so that the next activation starts without it.
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  return m_mt.Set(*pmt);
}

// A connection needs one output and one input, so a peer with the same direction is refused.
// Overrides add their own demands and should call this one first, as CBaseOutputPin does.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  CheckPointer(pPin, E_POINTER);
  PIN_DIRECTION direction;
  const HRESULT hr = pPin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  if (direction == m_dir) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

// Overrides must cope with a half-made connection: this is called after any failed step, even when
// CheckConnect itself failed and nothing was set up yet. A failure returned here makes
// DisconnectInternal keep the connection.
HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

// CEnumMediaTypes takes anything but S_OK as the end of the list, so a pin that does not override
// this offers no types of its own.
HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }

// Runs on the pin that starts the connection. The lock is held through the whole negotiation, so
// the two checks on the pin's state stay true while types are being tried.
HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  VEXA_TRACE_CALL(TraceSelf(this), "Connect", "%p, %s", static_cast<void*>(pReceivePin),
                  vexa::TraceMediaType(pmt).c_str());
  return vexa::Traced(TraceSelf(this), "Connect", [&]() -> HRESULT {
    CheckPointer(pReceivePin, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (pmt == nullptr) return AgreeMediaType(pReceivePin, nullptr);
    const CMediaType type(*pmt);
    return AgreeMediaType(pReceivePin, &type);
  });
}

// A complete type gets a single attempt, whose result is returned as it is. With no type, or a
// partial one, the lists of both pins are searched, and pmt only narrows down the candidates.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  // Each pass takes one list. With m_bTryMyTypesFirst false, pass 0 gives true and uses the peer's
  // types, and pass 1 gives false and uses our own; with it true the two change places.
  for (int pass = 0; pass < 2; ++pass) {
    // By default the peer's preferences come first.
    const bool peerTypes = (pass == 0) != m_bTryMyTypesFirst;
    IEnumMediaTypes* types = nullptr;
    const HRESULT hrEnum = peerTypes ? pReceivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
    // A pin that cannot list its types does not end the search; the other list may still hold a
    // match.
    if (FAILED(hrEnum) || types == nullptr) continue;
    const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // Keeps the first failure that says more than "no type fits". If the first list ends with
    // VFW_E_NO_ACCEPTABLE_TYPES and the second with VFW_E_NO_TRANSPORT, the caller gets
    // VFW_E_NO_TRANSPORT.
    if (failure == VFW_E_NO_ACCEPTABLE_TYPES && !IsPlainRefusal(hr)) failure = hr;
  }
  return failure;
}

// Attempts a connection with each listed type in turn until one succeeds. The enumerator stays the
// caller's to release.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* next = nullptr;
    ULONG fetched = 0;
    hr = pEnum->Next(1, &next, &fetched);
    // Any result other than exactly one type ends the search, whether the list has run out or the
    // enumerator failed. The answer is then the best failure seen so far.
    if (hr != S_OK || fetched != 1 || next == nullptr) {
      if (next != nullptr) DeleteMediaType(next);
      return failure;
    }
    // The listed type is copied and freed at once, so the paths below can continue or return
    // without having to free it.
    const CMediaType candidate(*next);
    DeleteMediaType(next);
    if (pmt != nullptr && !candidate.MatchesPartial(pmt)) continue;
    hr = AttemptConnection(pReceivePin, &candidate);
    if (SUCCEEDED(hr)) return S_OK;
    // A refused type leaves the general code in place. Something like E_OUTOFMEMORY from an
    // attempt is remembered instead, though the types after it are still tried.
    if (failure == VFW_E_NO_ACCEPTABLE_TYPES && !IsPlainRefusal(hr) && hr != VFW_E_NO_ACCEPTABLE_TYPES)
      failure = hr;
  }
}

// Makes one try with one type and leaves the pin either fully connected or as unconnected as
// before. Connect already holds the lock when it gets here, so m_pLock must be re-entrant.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // Compared with S_OK and not tested with SUCCEEDED, because S_FALSE counts as a success code but
  // means that the type is refused.
  if (hr == S_OK) {
    // Set before the type and the peer are dealt with, so that SetMediaType, CompleteConnect and
    // any question the peer asks back find the connection in place. The undo below clears it
    // again.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        // Comes after the peer has accepted, so an override can already work with a connected
        // peer, for instance to settle the allocator.
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) {
          VEXA_TRACE("pin %s connected: %s", TraceName(m_pName).c_str(), vexa::TraceMediaType(pmt).c_str());
          return S_OK;
        }
        // The peer has connected its side by now and must be told to drop it. A peer whose
        // ReceiveConnection failed needs no such call.
        pReceivePin->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    // S_FALSE and the plain failures all mean this type is refused.
    VEXA_TRACE("pin %s refuses %s", TraceName(m_pName).c_str(), vexa::TraceMediaType(pmt).c_str());
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Still null when CheckMediaType refused the type, since the peer was not stored then.
  if (m_Connected != nullptr) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  // Gives back what CheckConnect took, such as the output pin's IMemInputPin, before another type
  // is tried.
  BreakConnect();
  return hr;
}

// The answering half of AttemptConnection, called by the pin that connects. It goes through the
// same steps on this side but makes no call to ReceiveConnection, as the other pin drives the
// process.
HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  VEXA_TRACE_CALL(TraceSelf(this), "ReceiveConnection", "%p, %s", static_cast<void*>(pConnector),
                  vexa::TraceMediaType(pmt).c_str());
  return vexa::Traced(TraceSelf(this), "ReceiveConnection", [&]() -> HRESULT {
    CheckPointer(pConnector, E_POINTER);
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
      BreakConnect();
      return hr;
    }
    const CMediaType type(*pmt);
    hr = CheckMediaType(&type);
    if (hr != S_OK) {
      VEXA_TRACE("pin %s refuses %s", TraceName(m_pName).c_str(), vexa::TraceMediaType(&type).c_str());
      BreakConnect();
      // Turns S_FALSE and the plain failures into one code for the connecting pin; other failures,
      // such as E_OUTOFMEMORY, go back unchanged.
      if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
      return hr;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pConnector);
      if (SUCCEEDED(hr)) {
        VEXA_TRACE("pin %s connected: %s", TraceName(m_pName).c_str(), vexa::TraceMediaType(&type).c_str());
        return S_OK;
      }
    }
    VEXA_TRACE("pin %s does not connect (0x%08X)", TraceName(m_pName).c_str(), static_cast<unsigned>(hr));
    // Everything is undone before the failure is returned, because the connecting pin calls
    // Disconnect only on a peer that had accepted.
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
  });
}

// Ends this side only; the peer keeps its own reference until its Disconnect is called. S_FALSE
// means that there was no connection.
HRESULT CBasePin::DisconnectInternal() {
  if (m_Connected == nullptr) return S_FALSE;
  // Called while m_Connected is still set, so an override can still use the peer. If it fails, the
  // pin stays connected.
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
  VEXA_TRACE_CALL(TraceSelf(this), "Disconnect", "");
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return vexa::TraceResult(TraceSelf(this), "Disconnect", VFW_E_NOT_STOPPED);
  return vexa::TraceResult(TraceSelf(this), "Disconnect", DisconnectInternal());
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pPin) {
  VEXA_TRACE_CALL(TraceSelf(this), "ConnectedTo", "%p", static_cast<void*>(pPin));
  return vexa::Traced(TraceSelf(this), "ConnectedTo", [&]() -> HRESULT {
    CheckPointer(pPin, E_POINTER);
    // Read once into a local, so that the pointer returned, the one tested and the one referenced
    // are the same.
    IPin* peer = m_Connected;
    *pPin = peer;
    if (peer == nullptr) return VFW_E_NOT_CONNECTED;
    peer->AddRef();
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  VEXA_TRACE_CALL(TraceSelf(this), "ConnectionMediaType", "%p", static_cast<void*>(pmt));
  return vexa::Traced(TraceSelf(this), "ConnectionMediaType", [&]() -> HRESULT {
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (IsConnected()) return CopyMediaType(pmt, &m_mt);
    // An unconnected pin still fills the structure, with a valid empty type: all pointers are
    // null, so a caller that frees its contents in any case finds nothing to free.
    std::memset(static_cast<void*>(pmt), 0, sizeof(AM_MEDIA_TYPE));
    pmt->lSampleSize = 1;
    pmt->bFixedSizeSamples = TRUE;
    return VFW_E_NOT_CONNECTED;
  });
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  VEXA_TRACE_CALL(TraceSelf(this), "QueryPinInfo", "%p", static_cast<void*>(pInfo));
  return vexa::Traced(TraceSelf(this), "QueryPinInfo", [&]() -> HRESULT {
    CheckPointer(pInfo, E_POINTER);
    pInfo->pFilter = m_pFilter;
    // The caller must release pFilter after use.
    if (m_pFilter != nullptr) m_pFilter->AddRef();
    vexa::CopyWide(pInfo->achName, MAX_PIN_NAME, m_pName);
    pInfo->dir = m_dir;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  VEXA_TRACE_CALL(TraceSelf(this), "QueryDirection", "%p", static_cast<void*>(pPinDir));
  return vexa::Traced(TraceSelf(this), "QueryDirection", [&]() -> HRESULT {
    CheckPointer(pPinDir, E_POINTER);
    *pPinDir = m_dir;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* Id) {
  VEXA_TRACE_CALL(TraceSelf(this), "QueryId", "%p", static_cast<void*>(Id));
  // The name is the identifier, which is what CBaseFilter::FindPin compares. The caller gets a
  // copy of its own and has to free it.
  return vexa::TraceResult(TraceSelf(this), "QueryId", AMGetWideString(m_pName, Id));
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  VEXA_TRACE_CALL(TraceSelf(this), "QueryAccept", "%s", vexa::TraceMediaType(pmt).c_str());
  return vexa::Traced(TraceSelf(this), "QueryAccept", [&]() -> HRESULT {
    CheckPointer(pmt, E_POINTER);
    const CMediaType type(*pmt);
    const HRESULT hr = CheckMediaType(&type);
    // The question is only yes or no, so every failure becomes S_FALSE. With E_INVALIDARG from
    // CheckMediaType the caller sees S_FALSE, while S_OK passes through.
    return FAILED(hr) ? S_FALSE : hr;
  });
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  VEXA_TRACE_CALL(TraceSelf(this), "EnumMediaTypes", "%p", static_cast<void*>(ppEnum));
  return vexa::Traced(TraceSelf(this), "EnumMediaTypes", [&]() -> HRESULT {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
  VEXA_TRACE_CALL(TraceSelf(this), "QueryInternalConnections", "%p, %p", static_cast<void*>(apPin),
                  static_cast<void*>(nPin));
  return vexa::TraceResult(TraceSelf(this), "QueryInternalConnections", E_NOTIMPL);
}

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() {
  VEXA_TRACE_CALL(TraceSelf(this), "EndOfStream", "");
  // Accepts the call without acting on it; a pin that must pass the end of the stream on overrides
  // this.
  return vexa::TraceResult(TraceSelf(this), "EndOfStream", S_OK);
}

HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  VEXA_TRACE_CALL(TraceSelf(this), "NewSegment", "%lld, %lld, %g", static_cast<long long>(tStart),
                  static_cast<long long>(tStop), dRate);
  // Only remembers the segment for derived classes; nothing is passed downstream from here.
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return vexa::TraceResult(TraceSelf(this), "NewSegment", S_OK);
}

HRESULT STDMETHODCALLTYPE CBasePin::Notify(IBaseFilter* pSender, Quality q) {
  VEXA_TRACE_CALL(TraceSelf(this), "Notify", "%p, type %d, proportion %ld", static_cast<void*>(pSender),
                  static_cast<int>(q.Type), static_cast<long>(q.Proportion));
  return vexa::TraceResult(TraceSelf(this), "Notify", E_NOTIMPL);
}

HRESULT STDMETHODCALLTYPE CBasePin::SetSink(IQualityControl* piqc) {
  VEXA_TRACE_CALL(TraceSelf(this), "SetSink", "%p", static_cast<void*>(piqc));
  // Kept without a reference, so the sink must outlive its use by the pin or be taken back with a
  // null pointer.
  m_pQSink = piqc;
  return vexa::TraceResult(TraceSelf(this), "SetSink", S_OK);
}

// ---- CEnumMediaTypes ----

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CEnumBase(IID_IEnumMediaTypes), m_pPin(pPin) {
  // Through the pin this counts on the filter, so both stay alive as long as the enumerator does.
  m_pPin->AddRef();
  if (pEnumMediaTypes == nullptr) {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
  } else {
    // Copying the version along with the position means that a copy is as much in or out of sync
    // as its source.
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                                ULONG* pcFetched) {
  VEXA_TRACE_CALL(this, "Next", "%lu, %p, %p", static_cast<unsigned long>(cMediaTypes),
                  static_cast<void*>(ppMediaTypes), static_cast<void*>(pcFetched));
  return vexa::Traced(this, "Next", [&]() -> HRESULT {
    if (const HRESULT hr = CheckNext(ppMediaTypes, cMediaTypes, pcFetched); hr != S_OK) return hr;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    HRESULT result = S_OK;
    // The number of types is not known in advance: positions are asked for one by one until
    // GetMediaType gives something other than S_OK.
    while (fetched < cMediaTypes) {
      CMediaType type;
      if (m_pPin->GetMediaType(m_Position, &type) != S_OK) break;
      // Each type is a separate allocation that the caller frees with DeleteMediaType; the local
      // one goes away at the end of each turn.
      AM_MEDIA_TYPE* copy = CreateMediaType(&type);
      if (copy == nullptr) {
        result = E_OUTOFMEMORY;
        break;
      }
      ++m_Position;
      ppMediaTypes[fetched++] = copy;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    // Types already handed out are not lost when memory runs out. If the third of three fails, the
    // caller gets 2 types and S_FALSE; E_OUTOFMEMORY is returned only when there are none.
    if (FAILED(result) && fetched == 0) return result;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
  });
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  VEXA_TRACE_CALL(this, "Skip", "%lu", static_cast<unsigned long>(cMediaTypes));
  return vexa::Traced(this, "Skip", [&]() -> HRESULT {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Handled apart, since the position of the last skipped type would lie before the current one,
    // at -1 for a fresh enumerator.
    if (cMediaTypes == 0) return S_OK;
    // Only the last type to be skipped is looked up, which relies on the pin's positions having no
    // gaps. From position 1, Skip(2) asks for type 2 and, if it exists, moves to 3; otherwise the
    // position stays at 1.
    const int last = m_Position + static_cast<int>(cMediaTypes) - 1;
    CMediaType type;
    if (m_pPin->GetMediaType(last, &type) != S_OK) return S_FALSE;
    m_Position = last + 1;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Reset() {
  VEXA_TRACE_CALL(this, "Reset", "");
  m_Position = 0;
  // Taking the pin's present version brings an enumerator that was out of sync back into use.
  m_Version = m_pPin->GetMediaTypeVersion();
  return vexa::TraceResult(this, "Reset", S_OK);
}

CEnumMediaTypes* CEnumMediaTypes::Copy() { return new (std::nothrow) CEnumMediaTypes(m_pPin, this); }

// ---- CBaseOutputPin ----

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  // Drops the interface left by an earlier check, which the query below would otherwise overwrite
  // without a release.
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  // Samples and allocator calls go through this interface, so a peer without it cannot be
  // connected. The reference is held until BreakConnect.
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr) || m_pInputPin == nullptr) {
    // Made null after a failed query, so that BreakConnect, which runs next, finds nothing to
    // release.
    m_pInputPin = nullptr;
    return VFW_E_NO_TRANSPORT;
  }
  return S_OK;
}

// Called when the type has been set and the peer has accepted it, so DecideBufferSize can rely on
// m_mt. A failure here makes AttemptConnection disconnect the peer again.
HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
  if (m_pAllocator != nullptr) {
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Decommitted before it is released, because the peer may hold a reference of its own and the
    // allocator may live on.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// An allocator gives out buffers only while committed, so this must come before the first
// GetDeliveryBuffer. Without an allocator the failure goes back through the filter's Pause, which
// then stays stopped.
HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  // Also wakes a thread that waits in GetBuffer for a free sample; its call then fails, so a
  // delivery thread can come to an end.
  return m_pAllocator->Decommit();
}

// Tries the peer's allocator first and one of our own second. On success *ppAlloc holds a
// reference that the caller owns; on failure it is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  VEXA_TRACE_CALL(TraceSelf(this), "DecideAllocator", "%p, %p", static_cast<void*>(pPin),
                  static_cast<void*>(ppAlloc));
  return vexa::Traced(TraceSelf(this), "DecideAllocator", [&]() -> HRESULT {
    CheckPointer(pPin, E_POINTER);
    CheckPointer(ppAlloc, E_POINTER);
    *ppAlloc = nullptr;
    // The peer's requirements (alignment, prefix) are where DecideBufferSize starts.
    ALLOCATOR_PROPERTIES props{};
    // The result is ignored on purpose: a peer without requirements may fail the call, and the
    // zeroes set above then stand for "no demands".
    pPin->GetAllocatorRequirements(&props);
    // Alignment is a divisor, so 0 is not usable; 1 means that any address will do.
    if (props.cbAlign == 0) props.cbAlign = 1;

    // Given how getting the allocator in *ppAlloc went: sizes its buffers and tells the peer. When
    // a step fails, whatever *ppAlloc holds is released and cleared.
    const auto offer = [&](HRESULT hr) {
      // Each step runs only if the one before succeeded, so a failure passed in skips both and
      // goes straight to the release.
      if (SUCCEEDED(hr)) {
        VEXA_TRACE_CALL(TraceSelf(this), "DecideBufferSize", "%p, %s", static_cast<void*>(*ppAlloc),
                        vexa::TraceAllocatorProperties(&props).c_str());
        hr = vexa::TraceResult(TraceSelf(this), "DecideBufferSize", DecideBufferSize(*ppAlloc, &props));
      }
      if (SUCCEEDED(hr)) {
        VEXA_TRACE("%p NotifyAllocator(%p, FALSE) to the peer %p", TraceSelf(this), static_cast<void*>(*ppAlloc),
                   static_cast<void*>(pPin));
        // FALSE tells the peer that the samples are not read-only. The peer can still turn the
        // allocator down, which counts as a failure like any other.
        hr = vexa::TraceResult(TraceSelf(this), "NotifyAllocator", pPin->NotifyAllocator(*ppAlloc, FALSE));
      }
      if (SUCCEEDED(hr)) return S_OK;
      if (*ppAlloc != nullptr) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
      }
      return hr;
    };

    const HRESULT peer = pPin->GetAllocator(ppAlloc);
    VEXA_TRACE("%p the peer's allocator: %p (0x%08X)", TraceSelf(this), static_cast<void*>(*ppAlloc),
               static_cast<unsigned>(peer));
    // A peer that succeeds without an allocator gives none: our own is made as after a failure.
    if (SUCCEEDED(offer(SUCCEEDED(peer) && *ppAlloc == nullptr ? E_NOINTERFACE : peer))) return S_OK;
    // Reached when the peer gave no allocator and also when the one it gave could not be sized or
    // was turned down. The first offer has cleared *ppAlloc by now, so nothing is overwritten, and
    // the result of this second try is the one reported.
    return offer(InitAllocator(ppAlloc));
  });
}

// Makes the fallback allocator for DecideAllocator; a derived pin can override it to supply
// another kind.
HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  VEXA_TRACE_CALL(TraceSelf(this), "InitAllocator", "%p", static_cast<void*>(ppAlloc));
  return vexa::Traced(TraceSelf(this), "InitAllocator", [&]() -> HRESULT {
    CheckPointer(ppAlloc, E_POINTER);
    *ppAlloc = nullptr;
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator(nullptr, nullptr, &hr);
    if (allocator == nullptr) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      // Deleted directly, as no reference has been taken on it yet.
      delete allocator;
      return hr;
    }
    // Holds the object during the query. Afterwards the Release leaves just the caller's
    // reference, or frees the allocator when the query failed.
    allocator->NonDelegatingAddRef();
    hr = allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
    allocator->NonDelegatingRelease();
    return hr;
  });
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppSample, E_POINTER);
  *ppSample = nullptr;
  // No allocator means that the pin is not connected; *ppSample is null by then, so a caller never
  // sees an old pointer.
  if (m_pAllocator == nullptr) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Hands the sample to the peer within this call and returns the peer's answer, which the
// delivering code needs in order to know whether to go on. The sample's reference stays with the
// caller.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  VEXA_TRACE_CALL(TraceSelf(this), "DeliverEndOfStream", "");
  // Stream events go to the peer's IPin and not to the IMemInputPin that takes samples. The local
  // copy makes the test and the call use the same pointer.
  IPin* peer = m_Connected;
  if (peer == nullptr) return vexa::TraceResult(TraceSelf(this), "DeliverEndOfStream", VFW_E_NOT_CONNECTED);
  return vexa::TraceResult(TraceSelf(this), "DeliverEndOfStream", peer->EndOfStream());
}

// Starts the flush on the peer; DeliverEndFlush has to follow it before samples are sent again.
HRESULT CBaseOutputPin::DeliverBeginFlush() {
  VEXA_TRACE_CALL(TraceSelf(this), "DeliverBeginFlush", "");
  IPin* peer = m_Connected;
  if (peer == nullptr) return vexa::TraceResult(TraceSelf(this), "DeliverBeginFlush", VFW_E_NOT_CONNECTED);
  return vexa::TraceResult(TraceSelf(this), "DeliverBeginFlush", peer->BeginFlush());
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  VEXA_TRACE_CALL(TraceSelf(this), "DeliverEndFlush", "");
  IPin* peer = m_Connected;
  if (peer == nullptr) return vexa::TraceResult(TraceSelf(this), "DeliverEndFlush", VFW_E_NOT_CONNECTED);
  return vexa::TraceResult(TraceSelf(this), "DeliverEndFlush", peer->EndFlush());
}

// Tells the peer the range and rate of the samples that follow, so it belongs before the first of
// them.
HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  VEXA_TRACE_CALL(TraceSelf(this), "DeliverNewSegment", "%lld, %lld, %g", static_cast<long long>(tStart),
                  static_cast<long long>(tStop), dRate);
  IPin* peer = m_Connected;
  if (peer == nullptr) return vexa::TraceResult(TraceSelf(this), "DeliverNewSegment", VFW_E_NOT_CONNECTED);
  return vexa::TraceResult(TraceSelf(this), "DeliverNewSegment", peer->NewSegment(tStart, tStop, dRate));
}

// Stream calls travel downstream, from an output pin to an input pin. One that arrives at an
// output pin comes from the wrong side, so this and the two flush methods below refuse it.
HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream() {
  VEXA_TRACE_CALL(TraceSelf(this), "EndOfStream", "");
  return vexa::TraceResult(TraceSelf(this), "EndOfStream", E_UNEXPECTED);
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush() {
  VEXA_TRACE_CALL(TraceSelf(this), "BeginFlush", "");
  return vexa::TraceResult(TraceSelf(this), "BeginFlush", E_UNEXPECTED);
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush() {
  VEXA_TRACE_CALL(TraceSelf(this), "EndFlush", "");
  return vexa::TraceResult(TraceSelf(this), "EndFlush", E_UNEXPECTED);
}
