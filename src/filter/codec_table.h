// The codec table: the CodecIDs the splitter serves, one row each saying which pin serves the
// track and how its media type is built, and the factory that turns the file's tracks into
// output pins when the input connects. Tests and tools list the rows to show what the splitter
// serves.
#pragma once

#include <cstdint>
#include <span>

#include "codecs/format_input.h"
#include "platform/media_type.h"
#include "platform/win32.h"
#include "schema/tracks.h"

class splitter;
class CSplitterOutputPin;
struct CodecRow;

// The most output pins a filter builds. No real file has this many playable tracks; a file that
// lists thousands would otherwise cost a pin, a delivery thread and an allocator each. The
// tracks after the one that takes the last pin get none.
inline constexpr int kMaxOutputPins = 64;

// The pin class a row creates. Audio pins negotiate their own buffers (kAudioBuffers of the
// type's sample size); video pins take the base negotiation and read the track under the
// filter's state lock. The kinds after the two plain ones differ in what they deliver or accept.
enum class PinKind : uint8_t {
  kVideo,
  kAudio,
  kPcmAudio,      // big-endian samples turned round on their way downstream
  kVc1Video,      // offers and accepts only the WVC1 type
  kNalUnitVideo,  // AVC and HEVC: start-code frames cut into length-prefixed NAL units
};
constexpr bool IsAudio(PinKind kind) { return kind == PinKind::kAudio || kind == PinKind::kPcmAudio; }

// Builds a row's media type for a track. startCodeInput (never null) is set by the AVC and HEVC
// builders when the parameter sets came from a start-code frame; the others leave it alone.
using MediaTypeBuilder = HRESULT (*)(const FormatInput& in, const CodecRow& row, CMediaType* mediaType,
                                     bool* startCodeInput);

struct CodecRow {
  const char* codecId;  // exactly as it must appear in the file
  PinKind pin;
  MediaTypeBuilder build;
  // The wave format tag (audio) or FOURCC (video) the template builders write; 0 for rows whose
  // builder takes it from elsewhere (its codec's own tag, the CodecPrivate, the first frame).
  DWORD tag = 0;
  // Whether the audio template appends the CodecPrivate to the WAVEFORMATEX as its extra bytes.
  bool appendCodecPrivate = false;
};

// All rows in lookup order.
std::span<const CodecRow> CodecTable();
// The first row whose CodecID equals codecId as a NUL-terminated, case-sensitive string.
const CodecRow* FindCodec(const char* codecId);

// Destroys the filter's output pins, then creates one pin per track of the first Tracks record
// whose CodecID is in the table, in track order and up to kMaxOutputPins, each named by its
// CodecID. S_OK, the failure of a pin's constructor (pins made before it stay), or
// VFW_E_CANNOT_CONNECT when no track got a pin. Called under the filter's state lock after the
// file is open.
HRESULT CreateOutputPins(splitter* filter);
// Destroys every output pin of the filter, one at a time from the back of its pin array. S_OK.
HRESULT RemoveOutputPins(splitter* filter);
