/*
 * Turns a parsed segment's chapters and tracks into two lookup lists, then answers COM queries
 * from them. The Build methods replace the lists' contents, and the query methods only read them,
 * so a build has to come before any useful answer. Track queries share one lookup that also picks
 * the error code, while chapter queries index the list directly. Text stays UTF-8 in the lists and
 * is converted only when a BSTR is asked for. Seeking passes a stored start time to the owner's
 * graph.
 */
#include "filter/metadata.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "filter/language_table.h"
#include "filter/track_language.h"
#include "platform/com.h"
#include "platform/trace.h"

namespace {

// The element's bytes up to its first zero byte.
std::string TextOf(const StringElement& element) { return std::string(element.value.c_str()); }

// UTF-8 to a BSTR the caller frees; NULL when it cannot be converted or allocated. An empty
// text gives an empty BSTR, not NULL.
BSTR AllocUtf16String(const std::string& utf8) {
  // MultiByteToWideChar fails on a zero length, so without this branch an empty title would come
  // back as NULL.
  if (utf8.empty()) return SysAllocStringLen(nullptr, 0);
  if (utf8.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  const int length = static_cast<int>(utf8.size());
  // The first call only measures. With an explicit length no terminator is counted, and
  // SysAllocStringLen adds its own: the two bytes C3 A9 need one UTF-16 unit.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return nullptr;
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(needed));
  if (text == nullptr) return nullptr;
  if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text, needed) != needed) {
    SysFreeString(text);
    return nullptr;
  }
  return text;
}

}  // namespace

MetaData::~MetaData() = default;

// The three interfaces share the owner's identity and reference count; this part keeps no count of
// its own.
STDMETHODIMP MetaData::QueryInterface(REFIID riid, void** ppv) {
  return OwnerUnknown()->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) MetaData::AddRef() { return OwnerUnknown()->AddRef(); }
STDMETHODIMP_(ULONG) MetaData::Release() { return OwnerUnknown()->Release(); }

void MetaData::BuildChapterList(const Segment& segment) {
  chapterList.clear();
  // The blank record takes index 0, so the first display is chapter 1. GetChapterCount relies on
  // it being there.
  chapterList.emplace_back();
  for (const Chapters& chapters : segment.chapters) {
    for (const EditionEntry& edition : chapters.editions) {
      for (const ChapterAtom& atom : edition.atoms) {
        // Times are nanoseconds in the file.
        // Divided before the conversion: any stored value fits then.
        const int64_t start = static_cast<int64_t>(atom.ChapterTimeStart.value / 100);
        // 2,500,000,000 ns becomes 25,000,000 units of 100 ns, the unit SeekToChapter passes on
        // unchanged.
        const int64_t stop = static_cast<int64_t>(atom.ChapterTimeEnd.value / 100);
        // An atom without displays adds no record, so it is neither counted nor reachable by
        // index.
        for (const ChapterDisplay& display : atom.displays) {
          std::string language = EffectiveLanguage(TextOf(display.ChapLanguage), TextOf(display.ChapLanguageIETF),
                                                   ChapterDisplay::kDefaultLanguage);
          chapterList.push_back(
              {start, stop, TextOf(display.ChapString), std::move(language), TextOf(display.ChapCountry)});
        }
      }
    }
  }
}

void MetaData::BuildTrackInfo(const std::vector<TrackEntry>& tracks) {
  trackInfo.clear();
  for (const TrackEntry& track : tracks) {
    // try_emplace leaves an existing entry alone, which is what lets the first track win. Numbers
    // are compared after the cast: 0x100000001 collides with 1.
    trackInfo.try_emplace(
        static_cast<uint32_t>(track.TrackNumber.value),
        TrackInfo{track.Kind(), EffectiveLanguage(TextOf(track.Language), TextOf(track.LanguageIETF),
                                                    TrackEntry::kDefaultLanguage),
                  TextOf(track.Name)});
  }
}

// The result points into trackInfo and is valid only until the next BuildTrackInfo clears the map.
// A non-null result also proves that out is not null, so callers write through it without a second
// test.
const TrackInfo* MetaData::FindTypedTrack(ULONG track, TrackKind type, const void* out, HRESULT* hr) const {
  if (out == nullptr) {
    *hr = E_INVALIDARG;
    return nullptr;
  }
  // S_FALSE is a success code, so FAILED does not catch it; callers must test the returned pointer
  // instead.
  if (trackInfo.empty()) {
    *hr = S_FALSE;
    return nullptr;
  }
  const auto found = trackInfo.find(static_cast<uint32_t>(track));
  // The end test must come first, as found may be dereferenced only after it. The type test stops
  // a subtitle track's number from answering an audio query.
  if (found == trackInfo.end() || found->second.type != type) {
    *hr = E_INVALIDARG;
    return nullptr;
  }
  *hr = S_OK;
  return &found->second;
}

STDMETHODIMP MetaData::GetAudioLanguage(ULONG track, LONG* lcid) {
  VEXA_TRACE_CALL(this, "GetAudioLanguage", "%lu, %p", static_cast<unsigned long>(track),
                  static_cast<void*>(lcid));
  return vexa::Traced(this, "GetAudioLanguage", [&]() -> HRESULT {
    HRESULT hr = S_OK;
    // lcid goes along only for its null check; the lookup never writes to it.
    const TrackInfo* info = FindTypedTrack(track, TrackKind::kAudio, lcid, &hr);
    if (info == nullptr) return hr;
    *lcid = LookupLanguage(info->language.c_str());
    return S_OK;
  });
}

STDMETHODIMP MetaData::GetSubtitleLanguage(ULONG track, LONG* lcid) {
  VEXA_TRACE_CALL(this, "GetSubtitleLanguage", "%lu, %p", static_cast<unsigned long>(track),
                  static_cast<void*>(lcid));
  return vexa::Traced(this, "GetSubtitleLanguage", [&]() -> HRESULT {
    HRESULT hr = S_OK;
    const TrackInfo* info = FindTypedTrack(track, TrackKind::kSubtitle, lcid, &hr);
    if (info == nullptr) return hr;
    *lcid = LookupLanguage(info->language.c_str());
    return S_OK;
  });
}

STDMETHODIMP MetaData::GetAudioName(ULONG track, BSTR* name) {
  VEXA_TRACE_CALL(this, "GetAudioName", "%lu, %p", static_cast<unsigned long>(track),
                  static_cast<void*>(name));
  return vexa::Traced(this, "GetAudioName", [&]() -> HRESULT {
    HRESULT hr = S_OK;
    const TrackInfo* info = FindTypedTrack(track, TrackKind::kAudio, name, &hr);
    // Cleared before the early return, so a failed lookup leaves the caller with NULL and not a
    // stale pointer.
    if (name != nullptr) *name = nullptr;
    if (info == nullptr) return hr;
    *name = AllocUtf16String(info->name);
    return S_OK;
  });
}

STDMETHODIMP MetaData::GetChapterCount(LONG* count) {
  VEXA_TRACE_CALL(this, "GetChapterCount", "%p", static_cast<void*>(count));
  return vexa::Traced(this, "GetChapterCount", [&]() -> HRESULT {
    if (count == nullptr) return E_POINTER;
    // Before the first build the list lacks even the blank entry, and 0 - 1 would wrap around.
    // Four records give a count of 3, with 1 to 3 as the valid display indexes.
    const size_t displays = chapterList.empty() ? 0 : chapterList.size() - 1;
    *count = static_cast<LONG>(std::min<size_t>(displays, std::numeric_limits<LONG>::max()));
    return S_OK;
  });
}

// For the title "Intro", a call without a buffer sets *size to 6. A 6-byte buffer then receives
// the whole title and *size becomes 5; a 4-byte one receives "Int", S_FALSE is returned and *size
// stays 4.
STDMETHODIMP MetaData::GetChapterTitle(ULONG chapter, LPSTR buffer, LONG* size) {
  VEXA_TRACE_CALL(this, "GetChapterTitle", "%lu, %p, %p", static_cast<unsigned long>(chapter),
                  static_cast<void*>(buffer), static_cast<void*>(size));
  return vexa::Traced(this, "GetChapterTitle", [&]() -> HRESULT {
    if (size == nullptr || chapter >= chapterList.size()) return E_INVALIDARG;
    const std::string& title = chapterList[chapter].title;
    const size_t longMax = static_cast<size_t>(std::numeric_limits<LONG>::max());
    if (buffer == nullptr) {
      *size = static_cast<LONG>(std::min(title.size() + 1, longMax));
      return S_OK;
    }
    if (*size <= 0) return S_FALSE;  // no room even for the terminator: nothing written
    const size_t capacity = static_cast<size_t>(*size);
    // Strictly less, because the terminator needs a byte too: five characters do not fit a
    // capacity of 5.
    if (title.size() < capacity) {
      std::memcpy(buffer, title.c_str(), title.size() + 1);
      *size = static_cast<LONG>(title.size());
      return S_OK;
    }
    // Here the title has at least capacity bytes, so the copy stays inside it. A capacity of 1
    // copies nothing and leaves just the terminator.
    std::memcpy(buffer, title.data(), capacity - 1);
    buffer[capacity - 1] = '\0';
    return S_FALSE;
  });
}

STDMETHODIMP MetaData::GetChapterTitle(ULONG chapter, BSTR* title) {
  VEXA_TRACE_CALL(this, "GetChapterTitle", "%lu, %p", static_cast<unsigned long>(chapter),
                  static_cast<void*>(title));
  return vexa::Traced(this, "GetChapterTitle", [&]() -> HRESULT {
    // Done ahead of the index check, so that a bad chapter number also yields NULL.
    if (title != nullptr) *title = nullptr;
    if (chapter >= chapterList.size() || title == nullptr) return E_INVALIDARG;
    *title = AllocUtf16String(chapterList[chapter].title);
    return S_OK;
  });
}

STDMETHODIMP MetaData::SeekToChapter(ULONG chapter) {
  VEXA_TRACE_CALL(this, "SeekToChapter", "%lu", static_cast<unsigned long>(chapter));
  return vexa::Traced(this, "SeekToChapter", [&]() -> HRESULT {
    // Index 0 passes: the blank entry's start is 0, so it seeks to the beginning.
    if (chapter >= chapterList.size()) return E_INVALIDARG;
    IFilterGraph* graph = OwnerGraph();
    if (graph == nullptr) return E_NOINTERFACE;
    ComPtr<IMediaSeeking> seeking;
    if (FAILED(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) ||
        seeking == nullptr)
      return E_NOINTERFACE;
    // SetPositions takes a writable pointer, so it gets a copy and not the list's own field.
    LONGLONG start = chapterList[chapter].start;
    return seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  });
}

// This one override fills the slot in both IAviInfo and IAviInfo2, whose signatures match here.
STDMETHODIMP MetaData::InfoReserved4(DWORD_PTR, DWORD_PTR) {
  VEXA_TRACE_CALL(this, "InfoReserved4", "");
  return vexa::TraceResult(this, "InfoReserved4", E_NOTIMPL);
}

// Only IAviInfo has this slot; IAviInfo2 has GetAudioName in its place.
STDMETHODIMP MetaData::InfoReserved5(DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  VEXA_TRACE_CALL(this, "InfoReserved5", "");
  return vexa::TraceResult(this, "InfoReserved5", E_NOTIMPL);
}

STDMETHODIMP MetaData::InfoReserved6(DWORD_PTR, DWORD_PTR) {
  VEXA_TRACE_CALL(this, "InfoReserved6", "");
  return vexa::TraceResult(this, "InfoReserved6", E_NOTIMPL);
}

STDMETHODIMP MetaData::InfoReserved9(DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  VEXA_TRACE_CALL(this, "InfoReserved9", "");
  return vexa::TraceResult(this, "InfoReserved9", E_NOTIMPL);
}

STDMETHODIMP MetaData::InfoReserved11(DWORD_PTR, DWORD_PTR) {
  VEXA_TRACE_CALL(this, "InfoReserved11", "");
  return vexa::TraceResult(this, "InfoReserved11", E_NOTIMPL);
}

STDMETHODIMP MetaData::InfoReserved12(DWORD_PTR, DWORD_PTR) {
  VEXA_TRACE_CALL(this, "InfoReserved12", "");
  return vexa::TraceResult(this, "InfoReserved12", E_NOTIMPL);
}

STDMETHODIMP MetaData::ControlReserved3(DWORD_PTR) {
  VEXA_TRACE_CALL(this, "ControlReserved3", "");
  return vexa::TraceResult(this, "ControlReserved3", E_NOTIMPL);
}

STDMETHODIMP MetaData::ControlReserved5(DWORD_PTR) {
  VEXA_TRACE_CALL(this, "ControlReserved5", "");
  return vexa::TraceResult(this, "ControlReserved5", E_NOTIMPL);
}

STDMETHODIMP MetaData::ControlReserved6(DWORD_PTR) {
  VEXA_TRACE_CALL(this, "ControlReserved6", "");
  return vexa::TraceResult(this, "ControlReserved6", E_NOTIMPL);
}
