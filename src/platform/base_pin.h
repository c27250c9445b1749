// CBasePin with connection and media-type negotiation, CBaseOutputPin with allocator
// negotiation and delivery, and the media-type enumerator. Ours on both systems.
#pragma once

#include <atomic>

#include "platform/base_filter.h"
#include "platform/base_unknown.h"
#include "platform/dshow.h"
#include "platform/media_type.h"
#include "platform/sync.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  // pLock is the filter's state lock; pName is copied.
  CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  // IPin, IQualityControl.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin lives as long as its filter: its references are the filter's.
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // Changes whenever the types the pin offers change, so that type enumerators notice.
  virtual LONG GetMediaTypeVersion();
  // Called by the filter on leaving and entering the stopped state, and on Run.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);
  // S_OK when the pin accepts the type; anything else refuses it.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Stores the type agreed for the connection.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // First step of a connection: is the peer acceptable at all? (The base checks the direction.)
  virtual HRESULT CheckConnect(IPin* pPin);
  // Undoes CheckConnect and whatever the connection set up; runs on disconnection and after a
  // failed attempt.
  virtual HRESULT BreakConnect();
  // Last step of a connection; a failure breaks the connection again.
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // The type the pin proposes at a position: S_OK, VFW_S_NO_MORE_ITEMS past the end, or an error.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // IQualityControl
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;
  HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* piqc) override;

  BOOL IsConnected() { return m_Connected != nullptr; }
  BOOL IsStopped() { return m_pFilter->m_State == State_Stopped; }
  LPWSTR Name() { return m_pName; }
  const CMediaType& CurrentMediaType() { return m_mt; }
  REFERENCE_TIME CurrentStartTime() { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() { return m_tStop; }
  double CurrentRate() { return m_dRate; }
  void IncrementTypeVersion() { ++m_TypeVersion; }

 protected:
  // Tries a type on the peer: CheckConnect, CheckMediaType, the peer's ReceiveConnection,
  // SetMediaType and CompleteConnect; breaks the connection again on any failure.
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  // Tries each type of an enumerator that matches the partial type pmt.
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  // With a complete type tries only that; otherwise the peer's types and then our own (or the
  // other way round with m_bTryMyTypesFirst).
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT DisconnectInternal();

  WCHAR* m_pName = nullptr;
  IPin* m_Connected = nullptr;  // counted
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  bool m_bRunTimeError = false;
  bool m_bTryMyTypesFirst = false;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;  // not counted
  std::atomic<LONG> m_TypeVersion{1};
  CMediaType m_mt;  // the connection's type
  CRefTime m_tStart;
  CRefTime m_tStop;
  double m_dRate = 1.0;
};

// Enumerates the types a pin proposes (its GetMediaType by position); fails with
// VFW_E_ENUM_OUT_OF_SYNC once the pin's type version has changed, until Reset.
class CEnumMediaTypes : public CEnumBase<IEnumMediaTypes, CEnumMediaTypes> {
 public:
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  ~CEnumMediaTypes() override;

  // Each type is in task memory; the caller frees it with DeleteMediaType.
  HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) override;
  HRESULT STDMETHODCALLTYPE Reset() override;

 private:
  friend class CEnumBase<IEnumMediaTypes, CEnumMediaTypes>;
  CEnumMediaTypes* Copy();
  LONG CurrentVersion() { return m_pPin->GetMediaTypeVersion(); }

  CBasePin* m_pPin;  // counted
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);

  // Checks the peer for IMemInputPin (VFW_E_NO_TRANSPORT without it).
  HRESULT CheckConnect(IPin* pPin) override;
  // Agrees on an allocator with the peer.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // Releases the allocator and the peer's IMemInputPin.
  HRESULT BreakConnect() override;
  // Commits the allocator.
  HRESULT Active() override;
  // Decommits the allocator, which wakes a delivery thread waiting for a buffer.
  HRESULT Inactive() override;

  // The peer's allocator first (with its requirements), else our own from InitAllocator;
  // DecideBufferSize sets the properties; the peer is told with NotifyAllocator.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  // A sample from the agreed allocator; with AM_GBF_NOWAIT, VFW_E_TIMEOUT while none is free.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // Passes a sample to the peer's Receive (S_FALSE: send no more).
  virtual HRESULT Deliver(IMediaSample* pSample);
  // A memory allocator of our own.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  // The downstream calls: VFW_E_NOT_CONNECTED without a peer.
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // An output pin receives none of these.
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // counted
  IMemInputPin* m_pInputPin = nullptr;    // counted: the peer's transport
};
