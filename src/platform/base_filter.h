// CBaseFilter, the filter side of the DirectShow base classes, with its pin enumerator and the
// setup data a filter registers with. Ours on both systems.
#pragma once

#include <atomic>
#include <vector>

#include "platform/base_unknown.h"
#include "platform/dshow.h"
#include "platform/enum_base.h"
#include "platform/sync.h"

class CBasePin;

// A reference time (100-ns units) with the conversions the base classes use.
class CRefTime {
 public:
  REFERENCE_TIME m_time = 0;

  CRefTime() = default;
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}  // NOLINT(google-explicit-constructor)
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(REFERENCE_TIME rt) {
    m_time = rt;
    return *this;
  }
  CRefTime& operator+=(REFERENCE_TIME rt) {
    m_time += rt;
    return *this;
  }
  CRefTime& operator-=(REFERENCE_TIME rt) {
    m_time -= rt;
    return *this;
  }
};

// What a filter registers: its pins and their media types, in the mapper's own structures.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGPINTYPES* PAMOVIESETUP_MEDIATYPE;
typedef REGPINTYPES* LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
typedef REGFILTERPINS* PAMOVIESETUP_PIN;
typedef REGFILTERPINS* LPAMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};
typedef AMOVIESETUP_FILTER* PAMOVIESETUP_FILTER;
typedef AMOVIESETUP_FILTER* LPAMOVIESETUP_FILTER;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  // pLock is the filter's state lock (re-entrant), owned by the caller.
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Changes whenever the set of pins changes, so that pin enumerators notice.
  virtual LONG GetPinVersion();
  virtual int GetPinCount() = 0;
  // The pin at position n (no reference added), or NULL past the end.
  virtual CBasePin* GetPin(int n) = 0;
  // The registration data for IAMovieSetup; none by default.
  virtual LPAMOVIESETUP_FILTER GetSetupData();

  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override;

  // IMediaFilter. Pause activates every connected pin when leaving the stopped state (and
  // deactivates them again when one fails); Stop deactivates them; Run pauses first.
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

  // IBaseFilter. FindPin compares the pins' names.
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // IAMovieSetup, through the filter mapper and GetSetupData.
  HRESULT STDMETHODCALLTYPE Register() override;
  HRESULT STDMETHODCALLTYPE Unregister() override;

  BOOL IsActive() { return m_State != State_Stopped; }
  BOOL IsStopped() { return m_State == State_Stopped; }
  void IncrementPinVersion() { ++m_PinVersion; }
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  // Sends an event to the graph (EC_COMPLETE carries the filter as its second parameter);
  // E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // Has the graph reconnect a pin (with a new type, or any type when pmt is NULL).
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

  friend class CBasePin;

 protected:
  // Read without the lock by other threads (a delivery thread asking the filter's state), so
  // atomic; written under m_pLock.
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // counted
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;            // the name given by JoinFilterGraph
  IFilterGraph* m_pGraph = nullptr;    // not counted: the graph owns the filter
  IMediaEventSink* m_pSink = nullptr;  // not counted, for the same reason
  std::atomic<LONG> m_PinVersion{1};
};

// Enumerates a filter's pins; fails with VFW_E_ENUM_OUT_OF_SYNC once the filter's pin version
// has changed, until Reset.
class CEnumPins : public CEnumBase<IEnumPins, CEnumPins> {
 public:
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
  ~CEnumPins() override;

  HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override;
  HRESULT STDMETHODCALLTYPE Reset() override;

 private:
  friend class CEnumBase<IEnumPins, CEnumPins>;
  CEnumPins* Copy();
  LONG CurrentVersion() { return m_pFilter->GetPinVersion(); }

  int m_PinCount;
  CBaseFilter* m_pFilter;  // counted
};
