// Media types of the video tracks: the video template (a VIDEOINFOHEADER whose bmiHeader is the
// CodecPrivate, or one synthesised from the frame size) and the codecs that rewrite it: Video
// for Windows, MPEG-4 part 2 and its Microsoft variant, VC-1, VP8, MPEG-1 and MPEG-2 video.
// AVC is in codecs/avc.h.
//
// Each builder fills the caller's media type and returns the HRESULT its pin's GetMediaType
// returns; a failure leaves the caller's type unchanged. None takes a lock: the pins hold the
// filter's state lock where their type reads the track under it.
#pragma once

#include <cstddef>
#include <optional>

#include "codecs/format_input.h"
#include "platform/media_type.h"

// The template: subtype the FOURCC subtype of fourcc, FORMAT_VideoInfo.
HRESULT VideoTemplateMediaType(const FormatInput& in, DWORD fourcc, CMediaType* mediaType);

// "V_MS/VFW/FOURCC": the CodecPrivate BITMAPINFOHEADER (with any palette or extra bytes) as
// bmiHeader, the subtype from its biCompression (an RGB subtype for BI_RGB and BI_BITFIELDS).
// A CodecPrivate shorter than a BITMAPINFOHEADER, or none, describes no picture:
// VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT VfwMediaType(const FormatInput& in, CMediaType* mediaType);
// The RGB subtype of a biBitCount, GUID_NULL for a count without one.
GUID RgbSubtype(WORD bitCount);

// "V_MPEG4/ISO/SP", "/ASP", "/AP" ('MP4V') and "V_MPEG4/MS/V3" ('MP43'): an MPEG2VIDEOINFO with
// the CodecPrivate as sequence header.
HRESULT Mpeg4MediaType(const FormatInput& in, CMediaType* mediaType);

// "V_VC1", the type at a position of the pin's list: position 0 is the WVC1 type, a negative
// position E_INVALIDARG, any other VFW_S_NO_MORE_ITEMS.
HRESULT Vc1MediaType(const FormatInput& in, int position, CMediaType* mediaType);

// "V_UNCOMPRESSED": the template, named by the track's ColourSpace when it holds a FOURCC
// ('I420', 'YUY2', ...): subtype, biCompression, and biBitCount and biSizeImage of that layout.
// Without a ColourSpace, or with CodecPrivate, the template as it is (FOURCC 0).
HRESULT UncompressedMediaType(const FormatInput& in, CMediaType* mediaType);

// "V_THEORA": FOURCC 'theo', a VIDEOINFOHEADER with a bitmap header of the frame size followed
// by the Xiph-laced header packets of CodecPrivate (which the template took for a bitmap header).
HRESULT TheoraMediaType(const FormatInput& in, CMediaType* mediaType);

// "V_VP8": a zeroed VIDEOINFO with only bmiHeader set.
HRESULT Vp8MediaType(const FormatInput& in, CMediaType* mediaType);

// --- VP9, AV1 and the HEVC and AVC header ---------------------------------------------------------

// The start of the types of VP9, AV1, HEVC and AVC, on a fresh media type: major type video,
// the FOURCC subtype of fourcc, formatType, the 4:2:0 sample size, and a zeroed format block of
// head + extra bytes that begins with a VIDEOINFOHEADER2 holding the frame (rectangles,
// DefaultDuration, interlacing, the display aspect) and a bmiHeader of 40 bytes tagged fourcc.
// The block on the type, or null when it cannot be allocated.
BYTE* StartVideoInfo2Type(const FormatInput& in, DWORD fourcc, const GUID& formatType, size_t head,
                          size_t extra, CMediaType* mediaType);
// "V_VP9" ('VP90') and "V_AV1" ('AV01'): FORMAT_VideoInfo2, the CodecPrivate (VP9's codec
// features, the av1C record) after the VIDEOINFOHEADER2 and counted in biSize.
HRESULT VideoInfo2MediaType(const FormatInput& in, DWORD fourcc, CMediaType* mediaType);

// --- MPEG-1 and MPEG-2 video -----------------------------------------------------------------

struct SequenceHeaderMeasure {
  size_t length = 0;                // bytes of the header, its matrices and any extension
  std::optional<size_t> extension;  // where the sequence extension starts, when taken in
};
// Measures the sequence header at the start of bytes: its quantiser matrices and, when one
// follows, the 10-byte sequence extension. Nothing when the bytes do not start with
// 00 00 01 B3 or the header runs past their end.
std::optional<SequenceHeaderMeasure> MeasureSequenceHeader(const BYTE* bytes, size_t size);
// AM_MPEG2Profile and AM_MPEG2Level codes of the sequence extension's fields; 0 for others.
DWORD Mpeg2ProfileCode(unsigned profileField);
DWORD Mpeg2LevelCode(unsigned levelField);

// "V_MPEG1": MPEG1VIDEOINFO with the sequence header, or from the frame size alone.
HRESULT Mpeg1MediaType(const FormatInput& in, CMediaType* mediaType);
// "V_MPEG2": MPEG2VIDEOINFO with the sequence header, profile and level, or a VIDEOINFOHEADER2
// from the frame size alone.
HRESULT Mpeg2MediaType(const FormatInput& in, CMediaType* mediaType);
