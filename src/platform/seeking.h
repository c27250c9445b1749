// CSourceSeeking: IMediaSeeking in media time for a source pin. It keeps and validates the
// positions and the rate; the subclass acts on a change through ChangeStart, ChangeStop and
// ChangeRate. Ours on both systems.
#pragma once

#include "platform/base_filter.h"
#include "platform/base_unknown.h"
#include "platform/dshow.h"
#include "platform/sync.h"

class CSourceSeeking : public IMediaSeeking, public CUnknown {
 public:
  // The initial stop time and duration: far enough to mean "no end yet".
  static constexpr REFERENCE_TIME kUnknownDuration = 0x3FFFFFFFFFFFFFFFLL;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override;
  // S_OK when every asked capability is there, else S_FALSE; the answer keeps those that are.
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) override;
  // Stores the new positions, then calls ChangeStop (when the stop changed) and ChangeStart
  // (when the start changed); the last hook's result is returned.
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop,
                                         DWORD StopFlags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  // Stores the rate, then calls ChangeRate.
  HRESULT STDMETHODCALLTYPE SetRate(double dRate) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pPreroll) override;

 protected:
  // pLock guards the values below; it is not held while the hooks run.
  CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock);

  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  CRefTime m_rtDuration;
  CRefTime m_rtStart;
  CRefTime m_rtStop;
  double m_dRateSeeking = 1.0;
  // AM_SEEKING_CanSeekAbsolute | CanSeekForwards | CanSeekBackwards | CanGetStopPos | CanGetDuration
  DWORD m_dwSeekingCaps;
  CCritSec* m_pLock;
};
