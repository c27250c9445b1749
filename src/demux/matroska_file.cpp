#include "demux/matroska_file.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <bit>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <string_view>

#include "demux/kept_frame_lists.h"
#include "demux/media_time.h"
#include "demux/saturating.h"
#include "platform/trace.h"

namespace ids = matroska_ids;

namespace {

// An open failure as a trace line names it.
const char* FailureText(MatroskaFile::OpenFailure why) {
  switch (why) {
    case MatroskaFile::OpenFailure::kNone:
      break;
    case MatroskaFile::OpenFailure::kEmpty:
      return "an empty file";
    case MatroskaFile::OpenFailure::kNotEbml:
      return "not an EBML file";
    case MatroskaFile::OpenFailure::kNoEbmlHeader:
      return "no EBML header";
    case MatroskaFile::OpenFailure::kDocType:
      return "a DocType other than matroska and webm";
    case MatroskaFile::OpenFailure::kNoSegment:
      return "no Segment after the EBML header";
    case MatroskaFile::OpenFailure::kNoTracks:
      return "no Tracks element loads";
    case MatroskaFile::OpenFailure::kNoFrames:
      return "no Cluster yields frames";
  }
  return "none";
}

// The DocType up to its first zero byte, as a C string would read it.
std::string_view CString(const std::string& value) {
  return std::string_view(value.data(), ::strnlen(value.data(), value.size()));
}

bool IsLevelOneRecord(uint32_t id) {
  switch (id) {
    case ids::kInfo:
    case ids::kSeekHead:
    case ids::kTracks:
    case ids::kCues:
    case ids::kAttachments:
    case ids::kTags:
    case ids::kChapters:
      return true;
    default:
      return false;
  }
}

// An element header parsed from bytes in memory.
struct HeaderInBytes {
  uint32_t id = 0;
  uint64_t size = 0;
  uint32_t length = 0;  // ID and size bytes
};

// The element header at the start of bytes[0, n): false when it is incomplete, malformed or of
// unknown size.
bool ParseHeader(const uint8_t* bytes, size_t n, HeaderInBytes& header) {
  if (n == 0 || bytes[0] < 0x10) return false;
  const uint32_t idLength = static_cast<uint32_t>(std::countl_zero(bytes[0])) + 1;
  if (idLength > 4 || n <= idLength) return false;
  uint32_t id = 0;
  for (uint32_t i = 0; i < idLength; ++i) id = (id << 8) | bytes[i];
  const uint8_t first = bytes[idLength];
  if (first == 0) return false;
  const uint32_t sizeLength = static_cast<uint32_t>(std::countl_zero(first)) + 1;
  if (n < idLength + sizeLength) return false;
  uint64_t size = first & (0xFFu >> sizeLength);
  bool allOnes = size == (0xFFu >> sizeLength);
  for (uint32_t i = 1; i < sizeLength; ++i) {
    size = (size << 8) | bytes[idLength + i];
    allOnes = allOnes && bytes[idLength + i] == 0xFF;
  }
  if (allOnes) return false;
  header = {id, size, idLength + sizeLength};
  return true;
}

// The block of a SimpleBlock's or a Block's data (track number, timecode, flags) as the first
// frame of its block; false when its header does not fit.
bool BlockInBytes(const uint8_t* data, size_t size, FrameEntry& entry) {
  if (size == 0 || data[0] == 0) return false;
  const uint32_t length = static_cast<uint32_t>(std::countl_zero(data[0])) + 1;
  if (length > 8 || size < length + 3) return false;
  uint64_t track = data[0] & (0xFFu >> length);
  for (uint32_t i = 1; i < length; ++i) track = (track << 8) | data[i];
  entry.track = track;
  entry.relativeTimecode = static_cast<int16_t>((data[length] << 8) | data[length + 1]);
  entry.trackFlags = FrameEntry::BlockStartFlag;
  return true;
}

// The first offset in bytes[0, n) from which elements that accept() takes follow each other
// exactly to n, and the offsets of those elements. Frame or index bytes may look like an
// element by chance; the run of true elements that ends at n is found all the same, and the
// first element of the run is the only one that may be such a look-alike.
template <class Accept>
bool FindChainToEnd(const uint8_t* bytes, size_t n, std::initializer_list<uint8_t> ids, Accept accept,
                    std::vector<size_t>& chain) {
  chain.clear();
  // The offsets that hold the first byte of one of the IDs, found with memchr (fast over a
  // large window), latest first.
  std::vector<std::vector<size_t>> lists;
  size_t total = 0;
  for (const uint8_t id : ids) {
    std::vector<size_t>& list = lists.emplace_back();
    for (const uint8_t* at = bytes; at < bytes + n;) {
      const void* found = std::memchr(at, id, static_cast<size_t>(bytes + n - at));
      if (found == nullptr) break;
      list.push_back(static_cast<size_t>(static_cast<const uint8_t*>(found) - bytes));
      at = static_cast<const uint8_t*>(found) + 1;
    }
    total += list.size();
  }
  // Merged from their ends, latest first.
  std::vector<size_t> candidates;
  candidates.reserve(total);
  for (;;) {
    std::vector<size_t>* latest = nullptr;
    for (std::vector<size_t>& list : lists)
      if (!list.empty() && (latest == nullptr || list.back() > latest->back())) latest = &list;
    if (latest == nullptr) break;
    candidates.push_back(latest->back());
    latest->pop_back();
  }
  // From the end backwards, the offsets from which a run reaches n (few: the run's elements and
  // the odd look-alike), each with where its next element starts.
  std::vector<std::pair<size_t, size_t>> reaching{{n, n}};  // descending offsets
  const auto find = [&reaching](size_t at) {
    return std::lower_bound(reaching.begin(), reaching.end(), at,
                            [](const std::pair<size_t, size_t>& entry, size_t value) { return entry.first > value; });
  };
  for (const size_t at : candidates) {
    HeaderInBytes header;
    if (!ParseHeader(bytes + at, n - at, header) || header.size > n - at - header.length) continue;
    const size_t after = at + header.length + static_cast<size_t>(header.size);
    const auto next = find(after);
    if (next == reaching.end() || next->first != after) continue;
    if (!accept(header, bytes + at + header.length, n - at - header.length)) continue;
    reaching.emplace_back(at, after);
  }
  if (reaching.size() == 1) return false;
  for (size_t at = reaching.back().first; at < n;) {
    chain.push_back(at);
    at = find(at)->second;
  }
  return true;
}

}  // namespace

std::vector<bool> RepeatedTrackNumbers(const std::vector<TrackEntry>& table) {
  std::vector<bool> repeated(table.size(), false);
  std::set<uint64_t> seen;
  for (size_t i = 0; i < table.size(); ++i) repeated[i] = !seen.insert(table[i].TrackNumber.value).second;
  return repeated;
}

uint64_t MatroskaFile::TimecodeScale() const {
  return segment.info.TimecodeScaleOrDefault();
}

const std::vector<TrackEntry>& MatroskaFile::TrackTable() const {
  static const std::vector<TrackEntry> kNone;
  return segment.tracks.empty() ? kNone : segment.tracks.front().entries;
}

const TrackEntry* MatroskaFile::FindTrack(uint64_t trackNumber) const {
  for (const TrackEntry& entry : TrackTable())
    if (entry.TrackNumber.value == trackNumber) return &entry;
  return nullptr;
}

int64_t MatroskaFile::SeekPreRollOf(const TrackEntry& track) {
  // Beyond an hour a value is not a decoder's need but a broken file.
  constexpr uint64_t kLongest = 3600ull * 1000000000ull;
  return static_cast<int64_t>(std::min(track.SeekPreRoll.value, kLongest) / 100);
}

int64_t MatroskaFile::SeekPreRoll() const {
  int64_t longest = 0;
  for (const TrackEntry& entry : TrackTable()) longest = std::max(longest, SeekPreRollOf(entry));
  return longest;
}

bool MatroskaFile::OpenFile(iFile* source, const LockHooks* hooks) {
  // A second opening on the same object starts from fresh records, as after CloseFile.
  ebmlHeader = EBML();
  segment = Segment();
  dataStart.reset();
  firstClusterSeen.reset();
  openFault = OpenFault();
  deferredCues.clear();
  listedPositions.clear();
  cuesLoaded = false;
  const auto fail = [this](OpenFailure why) {
    VEXA_TRACE("open fails: %s", FailureText(why));
    openFailure = why;
    return false;
  };
  if (!ReadEbmlHeader(source, hooks, input, ebmlHeader)) {
    if (!input.IsOpen()) return fail(OpenFailure::kNoEbmlHeader);
    const uint64_t length = input.Length();
    if (length == 0) return fail(OpenFailure::kEmpty);
    // The first bytes are kept for the refusal to show.
    bool signature = length >= kEbmlSignature.size();
    openFault.beginningSize = static_cast<uint32_t>(std::min<uint64_t>(length, openFault.beginning.size()));
    for (uint32_t i = 0; i < openFault.beginningSize; ++i) {
      openFault.beginning[i] = input.ReadByte(i).value_or(0);
      if (i < kEbmlSignature.size() && openFault.beginning[i] != kEbmlSignature[i]) signature = false;
    }
    if (!signature) return fail(OpenFailure::kNotEbml);
    openFault = OpenFault();
    return fail(OpenFailure::kNoEbmlHeader);
  }
  const std::string_view docType = CString(ebmlHeader.DocType.value);
  if (docType != "matroska" && docType != "webm") return fail(OpenFailure::kDocType);

  // The Segment follows the EBML header; only the elements that may stand anywhere (Void and
  // CRC-32) may come between them.
  ElementHeader header;
  // (A load that met bytes it could not read after the header's children leaves the cursor
  // past them.)
  if (!ebmlHeader.header.IsUnknownSize()) input.SetCursor(ebmlHeader.header.position + ebmlHeader.header.TotalSize());
  for (;;) {
    const uint64_t at = input.GetCursor();
    if (!input.ReadHeader(header)) {
      openFault = {at >= input.Length() ? OpenFault::Kind::kEnd : OpenFault::Kind::kUnreadable, 0, at, 0};
      return fail(OpenFailure::kNoSegment);
    }
    const uint32_t id = header.IdNumber();
    if (id == ids::kSegment) break;
    if ((id != ids::kVoid && id != ids::kCrc32) || header.IsUnknownSize()) {
      openFault = {OpenFault::Kind::kElement, id, header.position, 0};
      return fail(OpenFailure::kNoSegment);
    }
    input.SkipData(header);
  }
  segment.header = header;
  clusters.SetSegmentEnd(header.IsUnknownSize() ? ~uint64_t{0} : header.DataStart() + header.DataSize());

  if (!LoadSegmentIndex()) {
    CloseFile();
    return fail(OpenFailure::kNoTracks);
  }
  if (segment.tracks.empty()) return fail(OpenFailure::kNoTracks);
  openFault = OpenFault();
  if (!MeasureSegmentDuration()) return fail(OpenFailure::kNoFrames);
  openFailure = OpenFailure::kNone;

  // Seeking follows the first video track, else the first audio track.
  bool haveVideo = false, haveAudio = false;
  uint64_t video = 0, audio = 0;
  for (const TrackEntry& entry : TrackTable()) {
    const TrackKind kind = entry.Kind();
    if (kind == TrackKind::kVideo && !haveVideo) {
      haveVideo = true;
      video = entry.TrackNumber.value;
    } else if (kind == TrackKind::kAudio && !haveAudio) {
      haveAudio = true;
      audio = entry.TrackNumber.value;
    }
    if (haveVideo && haveAudio) break;
  }
  if (haveVideo || haveAudio) {
    seekTrackNumber = haveVideo ? video : audio;
    seekTrack = static_cast<int32_t>(static_cast<uint32_t>(seekTrackNumber));
  }
  return true;
}

void MatroskaFile::CloseFile() {
  ebmlHeader = EBML();
  segment = Segment();
  dataStart.reset();
  firstClusterSeen.reset();
}

bool MatroskaFile::Loads(uint32_t id) const { return IsLevelOneRecord(id); }

bool MatroskaFile::LoadSegmentIndex() {
  // The first SeekHead or Cluster decides the path; nothing is loaded on the way to it. The walk
  // notes where the linear scan from the Segment's data start would stop to load something (and
  // the sum of sizes it would have counted by then), so that the scan, when it follows, goes
  // straight from one such element to the next instead of reading every header again.
  const bool sizeKnown = !segment.header.IsUnknownSize();
  const uint64_t segmentSize = segment.header.DataSize();
  std::vector<LevelOneMark> marks;
  uint64_t sum = 0;
  bool overrun = false;
  for (;;) {
    ElementHeader header;
    const bool found = input.SkipUntil(header, [&](const ElementHeader& element) {
      const uint32_t id = element.IdNumber();
      if (!overrun) {
        const uint64_t before = sum;
        sum += element.TotalSize();
        if (sizeKnown && sum > segmentSize) {
          overrun = true;
          marks.push_back({element.position, before});
          if (openFault.kind == OpenFault::Kind::kNone)
            openFault = {OpenFault::Kind::kOutsideSegment, id, element.position, SegmentDataStart() + segmentSize};
        } else if (id == ids::kCluster || Loads(id)) {
          marks.push_back({element.position, before});
        }
      }
      return id == ids::kSeekHead || id == ids::kCluster;
    });
    if (!found) {
      // Not the end of the data: bytes there are no element.
      const uint64_t at = input.GetCursor();
      if (openFault.kind == OpenFault::Kind::kNone) {
        openFault = at < input.Length() ? OpenFault{OpenFault::Kind::kUnreadable, 0, at, 0}
                                        : OpenFault{OpenFault::Kind::kEnd, 0, input.Length(), 0};
      }
      return false;
    }
    const uint32_t id = header.IdNumber();
    if (id == ids::kSeekHead) {
      VEXA_TRACE("open: a SeekHead at %llu comes first", static_cast<unsigned long long>(header.position));
      SeekHead working;
      working.header = header;
      if (!Load(working, input)) return false;
      if (FollowSeekHead(working)) {
        if (!segment.tracks.empty()) {
          VEXA_TRACE("open: the SeekHead gave the Tracks");
          return true;
        }
        VEXA_TRACE("open: the SeekHead gave no Tracks; scanning on after it");
        // Resume the scan after the last entry (after the SeekHead when it lists none).
        const uint64_t resume = working.seeks.empty() ? header.position + header.TotalSize()
                                                      : working.seeks.back().header.position +
                                                            working.seeks.back().header.TotalSize();
        input.SetCursor(resume);
      } else {
        VEXA_TRACE("open: an entry of the SeekHead does not hold its element; scanning the Segment");
        input.SetCursor(SegmentDataStart());
      }
      if (!ScanLevelOne(nullptr)) return true;
      return !segment.tracks.empty();
    }
    // A Cluster: the scan starts at the Segment's data start, and the marks say where it stops.
    VEXA_TRACE("open: a Cluster comes before any SeekHead; scanning the elements before it");
    firstClusterSeen = header.position;
    input.SetCursor(SegmentDataStart());
    break;
  }
  if (!ScanLevelOne(&marks)) return true;
  return !segment.tracks.empty();
}

bool MatroskaFile::FollowSeekHead(const SeekHead& seekHead) {
  // A position is loaded once: a SeekHead listing one element many times would otherwise
  // multiply it in memory.
  std::set<uint64_t> loaded;
  for (const Seek& seek : seekHead.seeks) {
    const uint64_t position = SegmentDataStart() + seek.SeekPosition.value;
    listedPositions.push_back(position);
    // The Cues wait until a seek needs them; their header is checked then.
    if (seek.SeekID.value == ids::kCues && Loads(ids::kCues)) {
      if (loaded.insert(position).second) deferredCues.push_back(position);
      continue;
    }
    input.SetCursor(position);
    ElementHeader header;
    if (!input.ReadHeader(header)) return false;
    if (header.IdNumber() != seek.SeekID.value) return false;
    if (!Loads(header.IdNumber()) || !loaded.insert(position).second) continue;
    if (!LoadOrDefer(header, nullptr)) return false;
  }
  return true;
}

bool MatroskaFile::LoadOrDefer(const ElementHeader& header, ElementHeader* failed) {
  if (header.IdNumber() == ids::kCues && !header.IsUnknownSize()) {
    if (std::find(deferredCues.begin(), deferredCues.end(), header.position) == deferredCues.end())
      deferredCues.push_back(header.position);
    input.SetCursor(header.position + header.TotalSize());
    return true;
  }
  return LoadLevelOneElement(segment, header, input, failed);
}

void MatroskaFile::LoadCues() {
  if (cuesLoaded) return;
  cuesLoaded = true;
  for (const uint64_t position : deferredCues) {
    input.SetCursor(position);
    ElementHeader header;
    if (!input.ReadHeader(header) || header.IdNumber() != ids::kCues) continue;
    // A Cues element that fails part way keeps the cue points read before the failure, as an
    // opening that loaded it would have.
    LoadLevelOneElement(segment, header, input);
  }
  deferredCues.clear();
}

bool MatroskaFile::ScanLevelOne(const std::vector<LevelOneMark>* marks) {
  const bool sizeKnown = !segment.header.IsUnknownSize();
  const uint64_t segmentSize = segment.header.DataSize();
  uint64_t sum = 0;
  size_t next = 0;
  for (;;) {
    // Between two marks the scan would only skip elements, as the walk to the first SeekHead or Cluster did: go to the
    // next one at once. Without marks, or once a load left the cursor somewhere else than its
    // element's end, every header is read.
    if (marks != nullptr) {
      if (next == marks->size()) return true;
      input.SetCursor((*marks)[next].position);
      sum = (*marks)[next].sumBefore;
      ++next;
    }
    ElementHeader header;
    bool overrun = false;
    const bool found = input.SkipUntil(header, [&](const ElementHeader& element) {
      sum += element.TotalSize();
      if (sizeKnown && sum > segmentSize) {
        overrun = true;
        return true;
      }
      const uint32_t id = element.IdNumber();
      return id == ids::kCluster || Loads(id);
    });
    if (!found) return true;
    if (overrun) {
      if (openFault.kind == OpenFault::Kind::kNone)
        openFault = {OpenFault::Kind::kOutsideSegment, header.IdNumber(), header.position, SegmentDataStart() + segmentSize};
      input.SetCursor(header.position);
      return true;
    }
    if (header.IdNumber() == ids::kCluster) return true;
    ElementHeader failed;
    if (!LoadOrDefer(header, &failed)) {
      openFault = {OpenFault::Kind::kLoadFailed, header.IdNumber(), header.position, 0};
      if (failed.IdLength() <= 4 && failed.IdNumber() != 0) {
        openFault.valueId = failed.IdNumber();
        openFault.valuePosition = failed.position;
        openFault.valueSize = failed.DataSize();
      }
      return false;
    }
    if (input.GetCursor() != header.position + header.TotalSize()) marks = nullptr;
  }
}

bool MatroskaFile::LastClusterIn(uint64_t low, uint64_t end, ClusterReadState& state) {
  static constexpr uint8_t kClusterId[4] = {ids::kCluster >> 24, (ids::kCluster >> 16) & 0xFF,
                                            (ids::kCluster >> 8) & 0xFF, ids::kCluster & 0xFF};
  FrameList& frames = *state.frames;
  // The window is read in one read, not as the input's aligned blocks, and the Cluster found in
  // it is read from there.
  RecycledBuffer bytes(static_cast<size_t>(end - low));
  std::optional<EbmlInput::MemoryWindow> window;
  if (bytes) window.emplace(input, bytes.get(), static_cast<uint32_t>(end - low), low);
  for (uint64_t high = end; high > low;) {
    const std::optional<uint64_t> at = input.FindBackward(low, high, kClusterId, sizeof kClusterId);
    if (!at) return false;
    // Frame bytes may hold the ID by chance: a Cluster here must also look like one.
    frames.clear();
    if (clusters.PlausibleCluster(*at) && clusters.ReadClusterAt(*at, state) && !frames.empty()) return true;
    high = *at;
  }
  return false;
}

uint64_t MatroskaFile::EndOfClusters() {
  // The loaded elements whose size is known, as spans of the file.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  const auto add = [&spans](const auto& records) {
    for (const auto& record : records)
      if (!record.header.IsUnknownSize()) spans.emplace_back(record.header.position, AddSat(record.header.position, record.header.TotalSize()));
  };
  add(segment.seekHeads);
  add(segment.tracks);
  add(segment.cues);
  add(segment.attachments);
  add(segment.tags);
  add(segment.chapters);
  const uint64_t floor = SegmentDataStart();
  uint64_t end = input.Length();
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [position, spanEnd] : spans) {
      if (spanEnd == end && position < end && position > floor) {
        end = position;
        moved = true;
      }
    }
  }
  return end;
}

bool MatroskaFile::LastClusterBefore(uint64_t end, uint64_t furthest, ClusterReadState& state, uint64_t* reached) {
  static constexpr uint8_t kClusterId[4] = {ids::kCluster >> 24, (ids::kCluster >> 16) & 0xFF,
                                            (ids::kCluster >> 8) & 0xFF, ids::kCluster & 0xFF};
  const uint64_t floor = SegmentDataStart();
  *reached = end;
  if (end <= floor) return false;
  const uint64_t span = std::min(furthest, end - floor);
  RecycledBuffer bytes(static_cast<size_t>(span));
  if (!bytes) return false;
  FrameList& frames = *state.frames;
  // The buffer's last byte holds the byte before end; pieces are read backwards into it, each
  // once, and a Cluster whose ID starts in the newest piece is read from the memory.
  uint8_t* const top = bytes.get() + span;
  for (uint64_t low = end; end - low < span;) {
    const uint64_t next = std::max(end - span, low > kEndWindow ? low - kEndWindow : 0);
    {
      EbmlInput::MemoryWindow piece(input, top - (end - next), static_cast<uint32_t>(low - next), next);
      if (piece.Delivered() != low - next) return false;
    }
    EbmlInput::MemoryWindow held(input, top - (end - next), static_cast<uint32_t>(end - next), next,
                                 EbmlInput::MemoryWindow::kHeld);
    for (uint64_t high = low; high > next;) {
      const std::optional<uint64_t> at = input.FindBackward(next, high, kClusterId, sizeof kClusterId);
      if (!at) break;
      frames.clear();
      if (clusters.PlausibleCluster(*at) && clusters.ReadClusterAt(*at, state) && !frames.empty()) return true;
      high = *at;
    }
    low = next;
    *reached = low;
  }
  frames.clear();
  return false;
}

std::optional<uint64_t> MatroskaFile::LastCueCluster() {
  constexpr uint32_t kCuesTail = 16 * 1024;
  std::optional<uint64_t> latest;
  for (const uint64_t position : deferredCues) {
    ElementHeader header;
    {
      EbmlInput::WalkScope walk(input);
      input.SetCursor(position);
      if (!input.ReadHeader(header) || header.IdNumber() != ids::kCues || header.IsUnknownSize()) return std::nullopt;
    }
    const uint64_t end = header.DataStart() + header.DataSize();
    if (end > input.Length()) return std::nullopt;
    const uint64_t low = std::max(header.DataStart(), end > kCuesTail ? end - kCuesTail : 0);
    if (low >= end) continue;
    const size_t count = static_cast<size_t>(end - low);
    // Loading the last cue point looks at the header after it: the window holds that too.
    const size_t after = static_cast<size_t>(std::min<uint64_t>(EbmlInput::kWalkWindow, input.Length() - end));
    RecycledBuffer bytes(count + after);
    if (!bytes) return std::nullopt;
    EbmlInput::MemoryWindow window(input, bytes.get(), static_cast<uint32_t>(count + after), low);
    if (window.Delivered() != count + after) return std::nullopt;
    std::vector<size_t> chain;
    const auto any = [](const HeaderInBytes&, const uint8_t*, size_t) { return true; };
    if (!FindChainToEnd(bytes.get(), count, {ids::kCuePoint, ids::kVoid, ids::kCrc32}, any, chain))
      return std::nullopt;
    // The last element of the chain is a true one, whichever its first is.
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
      input.SetCursor(low + *at);
      ElementHeader point;
      if (!input.ReadHeader(point) || point.IdNumber() != ids::kCuePoint) continue;
      CuePoint record;
      record.header = point;
      if (!Load(record, input) || record.cueTrackPositions.CueClusterPosition.header.position == 0) return std::nullopt;
      const uint64_t cluster = SegmentDataStart() + record.cueTrackPositions.CueClusterPosition.value;
      latest = std::max(latest.value_or(0), cluster);
      break;
    }
  }
  return latest;
}

std::optional<uint64_t> MatroskaFile::LastClusterFrom(uint64_t position) {
  // Only the heads are read, a few bytes each.
  constexpr int kMostSteps = 4096;
  EbmlInput::WalkScope walk(input);
  const uint64_t length = input.Length();
  const uint64_t segmentEnd = segment.header.IsUnknownSize() ? length : std::min(length, SegmentDataStart() + segment.header.DataSize());
  std::optional<uint64_t> last;
  uint64_t at = position;
  for (int step = 0; step < kMostSteps; ++step) {
    if (at >= segmentEnd) return last;
    input.SetCursor(at);
    ElementHeader header;
    if (!input.ReadHeader(header)) return last && at >= length ? last : std::nullopt;
    const uint32_t id = header.IdNumber();
    if (header.IsUnknownSize() || (id != ids::kCluster && !IsLevelOneRecord(id) && id != ids::kVoid && id != ids::kCrc32))
      return std::nullopt;
    if (id == ids::kCluster) last = at;
    else if (!last) return std::nullopt;
    const uint64_t next = AddSat(header.position, header.TotalSize());
    if (next <= at || next > segmentEnd) return std::nullopt;
    at = next;
  }
  return std::nullopt;
}

bool MatroskaFile::ReadClusterTail(uint64_t position, ClusterReadState& state) {
  // Enough blocks that the one ending latest (B-frames stand before the frames they follow
  // in time) is among them.
  constexpr size_t kFewestBlocks = 8;
  constexpr uint64_t kLargestTail = 1024 * 1024;
  FrameList& frames = *state.frames;
  ClusterProbe probe;
  {
    // A few bytes, not a block of the cache.
    EbmlInput::WalkScope walk(input);
    if (!clusters.ReadClusterHead(position, probe) || probe.header.IsUnknownSize()) return false;
  }
  const uint64_t dataStart = probe.header.DataStart();
  const uint64_t end = dataStart + probe.header.DataSize();
  if (end > input.Length()) return false;
  state.header = probe.header;
  state.Timecode = probe.Timecode;
  state.clusterEnd = end;
  const auto accept = [this](const HeaderInBytes& element, const uint8_t* data, size_t size) {
    if (element.id != ids::kSimpleBlock) return true;
    if (size == 0 || data[0] == 0) return false;
    // A track of the table, and no reserved flag set.
    const uint32_t length = static_cast<uint32_t>(std::countl_zero(data[0])) + 1;
    if (length > 8 || size < length + 3) return false;
    uint64_t track = data[0] & (0xFFu >> length);
    for (uint32_t i = 1; i < length; ++i) track = (track << 8) | data[i];
    return FindTrack(track) != nullptr && (data[length + 2] & 0x70) == 0;
  };
  // The tail grows downwards in one buffer whose last byte is the Cluster's: each larger tail
  // reads only what the smaller one did not.
  const uint64_t span = end - dataStart > kLargestTail ? kLargestTail : end - position;
  RecycledBuffer buffer(static_cast<size_t>(span));
  if (!buffer) return false;
  uint8_t* const top = buffer.get() + span;
  uint64_t held = end;  // the buffer holds [held, end)
  for (uint64_t tail = 4 * kEndWindow; tail <= kLargestTail; tail *= 4) {
    // A Cluster whose data fits is read whole from the window, its header with it.
    const uint64_t low = end - dataStart > tail ? end - tail : position;
    const size_t count = static_cast<size_t>(end - low);
    uint8_t* const bytes = top - count;
    if (low < held) {
      EbmlInput::MemoryWindow piece(input, bytes, static_cast<uint32_t>(held - low), low);
      if (piece.Delivered() != held - low) return false;
      held = low;
    }
    EbmlInput::MemoryWindow window(input, bytes, static_cast<uint32_t>(count), low, EbmlInput::MemoryWindow::kHeld);
    frames.clear();
    if (low == position) return clusters.ReadClusterAt(position, state) && !frames.empty();
    // SimpleBlocks alone first: frame bytes hold look-alikes of every ID, and fewer IDs to try
    // make the search quicker. Clusters with other children get the whole set.
    std::vector<size_t> chain;
    if (!FindChainToEnd(bytes, count, {ids::kSimpleBlock}, accept, chain) &&
        !FindChainToEnd(bytes, count, {ids::kSimpleBlock, ids::kBlockGroup, ids::kVoid, ids::kCrc32}, accept,
                        chain))
      return false;
    size_t blocks = 0;
    for (size_t i = 1; i < chain.size(); ++i) {
      const uint8_t* at = bytes + chain[i];
      HeaderInBytes element;
      ParseHeader(at, count - chain[i], element);
      const uint8_t* data = at + element.length;
      FrameEntry entry;
      if (element.id == ids::kSimpleBlock) {
        if (!BlockInBytes(data, element.size, entry)) return false;
        entry.trackFlags |= FrameEntry::KeyKnownFlag | ((data[std::countl_zero(data[0]) + 3] & 0x80) != 0 ? FrameEntry::KeyFlag : 0);
      } else if (element.id == ids::kBlockGroup) {
        // Its Block, and whether a ReferenceBlock says it is no keyframe.
        bool haveBlock = false, referenced = false;
        for (size_t offset = 0; offset < element.size;) {
          HeaderInBytes child;
          if (!ParseHeader(data + offset, element.size - offset, child) || child.size > element.size - offset - child.length)
            return false;
          if (child.id == ids::kBlock) haveBlock = BlockInBytes(data + offset + child.length, child.size, entry);
          if (child.id == ids::kReferenceBlock) referenced = true;
          offset += child.length + child.size;
        }
        if (!haveBlock) return false;
        if (referenced) entry.trackFlags |= FrameEntry::KeyKnownFlag;
      } else {
        continue;
      }
      entry.framePosition = low + chain[i];
      frames.push_back(entry);
      ++blocks;
    }
    if (blocks >= kFewestBlocks) return true;
  }
  frames.clear();
  return false;
}

bool MatroskaFile::MeasureSegmentDuration() {
  if (segment.segmentDuration != 0) return true;
  KeptFrameList kept(kFrameListReserve);
  FrameList& frames = kept.list;
  ClusterReadState state(frames);

  // With Cues that the opening left for later, the last cue point names a late Cluster and the
  // Cluster sizes lead from there to the last one, whose last bytes hold its latest blocks: a
  // few small reads whatever the size of the Clusters.
  bool found = false;
  if (!cuesLoaded) {
    if (const std::optional<uint64_t> cued = LastCueCluster()) {
      if (const std::optional<uint64_t> last = LastClusterFrom(*cued)) {
        frames.clear();
        found = ReadClusterTail(*last, state);
      }
    }
  }

  // Otherwise the last Cluster lies close before the end of the data, or before the loaded
  // elements that end it (Tags, a SeekHead after the Clusters): it is looked for backwards from
  // there, as far as a Cluster that is read whole may be large.
  const uint64_t length = input.Length();
  uint64_t reached = length;
  if (!found) {
    frames.clear();
    found = LastClusterBefore(EndOfClusters(), ClusterBytes::kLimit, state, &reached);
  }

  // Or it lies before elements that a SeekHead names after the Clusters (Cues, Tags) and that
  // are larger than that: a bounded look before each finds it. Elements before the Tracks' end
  // (Info, Chapters, Attachments in most files) stand before the Clusters; what the search from
  // the end already covered is not read again.
  uint64_t floor = SegmentDataStart();
  if (!segment.tracks.empty()) floor = std::max(floor, segment.tracks.front().header.position + segment.tracks.front().header.TotalSize());
  std::vector<uint64_t> ends;
  for (const uint64_t position : listedPositions)
    if (position > floor && position < reached) ends.push_back(position);
  std::sort(ends.begin(), ends.end(), std::greater<>());
  uint64_t scanned = reached;
  for (const uint64_t end : ends) {
    if (found) break;
    const uint64_t low = end > kEndWindow ? end - kEndWindow : 0;
    const uint64_t high = std::min(end, scanned);
    if (low >= high) continue;
    frames.clear();
    if ((found = LastClusterIn(low, high, state))) break;
    scanned = low;
  }

  // Larger still, and no Cues that lead to it: the loaded Cues and a walk over the Clusters
  // after the last cue, or a backward scan of the whole file.
  if (!found) LoadCues();
  bool cuePath = false;
  if (!found && !segment.cues.empty() && !segment.cues.front().Empty() && !segment.cues.back().Empty()) {
    frames.clear();
    const Cues& cues = segment.cues.back();
    const uint64_t position =
        SegmentDataStart() + cues.StepBack(cues.End())->clusterPosition;
    if (clusters.ReadClusterAt(position, state) && !frames.empty()) {
      KeptFrameList keptWalk(kFrameListReserve);
      FrameList& walkFrames = keptWalk.list;
      ClusterReadState walk(walkFrames);
      walk.header = state.header;
      walk.clusterEnd = state.clusterEnd;
      uint64_t last = state.header.position;
      for (;;) {
        walkFrames.clear();
        if (!ReadNextCluster(walk)) break;
        if (!walkFrames.empty()) last = walk.header.position;
      }
      frames.clear();
      found = clusters.ReadClusterAt(last, state);
      cuePath = true;
    }
  }
  if (!found && !cuePath) {
    frames.clear();
    found = clusters.ScanBackwardForFrames(length, state);
  }
  if (!found) return false;

  // The data ends where the latest block of this Cluster ends: its time plus its track's
  // DefaultDuration. Every block counts, also one at the Cluster's own time (relative 0), as in
  // files with a Cluster per frame; the further frames of a laced block carry no time of their own.
  // Times are exact and saturate, the track's TrackTimecodeScale applied.
  uint64_t end = 0;
  for (const FrameEntry& frame : frames) {
    if (!frame.Has(FrameEntry::BlockStartFlag)) continue;
    uint64_t defaultDuration = 0;
    double trackScale = 1.0;
    if (const TrackEntry* track = FindTrack(frame.TrackNumber())) {
      defaultDuration = track->DefaultDuration.value;
      trackScale = track->TrackTimecodeScaleOrDefault();
    }
    const int64_t start = media_time::TicksToNs(media_time::FrameTicks(state.Timecode.value, frame.relativeTimecode),
                                                TimecodeScale(), trackScale);
    // A block before the Segment's start ends no later than one at 0.
    end = std::max(end, AddSat(start < 0 ? 0 : static_cast<uint64_t>(start), defaultDuration));
  }
  segment.segmentDuration = end;
  VEXA_TRACE("open: the data ends at %llu ns (the Cluster at %llu)", static_cast<unsigned long long>(end),
             static_cast<unsigned long long>(state.header.position));
  IndexKeyframes(state);
  return true;
}

bool MatroskaFile::ReadNextCluster(ClusterReadState& state) {
  if (!clusters.ReadClusterAfter(state)) return false;
  IndexKeyframes(state);
  return true;
}

void MatroskaFile::IndexKeyframes(const ClusterReadState& state) {
  // The frames laced after a block's first all carry the Cluster's own time: a key just added
  // is not looked up again for each of them.
  bool added = false;
  uint64_t lastTicks = 0;
  for (const FrameEntry& frame : *state.frames) {
    if (!OnSeekTrack(frame) || !frame.SyncPoint()) continue;
    const uint64_t ticks = state.Timecode.value + static_cast<uint64_t>(frame.relativeTimecode);
    if (added && ticks == lastTicks) continue;
    keyframeIndex.Add(ticks, state.header.position);
    added = true;
    lastTicks = ticks;
  }
}

std::optional<uint64_t> MatroskaFile::FirstClusterPosition() {
  if (firstClusterSeen) return firstClusterSeen;
  input.SetCursor(SegmentDataStart());
  ElementHeader header;
  // One lock for the whole walk: a file may hold millions of elements before its first Cluster.
  if (input.SkipUntil(header, [](const ElementHeader& element) { return element.IdNumber() == ids::kCluster; }))
    return header.position;
  return std::nullopt;
}

const MatroskaFile::DataStart& MatroskaFile::StartOfData() {
  if (dataStart) return *dataStart;
  dataStart = DataStart{};
  DataStart& start = *dataStart;
  start.firstCluster = FirstClusterPosition();
  if (!start.firstCluster) return start;
  KeptFrameList kept(kFrameListReserve);
  FrameList& frames = kept.list;
  ClusterReadState state(frames);
  bool read = clusters.ReadClusterAt(*start.firstCluster, state);
  // A first Cluster without frames is still read: its header says where the next one starts.
  if (!read && state.header.IdNumber() != ids::kCluster) return start;
  for (int i = 0; i < kStartWalk; ++i) {
    for (const FrameEntry& frame : frames) {
      const int64_t relative = frame.relativeTimecode;
      const uint64_t timecode = state.Timecode.value;
      const uint64_t ticks = relative < 0 ? (static_cast<uint64_t>(-relative) > timecode
                                                 ? 0
                                                 : timecode - static_cast<uint64_t>(-relative))
                                          : AddSat(timecode, static_cast<uint64_t>(relative));
      const uint64_t time = MulSat(ticks, TimecodeScale());
      if (OnSeekTrack(frame) && frame.SyncPoint()) {
        start.firstHoldsKeyframe = i == 0;
        start.firstKeyframeNs = time;
        return start;
      }
      start.walkedNs = std::max(start.walkedNs, AddSat(time, 1));
    }
    frames.clear();
    if (!clusters.ReadClusterAfter(state)) break;
  }
  return start;
}
