// The metadata part on its own: chapter list and track map built from records that the schema
// loader read from writer fixtures, the three interfaces' answers, their slot layout as a C
// client sees it, and SeekToChapter against a fake graph.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/metadata.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "schema/segment.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

namespace mkv {
// The IDs keep the length marker in their leading bits, so each constant holds the bytes as they
// stand in a file: 0x73C4 takes two bytes and 0x22B59C three.
inline constexpr uint32_t kChapterUid = 0x73C4;
inline constexpr uint32_t kChapterTimeStart = 0x91;
inline constexpr uint32_t kChapterTimeEnd = 0x92;
inline constexpr uint32_t kChapString = 0x85;
inline constexpr uint32_t kChapLanguage = 0x437C;
inline constexpr uint32_t kChapCountry = 0x437E;
inline constexpr uint32_t kTrackNumber = 0xD7;
inline constexpr uint32_t kTrackType = 0x83;
inline constexpr uint32_t kName = 0x536E;
inline constexpr uint32_t kLanguage = 0x22B59C;
inline constexpr uint32_t kLanguageIetf = 0x22B59D;
inline constexpr uint32_t kChapLanguageIetf = 0x437D;
}  // namespace mkv

// --- Fixtures ---------------------------------------------------------------------------------

EbmlWriter Display(std::string_view title, std::string_view language = {}, std::string_view country = {},
                   std::string_view languageIetf = {}) {
  // An empty argument leaves its element out instead of writing an empty one. That is how a test
  // reaches the defaults: "Credits" is written without a language and its record still says "eng".
  EbmlWriter w;
  w.String(mkv::kChapString, title);
  if (!language.empty()) w.String(mkv::kChapLanguage, language);
  if (!languageIetf.empty()) w.String(mkv::kChapLanguageIetf, languageIetf);
  if (!country.empty()) w.String(mkv::kChapCountry, country);
  return w;
}

// An atom's times in nanoseconds; displays and anything else (a nested atom) as children.
EbmlWriter Atom(uint64_t startNs, std::optional<uint64_t> endNs, std::vector<EbmlWriter> children) {
  // The UID is derived from the start so that it is not zero for an atom at 0; atoms with
  // different starts get different UIDs. Children come as complete elements with their own
  // headers, so their bytes are appended unchanged and in the order given.
  EbmlWriter w;
  w.UInt(mkv::kChapterUid, startNs + 1).UInt(mkv::kChapterTimeStart, startNs);
  // No end means no element at all, which is different from an end of 0 in the file. The chapter
  // record shows 0 for such an atom.
  if (endNs) w.UInt(mkv::kChapterTimeEnd, *endNs);
  for (const EbmlWriter& child : children) w.Raw(child.Data());
  return w;
}

// Joins finished elements into one payload and puts a single master header in front. Nested calls
// build the levels from the inside out, as for an edition inside Chapters.
EbmlWriter Wrap(uint32_t id, std::vector<EbmlWriter> children) {
  EbmlWriter inner;
  for (const EbmlWriter& child : children) inner.Raw(child.Data());
  return EbmlWriter().Master(id, inner);
}

EbmlWriter DisplayElement(std::string_view title, std::string_view language = {},
                          std::string_view country = {}, std::string_view languageIetf = {}) {
  return EbmlWriter().Master(ChapterDisplay::kId, Display(title, language, country, languageIetf));
}

// The result carries its own header, so it can be a child of an edition or of another atom; the
// nested chapter is made that way.
EbmlWriter AtomElement(uint64_t startNs, std::optional<uint64_t> endNs, std::vector<EbmlWriter> children) {
  return EbmlWriter().Master(ChapterAtom::kId, Atom(startNs, endNs, std::move(children)));
}

// An unset optional leaves its element out of the entry. The last field has a default, so a row
// may stop at the name.
struct TrackSpec {
  uint64_t number;
  uint64_t type;
  std::optional<std::string> language;
  std::optional<std::string> name;
  std::optional<std::string> languageIetf = std::nullopt;
};

// Entries are written in the order of the specs, with no check for repeated numbers. The test of
// duplicate track numbers depends on both.
EbmlWriter TracksElement(const std::vector<TrackSpec>& specs) {
  EbmlWriter entries;
  for (const TrackSpec& spec : specs) {
    EbmlWriter entry;
    entry.UInt(mkv::kTrackNumber, spec.number).UInt(mkv::kTrackType, spec.type);
    if (spec.name) entry.String(mkv::kName, *spec.name);
    if (spec.language) entry.String(mkv::kLanguage, *spec.language);
    if (spec.languageIetf) entry.String(mkv::kLanguageIetf, *spec.languageIetf);
    entries.Master(TrackEntry::kId, entry);
  }
  return EbmlWriter().Master(Tracks::kId, entries);
}

// The Segment record the loader builds from a run of level-1 elements.
Segment LoadSegment(const std::vector<EbmlWriter>& levelOne) {
  // Writes the elements into memory and reads them back one header at a time until no header is
  // left. All of them load into the same Segment, so two Chapters elements in one list both end up
  // in the result.
  EbmlWriter w;
  w.Void(0);  // nothing the loader keeps starts at position 0 in a real file
  for (const EbmlWriter& element : levelOne) w.Raw(element.Data());
  EbmlSource source(w.Data());
  Segment segment;
  ElementHeader header;
  while (source.Input().ReadHeader(header)) {
    // 0xEC is the ID of the Void element written above. It is skipped here, because every other
    // element must be accepted by the loader or the expectation below fails.
    if (header.IdNumber() == 0xEC) {
      source.Input().SkipData(header);
    } else {
      EXPECT_TRUE(LoadLevelOneElement(segment, header, source.Input()));
    }
    // The same header object serves each round, so it is emptied before the next read.
    header.Clear();
  }
  return segment;
}

// A missing Tracks element is reported as a failure but gives an empty list, so the caller goes on
// without indexing into an empty vector.
std::vector<TrackEntry> LoadTracks(const std::vector<TrackSpec>& specs) {
  Segment segment = LoadSegment({TracksElement(specs)});
  EXPECT_EQ(segment.tracks.size(), 1u);
  return segment.tracks.empty() ? std::vector<TrackEntry>{} : segment.tracks[0].entries;
}

// --- Test doubles -----------------------------------------------------------------------------

// Stands for the filter: counts the references taken through the interfaces and hands out the
// metadata interfaces as the filter's QueryInterface does.
class FakeOwner final : public IUnknown {
 public:
  // Keeps a plain reference to the part, which must outlive this object. No reference is counted
  // on it, since the part is what sends its own reference calls here.
  explicit FakeOwner(MetaData& part) : part(part) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // Counted before any check, so refused requests count too. The slot test compares the total.
    ++queries;
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) *ppv = static_cast<IUnknown*>(this);
    // Each cast selects the base subobject of that interface, with its own method table. The
    // pointers differ, so a single address could not serve all three.
    if (riid == IID_IAviInfo) *ppv = static_cast<IAviInfo*>(&part);
    if (riid == IID_IAviInfo2) *ppv = static_cast<IAviInfo2*>(&part);
    if (riid == IID_IAviControl) *ppv = static_cast<IAviControl*>(&part);
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The count is plain bookkeeping: reaching zero deletes nothing, because the object is a member
  // of the part under test. It starts at 1, and a test checks that it comes back to its earlier
  // value.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  int refs = 1;
  int queries = 0;

 private:
  MetaData& part;
};

// Holds copies of the positions instead of the pointers, which may refer to the caller's locals
// and be dead when the test looks. A null pointer becomes nullopt, so "no stop given" can be told
// from a stop of 0.
struct SetPositionsCall {
  std::optional<LONGLONG> current;
  DWORD currentFlags;
  std::optional<LONGLONG> stop;
  DWORD stopFlags;
};

// A graph that records the seeks it is asked for; without seeking it offers IFilterGraph alone.
class FakeGraph final : public IFilterGraph, public IMediaSeeking {
 public:
  explicit FakeGraph(bool offersSeeking) : offersSeeking(offersSeeking) {}

  // A refused request leaves null in the out-parameter and takes no reference, so refs stays at 1
  // for a graph that does not offer seeking.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Both bases derive from IUnknown, so the cast has to name one of them. Always going through
    // IFilterGraph gives the object one IUnknown address.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) *ppv = static_cast<IFilterGraph*>(this);
    if (riid == IID_IMediaSeeking && offersSeeking) *ppv = static_cast<IMediaSeeking*>(this);
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // This one override serves both bases, so references taken through either interface land in the
  // same count.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override {
    // The call is recorded before the configured result is returned, so it shows up in the list
    // whatever seekResult says.
    calls.push_back({pCurrent ? std::optional<LONGLONG>(*pCurrent) : std::nullopt, dwCurrentFlags,
                     pStop ? std::optional<LONGLONG>(*pStop) : std::nullopt, dwStopFlags});
    return seekResult;
  }

  // The remaining methods exist because the interfaces declare them. They fail, so code that began
  // to depend on one would see an error and not a made-up answer.
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
  STDMETHODIMP GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  int refs = 1;
  HRESULT seekResult = S_OK;
  std::vector<SetPositionsCall> calls;

 private:
  bool offersSeeking;
};

// Makes the two containers public, so a test can inspect them or fill them directly. The base is
// constructed before the members, so the owner can bind its reference to it in the initializer.
class TestMetaData final : public MetaData {
 public:
  using MetaData::chapterList;
  using MetaData::trackInfo;
  FakeOwner owner{*this};
  IFilterGraph* graph = nullptr;

 protected:
  // Supplies the object behind IUnknown for the part: reference and query calls on its interfaces
  // arrive at the owner, where the slot test counts them.
  IUnknown* OwnerUnknown() override { return &owner; }
  // The pointer is returned without an added reference. Null stands for a filter that is in no
  // graph.
  IFilterGraph* OwnerGraph() override { return graph; }
};

// The text of a BSTR handed out by the interfaces, which the caller frees; nullopt for NULL.
std::optional<std::u16string> TakeBstr(BSTR text) {
  if (text == nullptr) return std::nullopt;
  // The length comes from the BSTR itself and not from a search for a terminator, so a zero inside
  // the text would be kept. An empty string stays distinct from nullopt.
  std::u16string copy(text, SysStringLen(text));
  SysFreeString(text);
  return copy;
}

// The IAviInfo2 title of a chapter; nullopt when the call gave NULL.
std::optional<std::u16string> Title2(MetaData& meta, ULONG chapter, HRESULT expected = S_OK) {
  // A non-null start value separates three outcomes: a string, an explicit NULL, and an
  // out-parameter left alone. Starting from nullptr would hide the last one.
  BSTR const unset = reinterpret_cast<BSTR>(alignof(OLECHAR));  // never a real string
  BSTR title = unset;
  EXPECT_EQ(meta.GetChapterTitle(chapter, &title), expected) << "chapter " << chapter;
  // The return has to come before TakeBstr, which would otherwise read and free an address that
  // was never allocated.
  if (title == unset) {
    ADD_FAILURE() << "chapter " << chapter << ": the out-parameter was not written";
    return std::nullopt;
  }
  return TakeBstr(title);
}

// One edition with three atoms: displays in English and Swiss German (a BCP 47 tag beside the
// ISO 639-2 code), a nested atom (not held), one display with trailing zero bytes; an atom
// without displays; then a second Chapters element, whose display gives no language.
Segment ChapteredSegment() {
  // The zero bytes need the string_view with its explicit length of 6, because a plain literal
  // would end at the first zero. The nested atom starts at 0.5 s, so it would show up between
  // "Anfang" and "Main" if it were held.
  const EbmlWriter firstChapters =
      Wrap(Chapters::kId,
           {Wrap(EditionEntry::kId,
                 {AtomElement(0, 1'999'999'999,
                              {DisplayElement("Opening", "eng", "us"), DisplayElement("Anfang", "ger", {}, "de-CH"),
                               AtomElement(500'000'000, {}, {DisplayElement("Nested")})}),
                  AtomElement(2'000'000'050, {}, {DisplayElement(std::string_view("Main\0\0", 6), "eng")}),
                  AtomElement(3'000'000'000, 3'500'000'000, {})})});
  const EbmlWriter secondChapters =
      Wrap(Chapters::kId,
           {Wrap(EditionEntry::kId, {AtomElement(4'000'000'000, {}, {DisplayElement("Credits")})})});
  return LoadSegment({firstChapters, secondChapters});
}

// --- Chapters ---------------------------------------------------------------------------------

TEST(Metadata, ChapterListHoldsABlankEntryThenEveryDisplayInFileOrder) {
  TestMetaData meta;
  // The six atoms give five entries: the blank one, two for the first atom's displays, then "Main"
  // and "Credits". Neither the atom at 3 s without a display nor the nested one adds any. Times go
  // from nanoseconds to 100 ns units with the remainder dropped, so 1999999999 becomes 19999999,
  // and a missing end becomes 0.
  meta.BuildChapterList(ChapteredSegment());
  const std::vector<ChapterRecord> expected = {
      {0, 0, "", "", ""},
      {0, 19'999'999, "Opening", "eng", "us"},
      {0, 19'999'999, "Anfang", "deu", ""},  // the BCP 47 tag's language
      {20'000'000, 0, "Main", "eng", ""},  // 2000000050 ns, divided down; trailing zeros dropped
      {40'000'000, 0, "Credits", "eng", ""},  // Matroska's default
  };
  EXPECT_EQ(meta.chapterList, expected);

  LONG count = -1;
  EXPECT_EQ(meta.GetChapterCount(&count), S_OK);
  // The count leaves out the blank entry, so five records give 4 and the valid chapter numbers run
  // from 1 to 4.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Title2(meta, 2), u"Anfang");
  EXPECT_EQ(Title2(meta, 4), u"Credits");
  // One past the last entry. The helper also checks that the refused call set the out-parameter to
  // NULL.
  EXPECT_EQ(Title2(meta, 5, E_INVALIDARG), std::nullopt);

  // A later connection replaces the list rather than adding to it.
  meta.BuildChapterList(Segment());
  // An empty Segment still yields the blank entry, which equals a default-constructed record.
  EXPECT_EQ(meta.chapterList, std::vector<ChapterRecord>(1));
}

TEST(Metadata, WithoutChaptersOnlyTheBlankEntryAnswers) {
  TestMetaData meta;
  // Before any file: no entries at all.
  LONG count = -1;
  EXPECT_EQ(meta.GetChapterCount(&count), S_OK);
  // The count is 0 here and again after a file without chapters is loaded. Entry 0 tells the two
  // states apart: it is refused now and answers later.
  EXPECT_EQ(count, 0);
  LONG size = 0;
  EXPECT_EQ(meta.GetChapterTitle(0, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(meta.SeekToChapter(0), E_INVALIDARG);

  meta.BuildChapterList(LoadSegment({TracksElement({{1, 2, {}, {}}})}));
  count = -1;
  EXPECT_EQ(meta.GetChapterCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  // With a null buffer the call is a size query, and the size it gives includes the terminator.
  EXPECT_EQ(meta.GetChapterTitle(0, nullptr, &size), S_OK);
  EXPECT_EQ(size, 1);  // the terminator alone
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // With a buffer, size is the capacity on the way in and the length without the terminator on the
  // way out. It goes from 4 to 0 here, while the query above gave 1 for the same title.
  size = sizeof buffer;
  EXPECT_EQ(meta.GetChapterTitle(0, buffer, &size), S_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(Title2(meta, 0), u"");  // an empty string, not NULL
  EXPECT_EQ(meta.GetChapterTitle(1, nullptr, &size), E_INVALIDARG);
  EXPECT_EQ(Title2(meta, 1, E_INVALIDARG), std::nullopt);
  EXPECT_EQ(meta.GetChapterCount(nullptr), E_POINTER);
}

TEST(Metadata, ChapterTitleIntoABufferTruncatesAndAlwaysTerminates) {
  TestMetaData meta;
  // Filled by hand, with "Intro" at index 1 after the blank entry. Its 5 characters and the
  // terminator need 6 bytes, which is why the cases lie on both sides of 6.
  meta.chapterList = {{}, {0, 0, "Intro", "", ""}};
  struct Case {
    LONG capacity;
    HRESULT result;
    std::string contents;  // what the buffer holds up to its terminator
    LONG sizeAfter;
  };
  const Case cases[] = {
      {4, S_FALSE, "Int", 4},  // cut: size unchanged
      {5, S_FALSE, "Intr", 5},
      {6, S_OK, "Intro", 5},  // fits: the length without the terminator
      {64, S_OK, "Intro", 5},
  };
  for (const Case& c : cases) {
    // Exactly capacity bytes, so that AddressSanitizer catches a write past the end.
    std::vector<char> buffer(static_cast<size_t>(c.capacity), '#');
    LONG size = c.capacity;
    EXPECT_EQ(meta.GetChapterTitle(1, buffer.data(), &size), c.result) << c.capacity;
    // Reading up to the first zero works only because the title call puts a terminator inside the
    // buffer, which was filled with '#'. A capacity of 4 leaves room for "Int" and the zero.
    EXPECT_EQ(std::string(buffer.data()), c.contents) << c.capacity;
    EXPECT_EQ(size, c.sizeAfter) << c.capacity;
  }
  // No room even for the terminator: nothing is written.
  char untouched = '#';
  // The pointer refers to a single char, so even one byte written would change it. The negative
  // value checks that the size is not taken as a large unsigned capacity.
  for (LONG capacity : {0, -1}) {
    LONG size = capacity;
    EXPECT_EQ(meta.GetChapterTitle(1, &untouched, &size), S_FALSE);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(size, capacity);
  }
  LONG needed = 0;
  EXPECT_EQ(meta.GetChapterTitle(1, nullptr, &needed), S_OK);
  EXPECT_EQ(needed, 6);
  // The size pointer is required even when a buffer is given, since without it the capacity is
  // unknown.
  EXPECT_EQ(meta.GetChapterTitle(1, &untouched, nullptr), E_INVALIDARG);
}

TEST(Metadata, TextIsHandedOutAsUtf16Bstrs) {
  TestMetaData meta;
  meta.BuildChapterList(LoadSegment({Wrap(
      Chapters::kId,
      {Wrap(EditionEntry::kId,
            {AtomElement(0, {}, {DisplayElement("Kapitel \xC3\xBC \xE2\x80\x93 \xF0\x9F\x8E\xAC")})})})}));
  // Track 2 has no name and must still give an empty string with S_OK. Track 3 is video with a
  // name, so its refusal comes from the type and not from a missing name.
  meta.BuildTrackInfo(LoadTracks({{1, 2, "ger", "Kommentar \xC3\x9C"}, {2, 2, {}, {}}, {3, 1, {}, "Bild"}}));

  // The title mixes UTF-8 sequences of two, three and four bytes. The last character lies above
  // U+FFFF, so it becomes two UTF-16 units, a surrogate pair.
  EXPECT_EQ(Title2(meta, 1), u"Kapitel \u00FC \u2013 \U0001F3AC");
  BSTR name = nullptr;
  EXPECT_EQ(meta.GetAudioName(1, &name), S_OK);
  EXPECT_EQ(TakeBstr(name), u"Kommentar \u00DC");
  EXPECT_EQ(meta.GetAudioName(2, &name), S_OK);
  EXPECT_EQ(TakeBstr(name), u"");
  // Not an audio track, or no such track: no string.
  name = reinterpret_cast<BSTR>(alignof(OLECHAR));
  EXPECT_EQ(meta.GetAudioName(3, &name), E_INVALIDARG);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(meta.GetAudioName(9, &name), E_INVALIDARG);
  EXPECT_EQ(meta.GetAudioName(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(meta.GetChapterTitle(1, static_cast<BSTR*>(nullptr)), E_INVALIDARG);
}

// --- Tracks -----------------------------------------------------------------------------------

TEST(Metadata, TrackLanguagesBecomeLanguageIdentifiers) {
  TestMetaData meta;
  // An arbitrary start value. Before any file the answer is S_FALSE and the variable must keep it.
  LONG lcid = 7;
  EXPECT_EQ(meta.GetAudioLanguage(1, &lcid), S_FALSE);  // no file opened yet
  EXPECT_EQ(meta.GetSubtitleLanguage(1, &lcid), S_FALSE);
  EXPECT_EQ(lcid, 7);

  // Each row belongs to the row of the same number in the cases below. Types are 1 for video, 2
  // for audio and 17 for subtitles.
  meta.BuildTrackInfo(LoadTracks({
      {1, 1, "eng", {}},
      {2, 2, "ger", {}},
      {3, 2, "fra", {}},
      {4, 2, "fre", {}},
      {5, 2, "und", {}},
      {6, 2, "qqq", {}},  // in no record
      {7, 2, {}, {}},
      {8, 2, "english", {}},  // only the first three letters count
      {9, 2, "de", {}},       // two-letter codes match nothing
      {10, 17, {}, {}},
      {11, 17, "jpn", {}},
      {12, 17, "und", {}},
      // A BCP 47 tag is the track's language, whatever Language says; its primary subtag
      // goes through the table's ISO 639-1 column.
      {13, 2, {}, {}, "en"},
      {14, 2, "fre", {}, "de-CH"},
      {15, 2, {}, {}, "pt-BR"},
      {16, 2, {}, {}, "zh-Hant"},
      {17, 2, {}, {}, "EN-gb"},
      {18, 2, {}, {}, "gsw-CH"},  // a three-letter subtag as it is; this one is in no record
      {19, 2, "ger", {}, "x-private"},
      {20, 17, {}, {}, "ja"},
  }));
  // Expected results of both language calls for one track. A refused call must leave its variable
  // alone, so kUntouched is then the expected value; it equals none of the identifiers in the
  // table.
  struct Case {
    ULONG track;
    HRESULT audio;
    LONG audioLcid;
    HRESULT subtitle;
    LONG subtitleLcid;
  };
  constexpr LONG kUntouched = 12345;
  // An undetermined language gives -1, and a code in no record gives 0, both with S_OK. Track 14
  // has "fre" beside "de-CH" and gives 1031, so the tag wins. Track 19 gives 0 although its
  // Language is "ger": an unusable tag does not fall back to Language. "pt-BR" gives 2070, the
  // identifier for Portugal, because the region is not looked at.
  const Case cases[] = {
      {1, E_INVALIDARG, kUntouched, E_INVALIDARG, kUntouched},  // video
      {2, S_OK, 1031, E_INVALIDARG, kUntouched},
      {3, S_OK, 1036, E_INVALIDARG, kUntouched},
      {4, S_OK, 1036, E_INVALIDARG, kUntouched},
      {5, S_OK, -1, E_INVALIDARG, kUntouched},
      {6, S_OK, 0, E_INVALIDARG, kUntouched},
      {7, S_OK, 1033, E_INVALIDARG, kUntouched},  // no Language: Matroska's default, English
      {8, S_OK, 1033, E_INVALIDARG, kUntouched},
      {9, S_OK, 0, E_INVALIDARG, kUntouched},
      {10, E_INVALIDARG, kUntouched, S_OK, 1033},
      {11, E_INVALIDARG, kUntouched, S_OK, 1041},
      {12, E_INVALIDARG, kUntouched, S_OK, -1},
      {13, S_OK, 1033, E_INVALIDARG, kUntouched},
      {14, S_OK, 1031, E_INVALIDARG, kUntouched},
      {15, S_OK, 2070, E_INVALIDARG, kUntouched},
      {16, S_OK, 1028, E_INVALIDARG, kUntouched},
      {17, S_OK, 1033, E_INVALIDARG, kUntouched},
      {18, S_OK, 0, E_INVALIDARG, kUntouched},
      {19, S_OK, 0, E_INVALIDARG, kUntouched},
      {20, E_INVALIDARG, kUntouched, S_OK, 1041},
      {21, E_INVALIDARG, kUntouched, E_INVALIDARG, kUntouched},  // no such track
  };
  for (const Case& c : cases) {
    LONG audio = kUntouched;
    LONG subtitle = kUntouched;
    EXPECT_EQ(meta.GetAudioLanguage(c.track, &audio), c.audio) << "track " << c.track;
    EXPECT_EQ(audio, c.audioLcid) << "track " << c.track;
    EXPECT_EQ(meta.GetSubtitleLanguage(c.track, &subtitle), c.subtitle) << "track " << c.track;
    EXPECT_EQ(subtitle, c.subtitleLcid) << "track " << c.track;
  }
  // Both tracks are of the right kind for the call, so the refusal is due to the null pointer.
  EXPECT_EQ(meta.GetAudioLanguage(2, nullptr), E_INVALIDARG);
  EXPECT_EQ(meta.GetSubtitleLanguage(10, nullptr), E_INVALIDARG);
}

TEST(Metadata, TheFirstTrackOfANumberIsReported) {
  TestMetaData meta;
  // 2^32 + 2 keeps its low 32 bits: a third track numbered 2.
  meta.BuildTrackInfo(LoadTracks({{2, 2, "ger", "first"},
                                  {2, 17, "jpn", "second"},
                                  {1, 2, "eng", "one"},
                                  {0x100000002, 2, "fre", "third"}}));
  // Four entries leave two keys, 1 and 2. The first entry for a key stays, and later ones neither
  // replace it nor fill in any of its fields.
  ASSERT_EQ(meta.trackInfo.size(), 2u);
  EXPECT_EQ(meta.trackInfo.at(1), (TrackInfo{TrackKind::kAudio, "eng", "one"}));
  EXPECT_EQ(meta.trackInfo.at(2), (TrackInfo{TrackKind::kAudio, "ger", "first"}));
  LONG lcid = 0;
  EXPECT_EQ(meta.GetAudioLanguage(2, &lcid), S_OK);
  EXPECT_EQ(lcid, 1031);
  // The second entry numbered 2 is a subtitle track, but it was dropped. Number 2 is therefore
  // audio, and the subtitle call refuses it.
  EXPECT_EQ(meta.GetSubtitleLanguage(2, &lcid), E_INVALIDARG);

  // Rebuilding replaces the map.
  meta.BuildTrackInfo(LoadTracks({{5, 17, {}, {}}}));
  ASSERT_EQ(meta.trackInfo.size(), 1u);
  EXPECT_EQ(meta.trackInfo.begin()->first, 5u);
}

// --- Seeking to a chapter ---------------------------------------------------------------------

TEST(Metadata, SeekToChapterSetsTheGraphsPositionToTheChapterStart) {
  TestMetaData meta;
  meta.BuildChapterList(ChapteredSegment());

  // The chapter number is valid, so the error comes from the missing graph. A bad number is
  // reported first: without a graph, the test of an empty list gets E_INVALIDARG.
  EXPECT_EQ(meta.SeekToChapter(2), E_NOINTERFACE);  // not in a graph
  FakeGraph plain(false);
  meta.graph = &plain;
  EXPECT_EQ(meta.SeekToChapter(2), E_NOINTERFACE);  // a graph that cannot seek
  EXPECT_EQ(plain.refs, 1);

  FakeGraph graph(true);
  graph.seekResult = S_FALSE;  // whatever the graph answers is the answer
  meta.graph = &graph;
  // The number is checked before the graph is asked to seek, so a refused chapter leaves no
  // recorded call.
  EXPECT_EQ(meta.SeekToChapter(5), E_INVALIDARG);
  EXPECT_TRUE(graph.calls.empty());
  // Entries 1 and 2 both start at 0, so entry 3 is the first whose start shows that the right
  // record was used.
  EXPECT_EQ(meta.SeekToChapter(3), S_FALSE);
  graph.seekResult = S_OK;
  EXPECT_EQ(meta.SeekToChapter(0), S_OK);  // the blank entry: back to the start
  ASSERT_EQ(graph.calls.size(), 2u);
  for (const SetPositionsCall& call : graph.calls) {
    // Only the current position moves. The stop is passed as null with its own no-positioning
    // flag, so an existing stop position is left as it is.
    EXPECT_EQ(call.currentFlags, static_cast<DWORD>(AM_SEEKING_AbsolutePositioning));
    EXPECT_EQ(call.stopFlags, static_cast<DWORD>(AM_SEEKING_NoPositioning));
    EXPECT_EQ(call.stop, std::nullopt);
  }
  EXPECT_EQ(graph.calls[0].current, 20'000'000);
  EXPECT_EQ(graph.calls[1].current, 0);
  EXPECT_EQ(graph.refs, 1);  // the seeking interface was released
}

// --- The interfaces as a C client sees them ---------------------------------------------------

using AnySlot = void (*)();

// A COM interface pointer points to an object whose first word is the address of its method table.
// The method is fetched by number alone, so a change in the declaration order shows up here though
// C++ callers would still compile. Slots 0 to 2 are those of IUnknown.
template <typename Fn>
Fn Slot(void* iface, int index) {
  AnySlot* table = *static_cast<AnySlot**>(iface);
  return reinterpret_cast<Fn>(table[index]);
}

using Call1 = HRESULT(STDMETHODCALLTYPE*)(void*, DWORD_PTR);
using Call2 = HRESULT(STDMETHODCALLTYPE*)(void*, DWORD_PTR, DWORD_PTR);
using Call3 = HRESULT(STDMETHODCALLTYPE*)(void*, DWORD_PTR, DWORD_PTR, DWORD_PTR);
using RefCall = ULONG(STDMETHODCALLTYPE*)(void*);
using QueryCall = HRESULT(STDMETHODCALLTYPE*)(void*, const IID*, void**);

// Calls slot index with n pointer-sized arguments.
HRESULT CallSlot(void* iface, int index, int n, DWORD_PTR a = 0, DWORD_PTR b = 0, DWORD_PTR c = 0) {
  // The argument count must match the method in the slot. Where stdcall makes the callee clear the
  // stack, as on 32-bit x86, a wrong count would unbalance it. Any n other than 1 or 2 is called
  // with three arguments.
  switch (n) {
    case 1:
      return Slot<Call1>(iface, index)(iface, a);
    case 2:
      return Slot<Call2>(iface, index)(iface, a, b);
    default:
      return Slot<Call3>(iface, index)(iface, a, b, c);
  }
}

// Pointers travel through the same integer type as numbers; DWORD_PTR is wide enough to hold
// either.
DWORD_PTR Arg(const void* p) { return reinterpret_cast<DWORD_PTR>(p); }

TEST(Metadata, SlotsKeepTheirOrderAndTheReservedOnesAnswerNotImplemented) {
  TestMetaData meta;
  meta.BuildChapterList(ChapteredSegment());
  meta.BuildTrackInfo(LoadTracks({{1, 2, "ger", "Ton"}, {2, 17, "jpn", {}}}));
  FakeGraph graph(true);
  meta.graph = &graph;
  // The cast to the interface has to come before the conversion to void*. Converting &meta
  // directly would give the address of the whole object, which need not be that of the interface.
  void* info = static_cast<IAviInfo*>(&meta);
  void* info2 = static_cast<IAviInfo2*>(&meta);
  void* control = static_cast<IAviControl*>(&meta);

  struct Reserved {
    void* iface;
    int slot;
    int arguments;
  };
  const Reserved reserved[] = {
      {info, 4, 2},   {info, 5, 3},    {info, 6, 2},    {info, 9, 3},    {info, 11, 2},
      {info, 12, 2},  {info2, 4, 2},   {info2, 6, 2},   {info2, 9, 3},   {info2, 11, 2},
      {info2, 12, 2}, {control, 3, 1}, {control, 5, 1}, {control, 6, 1},
  };
  for (const Reserved& r : reserved) {
    // The values 1, 2 and 3 are not valid addresses, so a reserved method must answer without
    // following its arguments.
    EXPECT_EQ(CallSlot(r.iface, r.slot, r.arguments, 1, 2, 3), E_NOTIMPL) << "slot " << r.slot;
  }

  // Slots 3, 7 and 10 mean the same in both interfaces: audio language, chapter count and subtitle
  // language. The calls read tracks 1 and 2 of the list above.
  for (void* iface : {info, info2}) {
    LONG lcid = 0;
    EXPECT_EQ(CallSlot(iface, 3, 2, 1, Arg(&lcid)), S_OK);
    EXPECT_EQ(lcid, 1031);
    LONG count = 0;
    EXPECT_EQ(CallSlot(iface, 7, 1, Arg(&count)), S_OK);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(CallSlot(iface, 10, 2, 2, Arg(&lcid)), S_OK);
    EXPECT_EQ(lcid, 1041);
  }
  char buffer[16] = {};
  LONG size = sizeof buffer;
  // Slot 8 is the chapter title in both interfaces but with different signatures: a buffer and a
  // size here, a single BSTR pointer in the second interface. Slot 5 differs too, being reserved
  // in the first and the audio name in the second.
  EXPECT_EQ(CallSlot(info, 8, 3, 2, Arg(buffer), Arg(&size)), S_OK);
  EXPECT_STREQ(buffer, "Anfang");
  BSTR text = nullptr;
  EXPECT_EQ(CallSlot(info2, 5, 2, 1, Arg(&text)), S_OK);
  EXPECT_EQ(TakeBstr(text), u"Ton");
  EXPECT_EQ(CallSlot(info2, 8, 2, 2, Arg(&text)), S_OK);
  EXPECT_EQ(TakeBstr(text), u"Anfang");
  EXPECT_EQ(CallSlot(control, 4, 1, 3), S_OK);
  ASSERT_EQ(graph.calls.size(), 1u);
  EXPECT_EQ(graph.calls[0].current, 20'000'000);

  // IUnknown of every interface is the owner's.
  for (void* iface : {info, info2, control}) {
    // Taken anew for each interface, so the checks compare changes and not absolute counts.
    // AddRef, Release, a query and the release of its result must balance.
    const int before = meta.owner.refs;
    EXPECT_EQ(Slot<RefCall>(iface, 1)(iface), static_cast<ULONG>(before + 1));
    EXPECT_EQ(Slot<RefCall>(iface, 2)(iface), static_cast<ULONG>(before));
    void* other = nullptr;
    EXPECT_EQ(Slot<QueryCall>(iface, 0)(iface, &IID_IAviControl, &other), S_OK);
    EXPECT_EQ(other, control);
    static_cast<IUnknown*>(other)->Release();
    EXPECT_EQ(meta.owner.refs, before);
  }
  // One query per interface in the loop above. The other slot calls, the chapter seek among them,
  // asked the owner for nothing.
  EXPECT_EQ(meta.owner.queries, 3);
}

}  // namespace
}  // namespace vexa::test
