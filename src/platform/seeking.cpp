/*
 * Answers the seeking calls of a source that works in one time format, media time. Start, stop,
 * duration and rate are guarded by a lock handed to the constructor: getters copy them out through
 * CopyOut, while SetPositions and SetRate store new values under the lock and call the subclass
 * hooks after releasing it, so that a hook can wait for a streaming thread that needs the lock. A
 * refused call leaves the positions as they were. TraceTimes passes the result code through
 * unchanged, so it can wrap a return value.
 */
#include "platform/seeking.h"

#include "platform/trace.h"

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

// Both pointers are checked before either is written, so a null second pointer leaves the first
// value untouched. One lock spans both copies, so the caller gets a start and stop that belong
// together, not half of a concurrent SetPositions.
template <typename V, typename W>
HRESULT CopyOut(CCritSec* lock, LONGLONG* first, const V& firstValue, LONGLONG* second, const W& secondValue) {
  CheckPointer(first, E_POINTER);
  CheckPointer(second, E_POINTER);
  CAutoLock hold(lock);
  *first = firstValue;
  *second = secondValue;
  return S_OK;
}

// The interface as the caller holds it, for trace lines.
const void* TraceSelf(CSourceSeeking* seeking) { return static_cast<IMediaSeeking*>(seeking); }

// A getter's result, traced with the values it hands out (100-ns units for times) when it
// succeeds.
HRESULT TraceTimes(const void* object, const char* method, HRESULT hr, const LONGLONG* first,
                   const LONGLONG* second = nullptr) {
  if (!vexa::Tracing()) return hr;
  // The values are read back from the caller's variables, after the lock is gone, and not from the
  // members. A failed hr must take the first branch, since the pointers may then be null.
  if (FAILED(hr) || first == nullptr) {
    vexa::TraceLine("%p %s -> 0x%08X", object, method, static_cast<unsigned>(hr));
  } else if (second == nullptr) {
    vexa::TraceLine("%p %s -> 0x%08X, %lld", object, method, static_cast<unsigned>(hr),
                    static_cast<long long>(*first));
  } else {
    vexa::TraceLine("%p %s -> 0x%08X, %lld, %lld", object, method, static_cast<unsigned>(hr),
                    static_cast<long long>(*first), static_cast<long long>(*second));
  }
  return hr;
}

}  // namespace

// The lock is kept as a pointer, so it must outlive this object. kUnknownDuration is just under
// half the largest LONGLONG, so even the sum of two of them does not overflow. The capabilities
// leave out reading the current position, in line with GetCurrentPosition, which answers
// E_NOTIMPL.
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
  VEXA_TRACE_CALL(TraceSelf(this), "GetCapabilities", "%p", static_cast<void*>(pCapabilities));
  return vexa::Traced(TraceSelf(this), "GetCapabilities", [&]() -> HRESULT {
    CheckPointer(pCapabilities, E_POINTER);
    *pCapabilities = m_dwSeekingCaps;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  VEXA_TRACE_CALL(TraceSelf(this), "CheckCapabilities", "%p (0x%lX)", static_cast<void*>(pCapabilities),
                  pCapabilities != nullptr ? static_cast<unsigned long>(*pCapabilities) : 0UL);
  return vexa::Traced(TraceSelf(this), "CheckCapabilities", [&]() -> HRESULT {
    CheckPointer(pCapabilities, E_POINTER);
    // Kept aside because the next line overwrites the caller's value. Asking for CanSeekAbsolute
    // and CanGetCurrentPos returns CanSeekAbsolute alone with S_FALSE, as the second bit is not in
    // the initial capabilities.
    const DWORD asked = *pCapabilities;
    *pCapabilities = asked & m_dwSeekingCaps;
    return (asked & ~m_dwSeekingCaps) != 0 ? S_FALSE : S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  VEXA_TRACE_CALL(TraceSelf(this), "IsFormatSupported", "%s", vexa::TraceTimeFormat(pFormat).c_str());
  return vexa::Traced(TraceSelf(this), "IsFormatSupported", [&]() -> HRESULT {
    CheckPointer(pFormat, E_POINTER);
    // S_FALSE is a success code, so a caller that tests with SUCCEEDED would take an unsupported
    // format for a supported one; it has to compare with S_OK.
    return IsMediaTime(pFormat) ? S_OK : S_FALSE;
  });
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  VEXA_TRACE_CALL(TraceSelf(this), "QueryPreferredFormat", "%p", static_cast<void*>(pFormat));
  return vexa::Traced(TraceSelf(this), "QueryPreferredFormat", [&]() -> HRESULT {
    CheckPointer(pFormat, E_POINTER);
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  VEXA_TRACE_CALL(TraceSelf(this), "GetTimeFormat", "%p", static_cast<void*>(pFormat));
  return vexa::Traced(TraceSelf(this), "GetTimeFormat", [&]() -> HRESULT {
    CheckPointer(pFormat, E_POINTER);
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  VEXA_TRACE_CALL(TraceSelf(this), "IsUsingTimeFormat", "%s", vexa::TraceTimeFormat(pFormat).c_str());
  return vexa::Traced(TraceSelf(this), "IsUsingTimeFormat", [&]() -> HRESULT {
    CheckPointer(pFormat, E_POINTER);
    return IsMediaTime(pFormat) ? S_OK : S_FALSE;
  });
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  VEXA_TRACE_CALL(TraceSelf(this), "SetTimeFormat", "%s", vexa::TraceTimeFormat(pFormat).c_str());
  return vexa::Traced(TraceSelf(this), "SetTimeFormat", [&]() -> HRESULT {
    CheckPointer(pFormat, E_POINTER);
    return IsMediaTime(pFormat) ? S_OK : E_INVALIDARG;
  });
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  VEXA_TRACE_CALL(TraceSelf(this), "GetDuration", "%p", static_cast<void*>(pDuration));
  return TraceTimes(TraceSelf(this), "GetDuration", CopyOut(m_pLock, pDuration, m_rtDuration), pDuration);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  VEXA_TRACE_CALL(TraceSelf(this), "GetStopPosition", "%p", static_cast<void*>(pStop));
  return TraceTimes(TraceSelf(this), "GetStopPosition", CopyOut(m_pLock, pStop, m_rtStop), pStop);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetCurrentPosition(LONGLONG* pCurrent) {
  VEXA_TRACE_CALL(TraceSelf(this), "GetCurrentPosition", "%p", static_cast<void*>(pCurrent));
  // The renderers know the current position better than a source.
  return vexa::TraceResult(TraceSelf(this), "GetCurrentPosition", pCurrent == nullptr ? E_POINTER : E_NOTIMPL);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                            LONGLONG Source, const GUID* pSourceFormat) {
  VEXA_TRACE_CALL(TraceSelf(this), "ConvertTimeFormat", "%p, %s, %lld, %s", static_cast<void*>(pTarget),
                  vexa::TraceTimeFormat(pTargetFormat).c_str(), static_cast<long long>(Source),
                  vexa::TraceTimeFormat(pSourceFormat).c_str());
  const HRESULT hr = [&]() -> HRESULT {
    CheckPointer(pTarget, E_POINTER);
    // A null format stands for the current one, which is media time too. Source and target thus
    // share one unit, and the conversion is a plain copy.
    const bool targetOk = pTargetFormat == nullptr || IsMediaTime(pTargetFormat);
    const bool sourceOk = pSourceFormat == nullptr || IsMediaTime(pSourceFormat);
    if (!targetOk || !sourceOk) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
  }();
  return TraceTimes(TraceSelf(this), "ConvertTimeFormat", hr, pTarget);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags,
                                                       LONGLONG* pStop, DWORD StopFlags) {
  const DWORD startBits = CurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopBits = StopFlags & AM_SEEKING_PositioningBitsMask;
  // Flags of 0 leave the start alone, and pCurrent may then be null. Non-zero flags need a
  // positioning mode: a hint such as key frame by itself gives startBits 0 and is refused.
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
    // The arguments have been checked by now, so an error return for a bad one cannot leave the
    // positions half updated. The braces end the lock before the hooks run.
    CAutoLock lock(m_pLock);
    // Start is updated before stop because an incremental stop counts from the new start: with
    // start 10, an absolute start of 50 and an incremental stop of 20 give stop 70, not 30. A
    // relative stop counts from the old stop instead.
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
  // Both positions are stored already, so either hook sees the complete new range. The stop hook
  // goes first, so a ChangeStart that restarts streaming does so after the stop change has been
  // handled.
  if (stopBits != 0) hr = ChangeStop();
  if (startBits != 0) hr = ChangeStart();
  return hr;
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  VEXA_TRACE_CALL(TraceSelf(this), "GetPositions", "%p, %p", static_cast<void*>(pCurrent), static_cast<void*>(pStop));
  return TraceTimes(TraceSelf(this), "GetPositions", CopyOut(m_pLock, pCurrent, m_rtStart, pStop, m_rtStop),
                    pCurrent, pStop);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  VEXA_TRACE_CALL(TraceSelf(this), "GetAvailable", "%p, %p", static_cast<void*>(pEarliest),
                  static_cast<void*>(pLatest));
  // The earliest time is a fixed 0. The temporary lives until the whole call ends, so the
  // reference CopyOut takes to it stays valid. The latest time is kUnknownDuration until a
  // subclass sets the duration.
  return TraceTimes(TraceSelf(this), "GetAvailable",
                    CopyOut(m_pLock, pEarliest, LONGLONG{0}, pLatest, m_rtDuration), pEarliest, pLatest);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::SetRate(double dRate) {
  VEXA_TRACE_CALL(TraceSelf(this), "SetRate", "%g", dRate);
  {
    // Stored and unlocked before ChangeRate, which takes no argument and has to read the new rate
    // from the member.
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  return vexa::TraceResult(TraceSelf(this), "SetRate", ChangeRate());
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetRate(double* pdRate) {
  VEXA_TRACE_CALL(TraceSelf(this), "GetRate", "%p", static_cast<void*>(pdRate));
  const HRESULT hr = CopyOut(m_pLock, pdRate, m_dRateSeeking);
  if (vexa::Tracing() && SUCCEEDED(hr)) {
    vexa::TraceLine("%p GetRate -> 0x%08X, %g", TraceSelf(this), static_cast<unsigned>(hr), *pdRate);
    return hr;
  }
  return vexa::TraceResult(TraceSelf(this), "GetRate", hr);
}

HRESULT STDMETHODCALLTYPE CSourceSeeking::GetPreroll(LONGLONG* pPreroll) {
  VEXA_TRACE_CALL(TraceSelf(this), "GetPreroll", "%p", static_cast<void*>(pPreroll));
  return vexa::Traced(TraceSelf(this), "GetPreroll", [&]() -> HRESULT {
    CheckPointer(pPreroll, E_POINTER);
    *pPreroll = 0;
    return S_OK;
  });
}
