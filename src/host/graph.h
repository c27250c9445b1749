// HostGraph: what the DirectShow filter graph manager gives a filter, for hosting filters on a
// system without DirectShow (and in tests on any system). It holds the filters, connects their
// pins, changes the state of all of them downstream first, collects their events, and seeks
// through the IMediaSeeking of every output pin that feeds a renderer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/com.h"
#include "platform/dshow.h"
#include "platform/sync.h"

// One event as a filter sent it to IMediaEventSink::Notify.
struct GraphEvent {
  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
};

class HostGraph final : public IFilterGraph, public IMediaEventSink, public IMediaSeeking {
 public:
  // A new, empty graph; the ComPtr holds its only reference.
  static ComPtr<HostGraph> Create();

  HostGraph(const HostGraph&) = delete;
  HostGraph& operator=(const HostGraph&) = delete;

  // IUnknown: IUnknown, IFilterGraph, IMediaEventSink, IMediaSeeking.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IFilterGraph.
  // Holds a reference and joins the filter to the graph. Without a name the filter gets one of
  // its own; a name already taken gets a number appended and VFW_S_DUPLICATE_NAME. A filter
  // already in the graph gives E_INVALIDARG; a filter whose JoinFilterGraph fails is not added.
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  // Disconnects every pin of the filter (both ends), leaves it without a graph and drops the
  // graph's reference. VFW_E_NOT_FOUND for a filter not in the graph, VFW_E_NOT_STOPPED while
  // the graph is paused or running.
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  // The filters in the order they were added, as the graph holds them at the call.
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  // The output pin's Connect with the given type (NULL: the pins agree on one). Both pins must
  // belong to filters in the graph (VFW_E_NOT_IN_GRAPH) and the graph must be stopped
  // (VFW_E_NOT_STOPPED).
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  // Breaks the pin's connection and connects the same two pins again, letting them agree on a
  // type afresh. Done at once; the graph must be stopped.
  STDMETHODIMP Reconnect(IPin* ppin) override;
  // Disconnects this one end of a connection, as the pin's own Disconnect does.
  STDMETHODIMP Disconnect(IPin* ppin) override;
  // The host has no reference clock: every filter is told to run without one.
  STDMETHODIMP SetDefaultSyncSource() override;

  // IMediaEventSink. Queues the event and wakes the waits below. EC_COMPLETE from a renderer
  // (the filter in param2) counts towards WaitForCompletion.
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaSeeking, over the seeking interfaces of the output pins connected to renderers
  // (E_NOTIMPL when there is none). SetPositions and SetRate go to each of them; a graph that
  // is running is paused for the seek and run again afterwards, as a graph manager does, so
  // that the sources flush and restart. The queries answer from the first such pin, except
  // GetCapabilities (what every pin can do), GetDuration and GetPreroll (the largest).
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

  // Connects two pins directly, as a graph builder's Connect does when no filter has to go in
  // between: each type the output pin offers, in order, then each type the input pin offers,
  // until one connects. When none does, the last failure that was not a plain refusal of the
  // type (the pins' own checks: direction, an existing connection, a missing interface, a
  // failing CompleteConnect) is returned, else VFW_E_CANNOT_CONNECT. With no type on either
  // side the pins are left to agree on their own.
  HRESULT Connect(IPin* ppinOut, IPin* ppinIn);

  // State changes over every filter, downstream filters first. Pause returns S_FALSE when a
  // filter has not finished pausing (a renderer still waiting for data); a failing filter
  // stops the whole graph again and its error is returned. Run pauses a stopped graph first.
  HRESULT Pause();
  HRESULT Run();
  HRESULT Stop();
  // The graph's state once every filter has finished its transition: S_OK; VFW_S_CANT_CUE as
  // soon as a filter reports that it cannot finish pausing; VFW_S_STATE_INTERMEDIATE when a
  // filter is still on its way when the timeout runs out; a filter's failure as it is.
  HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* pState);
  FILTER_STATE State() const { return graphState.load(); }

  // The next queued event (S_OK), or E_ABORT when none arrives within the timeout.
  HRESULT GetEvent(LONG* pEventCode, LONG_PTR* pParam1, LONG_PTR* pParam2, DWORD dwTimeout);
  // Waits until every renderer in the graph has sent EC_COMPLETE since the graph last started
  // or seeked (*pEvCode = EC_COMPLETE, S_OK), or a filter aborted the stream (EC_ERRORABORT,
  // EC_USERABORT, EC_STREAM_ERROR_STOPPED: that code, S_OK). E_ABORT on timeout;
  // VFW_E_NOT_CONNECTED when no renderer is connected.
  HRESULT WaitForCompletion(DWORD dwTimeout, LONG* pEvCode);
  // Every event received so far, in arrival order (GetEvent does not remove them from here).
  std::vector<GraphEvent> Events();
  void ClearEvents();

  // The filters in the order the state changes reach them: each filter before the filters
  // upstream of it.
  std::vector<ComPtr<IBaseFilter>> FiltersDownstreamFirst();
  // Filters with a connected input pin and no output pin.
  std::vector<ComPtr<IBaseFilter>> Renderers();

 private:
  HostGraph() = default;
  ~HostGraph();

  struct Entry {
    ComPtr<IBaseFilter> filter;
    vexa::WString name;
  };

  bool Contains(IBaseFilter* filter);
  bool PinInGraph(IPin* pin);
  HRESULT StopLocked();
  HRESULT PauseLocked();
  // Runs every filter, downstream first; on a failure stops the graph and gives that failure.
  HRESULT RunLocked();
  void ResetCompletion();
  // The seeking interfaces of the output pins connected to renderers.
  std::vector<ComPtr<IMediaSeeking>> Seekers();
  // Applies call (returning an HRESULT) to each seeker in turn and stops at the first answer
  // other than S_OK, which it returns; S_OK when every seeker answers so, E_NOTIMPL with none.
  template <typename Call>
  HRESULT EachSeeker(Call call) {
    std::vector<ComPtr<IMediaSeeking>> seekers = Seekers();
    if (seekers.empty()) return E_NOTIMPL;
    for (const ComPtr<IMediaSeeking>& seeking : seekers) {
      const HRESULT hr = call(seeking.Get());
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }
  // The first seeker's answer to a query, or E_NOTIMPL with no seeker.
  template <typename... Params, typename... Args>
  HRESULT FirstSeekerAnswers(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*query)(Params...), Args... args) {
    std::vector<ComPtr<IMediaSeeking>> seekers = Seekers();
    return seekers.empty() ? E_NOTIMPL : (seekers.front().Get()->*query)(args...);
  }
  // The largest of the values every seeker gives (a duration, a preroll); the first failure of
  // any one of them, or E_NOTIMPL with no seeker.
  HRESULT LongestOfSeekers(HRESULT (STDMETHODCALLTYPE IMediaSeeking::*get)(LONGLONG*), LONGLONG* longest);
  HRESULT SeekAll(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags,
                  const double* rate);

  std::atomic<ULONG> refCount{1};

  // Serialises the filter list, connections and state changes; re-entrant so that a filter
  // may call back into the graph (ReconnectPin) from inside a connection.
  CCritSec graphLock;
  std::vector<Entry> entries;
  // The same filters by identity and by name, so that adding and finding them, and telling
  // whether a pin's filter is in the graph, take constant time however many there are.
  std::unordered_set<IUnknown*> members;
  std::unordered_map<vexa::WString, IBaseFilter*> byName;
  std::atomic<FILTER_STATE> graphState{State_Stopped};
  ULONG nameCounter = 0;

  // The event side has its own lock: filters notify from their streaming threads while the
  // graph lock is held by a state change waiting for those threads.
  std::mutex eventLock;
  std::condition_variable eventArrived;
  std::vector<GraphEvent> log;
  size_t nextEvent = 0;          // index into log of the next GetEvent
  std::set<LONG_PTR> completed;  // renderers that sent EC_COMPLETE
  size_t completionStart = 0;    // log index from which aborts count
};
