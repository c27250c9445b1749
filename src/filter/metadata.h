// The filter's metadata part: the chapter list and the track map built when a file is opened,
// and the three metadata interfaces that answer from them.
//
// The owning filter derives from MetaData, runs BuildChapterList and BuildTrackInfo when its
// input connects, hands out the three interfaces from its NonDelegatingQueryInterface, and
// supplies the two hooks below. Both lists are kept when the input disconnects: until the next
// successful connection the interfaces answer for the last file opened.
//
// The lists are built under the filter's state lock while no delivery thread runs and are read
// without a lock, by the interface calls and by the reader's chapter notification.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "filter/metadata_interfaces.h"
#include "platform/dshow.h"
#include "schema/segment.h"
#include "schema/tracks.h"

// One chapter display: an atom with several displays gives several records with its times.
struct ChapterRecord {
  int64_t start = 0;  // 100 ns
  int64_t stop = 0;   // 100 ns; 0 when the atom gives no end
  std::string title;     // UTF-8 as stored
  std::string language;  // ISO 639-2, from ChapLanguageIETF, ChapLanguage or the default "eng"
  std::string country;
  bool operator==(const ChapterRecord&) const = default;
};

struct TrackInfo {
  TrackKind type{};
  std::string language;  // ISO 639-2, from LanguageIETF, Language or the default "eng"
  std::string name;      // UTF-8 as stored
  bool operator==(const TrackInfo&) const = default;
};

class MetaData : public IAviInfo, public IAviInfo2, public IAviControl {
 public:
  MetaData() = default;
  virtual ~MetaData();
  MetaData(const MetaData&) = delete;
  MetaData& operator=(const MetaData&) = delete;

  // IUnknown of all three interfaces: the owning filter's.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IAviInfo and IAviInfo2. Track numbers are the files' TrackNumbers. S_FALSE before any file
  // was opened (no tracks known); E_INVALIDARG for a track that does not exist or has another
  // type.
  STDMETHODIMP GetAudioLanguage(ULONG track, LONG* lcid) override;
  STDMETHODIMP GetSubtitleLanguage(ULONG track, LONG* lcid) override;
  // The number of chapter displays (entry 0 of the list does not count).
  STDMETHODIMP GetChapterCount(LONG* count) override;
  // chapter indexes the list, 0 being the blank entry before the first display.
  STDMETHODIMP GetChapterTitle(ULONG chapter, LPSTR buffer, LONG* size) override;
  STDMETHODIMP InfoReserved4(DWORD_PTR, DWORD_PTR) override;
  STDMETHODIMP InfoReserved5(DWORD_PTR, DWORD_PTR, DWORD_PTR) override;
  STDMETHODIMP InfoReserved6(DWORD_PTR, DWORD_PTR) override;
  STDMETHODIMP InfoReserved9(DWORD_PTR, DWORD_PTR, DWORD_PTR) override;
  STDMETHODIMP InfoReserved11(DWORD_PTR, DWORD_PTR) override;
  STDMETHODIMP InfoReserved12(DWORD_PTR, DWORD_PTR) override;

  // IAviInfo2. A string that cannot be allocated comes back as NULL with S_OK.
  STDMETHODIMP GetAudioName(ULONG track, BSTR* name) override;
  STDMETHODIMP GetChapterTitle(ULONG chapter, BSTR* title) override;

  // IAviControl. An absolute seek of the graph to the entry's start, the stop left alone; the
  // graph's result. E_NOINTERFACE outside a graph or when the graph cannot seek.
  STDMETHODIMP SeekToChapter(ULONG chapter) override;
  STDMETHODIMP ControlReserved3(DWORD_PTR) override;
  STDMETHODIMP ControlReserved5(DWORD_PTR) override;
  STDMETHODIMP ControlReserved6(DWORD_PTR) override;

  // The blank entry, then every display of every atom held by an edition, in file order.
  void BuildChapterList(const Segment& segment);
  // One entry per TrackNumber (low 32 bits); of two tracks with the same number the first counts.
  void BuildTrackInfo(const std::vector<TrackEntry>& tracks);

 protected:
  // What the Build steps made; the filter reads the chapter starts for its reader.
  std::vector<ChapterRecord> chapterList;
  std::map<uint32_t, TrackInfo> trackInfo;

  // The IUnknown the three interfaces delegate to: the filter's owner (the outer object when
  // the filter is aggregated).
  virtual IUnknown* OwnerUnknown() = 0;
  // The graph the filter has joined, or null; no reference is added.
  virtual IFilterGraph* OwnerGraph() = 0;

 private:
  // Steps shared by the language and name queries: the track's entry when it exists with this
  // type, else null with the result to return in *hr.
  const TrackInfo* FindTypedTrack(ULONG track, TrackKind type, const void* out, HRESULT* hr) const;
};
