/*
 * Keeps a set of DirectShow filters, connects their pins, drives them through stop, pause and run,
 * collects their events and spreads seeks over them. State changes walk the connections so that a
 * filter comes after those it feeds. Completion and seeking both start from the renderers, the
 * filters with a connected input and no output pin. graphLock covers the filter list and the
 * state, eventLock the event log; graphLock is taken first where both are held. Filters must be
 * added before their pins are connected, and connecting or removing needs a stopped graph.
 */
#include "host/graph.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <new>

#include "platform/media_type.h"

namespace {

// An IEnumFilters over a fixed list of filters.
class FilterEnumerator final : public IEnumFilters {
 public:
  // Holds a list of its own with references, so filters added or removed later do not disturb an
  // enumeration under way.
  FilterEnumerator(std::vector<ComPtr<IBaseFilter>> filters, size_t position)
      : entries(std::move(filters)), position(position) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumFilters)) {
      *ppv = static_cast<IEnumFilters*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refCount; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG count = --refCount;
    if (count == 0) delete this;
    return count;
  }

  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (ppFilter == nullptr) return E_POINTER;
    // Without pcFetched the caller could not tell how many of several entries were filled in; for
    // a single one the result code says enough.
    if (pcFetched == nullptr && cFilters > 1) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < cFilters && position < entries.size()) {
      // The caller gets a reference of its own with each filter and must release it.
      IBaseFilter* filter = entries[position++].Get();
      filter->AddRef();
      ppFilter[fetched++] = filter;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override {
    // Compared by subtraction, as position + cFilters could wrap. With 2 entries left, Skip(3)
    // goes to the end and gives S_FALSE.
    if (cFilters > entries.size() - position) {
      position = entries.size();
      return S_FALSE;
    }
    position += cFilters;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new (std::nothrow) FilterEnumerator(entries, position);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so that the object can go away through Release alone.
  ~FilterEnumerator() = default;

  std::vector<ComPtr<IBaseFilter>> entries;
  size_t position;
  // Starts at 1, the reference handed to whoever created the enumerator.
  std::atomic<ULONG> refCount{1};
};

// Every pin of a filter, at the time of the call.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> pinEnum;
  if (FAILED(filter->EnumPins(&pinEnum)) || pinEnum == nullptr) return pins;
  // A filter whose pins change under the enumerator says so; start over.
  for (int attempt = 0; attempt < 8; ++attempt) {
    pins.clear();
    HRESULT hr = S_OK;
    for (;;) {
      IPin* pin = nullptr;
      ULONG fetched = 0;
      hr = pinEnum->Next(1, &pin, &fetched);
      if (hr != S_OK || fetched != 1 || pin == nullptr) break;
      ComPtr<IPin> held;
      // Next has already added a reference for us; Attach takes it over without adding another.
      held.Attach(pin);
      pins.push_back(std::move(held));
    }
    // Any other result ends the search with what was found. After a change the list is gathered
    // from the start, as the pins seen so far may be gone; the limit of 8 passes keeps a filter
    // that changes constantly from holding us here.
    if (hr != VFW_E_ENUM_OUT_OF_SYNC) break;
    pinEnum->Reset();
  }
  return pins;
}

bool IsDirection(IPin* pin, PIN_DIRECTION wanted) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  // A pin that cannot tell its direction counts as neither input nor output.
  return SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted;
}

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(&peer))) return nullptr;
  return peer;
}

ComPtr<IBaseFilter> FilterOf(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  ComPtr<IBaseFilter> filter;
  // QueryPinInfo returns the filter with a reference added, which would leak if it were not taken
  // over here.
  filter.Attach(info.pFilter);
  return filter;
}

bool IsRenderer(IBaseFilter* filter) {
  bool connectedInput = false;
  for (const ComPtr<IPin>& pin : PinsOf(filter)) {
    // One output pin is enough to rule a filter out, even when nothing is connected to it.
    if (IsDirection(pin, PINDIR_OUTPUT)) return false;
    if (PeerOf(pin) != nullptr) connectedInput = true;
  }
  return connectedInput;
}

// The filter's own IUnknown, for comparing identities.
IUnknown* Identity(IUnknown* object) {
  // COM promises the same IUnknown pointer for an object whichever interface is asked, while its
  // other interface pointers may differ. That makes this one fit as a key in members and
  // completed.
  IUnknown* unknown = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown))) || unknown == nullptr)
    return object;
  unknown->Release();  // the object is kept alive by the caller's reference
  return unknown;
}

// A refusal of the type alone: another type might still connect.
bool IsTypeRefusal(HRESULT hr) {
  return hr == VFW_E_TYPE_NOT_ACCEPTED || hr == VFW_E_INVALIDMEDIATYPE || hr == VFW_E_INVALIDSUBTYPE ||
         hr == VFW_E_NO_ACCEPTABLE_TYPES || hr == VFW_E_INVALID_MEDIA_TYPE || hr == S_FALSE;
}

// The types a pin offers, copied out of its enumerator.
std::vector<CMediaType> OfferedTypes(IPin* pin) {
  std::vector<CMediaType> types;
  ComPtr<IEnumMediaTypes> typeEnum;
  if (FAILED(pin->EnumMediaTypes(&typeEnum)) || typeEnum == nullptr) return types;
  for (;;) {
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 0;
    if (typeEnum->Next(1, &type, &fetched) != S_OK || fetched != 1 || type == nullptr) break;
    // The list keeps a copy, so the structure allocated by the enumerator can be freed right away.
    types.emplace_back(*type);
    DeleteMediaType(type);
  }
  return types;
}

using Clock = std::chrono::steady_clock;

// How long GetState waits in one filter before it asks every filter again.
constexpr long long kCueCheckMs = 20;

Clock::time_point DeadlineAfter(DWORD milliseconds) {
  // INFINITE is the largest DWORD and would otherwise count as a wait of some 49 days.
  if (milliseconds == INFINITE) return Clock::time_point::max();
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

ComPtr<HostGraph> HostGraph::Create() {
  ComPtr<HostGraph> graph;
  graph.Attach(new HostGraph());
  return graph;
}

HostGraph::~HostGraph() {
  // The filters outlive the graph when others hold them: leave them stopped, unconnected and
  // without a pointer back to a graph that is gone.
  StopLocked();
  // All connections are broken before any filter leaves the graph. Both ends of a connection
  // inside the graph are reached, each through its own filter.
  for (const Entry& entry : entries) {
    for (const ComPtr<IPin>& pin : PinsOf(entry.filter)) pin->Disconnect();
  }
  for (const Entry& entry : entries) entry.filter->JoinFilterGraph(nullptr, nullptr);
  members.clear();
  byName.clear();
  entries.clear();
}

STDMETHODIMP HostGraph::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
    *ppv = static_cast<IFilterGraph*>(this);
  } else if (IsEqualIID(riid, IID_IMediaEventSink)) {
    *ppv = static_cast<IMediaEventSink*>(this);
  } else if (IsEqualIID(riid, IID_IMediaSeeking)) {
    *ppv = static_cast<IMediaSeeking*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) HostGraph::AddRef() { return ++refCount; }

STDMETHODIMP_(ULONG) HostGraph::Release() {
  // Kept in a local, as the member is gone once the object is deleted.
  const ULONG count = --refCount;
  if (count == 0) delete this;
  return count;
}

// ---- IFilterGraph ----

bool HostGraph::Contains(IBaseFilter* filter) { return members.count(Identity(filter)) != 0; }

bool HostGraph::PinInGraph(IPin* pin) {
  // A pin that names no filter counts as outside the graph.
  ComPtr<IBaseFilter> filter = FilterOf(pin);
  return filter != nullptr && Contains(filter);
}

STDMETHODIMP HostGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (pFilter == nullptr) return E_POINTER;
  CAutoLock lock(&graphLock);
  if (Contains(pFilter)) return E_INVALIDARG;

  // Names are unique within the graph, since byName finds a filter by its name alone.
  auto taken = [this](const vexa::WString& name) { return byName.count(name) != 0; };
  HRESULT result = S_OK;
  vexa::WString name = pName != nullptr ? vexa::WString(pName) : vexa::WString();
  if (name.empty()) {
    // The counter is shared with the duplicate names below and goes up with each try, so numbers
    // can be skipped but the loop always moves on to a new name.
    do {
      name = vexa::Utf8ToUtf16("Filter " + std::to_string(++nameCounter));
    } while (taken(name));
  } else if (taken(name)) {
    const vexa::WString base = name;
    // With "Video" taken and the counter at 0, the second filter becomes "Video 1". The call still
    // succeeds, and the result tells the caller that the name was changed.
    do {
      name = base + vexa::Utf8ToUtf16(" " + std::to_string(++nameCounter));
    } while (taken(name));
    result = VFW_S_DUPLICATE_NAME;
  }

  // The filter is told first and recorded afterwards, so a refusal leaves the three containers
  // untouched.
  const HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
  if (FAILED(hr)) return hr;
  // members, byName and entries describe the same filters and must change together. The name is
  // moved into entries last, since byName still needs it.
  members.insert(Identity(pFilter));
  byName.emplace(name, pFilter);
  entries.push_back(Entry{pFilter, std::move(name)});
  return result;
}

STDMETHODIMP HostGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (pFilter == nullptr) return E_POINTER;
  CAutoLock lock(&graphLock);
  // Taken before anything is erased, as it is the key in members.
  IUnknown* identity = Identity(pFilter);
  if (!Contains(pFilter)) return VFW_E_NOT_FOUND;
  if (graphState != State_Stopped) return VFW_E_NOT_STOPPED;
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& entry) { return Identity(entry.filter) == identity; });

  for (const ComPtr<IPin>& pin : PinsOf(pFilter)) {
    if (ComPtr<IPin> peer = PeerOf(pin)) {
      // Disconnect clears one end of a connection only, so both pins have to be told.
      peer->Disconnect();
      pin->Disconnect();
    }
  }
  // Keeps the filter alive beyond the erasures, for the last call to it. byName must be erased
  // before entries, because the name belongs to the entry.
  ComPtr<IBaseFilter> filter = std::move(it->filter);
  members.erase(identity);
  byName.erase(it->name);
  entries.erase(it);
  filter->JoinFilterGraph(nullptr, nullptr);
  return S_OK;
}

STDMETHODIMP HostGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    // The list is copied under the lock, and the enumerator then works without it.
    CAutoLock lock(&graphLock);
    for (const Entry& entry : entries) filters.push_back(entry.filter);
  }
  *ppEnum = new (std::nothrow) FilterEnumerator(std::move(filters), 0);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP HostGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  if (pName == nullptr) return E_POINTER;
  CAutoLock lock(&graphLock);
  const auto found = byName.find(pName);
  if (found == byName.end()) return VFW_E_NOT_FOUND;
  *ppFilter = found->second;
  found->second->AddRef();
  return S_OK;
}

STDMETHODIMP HostGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  CAutoLock lock(&graphLock);
  if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  if (graphState != State_Stopped) return VFW_E_NOT_STOPPED;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP HostGraph::Reconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  CAutoLock lock(&graphLock);
  if (!PinInGraph(ppin)) return VFW_E_NOT_IN_GRAPH;
  if (graphState != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IPin> peer = PeerOf(ppin);
  if (peer == nullptr) return VFW_E_NOT_CONNECTED;
  ComPtr<IPin> out = ppin;
  ComPtr<IPin> in = peer;
  // The caller may pass either end of the connection; the output pin is the one that has to start
  // it.
  if (!IsDirection(out, PINDIR_OUTPUT)) std::swap(out, in);
  out->Disconnect();
  in->Disconnect();
  // No type is given, so the pins negotiate afresh. ConnectDirect takes graphLock a second time on
  // this thread, so the lock has to be recursive. If it fails, both pins stay unconnected.
  return ConnectDirect(out, in, nullptr);
}

STDMETHODIMP HostGraph::Disconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  // Breaks this pin's side alone; the peer needs a call of its own.
  return ppin->Disconnect();
}

STDMETHODIMP HostGraph::SetDefaultSyncSource() {
  CAutoLock lock(&graphLock);
  HRESULT result = S_OK;
  // Sets no clock in any filter, which fits the start time of 0 that RunLocked gives. A failing
  // filter does not keep the others from being told, and the first failure is returned.
  for (const Entry& entry : entries) {
    const HRESULT hr = entry.filter->SetSyncSource(nullptr);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

HRESULT HostGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  CAutoLock lock(&graphLock);
  if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  if (graphState != State_Stopped) return VFW_E_NOT_STOPPED;

  // The output pin's types are tried first, in its own order, followed by those of the input pin.
  std::vector<CMediaType> candidates = OfferedTypes(ppinOut);
  for (CMediaType& type : OfferedTypes(ppinIn)) candidates.push_back(std::move(type));
  // With no types listed on either side, the output pin is left to find one by itself.
  if (candidates.empty()) return ppinOut->Connect(ppinIn, nullptr);

  HRESULT failure = VFW_E_CANNOT_CONNECT;
  for (const CMediaType& type : candidates) {
    const HRESULT hr = ppinOut->Connect(ppinIn, &type);
    if (SUCCEEDED(hr)) return hr;
    // Remembers a failure that has another cause than the type, as it tells the caller more. If
    // three types give VFW_E_TYPE_NOT_ACCEPTED, E_OUTOFMEMORY and VFW_E_TYPE_NOT_ACCEPTED, the
    // result is E_OUTOFMEMORY; if all are refused for their type, it is VFW_E_CANNOT_CONNECT.
    if (!IsTypeRefusal(hr)) failure = hr;
  }
  return failure;
}

// ---- State ----

std::vector<ComPtr<IBaseFilter>> HostGraph::FiltersDownstreamFirst() {
  // For a source feeding a splitter that feeds renderers A and B, the order is A, B, splitter,
  // source. Receivers are thus ready before their supplier starts to send, and on a stop they let
  // go of blocked deliveries before the supplier waits for its threads.
  CAutoLock lock(&graphLock);
  std::vector<ComPtr<IBaseFilter>> order;
  std::set<IUnknown*> visited;
  // Depth first along the output connections; a filter is placed once everything downstream
  // of it is.
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
    // Marked on entry, so a filter reached by two paths is placed once and a loop of connections
    // cannot recurse for ever.
    if (!visited.insert(Identity(filter)).second) return;
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
      if (!IsDirection(pin, PINDIR_OUTPUT)) continue;
      ComPtr<IPin> peer = PeerOf(pin);
      if (peer == nullptr) continue;
      ComPtr<IBaseFilter> downstream = FilterOf(peer);
      if (downstream != nullptr && Contains(downstream)) visit(downstream);
    }
    order.push_back(filter);
  };
  for (const Entry& entry : entries) visit(entry.filter);
  return order;
}

std::vector<ComPtr<IBaseFilter>> HostGraph::Renderers() {
  std::vector<ComPtr<IBaseFilter>> renderers;
  CAutoLock lock(&graphLock);
  for (const Entry& entry : entries) {
    if (IsRenderer(entry.filter)) renderers.push_back(entry.filter);
  }
  return renderers;
}

HRESULT HostGraph::StopLocked() {
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    const HRESULT hr = filter->Stop();
    // Goes on after a failure, so that the remaining filters are stopped as well. The graph counts
    // as stopped in either case, and the first failure is returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  graphState = State_Stopped;
  ResetCompletion();
  return result;
}

HRESULT HostGraph::PauseLocked() {
  const bool wasStopped = graphState == State_Stopped;
  // Starting from stopped begins a new playback. Pausing a running graph keeps the record of
  // renderers that have already finished, as they will not report again.
  if (wasStopped) ResetCompletion();
  HRESULT result = S_OK;
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    const HRESULT hr = filter->Pause();
    if (FAILED(hr)) {
      // Some filters may already be paused, so all are stopped rather than left in mixed states.
      StopLocked();
      return hr;
    }
    // S_FALSE is a success that says the filter has not finished its change yet, typically a
    // renderer waiting for its first sample. GetState can be used to wait for it.
    if (hr == S_FALSE) result = S_FALSE;
  }
  graphState = State_Paused;
  return result;
}

HRESULT HostGraph::Pause() {
  CAutoLock lock(&graphLock);
  return PauseLocked();
}

HRESULT HostGraph::Run() {
  CAutoLock lock(&graphLock);
  HRESULT result = S_OK;
  if (graphState == State_Stopped) {
    // A stopped graph goes through pause first, which leaves graphState at paused, so the check
    // for a running graph below does not end the call.
    result = PauseLocked();
    if (FAILED(result)) return result;
  }
  if (graphState == State_Running) return S_OK;
  const HRESULT hr = RunLocked();
  // Passes on S_FALSE from the pause, so the caller learns that some filter was still on its way.
  return FAILED(hr) ? hr : result;
}

HRESULT HostGraph::RunLocked() {
  // Without a reference clock, stream time starts at 0 for every filter.
  for (const ComPtr<IBaseFilter>& filter : FiltersDownstreamFirst()) {
    const HRESULT hr = filter->Run(0);
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  graphState = State_Running;
  return S_OK;
}

HRESULT HostGraph::Stop() {
  CAutoLock lock(&graphLock);
  return StopLocked();
}

HRESULT HostGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState) {
  if (pState == nullptr) return E_POINTER;
  std::vector<ComPtr<IBaseFilter>> filters;
  {
    CAutoLock lock(&graphLock);
    *pState = graphState;
    // The references keep the filters alive after the lock is released, even if one is removed
    // from the graph meanwhile.
    filters = FiltersDownstreamFirst();
  }
  // Asked without the graph lock: a filter may take its time, and other threads must still be
  // able to reach the graph. A filter that cannot cue ends the wait at once.
  const Clock::time_point deadline = DeadlineAfter(dwMilliSecsTimeout);
  for (;;) {
    IBaseFilter* waiting = nullptr;
    // A first round with no waiting: a failure or a filter that cannot cue settles the answer, and
    // otherwise the first unready filter is remembered.
    for (const ComPtr<IBaseFilter>& filter : filters) {
      FILTER_STATE state = State_Stopped;
      const HRESULT hr = filter->GetState(0, &state);
      if (FAILED(hr)) return hr;
      if (hr == VFW_S_CANT_CUE) return VFW_S_CANT_CUE;
      if (hr == VFW_S_STATE_INTERMEDIATE && waiting == nullptr) waiting = filter.Get();
    }
    if (waiting == nullptr) return S_OK;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return VFW_S_STATE_INTERMEDIATE;
    // Waits in the first filter that is not ready, which returns as soon as it is. The wait is
    // cut into slices because a filter that finds it cannot cue tells no one; a filter that
    // does not wait at all is asked again after a short sleep.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // With 50 ms left the slice is 20, with 5 ms left it is 5. Rounding up above turns a last 0.3
    // ms into 1, where 0 would make the loop spin. The cap comes before the cast, so the huge
    // remainder of an endless wait still fits a DWORD.
    const auto slice = static_cast<DWORD>(std::min<long long>(left, kCueCheckMs));
    const Clock::time_point sliceEnd = now + std::chrono::milliseconds(slice);
    FILTER_STATE state = State_Stopped;
    const HRESULT hr = waiting->GetState(slice, &state);
    if (FAILED(hr)) return hr;
    if (hr == VFW_S_CANT_CUE) return VFW_S_CANT_CUE;
    if (hr == VFW_S_STATE_INTERMEDIATE && Clock::now() < sliceEnd) Sleep(1);
  }
}

// ---- Events ----

void HostGraph::ResetCompletion() {
  // Moves the starting point to the end of the log instead of erasing it, so events not yet
  // fetched still reach GetEvent.
  std::lock_guard<std::mutex> lock(eventLock);
  completed.clear();
  completionStart = log.size();
}

STDMETHODIMP HostGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // EC_COMPLETE names the renderer that sent it (CBaseFilter::NotifyEvent fills it in).
  LONG_PTR renderer = 0;
  // Identity calls into the filter, so this is done before eventLock is taken. graphLock is not
  // used here at all: a streaming thread can report an event while another thread holds that lock
  // and waits for it to stop.
  if (EventCode == EC_COMPLETE && EventParam2 != 0)
    renderer = reinterpret_cast<LONG_PTR>(Identity(reinterpret_cast<IBaseFilter*>(EventParam2)));
  {
    std::lock_guard<std::mutex> lock(eventLock);
    log.push_back(GraphEvent{EventCode, EventParam1, EventParam2});
    if (renderer != 0) completed.insert(renderer);
  }
  // Wakes all waiters, as GetEvent and WaitForCompletion wait for different conditions and a
  // single wake-up could reach the wrong one.
  eventArrived.notify_all();
  return S_OK;
}

HRESULT HostGraph::GetEvent(LONG* pEventCode, LONG_PTR* pParam1, LONG_PTR* pParam2, DWORD dwTimeout) {
  if (pEventCode == nullptr || pParam1 == nullptr || pParam2 == nullptr) return E_POINTER;
  std::unique_lock<std::mutex> lock(eventLock);
  const Clock::time_point deadline = DeadlineAfter(dwTimeout);
  // A timeout gives E_ABORT and leaves the outputs alone. An event already in the log is returned
  // without waiting, even with a timeout of 0.
  if (!eventArrived.wait_until(lock, deadline, [&] { return nextEvent < log.size(); })) return E_ABORT;
  // Fetching moves an index and removes nothing, so Events and WaitForCompletion still see the
  // event.
  const GraphEvent& event = log[nextEvent++];
  *pEventCode = event.code;
  *pParam1 = event.param1;
  *pParam2 = event.param2;
  return S_OK;
}

HRESULT HostGraph::WaitForCompletion(DWORD dwTimeout, LONG* pEvCode) {
  if (pEvCode == nullptr) return E_POINTER;
  *pEvCode = 0;
  std::vector<LONG_PTR> renderers;
  // Gathered before eventLock is taken, because Renderers needs graphLock. StopLocked takes the
  // two in the order graphLock, eventLock, and the reverse here could deadlock.
  for (const ComPtr<IBaseFilter>& renderer : Renderers())
    renderers.push_back(reinterpret_cast<LONG_PTR>(Identity(renderer)));
  // With no renderers the completion test would be true at once, so this case is answered
  // separately.
  if (renderers.empty()) return VFW_E_NOT_CONNECTED;

  std::unique_lock<std::mutex> lock(eventLock);
  auto finished = [&] {
    // An abort since the last reset wins, even when all renderers have also finished; the earliest
    // one in the log is reported.
    for (size_t i = completionStart; i < log.size(); ++i) {
      const LONG code = log[i].code;
      if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
        *pEvCode = code;
        return true;
      }
    }
    // Works on a set of identities rather than a count of events: with two renderers, two
    // EC_COMPLETE from the same one do not end the wait.
    for (LONG_PTR renderer : renderers) {
      if (completed.count(renderer) == 0) return false;
    }
    *pEvCode = EC_COMPLETE;
    return true;
  };
  if (!eventArrived.wait_until(lock, DeadlineAfter(dwTimeout), finished)) return E_ABORT;
  return S_OK;
}

std::vector<GraphEvent> HostGraph::Events() {
  std::lock_guard<std::mutex> lock(eventLock);
  return log;
}

void HostGraph::ClearEvents() {
  std::lock_guard<std::mutex> lock(eventLock);
  log.clear();
  // Both indexes point into the log and must go back with it. A nextEvent left at 5 would hide the
  // first five new events from GetEvent.
  nextEvent = 0;
  completionStart = 0;
  completed.clear();
}

// ---- IMediaSeeking ----

std::vector<ComPtr<IMediaSeeking>> HostGraph::Seekers() {
  std::vector<ComPtr<IMediaSeeking>> seekers;
  // Seeks enter at the pin that feeds a renderer, the output pin on the other end of its input. A
  // renderer with two connected inputs adds two seekers, and a pin without IMediaSeeking is passed
  // over.
  for (const ComPtr<IBaseFilter>& renderer : Renderers()) {
    for (const ComPtr<IPin>& pin : PinsOf(renderer)) {
      ComPtr<IPin> peer = PeerOf(pin);
      if (peer == nullptr) continue;
      ComPtr<IMediaSeeking> seeking;
      if (SUCCEEDED(peer.As(IID_IMediaSeeking, seeking)) && seeking != nullptr) seekers.push_back(seeking);
    }
  }
  return seekers;
}

HRESULT HostGraph::LongestOfSeekers(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*),
                                    LONGLONG* longest) {
  LONGLONG most = 0;
  const HRESULT hr = EachSeeker([&](IMediaSeeking* seeking) {
    LONGLONG value = 0;
    const HRESULT got = (seeking->*get)(&value);
    if (FAILED(got)) return got;
    // Streams of 90 and 100 seconds give 100. The maximum starts at 0, so a negative value is
    // never reported.
    most = std::max(most, value);
    return S_OK;
  });
  // The caller's variable is written only on S_OK, so a failed query leaves it as it was.
  if (hr == S_OK) *longest = most;
  return hr;
}

HRESULT HostGraph::SeekAll(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags,
                           const double* rate) {
  CAutoLock lock(&graphLock);
  std::vector<ComPtr<IMediaSeeking>> seekers = Seekers();
  if (seekers.empty()) return E_NOTIMPL;

  // A running graph is paused for the seek, so that the streams flush and restart while their
  // threads are alive, and then runs again.
  const bool wasRunning = graphState == State_Running;
  if (wasRunning) {
    const HRESULT hr = PauseLocked();
    // PauseLocked has already stopped the graph when it fails, so nothing has to be put back.
    if (FAILED(hr)) return hr;
  }
  // What the renderers finished before the seek does not count any more; while paused they
  // send nothing, so no completion of the new positions is lost here.
  ResetCompletion();

  HRESULT result = S_OK;
  for (const ComPtr<IMediaSeeking>& seeking : seekers) {
    // A rate, when given, takes the place of the positions, so SetRate gets the same pause, reset
    // and restart as a seek.
    const HRESULT hr = rate != nullptr ? seeking->SetRate(*rate)
                                       : seeking->SetPositions(current, currentFlags, stop, stopFlags);
    // The other streams are still moved after one refuses; the first failure becomes the result.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }

  if (wasRunning) {
    // The graph runs again even after a refused seek, and a failure to run outranks the seek's own
    // result.
    const HRESULT hr = RunLocked();
    if (FAILED(hr)) return hr;
  }
  return result;
}

STDMETHODIMP HostGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                     DWORD dwStopFlags) {
  // A position is needed only when the flags say that it is to be set, so null passes with
  // AM_SEEKING_NoPositioning.
  if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != 0 && pCurrent == nullptr) return E_POINTER;
  if ((dwStopFlags & AM_SEEKING_PositioningBitsMask) != 0 && pStop == nullptr) return E_POINTER;
  return SeekAll(pCurrent, dwCurrentFlags, pStop, dwStopFlags, nullptr);
}

STDMETHODIMP HostGraph::SetRate(double dRate) { return SeekAll(nullptr, 0, nullptr, 0, &dRate); }

STDMETHODIMP HostGraph::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  // Starts with all bits set and loses those that any seeker lacks: 0x7 and 0x5 leave 0x5. What
  // remains can be asked of the whole graph.
  DWORD common = ~DWORD{0};
  const HRESULT hr = EachSeeker([&](IMediaSeeking* seeking) {
    DWORD capabilities = 0;
    const HRESULT got = seeking->GetCapabilities(&capabilities);
    if (FAILED(got)) return got;
    common &= capabilities;
    return S_OK;
  });
  if (hr == S_OK) *pCapabilities = common;
  return hr;
}

STDMETHODIMP HostGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD available = 0;
  const HRESULT hr = GetCapabilities(&available);
  if (FAILED(hr)) return hr;
  const DWORD asked = *pCapabilities;
  *pCapabilities = asked & available;
  // Asking for 0x3 with 0x1 available stores 0x1 and gives S_FALSE; asking for 0x2 stores 0 and
  // gives E_FAIL. Asking for nothing gives S_OK.
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities != 0 ? S_FALSE : E_FAIL;
}

STDMETHODIMP HostGraph::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return EachSeeker([&](IMediaSeeking* seeking) { return seeking->IsFormatSupported(pFormat); });
}

STDMETHODIMP HostGraph::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::QueryPreferredFormat, pFormat);
}

STDMETHODIMP HostGraph::GetTimeFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::GetTimeFormat, pFormat);
}

STDMETHODIMP HostGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::IsUsingTimeFormat, pFormat);
}

STDMETHODIMP HostGraph::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  CAutoLock lock(&graphLock);
  // The lock is held across the check and the calls, so the graph cannot start in between.
  if (graphState != State_Stopped) return VFW_E_NOT_STOPPED;
  return EachSeeker([&](IMediaSeeking* seeking) {
    const HRESULT hr = seeking->SetTimeFormat(pFormat);
    // Turns other success codes into S_OK, so that a seeker's S_FALSE does not show up as an
    // answer.
    return FAILED(hr) ? hr : S_OK;
  });
}

STDMETHODIMP HostGraph::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  return LongestOfSeekers(&IMediaSeeking::GetDuration, pDuration);
}

STDMETHODIMP HostGraph::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::GetStopPosition, pStop);
}

STDMETHODIMP HostGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::GetCurrentPosition, pCurrent);
}

STDMETHODIMP HostGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                          const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::ConvertTimeFormat, pTarget, pTargetFormat, Source, pSourceFormat);
}

STDMETHODIMP HostGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  // Either pointer may be null when the caller wants just one of the two values, but not both;
  // GetAvailable follows the same rule.
  if (pCurrent == nullptr && pStop == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::GetPositions, pCurrent, pStop);
}

STDMETHODIMP HostGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest == nullptr && pLatest == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::GetAvailable, pEarliest, pLatest);
}

STDMETHODIMP HostGraph::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  return FirstSeekerAnswers(&IMediaSeeking::GetRate, pdRate);
}

STDMETHODIMP HostGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  // The longest preroll is the one that covers the needs of all the streams.
  return LongestOfSeekers(&IMediaSeeking::GetPreroll, pllPreroll);
}
