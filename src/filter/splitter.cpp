#include "filter/splitter.h"

#include <new>

#include "demux/open_failure.h"
#include "filter/codec_table.h"
#include "filter/output_pin.h"
#include "filter/property_bag.h"
#include "platform/trace.h"

// ---- CSplitterInputPin ----

CSplitterInputPin::CSplitterInputPin(splitter* filter, HRESULT* phr)
    : CBasePin(kInputPinObjectName, filter, filter->pStateLock(), phr, kInputPinName, PINDIR_INPUT),
      owner(filter) {}

CSplitterInputPin::~CSplitterInputPin() = default;

HRESULT CSplitterInputPin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* /*pmt*/) { return S_OK; }

HRESULT CSplitterInputPin::CheckConnect(IPin* pPin) {
  const HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  if (pPin == nullptr) return E_NOINTERFACE;
  IAsyncReader* reader = nullptr;
  if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) ||
      reader == nullptr) {
    VEXA_TRACE("input pin refuses a connection: the upstream pin offers no IAsyncReader");
    return E_NOINTERFACE;
  }
  reader->Release();
  return hr;
}

HRESULT CSplitterInputPin::CompleteConnect(IPin* pReceivePin) {
  if (pReceivePin == nullptr) return E_NOINTERFACE;
  IAsyncReader* reader = nullptr;
  if (FAILED(pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) ||
      reader == nullptr)
    return E_NOINTERFACE;
  CAutoLock lock(owner->pStateLock());
  VEXA_TRACE("input pin connects: %s", vexa::TraceMediaType(&m_mt).c_str());
  const HRESULT hr = owner->ConnectSource(reader);
  reader->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CSplitterInputPin::BreakConnect() {
  CAutoLock lock(owner->pStateLock());
  VEXA_TRACE("input pin disconnects; the output pins go");
  owner->DisconnectOutputs();
  CBasePin::BreakConnect();
  owner->Reader().Close();
  owner->IncrementPinVersion();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSplitterInputPin::EndOfStream() {
  VEXA_TRACE_CALL(this, "EndOfStream", "");
  return vexa::TraceResult(this, "EndOfStream", S_OK);
}

HRESULT STDMETHODCALLTYPE CSplitterInputPin::BeginFlush() {
  VEXA_TRACE_CALL(this, "BeginFlush", "");
  return vexa::TraceResult(this, "BeginFlush", S_OK);
}

HRESULT STDMETHODCALLTYPE CSplitterInputPin::EndFlush() {
  VEXA_TRACE_CALL(this, "EndFlush", "");
  return vexa::TraceResult(this, "EndFlush", S_OK);
}

HRESULT STDMETHODCALLTYPE CSplitterInputPin::QueryInternalConnections(IPin** apPin, ULONG* nPin) {
  VEXA_TRACE_CALL(this, "QueryInternalConnections", "%p, %p", static_cast<void*>(apPin),
                  static_cast<void*>(nPin));
  return vexa::TraceResult(this, "QueryInternalConnections", E_NOTIMPL);
}

HRESULT STDMETHODCALLTYPE CSplitterInputPin::Notify(IBaseFilter* pSender, Quality q) {
  VEXA_TRACE_CALL(this, "Notify", "%p, type %d, proportion %ld", static_cast<void*>(pSender),
                  static_cast<int>(q.Type), static_cast<long>(q.Proportion));
  return vexa::TraceResult(this, "Notify", E_NOTIMPL);
}

// ---- splitter ----

CUnknown* CALLBACK splitter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* filter = new (std::nothrow) splitter(pUnk, phr);
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

ComPtr<IBaseFilter> splitter::CreateFilter() {
  HRESULT hr = S_OK;
  CUnknown* object = CreateInstance(nullptr, &hr);
  ComPtr<IBaseFilter> filter;
  if (object == nullptr || FAILED(hr)) {
    delete object;
    return filter;
  }
  object->NonDelegatingAddRef();
  object->NonDelegatingQueryInterface(IID_IBaseFilter,
                                      reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf()));
  object->NonDelegatingRelease();
  return filter;
}

splitter::splitter(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(kSplitterName, pUnk, CLSID_VexaMatroskaSplitter, phr), inputPin(this, phr), reader(*this) {
  // The filter's own registry key can switch tracing on.
  WCHAR clsid[40] = {};
  if (StringFromGUID2(CLSID_VexaMatroskaSplitter, clsid, 40) != 0) {
    vexa::WString key = TEXT("CLSID\\");
    key += clsid;
    vexa::ReadTraceSwitch(key.c_str());
  }
  VEXA_TRACE("splitter %p created", static_cast<void*>(this));
}

splitter::~splitter() {
  // A host that releases a filter it did not stop would leave delivery threads running against
  // the reader that is about to go.
  if (!IsStopped()) Stop();
}

HRESULT STDMETHODCALLTYPE splitter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IAviInfo)) return GetInterface(static_cast<IAviInfo*>(this), ppv);
  if (IsEqualIID(riid, IID_IAviInfo2)) return GetInterface(static_cast<IAviInfo2*>(this), ppv);
  if (IsEqualIID(riid, IID_IAviControl)) return GetInterface(static_cast<IAviControl*>(this), ppv);
  if (IsEqualIID(riid, IID_IAMStreamSelect))
    return GetInterface(static_cast<IAMStreamSelect*>(&streamSelect), ppv);
  if (IsEqualIID(riid, IID_IPropertyBag)) return GetInterface(static_cast<IPropertyBag*>(this), ppv);
  if (IsEqualIID(riid, IID_IVexaOpenFile)) return GetInterface(static_cast<IVexaOpenFile*>(&openFileView), ppv);
  const HRESULT hr = CSource::NonDelegatingQueryInterface(riid, ppv);
  if (hr == E_NOINTERFACE) vexa::TraceUnknownInterface(this, riid);
  return hr;
}

HRESULT STDMETHODCALLTYPE splitter::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) {
  return vexa::ReadProperty(this, pszPropName, pVar, pErrorLog, [&](VARIANT* value) -> HRESULT {
    const vexa::WString name(pszPropName);
    CAutoLock lock(pStateLock());
    if (name == OLESTR("refusal")) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(vexa::Utf8ToUtf16(refusal.reason).c_str());
      if (value->bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if (name == OLESTR("refusal_result")) {
      value->vt = VT_I4;
      value->lVal = refusal.result;
    } else {
      return E_INVALIDARG;
    }
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE splitter::Write(LPCOLESTR pszPropName, VARIANT* pVar) {
  return vexa::RefusePropertyWrite(this, pszPropName, pVar);
}

int splitter::GetPinCount() {
  CAutoLock lock(pStateLock());
  if (!inputPin.IsConnected()) return 1;
  return 1 + m_iPins;
}

CBasePin* splitter::GetPin(int n) {
  CAutoLock lock(pStateLock());
  if (n < 0) return nullptr;
  if (n == 0) return &inputPin;
  if (n - 1 >= m_iPins) return nullptr;
  return m_paStreams[n - 1];
}

LPAMOVIESETUP_FILTER splitter::GetSetupData() { return nullptr; }

HRESULT STDMETHODCALLTYPE splitter::FindPin(LPCWSTR Id, IPin** ppPin) {
  VEXA_TRACE_CALL(this, "FindPin", "%s, %p", Id != nullptr ? vexa::Utf16ToUtf8(Id).c_str() : "null",
                  static_cast<void*>(ppPin));
  const HRESULT hr = FindPinById(Id, ppPin);
  return vexa::TraceResult(this, "FindPin", hr);
}

HRESULT splitter::FindPinById(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  CheckPointer(Id, E_POINTER);
  *ppPin = nullptr;
  CAutoLock lock(pStateLock());
  if (vexa::WideString(Id) == vexa::WideString(kInputPinName)) {
    *ppPin = &inputPin;
    inputPin.AddRef();
    return S_OK;
  }
  // Output pins answer QueryId with their 1-based position among the output pins, and only
  // the visible ones can be found. The identifier is the whole text: digits only.
  long long number = 0;
  const WCHAR* c = Id;
  for (; *c >= '0' && *c <= '9' && number <= 0x7FFFFFFF; ++c) number = number * 10 + (*c - '0');
  if (c == Id || *c != 0 || number < 1 || number > 0x7FFFFFFF) return VFW_E_NOT_FOUND;
  if (number >= GetPinCount()) return VFW_E_NOT_FOUND;
  CBasePin* pin = GetPin(static_cast<int>(number));
  if (pin == nullptr) return VFW_E_NOT_FOUND;
  *ppPin = pin;
  pin->AddRef();
  return S_OK;
}

HRESULT splitter::Refuse(HRESULT result, std::string reason, const char* context) {
  VEXA_TRACE("refused: %s%s%s (0x%08X)", context != nullptr ? context : "", context != nullptr ? ": " : "",
             reason.c_str(), static_cast<unsigned>(result));
  refusal = {result, std::move(reason)};
  return result;
}

HRESULT splitter::ConnectSource(IAsyncReader* asyncReader) {
  CAutoLock lock(pStateLock());
  refusal = ConnectRefusal();
  HRESULT hr = reader.OpenSource(asyncReader);
  if (FAILED(hr)) {
    reader.Close();
    return Refuse(hr, "the upstream reader cannot be used");
  }
  if (!reader.OpenFile()) {
    // The words come from what the opening kept, before closing drops the records.
    std::string reason = OpenFailureText(reader.File());
    reader.Close();
    return Refuse(E_FAIL, std::move(reason), "not a Matroska or WebM file that opens");
  }
  if (reader.File().SegmentRecord().tracks.empty()) {
    reader.Close();
    return Refuse(E_FAIL, "the Segment has no Tracks");
  }
  hr = CreateOutputPins(this);
  if (FAILED(hr)) {
    return Refuse(hr, hr == VFW_E_CANNOT_CONNECT ? NoPinsText(reader.File().TrackTable())
                                                 : std::string("the output pins cannot be made"));
  }
  streamSelect.Reset();
  streamSelect.Refresh();
  VEXA_TRACE("file opened: %d output pins for %d tracks", m_iPins,
             static_cast<int>(reader.File().TrackTable().size()));
  BuildChapterList(reader.File().SegmentRecord());
  BuildTrackInfo(reader.File().TrackTable());
  IncrementPinVersion();
  return S_OK;
}

void splitter::DisconnectOutputs() {
  CAutoLock lock(pStateLock());
  for (int i = 0; i < m_iPins; ++i) {
    CSourceStream* pin = m_paStreams[i];
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer != nullptr) {
      peer->Disconnect();
      pin->Disconnect();
      peer->Release();
    } else {
      pin->Disconnect();
    }
    IncrementPinVersion();
  }
}

HRESULT STDMETHODCALLTYPE splitter::Stop() {
  CAutoLock lock(pStateLock());
  VEXA_TRACE_CALL(this, "Stop", "");
  const bool streaming = !IsStopped();
  // Every wait of the worker and of the delivery threads gives up, so that the pins can be
  // deactivated.
  reader.BeginStop();
  const HRESULT hr = CSource::Stop();
  reader.Stop();
  // The reader resumes from the last frame handed to any pin. The pins move through the
  // Clusters at their own pace, so that frame may lie well ahead of what a slower pin has
  // delivered: resume from the earliest point any pin still needs, so that no pin skips frames.
  if (streaming) {
    const REFERENCE_TIME resume = EarliestResumeTime(reader.StartTime());
    reader.SetStartTime(resume < 0 ? 0 : resume);
  }
  reader.EndStop();
  return vexa::TraceResult(this, "Stop", hr);
}

REFERENCE_TIME splitter::EarliestResumeTime(REFERENCE_TIME fallback) {
  REFERENCE_TIME resume = fallback;
  bool found = false;
  for (int i = 0; i < m_iPins; ++i) {
    CSplitterOutputPin* pin = OutputAt(i);
    REFERENCE_TIME time = 0;
    if (pin == nullptr || !pin->IsConnected() || !pin->ResumeTime(&time)) continue;
    if (!found || time < resume) resume = time;
    found = true;
  }
  return found && resume > fallback ? fallback : resume;
}

void splitter::RestartAtCurrentPosition() {
  if (IsStopped()) return;
  // Stopped meanwhile: the reader's restart finds no worker and does nothing.
  REFERENCE_TIME position = EarliestResumeTime(reader.CurrentTime());
  if (position < 0) position = 0;
  VEXA_TRACE("delivery restarts at %lld", static_cast<long long>(position));
  reader.RestartAt(position);
}

HRESULT STDMETHODCALLTYPE splitter::Pause() {
  CAutoLock lock(pStateLock());
  VEXA_TRACE_CALL(this, "Pause", "");
  const HRESULT hr = PauseStreaming();
  return vexa::TraceResult(this, "Pause", hr);
}

HRESULT splitter::PauseStreaming() {
  // The pins that deliver are chosen over the connections made for this run.
  if (IsStopped()) streamSelect.Refresh();
  const HRESULT hr = CSource::Pause();
  // A pin waiting for a buffer while it ran looks at the state again: paused, it watches for a
  // pause that cannot complete.
  for (int i = 0; i < m_iPins; ++i) {
    if (CSplitterOutputPin* pin = OutputAt(i)) pin->WakeBufferWait();
  }
  if (FAILED(hr) || IsStopped()) return hr;
  if (m_iPins == 0 || !inputPin.IsConnected()) return S_FALSE;
  for (int i = 0; i < m_iPins; ++i) {
    if (m_paStreams[i]->IsConnected()) {
      reader.Start();
      break;
    }
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE splitter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(pStateLock());
  VEXA_TRACE_CALL(this, "Run", "%lld", static_cast<long long>(tStart));
  cannotCue = 0;
  return vexa::TraceResult(this, "Run", CSource::Run(tStart));
}

HRESULT STDMETHODCALLTYPE splitter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  const HRESULT hr = [&]() -> HRESULT {
    CheckPointer(State, E_POINTER);
    const HRESULT result = CSource::GetState(dwMSecs, State);
    return cannotCue != 0 && m_State == State_Paused ? VFW_S_CANT_CUE : result;
  }();
  // Traced after the call, and only when the state or the result differs from the last traced.
  if (vexa::Tracing()) {
    const int state = State != nullptr ? static_cast<int>(*State) : -1;
    if (stateTrace.Changed((static_cast<long long>(state) << 32) | static_cast<unsigned>(hr))) {
      vexa::TraceLine("%p GetState(%lu, %p)", static_cast<void*>(this), static_cast<unsigned long>(dwMSecs),
                      static_cast<void*>(State));
      vexa::TraceLine("%p GetState -> 0x%08X, state %d", static_cast<void*>(this), static_cast<unsigned>(hr), state);
    }
  }
  return hr;
}

// The pin array changes only under the state lock while the filter is stopped (connection
// builds and replaces the pins), so the threads that run while it streams read it without the
// lock. They must: the worker and the delivery threads may never wait for the state lock, which
// a stop holds while it waits for them.
int splitter::OutputCount() { return m_iPins; }

CSplitterOutputPin* splitter::OutputAt(int i) {
  if (i < 0 || i >= m_iPins) return nullptr;
  return dynamic_cast<CSplitterOutputPin*>(m_paStreams[i]);
}

ULONG splitter::OutputPinCount() { return static_cast<ULONG>(m_iPins); }

IReaderPin* splitter::OutputPin(ULONG index) { return static_cast<CSplitterOutputPin*>(m_paStreams[index]); }

ULONG splitter::ChapterCount() { return static_cast<ULONG>(chapterList.size()); }

REFERENCE_TIME splitter::ChapterStart(ULONG index) { return chapterList[index].start; }

HRESULT splitter::NotifyEvent(long eventCode, LONG_PTR param1, LONG_PTR param2) {
  return CBaseFilter::NotifyEvent(static_cast<LONG>(eventCode), param1, param2);
}
