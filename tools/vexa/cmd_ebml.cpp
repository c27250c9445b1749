// `vexa ebml`: the element tree of a file, read through the same chain as the splitter reads
// (CFileAsyncReader, CAsyncFile, EbmlInput), so it also shows what the parser sees.

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "file_source.h"
#include "graph_options.h"
#include "options.h"
#include "demux/block_header.h"
#include "ebml/master_loader.h"
#include "schema/element_ids.h"
#include "schema/element_table.h"
#include "schema/record_printer.h"

namespace {

// Deeper masters are listed without their contents, as the loader skips them: no real file
// nests this far, and a hostile one must not run the stack out.
constexpr int kMaxNesting = static_cast<int>(kMaxMasterDepth);
constexpr uint64_t kShownStringBytes = 256;
constexpr uint64_t kShownBinaryBytes = 16;
constexpr uint64_t kNoLimit = ~uint64_t{0};
// Seconds from 1970-01-01 to 2001-01-01, the origin of Matroska dates.
constexpr int64_t kMatroskaEpoch = 978307200;

const char kUsage[] =
    "usage: vexa ebml [--depth N | --records] [FILE]\n"
    "\n"
    "Prints the EBML element tree of FILE (the bundled demo file when none is given):\n"
    "each element's name and ID, its position, header length and data size, and the\n"
    "value of integer, float, string and date elements. Binary elements show their\n"
    "size and first bytes; SimpleBlock and Block show their track, timecode and\n"
    "flags.\n"
    "\n"
    "  --depth N  show N levels of elements (1: the top-level elements only)\n"
    "  --records  instead of the tree, load the EBML header and the Segment's level-1\n"
    "             elements (a linear scan that steps over Clusters) and print the\n"
    "             loaded records: Info, tracks, cue count, chapters, tags and\n"
    "             attachments\n"
    "\n"
    "Reads on as the splitter does: an element that runs past its parent's end is\n"
    "read as the parent's sibling (its line says so); bytes that are no element are\n"
    "passed over to the next Cluster or other element of the Segment, with a line\n"
    "\"(damaged: bytes A to B passed over)\".\n"
    "\n"
    "Exit status: 0 when the whole file was read, 1 for bad arguments, 2 when the\n"
    "file cannot be opened, is not EBML, ends or breaks off before its elements do,\n"
    "or holds damaged data (the error line gives the HRESULT and where reading\n"
    "stopped, or the first damage).\n";

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 1 and the values start at parameter 2.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Cuts the result at 511 characters. Text of unbounded length, such as a quoted string, is
// therefore joined with + outside the call and not passed through %s.
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t byte : bytes) text += Format(text.empty() ? "%02X" : " %02X", byte);
  return text;
}

// Escapes quotes, backslashes and control characters so that one value stays on one output line. A
// newline becomes \x0A and a zero byte \0.
std::string QuotedText(const std::string& bytes) {
  std::string text = "\"";
  // The bytes are taken as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
  // negative and would fall into the control character branch.
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c == 0) {
      text += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      text += Format("\\x%02X", c);
    } else {
      text += static_cast<char>(c);  // UTF-8 passes through
    }
  }
  return text + "\"";
}

const char* NameOf(const ElementInfo* info) { return info != nullptr ? info->name : "Unknown"; }

class TreePrinter {
 public:
  TreePrinter(EbmlInput& input, int maxDepth) : input(input), length(input.Length()), maxDepth(maxDepth) {}

  // Prints the whole file. False when reading stopped before the end, or passed over damaged
  // data on the way; StopReason says where.
  bool Print() {
    input.SetCursor(0);
    Children(kNoLimit, -1, false, 0);
    std::fflush(stdout);
    if (stopReason.empty() && damages != 0) {
      stopReason = damageReason + (damages == 1 ? std::string() : Format(" (%" PRIu64 " damaged places in all)", damages));
    }
    return stopReason.empty();
  }
  const std::string& StopReason() const { return stopReason; }

 private:
  // An element being descended into, for the message when the file ends inside it.
  struct OpenElement {
    const char* name;
    uint64_t position;
    uint64_t end;  // kNoLimit for an unknown size
  };

  void Stop(uint64_t position, const std::string& why) {
    stopReason = Format("reading stopped at byte %" PRIu64 ": ", position) + why;
  }

  // Bytes at position that are no element the walk can follow: as the splitter does, the walk
  // goes on at the next element that stands in the Segment (a Cluster, Cues, ...), if one comes
  // within a window; otherwise it stops there.
  void Damaged(uint64_t position, const std::string& why) {
    static constexpr uint32_t kLevelOne[] = {matroska_ids::kCluster, matroska_ids::kCues,     matroska_ids::kTags,
                                             matroska_ids::kChapters, matroska_ids::kAttachments,
                                             matroska_ids::kInfo,    matroska_ids::kTracks,   matroska_ids::kSeekHead};
    static constexpr uint64_t kWindow = 64ull << 20;
    const uint64_t from = position + 1;
    uint64_t high = length - from > kWindow ? from + kWindow : length;
    std::optional<uint64_t> found;
    for (const uint32_t id : kLevelOne) {
      const uint8_t pattern[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                  static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
      if (from >= high) break;
      if (const std::optional<uint64_t> at = input.FindForward(from, high, pattern, sizeof pattern)) {
        found = at;
        high = *at;
      }
    }
    if (!found) {
      Stop(position, why);
      return;
    }
    if (damages++ == 0) {
      damageReason = Format("damaged data at byte %" PRIu64 ": ", position) + why +
                      Format(", passed over to byte %" PRIu64, *found);
    }
    resumeFrom = position;
    resumeAt = found;
  }

  // Reads the elements from the cursor until limit, the end of the file, an element that ends
  // the unknown-sized parent (the cursor is left at it), or a stop.
  void Children(uint64_t limit, int parentLevel, bool parentUnknown, int depth) {
    while (stopReason.empty()) {
      if (resumeAt) {
        // Damage inside an element of the Segment: the walk resumes among the Segment's
        // children (or at the top, without a Segment).
        if (parentLevel > 0) return;
        Emit(std::string(static_cast<size_t>(depth) * 2, ' ') +
             Format("(damaged: bytes %" PRIu64 " to %" PRIu64 " passed over)", resumeFrom, *resumeAt));
        input.SetCursor(*resumeAt);
        resumeAt.reset();
      }
      const uint64_t position = input.GetCursor();
      if (limit != kNoLimit && position >= limit) return;
      if (position >= length) {
        if (limit != kNoLimit) StopAtEndOfFile();
        return;  // the top level and unknown-sized elements end with the file
      }
      // (ReadByte leaves the cursor at position, where the header read starts.)
      const bool idTooLong = vintLength[input.ReadByte(position).value_or(0)] > 4;
      ElementHeader header;
      const bool haveHeader = input.ReadHeader(header);
      // The reader takes missing bytes as zeros and stops at the end, so a header cut off by the
      // end of the file either fails at the end or reaches past it.
      if ((!haveHeader && !idTooLong && input.GetCursor() >= length) ||
          (haveHeader && header.DataStart() > length)) {
        const ElementInfo* cut = FindElement(IdAt(position));
        Stop(length, Format("the file ends inside the header of %s at byte %" PRIu64,
                             cut != nullptr ? cut->name : "an element", position));
        return;
      }
      if (!haveHeader) {
        Damaged(position, "no valid element header here (bytes " + HexBytes(BytesAt(position, 8)) + ")");
        continue;
      }
      if (parentUnknown) {
        const ElementInfo* info = FindElement(header.IdNumber());
        if (info != nullptr && info->level >= 0 && info->level <= parentLevel) {
          input.SetCursor(position);
          return;
        }
      }
      Element(header, limit, depth);
      if (endParent) {
        // The element just met lies past this one's parent's end (limit): it ends here too, or
        // is read right here when it fits.
        if (limit != kNoLimit && overrun && !FitsIn(limit)) return;
        endParent = false;
      }
    }
  }

  // Whether the overrunning element fits within limit.
  bool FitsIn(uint64_t limit) {
    ElementHeader header;
    input.SetCursor(overrun->first);
    const bool fits = input.ReadHeader(header) && !header.IsUnknownSize() &&
                      header.DataStart() + header.DataSize() <= limit;
    input.SetCursor(overrun->first);
    return fits;
  }

  void Element(const ElementHeader& header, uint64_t limit, int depth) {
    const ElementInfo* info = FindElement(header.IdNumber());
    const ElementKind kind = info != nullptr ? info->kind : ElementKind::kBinary;
    const bool shown = depth < maxDepth;
    const bool unknownSize = header.IsUnknownSize();
    const uint64_t end = unknownSize ? limit : header.DataStart() + header.DataSize();
    std::string line = shown ? HeaderText(header, info, depth) : std::string();

    if (unknownSize && kind != ElementKind::kMaster) {
      Emit(line);
      Damaged(header.position,
              std::string(NameOf(info)) + " has an unknown size, which only a master element may have");
      return;
    }
    if (!unknownSize && limit != kNoLimit && end > limit) {
      // As the splitter reads it: the parent ends here, and the element is read as one of the
      // parent's siblings.
      overrun = {header.position, limit};
      input.SetCursor(header.position);
      endParent = true;
      return;
    }
    if (overrun && overrun->first == header.position) {
      line += Format(" (outside its parent, which ends at byte %" PRIu64 ")", overrun->second);
      overrun.reset();
    }

    if (kind == ElementKind::kMaster) {
      const bool childrenShown = depth + 1 < maxDepth;
      if (!unknownSize && (!childrenShown || depth + 1 > kMaxNesting)) {
        Emit(depth + 1 > kMaxNesting && childrenShown ? line + " (nested too deep: contents not shown)"
                                                      : line);
        Skip(header, info, end);
        return;
      }
      if (depth + 1 > kMaxNesting) {
        Emit(line);
        Stop(header.position, "elements of unknown size nested too deep to follow");
        return;
      }
      Emit(line);
      open.push_back({NameOf(info), header.position, unknownSize ? kNoLimit : end});
      Children(end, info->level, unknownSize, depth + 1);
      open.pop_back();
      return;
    }

    if (end > length) {
      Emit(line + " (truncated)");
      open.push_back({NameOf(info), header.position, end});
      StopAtEndOfFile();
      open.pop_back();
      return;
    }
    if (shown) Emit(line + ": " + ValueText(header, kind));
    input.SetCursor(end);
  }

  // Moves past an element that is not descended into; a master that runs past the end of the
  // file still counts as a truncation.
  void Skip(const ElementHeader& header, const ElementInfo* info, uint64_t end) {
    if (end > length) {
      open.push_back({NameOf(info), header.position, end});
      StopAtEndOfFile();
      open.pop_back();
      return;
    }
    input.SetCursor(end);
  }

  void StopAtEndOfFile() {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (it->end != kNoLimit && it->end > length) {
        Stop(length,
             Format("the file ends inside %s at byte %" PRIu64 ", which is declared to end at byte %" PRIu64,
                    it->name, it->position, it->end));
        return;
      }
    }
    Stop(length, "the file ends here");
  }

  std::string HeaderText(const ElementHeader& header, const ElementInfo* info, int depth) const {
    std::string text(static_cast<size_t>(depth) * 2, ' ');
    // The ID is padded to two hex digits per byte it occupies, so a 4-byte ID has 8 digits. The
    // header length is the ID and size fields together: 4 + 1 bytes gives "header 5".
    text += Format("%s [%0*X] at %" PRIu64 ", header %u, size ", NameOf(info),
                   static_cast<int>(header.IdLength() * 2), header.IdNumber(), header.position,
                   header.IdLength() + header.SizeLength());
    text += header.IsUnknownSize() ? std::string("unknown") : Format("%" PRIu64, header.DataSize());
    return text;
  }

  // The value of a leaf element whose data lies wholly in the file; the cursor is at its data.
  std::string ValueText(const ElementHeader& header, ElementKind kind) {
    const uint64_t size = header.DataSize();
    switch (kind) {
      case ElementKind::kUInt: {
        if (size == 0) return "(empty)";
        UIntElement element(header.IdNumber());
        element.header = header;
        if (!input.ReadUInt(element)) return Format("(%" PRIu64 " bytes: too long for an integer)", size);
        return Format("%" PRIu64, element.value);
      }
      case ElementKind::kSInt: {
        if (size == 0) return "(empty)";
        SIntElement element(header.IdNumber());
        element.header = header;
        if (!input.ReadSInt(element)) return Format("(%" PRIu64 " bytes: too long for an integer)", size);
        return Format("%" PRId64, element.value);
      }
      case ElementKind::kFloat: {
        if (size == 0) return "(empty)";
        FloatElement element(header.IdNumber());
        element.header = header;
        if (!input.ReadFloat(element))
          return Format("(%" PRIu64 " bytes: not a float of 4 or 8 bytes)", size);
        return Format("%.10g", element.AsDouble());
      }
      case ElementKind::kDate: {
        if (size == 0) return "(empty)";
        SIntElement element(header.IdNumber());
        element.header = header;
        if (size != 8 || !input.ReadSInt(element))
          return Format("(%" PRIu64 " bytes: not an 8-byte date)", size);
        return DateText(element.value);
      }
      case ElementKind::kString:
      case ElementKind::kUtf8:
        return StringText(header);
      case ElementKind::kBlock:
        return BlockText(header);
      case ElementKind::kMaster:
      case ElementKind::kBinary:
        break;
    }
    return BinaryText(header);
  }

  std::string StringText(const ElementHeader& header) {
    const uint64_t size = header.DataSize();
    if (size <= kShownStringBytes) {
      StringElement element(header.IdNumber());
      element.header = header;
      if (!input.ReadString(element)) return "(unreadable)";
      return QuotedText(element.value);
    }
    std::string prefix;
    for (uint64_t i = 0; i < kShownStringBytes; ++i) prefix += static_cast<char>(input.NextByte());
    return QuotedText(prefix) + Format("... (%" PRIu64 " bytes)", size);
  }

  std::string BinaryText(const ElementHeader& header) {
    const uint64_t size = header.DataSize();
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < size && i < kShownBinaryBytes; ++i) bytes.push_back(input.NextByte());
    std::string text = Format("%" PRIu64 " bytes", size);
    if (header.IdNumber() == matroska_ids::kSeekId && size >= 1 && size <= 4) {
      uint32_t id = 0;
      for (uint8_t byte : bytes) id = id << 8 | byte;
      return text + Format(": %0*X (%s)", static_cast<int>(size * 2), id, NameOf(FindElement(id)));
    }
    if (!bytes.empty()) text += ": " + HexBytes(bytes) + (size > kShownBinaryBytes ? " ..." : "");
    return text;
  }

  std::string BlockText(const ElementHeader& header) {
    const uint64_t size = header.DataSize();
    BlockHeaderFields block;
    if (size == 0 || !ReadBlockHeader(input, &block) || size < block.trackNumberLength + 3) {
      return "(too short for a block header)";
    }
    const uint8_t flags = block.flags;
    const uint32_t trackLength = block.trackNumberLength;
    std::string text =
        Format("track %" PRIu64 ", timecode %d, flags 0x%02X", block.trackNumber, block.timecode, flags);

    std::vector<const char*> words;
    const bool simple = header.IdNumber() == matroska_ids::kSimpleBlock;
    if (simple && (flags & kBlockKeyframe) != 0) words.push_back("keyframe");
    if ((flags & kBlockInvisible) != 0) words.push_back("invisible");
    if (simple && (flags & kBlockDiscardable) != 0) words.push_back("discardable");
    static const char* const kLacing[] = {nullptr, "Xiph lacing", "fixed lacing", "EBML lacing"};
    const Lacing lacing = block.GetLacing();
    if (lacing != Lacing::kNone) words.push_back(kLacing[static_cast<int>(lacing)]);
    if (!words.empty()) {
      text += " (";
      for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : ", ") + std::string(words[i]);
      text += ")";
    }
    if (lacing != Lacing::kNone) {
      if (size < trackLength + 4) return text + ", no frame count";
      text += Format(", %d frames", input.NextByte() + 1);
    }
    return text;
  }

  static std::string DateText(int64_t nanoseconds) {
    int64_t seconds = nanoseconds / 1000000000;
    int64_t fraction = nanoseconds % 1000000000;
    // Division truncates toward zero, so a date before 2001 leaves a negative remainder. Borrowing
    // a second fixes that: -1 ns becomes second -1 with fraction 999999999, printed as 2000-12-31
    // 23:59:59.999999999.
    if (fraction < 0) {
      fraction += 1000000000;
      seconds -= 1;
    }
    const time_t unixSeconds = static_cast<time_t>(seconds + kMatroskaEpoch);
    struct tm utc;
    if (gmtime_r(&unixSeconds, &utc) == nullptr)
      return Format("%" PRId64 " ns after 2001-01-01", nanoseconds);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return Format("%s.%09" PRId64 " UTC", text, fraction);
  }

  std::vector<uint8_t> BytesAt(uint64_t position, uint64_t count) {
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < count && position + i < length; ++i) {
      auto byte = input.ReadByte(position + i);
      if (!byte) break;
      bytes.push_back(*byte);
    }
    return bytes;
  }

  // The ID of the element starting at position, as far as the file holds it; 0 when not all
  // its bytes are there or it is too long.
  uint32_t IdAt(uint64_t position) {
    const std::vector<uint8_t> bytes = BytesAt(position, 4);
    if (bytes.empty() || vintLength[bytes[0]] > 4 || vintLength[bytes[0]] > bytes.size()) return 0;
    uint32_t id = 0;
    // The length marker bits stay in the value, as they are part of an EBML ID: the bytes 1A 45 DF
    // A3 give 0x1A45DFA3.
    for (uint32_t i = 0; i < vintLength[bytes[0]]; ++i) id = id << 8 | bytes[i];
    return id;
  }

  static void Emit(const std::string& line) {
    // An empty line stands for an element below the requested depth and prints nothing, not even a
    // newline.
    if (line.empty()) return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }

  EbmlInput& input;
  const uint64_t length;
  const int maxDepth;
  std::vector<OpenElement> open;
  std::string stopReason;
  // Damage passed over: how often, the first in words, and where the walk resumes.
  uint64_t damages = 0;
  std::string damageReason;
  uint64_t resumeFrom = 0;
  std::optional<uint64_t> resumeAt;
  // An element that runs past its parent's end, and that end: the parents it does not fit in
  // end at it (endParent), and its line says so.
  std::optional<std::pair<uint64_t, uint64_t>> overrun;
  bool endParent = false;
};

// Why the file does not start with an EBML header, in a few words; none when it does.
std::optional<std::string> NotEbmlReason(EbmlInput& input) {
  const uint64_t length = input.Length();
  if (length == 0) return "the file is empty";
  ElementHeader header;
  input.SetCursor(0);
  if (input.ReadHeader(header) && header.IdNumber() == matroska_ids::kEbml) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (uint64_t i = 0; i < 4 && i < length; ++i) bytes.push_back(input.ReadByte(i).value_or(0));
  return "it begins with " + HexBytes(bytes) + ", not 1A 45 DF A3";
}

int RunEbml(const std::vector<std::string>& args) {
  std::string path;
  int depth = INT_MAX;
  bool records = false;
  OptionParser parser(kEbmlCommand);
  parser.File(&path);
  parser.Flag("--records", &records);
  parser.Value("--depth", "a number from 1 to 999999",
               [&depth](const std::string& text) { return ParseNumber(text, 1, 999999, &depth); });
  if (const int status = parser.Parse(args); status != kExitOk) return status;

  FileSource source;
  if (const std::optional<GraphFailure> failure = source.Open(path)) return ReportFailure(kEbmlCommand, path, *failure);
  if (const std::optional<std::string> why = NotEbmlReason(source.Input()))
    return ReportFailure(kEbmlCommand, path, {"not an EBML file", E_FAIL, *why});
  if (records) {
    EBML ebmlHeader;
    Segment segment;
    uint64_t clusters = 0;
    const bool complete = ScanRecords(source.File(), source.Input(), ebmlHeader, segment, &clusters);
    PrintRecords(std::cout, ebmlHeader, segment);
    std::cout << "Clusters: " << clusters << "\n";
    std::cout.flush();
    if (!complete) {
      return ReportFailure(kEbmlCommand, path,
                           {"a level-1 element failed to load", E_FAIL, "the records above are those read before it"});
    }
    return kExitOk;
  }
  TreePrinter printer(source.Input(), depth);
  if (!printer.Print()) {
    // "reading stopped at byte N: why"
    const std::string& reason = printer.StopReason();
    const size_t colon = reason.find(": ");
    return ReportFailure(kEbmlCommand, path, {reason.substr(0, colon), E_FAIL, reason.substr(colon + 2)});
  }
  return kExitOk;
}

}  // namespace

const Command kEbmlCommand = {
    "ebml",
    "print the EBML element tree of a Matroska or WebM file",
    kUsage,
    RunEbml,
};
