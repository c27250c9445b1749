/*
 * Serves the bytes of a held reader to a graph through a filter with a single pull-mode output
 * pin. The filter creates the pin and keeps the reader; the pin offers one stream type built from
 * the filter's subtype. A peer that asks the pin for IAsyncReader gets an embedded forwarder,
 * whose calls go straight to the held reader. Filter and pin share one lock, which guards the
 * subtype; the forwarder does not take it.
 */
#include "host/async_file_source.h"

#include "host/file_reader.h"
#include "platform/media_type.h"

// The pin answers QueryInterface for IAsyncReader with a part of itself that passes each call
// to the wrapped reader. It is a separate part because IPin and IAsyncReader both have
// BeginFlush and EndFlush, which mean different things on the two; it shares the pin's
// identity and reference count.
class AsyncFileSource::OutputPinImpl final : public CBasePin {
 public:
  // The base class receives the filter's own lock, which becomes m_pLock. The embedded reader is
  // given this while the pin is still being built, which works because its constructor only stores
  // the pointer.
  OutputPinImpl(AsyncFileSource* source, HRESULT* phr)
      : CBasePin(OLESTR("Async File Source Output"), source, &source->stateLock_, phr, OLESTR("Output"),
                 PINDIR_OUTPUT),
        source_(source),
        reader_(this) {}

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    // Answered before the base class is asked, because the pin object itself does not derive from
    // IAsyncReader.
    if (IsEqualIID(riid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(&reader_), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    CheckPointer(pMediaType, E_POINTER);
    // There is one type: position 0 gives it, any later position ends the enumeration, and a
    // negative one is a caller's error.
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(m_pLock);
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Stream);
    pMediaType->SetSubtype(&source_->subtype_);
    pMediaType->SetSampleSize(1);
    pMediaType->SetTemporalCompression(FALSE);
    return S_OK;
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Stream)) return S_FALSE;
    // A null subtype from the peer counts as unspecified and is accepted. Any other must equal the
    // source's current subtype, so a source left at MEDIASUBTYPE_NULL accepts only the null one.
    if (!IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_NULL) && !IsEqualGUID(*pmt->Subtype(), source_->subtype_))
      return S_FALSE;
    return S_OK;
  }

  // Nothing flows through the pin itself: the peer pulls.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }

 private:
  class Reader final : public IAsyncReader {
   public:
    explicit Reader(OutputPinImpl* pin) : pin_(pin) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      // Goes through the pin's owner, so a query made on the forwarder finds the pin's other
      // interfaces too.
      return pin_->GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return pin_->GetOwner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return pin_->GetOwner()->Release(); }

    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                               IMemAllocator** ppActual) override {
      return Target()->RequestAllocator(pPreferred, pProps, ppActual);
    }
    HRESULT STDMETHODCALLTYPE Request(IMediaSample* pSample, DWORD_PTR dwUser) override {
      return Target()->Request(pSample, dwUser);
    }
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD dwTimeout, IMediaSample** ppSample,
                                          DWORD_PTR* pdwUser) override {
      return Target()->WaitForNext(dwTimeout, ppSample, pdwUser);
    }
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* pSample) override {
      return Target()->SyncReadAligned(pSample);
    }
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override {
      return Target()->SyncRead(llPosition, lLength, pBuffer);
    }
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
      return Target()->Length(pTotal, pAvailable);
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return Target()->BeginFlush(); }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return Target()->EndFlush(); }

   private:
    // Looked up on each call without taking a reference; the filter's ComPtr keeps the reader
    // alive for as long as the pin exists.
    IAsyncReader* Target() { return pin_->source_->reader_; }
    OutputPinImpl* pin_;
  };

  AsyncFileSource* source_;
  Reader reader_;
};

HRESULT AsyncFileSource::CreateFromFile(const char* path, AsyncFileSource** ppSource) {
  CheckPointer(ppSource, E_POINTER);
  *ppSource = nullptr;
  CheckPointer(path, E_POINTER);
  CFileAsyncReader* reader = nullptr;
  const HRESULT hr = CFileAsyncReader::Open(path, &reader);
  if (FAILED(hr)) return hr;
  ComPtr<IAsyncReader> held;
  // Attach takes over the reference from Open without adding one, so each return below releases
  // it; the source holds its own.
  held.Attach(reader);
  ComPtr<AsyncFileSource> source = Create(held);
  if (source == nullptr) return E_OUTOFMEMORY;
  *ppSource = source.Detach();
  return S_OK;
}

ComPtr<AsyncFileSource> AsyncFileSource::Create(IAsyncReader* reader) {
  if (reader == nullptr) return nullptr;
  // Constructors report failure only through this variable, so it has to start as a success code.
  HRESULT hr = S_OK;
  ComPtr<AsyncFileSource> source(new AsyncFileSource(reader, &hr));
  if (FAILED(hr)) return nullptr;
  return source;
}

AsyncFileSource::AsyncFileSource(IAsyncReader* reader, HRESULT* phr)
    : CBaseFilter(OLESTR("Async File Source"), nullptr, &stateLock_, CLSID_VexaAsyncFileSource, phr),
      reader_(reader) {
  pin_ = new OutputPinImpl(this, phr);
}

// The pin is deleted in the destructor's body, while the lock and the reader it points to still
// exist; members are destroyed after it.
AsyncFileSource::~AsyncFileSource() { delete pin_; }

void AsyncFileSource::SetSubtype(REFGUID subtype) {
  CAutoLock lock(&stateLock_);
  subtype_ = subtype;
  // Tells type enumerators already handed out that the type they list has changed.
  pin_->IncrementTypeVersion();
}

int AsyncFileSource::GetPinCount() { return 1; }

CBasePin* AsyncFileSource::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

IPin* AsyncFileSource::OutputPin() { return pin_; }
