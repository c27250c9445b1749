// The splitter's metadata interfaces as a player sees them: chapter titles and chapter jumps,
// audio track languages and names, subtitle track languages. Languages are Windows language
// identifiers (LCID); -1 stands for a known language without one, 0 for an unknown code.
//
// The slot order is the interfaces' binary contract. The reserved slots answer E_NOTIMPL and
// keep their argument counts, so that a caller built against the full layout finds every
// operation where it expects it.
#pragma once

#include "platform/oleauto.h"
#include "platform/win32.h"

// {9F42BFFE-3B43-48BA-9E1A-89B6631C6A01}
DEFINE_GUID(IID_IAviInfo, 0x9F42BFFE, 0x3B43, 0x48BA, 0x9E, 0x1A, 0x89, 0xB6, 0x63, 0x1C, 0x6A, 0x01);
// {A4CA814F-7CA1-4DA0-8F8D-11403478E29C}
DEFINE_GUID(IID_IAviInfo2, 0xA4CA814F, 0x7CA1, 0x4DA0, 0x8F, 0x8D, 0x11, 0x40, 0x34, 0x78, 0xE2, 0x9C);
// {12F4CC51-74C2-4E5C-A068-8BC3F787985B}
DEFINE_GUID(IID_IAviControl, 0x12F4CC51, 0x74C2, 0x4E5C, 0xA0, 0x68, 0x8B, 0xC3, 0xF7, 0x87, 0x98, 0x5B);

struct IAviInfo : public IUnknown {
  // The LCID of an audio track's Language.
  virtual HRESULT STDMETHODCALLTYPE GetAudioLanguage(ULONG track, LONG* lcid) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved4(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved5(DWORD_PTR, DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved6(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChapterCount(LONG* count) = 0;
  // The title as stored (UTF-8). Without a buffer, *size receives the bytes needed with the
  // terminator; with one, *size is its capacity on the way in and the title's length on the
  // way out (S_FALSE, *size unchanged, when the title had to be cut).
  virtual HRESULT STDMETHODCALLTYPE GetChapterTitle(ULONG chapter, LPSTR buffer, LONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved9(DWORD_PTR, DWORD_PTR, DWORD_PTR) = 0;
  // The LCID of a subtitle track's Language.
  virtual HRESULT STDMETHODCALLTYPE GetSubtitleLanguage(ULONG track, LONG* lcid) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved11(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved12(DWORD_PTR, DWORD_PTR) = 0;

 protected:
  ~IAviInfo() = default;
};

// IAviInfo's layout with text handed out as BSTRs, which the caller frees.
struct IAviInfo2 : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAudioLanguage(ULONG track, LONG* lcid) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved4(DWORD_PTR, DWORD_PTR) = 0;
  // An audio track's Name.
  virtual HRESULT STDMETHODCALLTYPE GetAudioName(ULONG track, BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved6(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChapterCount(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChapterTitle(ULONG chapter, BSTR* title) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved9(DWORD_PTR, DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSubtitleLanguage(ULONG track, LONG* lcid) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved11(DWORD_PTR, DWORD_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE InfoReserved12(DWORD_PTR, DWORD_PTR) = 0;

 protected:
  ~IAviInfo2() = default;
};

struct IAviControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ControlReserved3(DWORD_PTR) = 0;
  // Seeks the graph to the chapter's start time.
  virtual HRESULT STDMETHODCALLTYPE SeekToChapter(ULONG chapter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ControlReserved5(DWORD_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE ControlReserved6(DWORD_PTR) = 0;

 protected:
  ~IAviControl() = default;
};
