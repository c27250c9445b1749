/*
 * Manages a reader's lifetime with an atomic count and gives fixed answers to the calls that read
 * no data.
 */
#include "host/async_reader_base.h"

STDMETHODIMP CAsyncReaderBase::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
    *ppv = static_cast<IAsyncReader*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CAsyncReaderBase::AddRef() {
  // Relaxed order is enough, since the caller already holds a reference and no other data depends
  // on this step.
  return refCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

STDMETHODIMP_(ULONG) CAsyncReaderBase::Release() {
  // fetch_sub gives the old count, so 1 - 1 = 0 marks the last reference. acq_rel makes other
  // threads' earlier writes visible before the delete, and left is a local because the members are
  // gone afterwards.
  const ULONG left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CAsyncReaderBase::RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*,
                                                IMemAllocator** ppActual) {
  if (ppActual != nullptr) *ppActual = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CAsyncReaderBase::Request(IMediaSample*, DWORD_PTR) { return E_NOTIMPL; }

STDMETHODIMP CAsyncReaderBase::WaitForNext(DWORD, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (ppSample != nullptr) *ppSample = nullptr;
  if (pdwUser != nullptr) *pdwUser = 0;
  return E_NOTIMPL;
}

STDMETHODIMP CAsyncReaderBase::SyncReadAligned(IMediaSample*) { return E_NOTIMPL; }

STDMETHODIMP CAsyncReaderBase::BeginFlush() { return S_OK; }

STDMETHODIMP CAsyncReaderBase::EndFlush() { return S_OK; }
