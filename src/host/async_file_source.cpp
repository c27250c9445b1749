/*
 * Wraps an IAsyncReader in a source filter with one output pin, from which the downstream pin gets
 * the reader. Create builds the filter, whose constructor builds the pin; the pin offers a stream
 * type with the filter's subtype, and its nested Reader forwards the read calls. Filter and pin
 * share stateLock, which keeps a change of subtype apart from the pin's type methods.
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
  OutputPinImpl(AsyncFileSource* source, HRESULT* phr)
      : CBasePin(OLESTR("Async File Source Output"), source, &source->stateLock, phr, OLESTR("Output"),
                 PINDIR_OUTPUT),
        source(source),
        reader(this) {}

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    // GetInterface takes the reference through Reader::AddRef, so it is counted on the pin's
    // owner.
    if (IsEqualIID(riid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(&reader), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    CheckPointer(pMediaType, E_POINTER);
    // There is one type, at position 0; position 1 ends an enumeration with a success code, while
    // a negative position is an error.
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(m_pLock);
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Stream);
    pMediaType->SetSubtype(&source->offeredSubtype);
    // A byte stream has no unit larger than one byte, so any range is a whole number of samples.
    pMediaType->SetSampleSize(1);
    pMediaType->SetTemporalCompression(FALSE);
    return S_OK;
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Stream)) return S_FALSE;
    // A proposed type that leaves its subtype null is accepted whatever is offered. Any other
    // subtype has to equal the offered one; a mismatch gives S_FALSE, which callers must not take
    // for success.
    if (!IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_NULL) && !IsEqualGUID(*pmt->Subtype(), source->offeredSubtype))
      return S_FALSE;
    return S_OK;
  }

  // Nothing flows through the pin itself: the peer pulls.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }

 private:
  // A member of the pin, so its plain back pointer stays valid for as long as it exists, and it
  // needs no count of its own.
  class Reader final : public IAsyncReader {
   public:
    explicit Reader(OutputPinImpl* pin) : pin(pin) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      return pin->GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return pin->GetOwner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return pin->GetOwner()->Release(); }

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
    // Lent without a reference: the source holds the reader until it is destroyed.
    IAsyncReader* Target() { return pin->source->reader; }
    OutputPinImpl* pin;
  };

  AsyncFileSource* source;
  Reader reader;
};

HRESULT AsyncFileSource::CreateFromFile(const char* path, AsyncFileSource** created) {
  CheckPointer(created, E_POINTER);
  *created = nullptr;
  CheckPointer(path, E_POINTER);
  CFileAsyncReader* reader = nullptr;
  const HRESULT hr = CFileAsyncReader::Open(path, &reader);
  if (FAILED(hr)) return hr;
  ComPtr<IAsyncReader> held;
  // Attach takes over the reference Open gave without adding one. The source adds its own in
  // Create, so when held lets go on return the source's reference remains.
  held.Attach(reader);
  ComPtr<AsyncFileSource> source = Create(held);
  // Create reports failure only as null, so whatever went wrong in the constructor comes out as
  // this one code.
  if (source == nullptr) return E_OUTOFMEMORY;
  *created = source.Detach();
  return S_OK;
}

ComPtr<AsyncFileSource> AsyncFileSource::Create(IAsyncReader* reader) {
  if (reader == nullptr) return nullptr;
  HRESULT hr = S_OK;
  // The ComPtr owns the filter from here on, so the early return below also destroys one whose
  // construction reported an error.
  ComPtr<AsyncFileSource> source(new AsyncFileSource(reader, &hr));
  if (FAILED(hr)) return nullptr;
  return source;
}

AsyncFileSource::AsyncFileSource(IAsyncReader* reader, HRESULT* phr)
    : CBaseFilter(OLESTR("Async File Source"), nullptr, &stateLock, CLSID_VexaAsyncFileSource, phr),
      reader(reader) {
  // Made in the body, when stateLock and reader exist; the pin reports its own failure through the
  // same phr.
  pin = new OutputPinImpl(this, phr);
}

// Deleted, not released, because a pin's references are counted on its filter. The body runs
// before the members go, so stateLock outlives the pin.
AsyncFileSource::~AsyncFileSource() { delete pin; }

void AsyncFileSource::SetSubtype(REFGUID subtype) {
  CAutoLock lock(&stateLock);
  offeredSubtype = subtype;
  // Makes type enumerators handed out earlier notice that their list is out of date.
  pin->IncrementTypeVersion();
}

int AsyncFileSource::GetPinCount() { return 1; }

// No reference is added; the pointer is good only while the filter lives.
CBasePin* AsyncFileSource::GetPin(int n) { return n == 0 ? pin : nullptr; }

IPin* AsyncFileSource::OutputPin() { return pin; }
