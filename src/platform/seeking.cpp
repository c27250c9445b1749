#include "platform/seeking.h"

namespace {

bool IsMediaTime(const GUID* format) { return IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME); }

// Copies values kept under the seeking lock to the caller's out-parameters, all or none.
// The values are read by reference once the lock is held.
template <typename T, typename V>
HRESULT CopyOut(CCritSec* lock, T* out, const V& value) {
  CheckPointer(out, E_POINTER);
  CAutoLock hold(lock);
  *out = value;
  return S_OK;
}

template <typename V, typename W>
HRESULT CopyOut(CCritSec* lock, LONGLONG* first, const V& firstValue, LONGLONG* second, const W& secondValue) {
  CheckPointer(first, E_POINTER);
  CheckPointer(second, E_POINTER);
  CAutoLock hold(lock);
  *first = firstValue;
  *second = secondValue;
  return S_OK;
}

}  // namespace

CSourceSeeking::CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock)
    : CUnknown(pName, pUnk, phr),
      m_rtDuration(kUnknownDuration),
      m_rtStart(0),
      m_rtStop(kUnknownDuration),
      m_dwSeekingCaps(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                      AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
      m_pLock(pLock) {}

HRESULT STDMETHODCALLTYPE CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  *pCapabilities = m_dwSeekingCaps;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  const DWORD asked = *pCapabilities;
  *pCapabilities = asked & m_dwSeekingCaps;
  return (asked & ~m_dwSeekingCaps) != 0 ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return IsMediaTime(pFormat) ? S_OK : E_INVALIDARG;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  return CopyOut(m_pLock, pDuration, m_rtDuration);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  return CopyOut(m_pLock, pStop, m_rtStop);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetCurrentPosition(LONGLONG* pCurrent) {
  CheckPointer(pCurrent, E_POINTER);
  // The renderers know the current position better than a source.
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                            LONGLONG Source, const GUID* pSourceFormat) {
  CheckPointer(pTarget, E_POINTER);
  const bool targetOk = pTargetFormat == nullptr || IsMediaTime(pTargetFormat);
  const bool sourceOk = pSourceFormat == nullptr || IsMediaTime(pSourceFormat);
  if (!targetOk || !sourceOk) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags,
                                                       LONGLONG* pStop, DWORD StopFlags) {
  const DWORD startBits = CurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopBits = StopFlags & AM_SEEKING_PositioningBitsMask;
  if (CurrentFlags != 0) {
    CheckPointer(pCurrent, E_POINTER);
    // Only absolute and relative starts; the higher bits (key frame, segment) are hints.
    if (startBits != AM_SEEKING_AbsolutePositioning && startBits != AM_SEEKING_RelativePositioning)
      return E_INVALIDARG;
  }
  if (StopFlags != 0) {
    CheckPointer(pStop, E_POINTER);
    if (stopBits != StopFlags) return E_INVALIDARG;
  }
  {
    CAutoLock lock(m_pLock);
    if (startBits == AM_SEEKING_AbsolutePositioning) {
      m_rtStart = *pCurrent;
    } else if (startBits == AM_SEEKING_RelativePositioning) {
      m_rtStart += *pCurrent;
    }
    if (stopBits == AM_SEEKING_AbsolutePositioning) {
      m_rtStop = *pStop;
    } else if (stopBits == AM_SEEKING_IncrementalPositioning) {
      m_rtStop = m_rtStart + *pStop;
    } else if (stopBits == AM_SEEKING_RelativePositioning) {
      m_rtStop += *pStop;
    }
  }
  HRESULT hr = S_OK;
  if (stopBits != 0) hr = ChangeStop();
  if (startBits != 0) hr = ChangeStart();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return CopyOut(m_pLock, pCurrent, m_rtStart, pStop, m_rtStop);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return CopyOut(m_pLock, pEarliest, LONGLONG{0}, pLatest, m_rtDuration);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::SetRate(double dRate) {
  {
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  return ChangeRate();
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetRate(double* pdRate) {
  return CopyOut(m_pLock, pdRate, m_dRateSeeking);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetPreroll(LONGLONG* pPreroll) {
  CheckPointer(pPreroll, E_POINTER);
  *pPreroll = 0;
  return S_OK;
}
