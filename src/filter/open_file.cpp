/*
 * Gives access to the file open in the splitter, with identity and reference counting left to the
 * filter's owner. Both queries take the filter's state lock and answer null or 0 while the input
 * is unconnected.
 */
#include "filter/open_file.h"

#include "filter/splitter.h"

HRESULT STDMETHODCALLTYPE COpenFileView::QueryInterface(REFIID riid, void** ppv) {
  return filter.GetOwner()->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE COpenFileView::AddRef() { return filter.GetOwner()->AddRef(); }

ULONG STDMETHODCALLTYPE COpenFileView::Release() { return filter.GetOwner()->Release(); }

const MatroskaFile* STDMETHODCALLTYPE COpenFileView::OpenFile() {
  CAutoLock lock(filter.pStateLock());
  return filter.InputPin()->IsConnected() ? &filter.Reader().File() : nullptr;
}

ULONGLONG STDMETHODCALLTYPE COpenFileView::FileLength() {
  CAutoLock lock(filter.pStateLock());
  const LONGLONG length = filter.InputPin()->IsConnected() ? filter.Reader().Length() : 0;
  // A negative length becomes 0; cast directly, -1 would turn into a huge unsigned value.
  return length > 0 ? static_cast<ULONGLONG>(length) : 0;
}
