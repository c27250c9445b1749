/*
 * Turns HRESULT codes, GUIDs and wave format tags into readable text by searching constant tables
 * from the top. The Name functions return an empty string for a value they do not know, and the
 * Describe functions rely on that to fall back to the bare number or GUID text. GuidName goes
 * beyond its table: a GUID built on the common FOURCC base is decoded from its first field, with
 * WaveTagName supplying the codec's name where there is one. No state is kept between calls.
 */
#include "names.h"

#include <cstdio>

#include "codecs/codec_guids.h"
#include "filter/metadata_interfaces.h"
#include "filter/splitter.h"
#include "host/async_file_source.h"
#include "host/renderer.h"
#include "platform/com.h"
#include "platform/dshow.h"

namespace {

// One row of kHresults; name points to a string literal, so nothing has to be freed.
struct HresultEntry {
  HRESULT code;
  const char* name;
};

// #code takes the argument as it is spelled, before macro expansion, so the table shows E_FAIL and
// not the number behind it.
#define VEXA_NAMED(code) \
  { code, #code }
// The three adjacent literals join into one, such as "HRESULT_FROM_WIN32(ERROR_BADDB)". A constant
// whose own spelling differs from the Windows name, such as kErrorModNotFound, needs its row
// written out by hand, because this macro would print the spelling it is given.
#define VEXA_WIN32(code) \
  { HRESULT_FROM_WIN32(code), "HRESULT_FROM_WIN32(" #code ")" }

// Where two names share a value (E_ACCESSDENIED is HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)),
// the first one is used.
const HresultEntry kHresults[] = {
    VEXA_NAMED(S_OK),
    VEXA_NAMED(S_FALSE),
    VEXA_NAMED(E_NOTIMPL),
    VEXA_NAMED(E_NOINTERFACE),
    VEXA_NAMED(E_POINTER),
    VEXA_NAMED(E_ABORT),
    VEXA_NAMED(E_FAIL),
    VEXA_NAMED(E_UNEXPECTED),
    VEXA_NAMED(E_ACCESSDENIED),
    VEXA_NAMED(E_HANDLE),
    VEXA_NAMED(E_OUTOFMEMORY),
    VEXA_NAMED(E_INVALIDARG),
    VEXA_NAMED(CLASS_E_NOAGGREGATION),
    VEXA_NAMED(CLASS_E_CLASSNOTAVAILABLE),
    VEXA_NAMED(REGDB_E_CLASSNOTREG),
    VEXA_NAMED(CO_E_CLASSSTRING),
    VEXA_WIN32(ERROR_INVALID_FUNCTION),
    VEXA_WIN32(ERROR_FILE_NOT_FOUND),
    VEXA_WIN32(ERROR_PATH_NOT_FOUND),
    VEXA_WIN32(ERROR_NOT_ENOUGH_MEMORY),
    VEXA_WIN32(ERROR_INSUFFICIENT_BUFFER),
    VEXA_WIN32(ERROR_BAD_PATHNAME),
    VEXA_WIN32(ERROR_ALREADY_EXISTS),
    VEXA_WIN32(ERROR_MORE_DATA),
    VEXA_WIN32(ERROR_NO_MORE_ITEMS),
    {HRESULT_FROM_WIN32(kErrorModNotFound), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(kErrorProcNotFound), "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)"},
    VEXA_WIN32(ERROR_BADDB),
    VEXA_WIN32(ERROR_BADKEY),
    VEXA_WIN32(ERROR_CANTOPEN),
    VEXA_WIN32(ERROR_CANTREAD),
    VEXA_WIN32(ERROR_CANTWRITE),
    VEXA_WIN32(ERROR_KEY_DELETED),
    VEXA_NAMED(VFW_E_INVALIDMEDIATYPE),
    VEXA_NAMED(VFW_E_INVALIDSUBTYPE),
    VEXA_NAMED(VFW_E_NEED_OWNER),
    VEXA_NAMED(VFW_E_ENUM_OUT_OF_SYNC),
    VEXA_NAMED(VFW_E_ALREADY_CONNECTED),
    VEXA_NAMED(VFW_E_FILTER_ACTIVE),
    VEXA_NAMED(VFW_E_NO_TYPES),
    VEXA_NAMED(VFW_E_NO_ACCEPTABLE_TYPES),
    VEXA_NAMED(VFW_E_INVALID_DIRECTION),
    VEXA_NAMED(VFW_E_NOT_CONNECTED),
    VEXA_NAMED(VFW_E_NO_ALLOCATOR),
    VEXA_NAMED(VFW_E_RUNTIME_ERROR),
    VEXA_NAMED(VFW_E_BUFFER_NOTSET),
    VEXA_NAMED(VFW_E_BUFFER_OVERFLOW),
    VEXA_NAMED(VFW_E_BADALIGN),
    VEXA_NAMED(VFW_E_ALREADY_COMMITTED),
    VEXA_NAMED(VFW_E_BUFFERS_OUTSTANDING),
    VEXA_NAMED(VFW_E_NOT_COMMITTED),
    VEXA_NAMED(VFW_E_SIZENOTSET),
    VEXA_NAMED(VFW_E_NO_CLOCK),
    VEXA_NAMED(VFW_E_NO_SINK),
    VEXA_NAMED(VFW_E_NO_INTERFACE),
    VEXA_NAMED(VFW_E_NOT_FOUND),
    VEXA_NAMED(VFW_E_CANNOT_CONNECT),
    VEXA_NAMED(VFW_E_CANNOT_RENDER),
    VEXA_NAMED(VFW_E_CHANGING_FORMAT),
    VEXA_NAMED(VFW_E_STATE_CHANGED),
    VEXA_NAMED(VFW_E_NOT_STOPPED),
    VEXA_NAMED(VFW_E_NOT_PAUSED),
    VEXA_NAMED(VFW_E_NOT_RUNNING),
    VEXA_NAMED(VFW_E_WRONG_STATE),
    VEXA_NAMED(VFW_E_START_TIME_AFTER_END),
    VEXA_NAMED(VFW_E_INVALID_RECT),
    VEXA_NAMED(VFW_E_TYPE_NOT_ACCEPTED),
    VEXA_NAMED(VFW_E_SAMPLE_REJECTED),
    VEXA_NAMED(VFW_E_SAMPLE_REJECTED_EOS),
    VEXA_NAMED(VFW_E_DUPLICATE_NAME),
    VEXA_NAMED(VFW_S_DUPLICATE_NAME),
    VEXA_NAMED(VFW_E_TIMEOUT),
    VEXA_NAMED(VFW_E_INVALID_FILE_FORMAT),
    VEXA_NAMED(VFW_E_ENUM_OUT_OF_RANGE),
    VEXA_NAMED(VFW_E_CIRCULAR_GRAPH),
    VEXA_NAMED(VFW_E_NOT_ALLOWED_TO_SAVE),
    VEXA_NAMED(VFW_E_TIME_ALREADY_PASSED),
    VEXA_NAMED(VFW_E_ALREADY_CANCELLED),
    VEXA_NAMED(VFW_E_CORRUPT_GRAPH_FILE),
    VEXA_NAMED(VFW_E_ADVISE_ALREADY_SET),
    VEXA_NAMED(VFW_S_STATE_INTERMEDIATE),
    VEXA_NAMED(VFW_E_NO_ADVISE_SET),
    VEXA_NAMED(VFW_E_UNKNOWN_FILE_TYPE),
    VEXA_NAMED(VFW_E_CANNOT_LOAD_SOURCE_FILTER),
    VEXA_NAMED(VFW_S_PARTIAL_RENDER),
    VEXA_NAMED(VFW_E_FILE_TOO_SHORT),
    VEXA_NAMED(VFW_E_INVALID_FILE_VERSION),
    VEXA_NAMED(VFW_S_SOME_DATA_IGNORED),
    VEXA_NAMED(VFW_S_CONNECTIONS_DEFERRED),
    VEXA_NAMED(VFW_E_INVALID_CLSID),
    VEXA_NAMED(VFW_E_INVALID_MEDIA_TYPE),
    VEXA_NAMED(VFW_E_SAMPLE_TIME_NOT_SET),
    VEXA_NAMED(VFW_S_RESOURCE_NOT_NEEDED),
    VEXA_NAMED(VFW_E_MEDIA_TIME_NOT_SET),
    VEXA_NAMED(VFW_E_NO_TIME_FORMAT_SET),
    VEXA_NAMED(VFW_S_MEDIA_TYPE_IGNORED),
    VEXA_NAMED(VFW_E_NOT_IN_GRAPH),
    VEXA_NAMED(VFW_S_ESTIMATED),
    VEXA_NAMED(VFW_E_NO_TIME_FORMAT),
    VEXA_NAMED(VFW_E_READ_ONLY),
    VEXA_NAMED(VFW_E_BUFFER_UNDERFLOW),
    VEXA_NAMED(VFW_E_UNSUPPORTED_STREAM),
    VEXA_NAMED(VFW_E_NO_TRANSPORT),
    VEXA_NAMED(VFW_S_STREAM_OFF),
    VEXA_NAMED(VFW_S_CANT_CUE),
    VEXA_NAMED(VFW_S_NO_STOP_TIME),
    VEXA_NAMED(VFW_E_BAD_KEY),
    VEXA_NAMED(VFW_S_NO_MORE_ITEMS),
};

// Holds the address of the GUID and not its value, so each entry must refer to an object that
// lives as long as the table.
struct GuidEntry {
  const GUID* guid;
  const char* name;
};

// The argument has to be a named GUID object, since its address is taken and its spelling becomes
// the text shown.
#define VEXA_GUID(guid) \
  { &guid, #guid }

// Where two names share a value (MEDIASUBTYPE_PCM is KSDATAFORMAT_SUBTYPE_PCM), the first one
// is used.
const GuidEntry kGuids[] = {
    VEXA_GUID(GUID_NULL),
    // Major types.
    VEXA_GUID(MEDIATYPE_Video),
    VEXA_GUID(MEDIATYPE_Audio),
    VEXA_GUID(MEDIATYPE_Text),
    VEXA_GUID(MEDIATYPE_Midi),
    VEXA_GUID(MEDIATYPE_Interleaved),
    VEXA_GUID(MEDIATYPE_Stream),
    // Subtypes.
    VEXA_GUID(MEDIASUBTYPE_PCM),
    VEXA_GUID(MEDIASUBTYPE_IEEE_FLOAT),
    VEXA_GUID(MEDIASUBTYPE_MPEG1AudioPayload),
    VEXA_GUID(MEDIASUBTYPE_MP3),
    VEXA_GUID(MEDIASUBTYPE_RGB1),
    VEXA_GUID(MEDIASUBTYPE_RGB4),
    VEXA_GUID(MEDIASUBTYPE_RGB8),
    VEXA_GUID(MEDIASUBTYPE_RGB565),
    VEXA_GUID(MEDIASUBTYPE_RGB555),
    VEXA_GUID(MEDIASUBTYPE_RGB24),
    VEXA_GUID(MEDIASUBTYPE_RGB32),
    VEXA_GUID(MEDIASUBTYPE_ARGB32),
    VEXA_GUID(MEDIASUBTYPE_MPEG1Packet),
    VEXA_GUID(MEDIASUBTYPE_MPEG1Payload),
    VEXA_GUID(MEDIASUBTYPE_MPEG1System),
    VEXA_GUID(MEDIASUBTYPE_MPEG1Video),
    VEXA_GUID(MEDIASUBTYPE_MPEG1Audio),
    VEXA_GUID(MEDIASUBTYPE_MPEG2_VIDEO),
    VEXA_GUID(MEDIASUBTYPE_MPEG2_AUDIO),
    VEXA_GUID(MEDIASUBTYPE_DOLBY_AC3),
    VEXA_GUID(MEDIASUBTYPE_DOLBY_TRUEHD),
    VEXA_GUID(MEDIASUBTYPE_Vorbis2),
    VEXA_GUID(MEDIASUBTYPE_Vorbis),
    VEXA_GUID(MEDIASUBTYPE_FLAC_FRAMED),
    VEXA_GUID(MEDIASUBTYPE_DOLBY_DDPLUS),
    VEXA_GUID(MEDIASUBTYPE_VexaMatroska),
    VEXA_GUID(KSDATAFORMAT_SUBTYPE_PCM),
    VEXA_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
    // Format types.
    VEXA_GUID(FORMAT_None),
    VEXA_GUID(FORMAT_VideoInfo),
    VEXA_GUID(FORMAT_WaveFormatEx),
    VEXA_GUID(FORMAT_MPEGVideo),
    VEXA_GUID(FORMAT_MPEGStreams),
    VEXA_GUID(FORMAT_VideoInfo2),
    VEXA_GUID(FORMAT_MPEG2Video),
    VEXA_GUID(FORMAT_VorbisFormat2),
    VEXA_GUID(FORMAT_VorbisFormat),
    // Classes and interfaces that appear in the registry.
    VEXA_GUID(CLSID_VexaMatroskaSplitter),
    VEXA_GUID(CLSID_AsyncReader),
    VEXA_GUID(CLSID_VexaAsyncFileSource),
    VEXA_GUID(CLSID_VexaRecordingRenderer),
    VEXA_GUID(CLSID_LegacyAmFilterCategory),
    VEXA_GUID(CLSID_ActiveMovieCategories),
    VEXA_GUID(IID_IAviInfo),
    VEXA_GUID(IID_IAviInfo2),
    VEXA_GUID(IID_IAviControl),
};

// One row of kWaveTags: the 16-bit format tag and the short codec name shown for it.
struct WaveTagEntry {
  uint16_t tag;
  const char* name;
};

// The wave format tags of the splitter's audio types and of the usual ACM codecs.
const WaveTagEntry kWaveTags[] = {
    {0x0001, "PCM"},
    {0x0002, "MS ADPCM"},
    {0x0003, "PCM float"},
    {0x0006, "A-law"},
    {0x0007, "mu-law"},
    {0x0011, "IMA ADPCM"},
    {0x0050, "MPEG audio"},
    {0x0055, "MP3"},
    {kAacFormatTag, "AAC"},
    {0x0160, "WMA 1"},
    {0x0161, "WMA 2"},
    {0x0162, "WMA Pro"},
    {0x0163, "WMA Lossless"},
    {0x1610, "HE-AAC"},
    {kAc3FormatTag, "AC-3"},
    {kDtsFormatTag, "DTS"},
    {kWavPackFormatTag, "WavPack"},
    {kAlacFormatTag, "ALAC"},
    {kOpusFormatTag, "Opus"},
    {kTtaFormatTag, "TTA"},
    {kFlacFormatTag, "FLAC"},
    {0xFFFE, "extensible"},
};

// IsEqualGUID gives an integer on some platforms, and the comparison turns it into a bool.
bool SameGuid(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != 0; }

// The base of the subtypes that carry a wave format tag or FOURCC in their first field.
constexpr GUID kFourCCBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace

// An unknown code gives an empty string and not a placeholder; DescribeHresult tests for exactly
// that. Success codes such as S_FALSE are in the table too.
std::string HresultName(HRESULT hr) {
  for (const HresultEntry& entry : kHresults) {
    if (entry.code == hr) return entry.name;
  }
  return {};
}

std::string DescribeHresult(HRESULT hr) {
  // The text takes ten characters and a terminator, so 16 bytes are enough. The cast to unsigned
  // matches %X, as HRESULT is a signed type.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  const std::string name = HresultName(hr);
  // The number comes first in either case: S_OK gives "0x00000000 S_OK", and a code without a name
  // gives the number alone.
  return name.empty() ? std::string(hex) : std::string(hex) + " " + name;
}

std::string GuidText(const GUID& guid) {
  LPOLESTR text = nullptr;
  // StringFromCLSID allocates the text and hands it to the caller, so every path after this check
  // has to free it with CoTaskMemFree.
  if (FAILED(StringFromCLSID(guid, &text)) || text == nullptr) return {};
  // The UTF-8 copy has to be made before the text is freed on the next line.
  const std::string utf8 = vexa::Utf16ToUtf8(reinterpret_cast<const char16_t*>(text));
  CoTaskMemFree(text);
  return utf8;
}

std::string GuidName(const GUID& guid) {
  // The table goes first, so a subtype with a name of its own, such as MEDIASUBTYPE_PCM, is shown
  // by it and not as a wave format number.
  for (const GuidEntry& entry : kGuids) {
    if (SameGuid(*entry.guid, guid)) return entry.name;
  }
  // Clears the first field in a copy and compares the remaining twelve bytes with the base. A GUID
  // that differs there carries neither a FOURCC nor a tag, and its name stays empty.
  GUID base = guid;
  base.Data1 = 0;
  if (!SameGuid(base, kFourCCBase)) return {};
  const uint32_t code = guid.Data1;
  char text[32];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    // The first character sits in the lowest byte: 0x34363248 yields 0x48, 0x32, 0x36 and 0x34,
    // which is H264.
    const unsigned c = (code >> (8 * i)) & 0xFF;
    // A space is allowed, as short codes are padded with it. The apostrophe is not, because the
    // code is printed between two of them.
    printable = printable && c >= 0x20 && c < 0x7F && c != '\'';
  }
  // A wave format tag has zero in its upper two bytes, which are not printable, so it cannot be
  // mistaken for a FOURCC here.
  if (printable) {
    std::snprintf(text, sizeof text, "FOURCC '%c%c%c%c'", static_cast<char>(code & 0xFF),
                  static_cast<char>((code >> 8) & 0xFF), static_cast<char>((code >> 16) & 0xFF),
                  static_cast<char>(code >> 24));
  } else if (code <= 0xFFFF) {
    // For a first field of 0x0011 the result is "WAVE_FORMAT 0x0011 (IMA ADPCM)". A tag missing
    // from kWaveTags, 0 included, falls through to the return below with the number only.
    const std::string name = WaveTagName(static_cast<uint16_t>(code));
    std::snprintf(text, sizeof text, "WAVE_FORMAT 0x%04X", static_cast<unsigned>(code));
    if (!name.empty()) return std::string(text) + " (" + name + ")";
  } else {
    // Neither readable as characters nor small enough for a tag, so the whole field is shown in
    // hex. The longest text written to this buffer has 18 characters, well within its 32 bytes.
    std::snprintf(text, sizeof text, "FOURCC 0x%08X", static_cast<unsigned>(code));
  }
  return text;
}

// Also serves GuidName, which passes the low 16 bits of a subtype after checking that the upper
// ones are zero.
std::string WaveTagName(uint16_t tag) {
  for (const WaveTagEntry& entry : kWaveTags) {
    if (entry.tag == tag) return entry.name;
  }
  return {};
}

// The GUID text is added even when a name is found, because a name can stand for more than one
// spelling of the same value. A subtype for H264 gives "FOURCC 'H264'
// {34363248-0000-0010-8000-00AA00389B71}"; a GUID without a name gives the braced text alone.
std::string DescribeGuid(const GUID& guid) {
  const std::string name = GuidName(guid);
  return name.empty() ? GuidText(guid) : name + " " + GuidText(guid);
}
