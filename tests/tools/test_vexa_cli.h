// What the tests of the `vexa` commands share: running the built tool, its JSON output read
// with nlohmann-json, real files made by ffmpeg once per run, ffprobe's packets of a file, and the
// splitter run directly in a graph as the reference for what the tool reports.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "host/renderer.h"
#include "platform/media_type.h"
#include "support/ffprobe.h"
#include "support/process.h"

namespace vexa::test::cli {

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs vexa with the arguments under a time limit (exit code 124: it hung), with the
// environment variables given set (an empty value unsets one).
Result RunVexa(const std::vector<std::string>& args,
               const std::map<std::string, std::string>& environment = {});

std::vector<std::string> Lines(const std::string& text);
bool Contains(const std::string& text, const std::string& part);
// The whole contents of a file as text; empty when it cannot be read.
std::string Slurp(const std::string& path);

// ---- JSON ----------------------------------------------------------------------------------

// A JSON value as nlohmann-json parses it, members kept in the order they were written, with
// accessors that throw when the value is not of the kind asked for.
class Json {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  // Throws on anything that is not exactly one JSON value.
  static Json Parse(const std::string& text);

  Kind GetKind() const;
  bool IsNull() const { return value.is_null(); }
  bool Bool() const;
  // Integers are kept exactly (every 64-bit signed value); other numbers as doubles.
  int64_t Int() const;
  double Number() const;
  bool IsInteger() const { return value.is_number_integer(); }
  std::string String() const;
  std::vector<Json> Array() const;
  // Members in the order they were written.
  std::vector<std::pair<std::string, Json>> Members() const;
  bool Has(const std::string& key) const;
  // The member; throws std::out_of_range when there is none.
  Json operator[](const std::string& key) const;
  Json operator[](size_t index) const;
  size_t Size() const;

 private:
  explicit Json(nlohmann::ordered_json value) : value(std::move(value)) {}
  nlohmann::ordered_json value;
};

// One JSON value per non-empty line.
std::vector<Json> ParseJsonLines(const std::string& text);

// ---- Real files ----------------------------------------------------------------------------

// A file made once per run by `ffmpeg -nostdin -y <arguments> <path>` in a temporary folder,
// its name ending as name does (the extension picks the container). Throws when ffmpeg fails.
std::string MakeFile(const std::string& name, const std::string& arguments);

// The real files of the tests: codecs the pin templates serve (MJPEG, AC-3) with FLAC; MPEG-2
// video (no CodecPrivate, as ffmpeg writes it) with MP3 and integer PCM; WebM with VP8 and
// Vorbis; Opus alone, which gets no pin; and MPEG-2 video remuxed by mkvmerge, which keeps the
// sequence header in CodecPrivate.
std::string AvFile();
std::string MpegFile();
std::string MpegVideoFile();
std::string WebmFile();
// A file whose one track has a CodecID the splitter has no row for.
std::string ProresFile();
// Four seconds of H.264 High@L3.1 (320x240, 25 fps, display 16:9), AAC LC, 5.1 E-AC-3, Opus
// and SubRip subtitles, made by ffmpeg and remuxed by mkvmerge with a title, languages, track
// names, default and forced flags, three simple chapters (no ends stored), global tags, an
// attachment and mkvmerge's statistics tags. Needs ffmpeg with libx264 and mkvmerge.
std::string MultiTrackFile();

// A copy of the first bytes of a file.
std::string TruncatedCopy(const std::string& path, size_t bytes, const std::string& name);

// ---- The splitter in a graph, run by the test itself ---------------------------------------

struct ReferencePin {
  std::string name;
  CMediaType type;  // the connection's type
  std::vector<RenderEvent> events;
};

// Plays the file to its end through the splitter module in the standard graph (file source,
// splitter, a recording renderer per output pin), positions set first when start or stop is
// not negative; chosen lists the 1-based pins to connect (all when empty). Fails the test when
// the graph cannot be built or does not complete. With everyStream every pin delivers, as with
// `--select all`; otherwise one track of each kind.
std::vector<ReferencePin> ReferenceRun(const std::string& path, int64_t start = -1, int64_t stop = -1,
                                       const std::vector<int>& chosen = {}, bool everyStream = false);

// The braced text of a GUID, as the tool prints it.
std::string GuidString(const GUID& guid);
// Lower-case hex of bytes.
std::string Hex(const BYTE* bytes, size_t size);

// The built tool and the demo file.
extern const std::string kTool;
extern const std::string kDemo;

}  // namespace vexa::test::cli
