// Media samples and the memory allocator that hands them out and takes them back. Ours on both
// systems.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/base_unknown.h"
#include "platform/dshow.h"

class CBaseAllocator;

// One buffer with its properties. The sample counts its own references; when the last one goes
// its properties are cleared and it returns to its allocator's free list.
class CMediaSample : public IMediaSample2 {
 public:
  CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr,
               LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;


  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override;
  LONG STDMETHODCALLTYPE GetSize() override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) override;
  HRESULT STDMETHODCALLTYPE IsPreroll() override;
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) override;
  LONG STDMETHODCALLTYPE GetActualDataLength() override;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) override;
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  HRESULT STDMETHODCALLTYPE SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

 protected:
  friend class CBaseAllocator;
  friend class CMemAllocator;

  enum : DWORD {
    Sample_SyncPoint = 0x01,
    Sample_Preroll = 0x02,
    Sample_Discontinuity = 0x04,
    Sample_TypeChanged = 0x08,
    Sample_TimeValid = 0x10,
    Sample_MediaTimeValid = 0x20,
    Sample_TimeDiscontinuity = 0x40,
    Sample_StopValid = 0x100,
    Sample_ValidFlags = 0x1FF
  };

  // S_OK when flag is set, else S_FALSE: the answer of the Is... calls.
  HRESULT FlagAnswer(DWORD flag) const { return (m_dwFlags & flag) ? S_OK : S_FALSE; }
  // Sets or clears flag, for the Set... calls.
  HRESULT PutFlag(DWORD flag, BOOL on) {
    if (on)
      m_dwFlags |= flag;
    else
      m_dwFlags &= ~flag;
    return S_OK;
  }

  DWORD m_dwFlags = 0;
  DWORD m_dwTypeSpecificFlags = 0;
  LPBYTE m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;  // not counted: the allocator owns the sample
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  DWORD m_dwStreamId = AM_STREAM_MEDIA;
  // Back with its allocator (on its free list or on the way there). Set by the last Release
  // without the allocator's lock, read under it.
  std::atomic<bool> m_bFree{true};
  CMediaSample* m_pNextReturned = nullptr;  // the allocator's list of returned samples

 public:
  std::atomic<LONG> m_cRef{0};
};

// The free list, the commit state and the waits of an allocator; subclasses provide the memory.
class CBaseAllocator : public CUnknown, public IMemAllocatorCallbackTemp {
 public:
  CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL bEvent = TRUE,
                 BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Refused while committed or while samples are out; the granted size may be larger.
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT STDMETHODCALLTYPE Commit() override;
  // Wakes every GetBuffer wait (it then fails with VFW_E_NOT_COMMITTED); samples still out come
  // back as they are released.
  HRESULT STDMETHODCALLTYPE Decommit() override;
  // Blocks until a sample is free, unless AM_GBF_NOWAIT asks for VFW_E_TIMEOUT instead. Every
  // sample out holds a reference on the allocator. The sample released last, when it is the
  // only one on the returned list, is taken without the lock.
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  // Puts the sample back on the free list and tells the notify callback. A pointer that is not
  // one of this allocator's samples out (a foreign one, or one already back) is refused with
  // E_INVALIDARG, found by identity; the samples' own last Release takes ReturnSample's
  // constant-time way instead.
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override;

  // IMemAllocatorCallbackTemp: the callback told of every release, and the free count.
  HRESULT STDMETHODCALLTYPE SetNotify(IMemAllocatorNotifyCallbackTemp* pNotify) override;
  HRESULT STDMETHODCALLTYPE GetFreeCount(LONG* plBuffersFree) override;

  // Samples on the free list and callers blocked in GetBuffer (for tests and diagnostics).
  LONG FreeCount();
  LONG WaitingCount();

 protected:
  friend class CMediaSample;
  // A sample of this allocator that is out comes back: ReleaseBuffer's work without the search.
  // Without a waiter, a decommit in progress or a notify callback it takes no lock: the sample
  // goes on the returned list, which the next GetBuffer moves to the free list.
  void ReturnSample(CMediaSample* sample);
  // Under m_lock: the sample goes on the free list (the caller then drops its reference).
  void PutBackLocked(CMediaSample* sample);
  // Puts samples GetBuffer took from the returned list back on it, with a waiter woken and a
  // decommit finished as their release would.
  void PutBackReturned(CMediaSample* list);
  // Under m_lock: the returned samples join the free list, the last returned at its back.
  void TakeReturned();
  // Under m_lock: a list taken off the returned list (last returned first) joins the free list
  // as TakeReturned's does.
  void AppendReturnedLocked(CMediaSample* returned);
  // Under m_lock: what a release owes others: a waiter woken, a decommit finished, the notify
  // callback told.
  void AfterReleaseLocked();
  // Under m_lock: a decommit in progress ends (the memory is freed) once every sample is back.
  void FinishDecommitLocked();

  // Makes the buffers for the current properties; S_FALSE when the existing ones still fit.
  virtual HRESULT Alloc();
  // Called when the allocator is decommitted and every sample is back.
  virtual void Free() = 0;

  // Guards everything below but the returned list; the condition wakes GetBuffer waits.
  std::mutex m_lock;
  std::condition_variable m_freeChanged;
  std::vector<CMediaSample*> m_lFree;  // the free list (last in, first out)
  std::vector<CMediaSample*> m_lAll;   // every sample the allocator made
  // Samples released without the lock, last first (a list pushed to without a lock and taken
  // whole under it).
  std::atomic<CMediaSample*> m_pReturned{nullptr};
  // Written under m_lock; read by a release without it, after its sample is on the returned
  // list, to see whether it owes the lock's work.
  std::atomic<LONG> m_lWaiting{0};
  std::atomic<BOOL> m_bDecommitInProgress{FALSE};
  std::atomic<IMemAllocatorNotifyCallbackTemp*> m_pNotify{nullptr};  // one reference held
  LONG m_lCount = 0;
  LONG m_lAllocated = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;
  std::atomic<BOOL> m_bCommitted{FALSE};  // written under m_lock, read by GetBuffer without it
};

// Buffers in ordinary memory: each buffer starts at the requested alignment, and the sample's
// pointer follows the prefix. The memory is kept across Decommit and Commit and freed when the
// properties change or the allocator goes.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();

 private:
  std::vector<BYTE*> m_blocks;
  size_t m_blockAlignment = 1;  // the alignment m_blocks were made with
};
