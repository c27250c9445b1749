/*
 * Builds DirectShow media types for video tracks. VideoTemplateMediaType makes the common
 * VIDEOINFOHEADER form; several builders run it on a local CMediaType, then change the subtype and
 * replace the format block, while VP9, AV1 and HEVC begin with StartVideoInfo2Type. Format blocks
 * come zeroed from FreshBlock, so a field that a builder does not write reads as 0. The finished
 * local is copied to the caller with Set as the last step, which is why an earlier failure does
 * not touch the caller's type.
 */
#include "codecs/video_formats.h"

#include <cstring>

namespace {

// |v| as an unsigned word, exact also for the most negative value.
DWORD Magnitude(LONG v) { return v < 0 ? 0u - static_cast<DWORD>(v) : static_cast<DWORD>(v); }

// The low 32 bits are reinterpreted as signed because the bitmap header and RECT fields are LONG;
// a stored 0xFFFFFFFF would come out as -1.
LONG Width(const TrackEntry& track) { return static_cast<LONG>(Low32(track.video.PixelWidth.value)); }
LONG Height(const TrackEntry& track) { return static_cast<LONG>(Low32(track.video.PixelHeight.value)); }

RECT FrameRect(LONG w, LONG h) { return RECT{0, 0, w, h}; }

// The frame rectangles and the frame duration, alike in a VIDEOINFOHEADER and a VIDEOINFOHEADER2.
template <typename Header>
void SetFrame(Header& vih, LONG w, LONG h, REFERENCE_TIME avgTimePerFrame) {
  vih.rcSource = FrameRect(w, h);
  vih.rcTarget = FrameRect(w, h);
  vih.AvgTimePerFrame = avgTimePerFrame;
}

// A VIDEOINFOHEADER2's frame, interlace flags and display aspect, from the track.
void SetFrame2(VIDEOINFOHEADER2& vih, const FormatInput& in, LONG w, LONG h) {
  // Needs in.track to be set: interlacing and aspect are read from the record, while the duration
  // comes from the input.
  SetFrame(vih, w, h, in.avgTimePerFrame);
  vih.dwInterlaceFlags = InterlaceFlags(*in.track);
  vih.dwPictAspectRatioX = DisplayWidth(*in.track);
  vih.dwPictAspectRatioY = DisplayHeight(*in.track);
}

// Leaves biSizeImage and the remaining fields as they are, so a builder that wants an image size
// sets it after this call.
void SetHeader(BITMAPINFOHEADER& bmi, DWORD size, LONG w, LONG h, WORD planes, WORD bitCount,
               DWORD compression) {
  bmi.biSize = size;
  bmi.biWidth = w;
  bmi.biHeight = h;
  bmi.biPlanes = planes;
  bmi.biBitCount = bitCount;
  bmi.biCompression = compression;
}

// A zero-filled block of fixed + extra bytes on the media type, or null (size or memory).
BYTE* FreshBlock(CMediaType& mediaType, uint64_t fixed, uint64_t extra) {
  // The sum is checked in 64 bits before the cast, since a wrapped length would allocate a block
  // smaller than what the caller then copies. A fixed part of 88 with 0xFFFFFFFF extra bytes is
  // refused here, and callers report that null as E_OUTOFMEMORY just like a failed allocation.
  if (!FitsBlock(fixed, extra)) return nullptr;
  const auto length = static_cast<ULONG>(fixed + extra);
  BYTE* block = mediaType.AllocFormatBuffer(length);
  // Builders depend on this for reserved fields, bit rates and the gaps between header and
  // payload.
  if (block != nullptr) std::memset(block, 0, length);
  return block;
}

}  // namespace

HRESULT VideoTemplateMediaType(const FormatInput& in, DWORD fourcc, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const TrackEntry& track = *in.track;
  CMediaType local;
  // The block is 88 bytes plus the whole CodecPrivate, although the copy starts at bmiHeader,
  // offset 48. A CodecPrivate of 40 bytes therefore ends at 88 and leaves 40 zero bytes behind it.
  BYTE* block = FreshBlock(local, sizeof(VIDEOINFOHEADER), in.codecPrivateSize);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  // CodecPrivate is taken as a BITMAPINFOHEADER and what follows it. A shorter one fills only
  // the start of bmiHeader; the block always holds a whole VIDEOINFOHEADER beyond it.
  LONG w;
  LONG h;
  if (in.codecPrivateSize != 0 && in.codecPrivate != nullptr) {
    std::memcpy(block + offsetof(VIDEOINFOHEADER, bmiHeader), in.codecPrivate, in.codecPrivateSize);
    // The stored bitmap header wins over the track's PixelWidth and PixelHeight. When CodecPrivate
    // is too short to reach these fields they read as 0 from the cleared block.
    w = vih->bmiHeader.biWidth;
    h = vih->bmiHeader.biHeight;
  } else {
    w = Width(track);
    h = Height(track);
    SetHeader(vih->bmiHeader, sizeof(BITMAPINFOHEADER), w, h, 1, 24, fourcc);
    // Three bytes per pixel to match the 24 bits above; 1920 x 1080 gives 6220800. The unsigned
    // product wraps instead of overflowing a signed one.
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 3u;
  }
  SetFrame(*vih, w, h, in.avgTimePerFrame);
  vih->dwBitRate = 0;
  vih->dwBitErrorRate = 0;

  local.SetType(&MEDIATYPE_Video);
  // The subtype follows the argument even when CodecPrivate supplied its own biCompression;
  // builders that pass 0 set a subtype themselves afterwards where they need one.
  const GUID subtype = FourCCSubtype(fourcc);
  local.SetSubtype(&subtype);
  local.bFixedSizeSamples = FALSE;
  local.bTemporalCompression = TRUE;
  const BITMAPINFOHEADER& bmi = vih->bmiHeader;
  // A stored header may leave biSizeImage at 0, so the size is then worked out from its fields.
  // With 24 bits, 640 and -480 the product is -7372800, and its absolute value over 8 is 921600.
  local.lSampleSize = bmi.biSizeImage != 0
                          ? bmi.biSizeImage
                          : static_cast<ULONG>(AbsProductOver8(bmi.biBitCount, bmi.biWidth, bmi.biHeight));
  local.SetFormatType(&FORMAT_VideoInfo);
  return mediaType->Set(local);
}

// The bit count alone decides; colour masks after the bitmap header are not consulted, so 16 bits
// maps to RGB565 and 32 bits to ARGB32.
GUID RgbSubtype(WORD bitCount) {
  switch (bitCount) {
    case 1:
      return MEDIASUBTYPE_RGB1;
    case 4:
      return MEDIASUBTYPE_RGB4;
    case 8:
      return MEDIASUBTYPE_RGB8;
    case 16:
      return MEDIASUBTYPE_RGB565;
    case 24:
      return MEDIASUBTYPE_RGB24;
    case 32:
      return MEDIASUBTYPE_ARGB32;
    default:
      return GUID_NULL;
  }
}

HRESULT VfwMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  CMediaType local;
  // Sets the major type and the compressed-sample flags that stay in force below unless the
  // picture is RGB. Its format block is replaced, so no pointer into it may be kept.
  const HRESULT hr = VideoTemplateMediaType(in, 0, &local);
  if (FAILED(hr)) return hr;
  // A whole BITMAPINFOHEADER is needed because its size, compression and bit count are all read
  // from the new block.
  if (in.codecPrivate == nullptr || in.codecPrivateSize < sizeof(BITMAPINFOHEADER))
    return VFW_E_NO_ACCEPTABLE_TYPES;

  constexpr size_t kHead = offsetof(VIDEOINFOHEADER, bmiHeader);
  // Sized to end exactly with CodecPrivate, unlike the template's block: 40 bytes of CodecPrivate
  // make 88 in total.
  BYTE* block = FreshBlock(local, kHead, in.codecPrivateSize);
  if (block == nullptr) return E_OUTOFMEMORY;
  std::memcpy(block + kHead, in.codecPrivate, in.codecPrivateSize);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  BITMAPINFOHEADER& bmi = vih->bmiHeader;
  const LONG w = bmi.biWidth;
  const LONG h = bmi.biHeight;
  SetFrame(*vih, w, h, in.avgTimePerFrame);
  vih->dwBitRate = 0;
  vih->dwBitErrorRate = 0;
  // A top-down bitmap has a negative height; the image is as large as a bottom-up one.
  if (bmi.biSizeImage == 0) bmi.biSizeImage = Magnitude(h) * Magnitude(w) * 4u;

  GUID subtype = FourCCSubtype(bmi.biCompression);
  // Here biCompression is a small constant and not a FOURCC, so it cannot form a subtype.
  // Uncompressed frames are also independent and equally large, hence the two flags change with
  // it.
  if (bmi.biCompression == BI_RGB || bmi.biCompression == BI_BITFIELDS) {
    local.bFixedSizeSamples = TRUE;
    local.bTemporalCompression = FALSE;
    subtype = RgbSubtype(bmi.biBitCount);
  }
  local.SetSubtype(&subtype);
  // Replaces the template's sample size, so type and bitmap header agree; a 640 x -480 picture
  // without a stored size reports 1228800 in both.
  local.lSampleSize = bmi.biSizeImage;
  local.SetFormatType(&FORMAT_VideoInfo);
  const HRESULT copied = mediaType->Set(local);
  return FAILED(copied) ? copied : hr;
}

HRESULT Mpeg4MediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const TrackEntry& track = *in.track;
  CMediaType local;
  const HRESULT hr = VideoTemplateMediaType(in, 0, &local);
  if (FAILED(hr)) return hr;
  // Any ID other than the Microsoft one gets MP4V. Comparing as C strings ignores whatever follows
  // a terminating zero in the element.
  const DWORD fourcc =
      std::strcmp(track.CodecID.value.c_str(), "V_MPEG4/MS/V3") == 0 ? FourCC("MP43") : FourCC("MP4V");
  const GUID subtype = FourCCSubtype(fourcc);
  local.SetSubtype(&subtype);
  local.SetFormatType(&FORMAT_MPEG2Video);
  local.lSampleSize = Size420(track);

  // Allocated only after the template is done, since this replaces its format block. The offset of
  // dwSequenceHeader makes CodecPrivate start right after dwFlags.
  BYTE* block = FreshBlock(local, offsetof(MPEG2VIDEOINFO, dwSequenceHeader), in.codecPrivateSize);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  info->hdr.dwPictAspectRatioX = DisplayWidth(track);
  info->hdr.dwPictAspectRatioY = DisplayHeight(track);
  SetHeader(info->hdr.bmiHeader, sizeof(BITMAPINFOHEADER), Width(track), Height(track), 1, 24, fourcc);
  info->cbSequenceHeader = in.codecPrivateSize;
  // Without CodecPrivate the pointer may be null, so the copy is skipped and the header stays
  // empty with a count of 0. A non-zero size is taken to mean that the pointer is valid.
  if (in.codecPrivateSize != 0)
    std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), in.codecPrivate, in.codecPrivateSize);
  return mediaType->Set(local);
}

HRESULT Vc1MediaType(const FormatInput& in, int position, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const TrackEntry& track = *in.track;
  {
    // The probe is thrown away and serves only for its result. It runs before the position is
    // looked at, so an allocation failure is returned even for a position that is out of range.
    CMediaType probe;
    const HRESULT hr = VideoTemplateMediaType(in, 0, &probe);
    if (FAILED(hr)) return hr;
  }
  if (position < 0) return E_INVALIDARG;
  // This is a success code, so SUCCEEDED holds although the caller's type was not filled; a caller
  // has to compare against S_OK before using it.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;

  CMediaType local;
  local.SetType(&MEDIATYPE_Video);
  const GUID subtype = FourCCSubtype(FourCC("WVC1"));
  local.SetSubtype(&subtype);
  local.SetFormatType(&FORMAT_VideoInfo2);
  local.lSampleSize = Size420(track);
  local.bFixedSizeSamples = TRUE;
  local.bTemporalCompression = FALSE;

  // A VIDEOINFOHEADER2, one zero byte, then the CodecPrivate (the sequence header).
  constexpr size_t kHead = sizeof(VIDEOINFOHEADER2) + 1;
  BYTE* block = FreshBlock(local, kHead, in.codecPrivateSize);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(block);
  const LONG w = Width(track);
  const LONG h = Height(track);
  SetFrame2(*vih, in, w, h);
  // biSize counts the zero byte and CodecPrivate as part of the bitmap header: 30 bytes of
  // CodecPrivate give 40 + 1 + 30 = 71. A reader can find the sequence header from this value.
  SetHeader(vih->bmiHeader, static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + 1 + in.codecPrivateSize), w, h, 1,
            12, FourCC("WVC1"));
  vih->bmiHeader.biSizeImage = Size420(track);
  if (in.codecPrivateSize != 0) std::memcpy(block + kHead, in.codecPrivate, in.codecPrivateSize);
  return mediaType->Set(local);
}

namespace {

// Bits per pixel of the uncompressed layouts a ColourSpace names; 0 for one not listed.
WORD UncompressedBitCount(DWORD fourcc) {
  struct Layout {
    DWORD fourcc;
    WORD bits;
  };
  constexpr Layout kLayouts[] = {
      {FourCC("I420"), 12}, {FourCC("IYUV"), 12}, {FourCC("YV12"), 12}, {FourCC("NV12"), 12},
      {FourCC("NV21"), 12}, {FourCC("YUY2"), 16}, {FourCC("UYVY"), 16}, {FourCC("YVYU"), 16},
  };
  // A linear search is enough for so short a table. The 0 for an unlisted code tells
  // UncompressedMediaType to keep the template's 24-bit description.
  for (const Layout& layout : kLayouts) {
    if (layout.fourcc == fourcc) return layout.bits;
  }
  return 0;
}

}  // namespace

HRESULT UncompressedMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const BinaryElement& colourSpace = in.track->video.ColourSpace;
  // A CodecPrivate already holds the bitmap header, and a ColourSpace that is not exactly four
  // bytes cannot be a FOURCC; either way the template writes straight to the caller's type.
  if (in.codecPrivateSize != 0 || colourSpace.value.size() != 4)
    return VideoTemplateMediaType(in, 0, mediaType);
  const BYTE* c = colourSpace.value.data();
  // The last byte is widened before its shift, because as an int a value of 0x80 or more would
  // move into the sign bit. The bytes of YUY2 give 0x32595559.
  const DWORD fourcc = c[0] | c[1] << 8 | c[2] << 16 | static_cast<DWORD>(c[3]) << 24;
  CMediaType local;
  const HRESULT hr = VideoTemplateMediaType(in, fourcc, &local);
  if (FAILED(hr)) return hr;
  // Points into the template's own block and stays valid because nothing below allocates another.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(local.Format());
  if (const WORD bits = UncompressedBitCount(fourcc); bits != 0) {
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biBitCount = bits;
    // The template assumed three bytes per pixel, so both sizes are redone. For NV12 at 1920 x
    // 1080 that is 3110400 in place of 6220800.
    bmi.biSizeImage = static_cast<DWORD>(AbsProductOver8(bits, bmi.biWidth, bmi.biHeight));
    local.lSampleSize = bmi.biSizeImage;
  }
  return mediaType->Set(local);
}

HRESULT TheoraMediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const TrackEntry& track = *in.track;
  CMediaType local;
  FormatInput bare = in;  // the template synthesises the bitmap header when there is no CodecPrivate
  bare.codecPrivate = nullptr;
  bare.codecPrivateSize = 0;
  const HRESULT hr = VideoTemplateMediaType(bare, FourCC("theo"), &local);
  if (FAILED(hr)) return hr;
  BYTE* block = FreshBlock(local, sizeof(VIDEOINFOHEADER), in.codecPrivateSize);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  SetFrame(*vih, Width(track), Height(track), in.avgTimePerFrame);
  // biSize includes the header packets that follow the bitmap header, so 3000 bytes of
  // CodecPrivate make it 3040.
  SetHeader(vih->bmiHeader, static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + in.codecPrivateSize), Width(track),
            Height(track), 1, 12, FourCC("theo"));
  vih->bmiHeader.biSizeImage = Size420(track);
  if (in.codecPrivateSize != 0)
    std::memcpy(block + sizeof(VIDEOINFOHEADER), in.codecPrivate, in.codecPrivateSize);
  local.lSampleSize = Size420(track);
  return mediaType->Set(local);
}

HRESULT Vp8MediaType(const FormatInput& in, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  const TrackEntry& track = *in.track;
  CMediaType local;
  const HRESULT hr = VideoTemplateMediaType(in, 0, &local);
  if (FAILED(hr)) return hr;
  const GUID subtype = FourCCSubtype(FourCC("VP80"));
  local.SetSubtype(&subtype);
  local.SetFormatType(&FORMAT_VideoInfo);
  local.lSampleSize = Size420(track);
  // The size of a VIDEOINFO: a VIDEOINFOHEADER followed by room for a palette or bit masks.
  constexpr size_t kVideoInfoSize = 1128;
  // An 88-byte VIDEOINFOHEADER plus three masks and 256 palette entries (1036 bytes) is 1124,
  // rounded up to 1128 for 8-byte alignment. CodecPrivate is not carried over, so the extra part
  // is 0.
  BYTE* block = FreshBlock(local, kVideoInfoSize, 0);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  SetHeader(vih->bmiHeader, sizeof(BITMAPINFOHEADER), Width(track), Height(track), 1, 24, FourCC("VP80"));
  return mediaType->Set(local);
}

// --- VP9, AV1 and the HEVC header ---------------------------------------------------------------

BYTE* StartVideoInfo2Type(const FormatInput& in, DWORD fourcc, const GUID& formatType, size_t head,
                          size_t extra, CMediaType* mediaType) {
  const TrackEntry& track = *in.track;
  // Works directly on the type passed in, which is left half set when null is returned. Callers
  // therefore pass a local and copy it only once complete.
  CMediaType& local = *mediaType;
  local.SetType(&MEDIATYPE_Video);
  const GUID subtype = FourCCSubtype(fourcc);
  local.SetSubtype(&subtype);
  local.SetFormatType(&formatType);
  local.bFixedSizeSamples = FALSE;
  local.bTemporalCompression = TRUE;
  local.lSampleSize = Size420(track);
  // head must cover at least a VIDEOINFOHEADER2, because that much is written below. An
  // MPEG2VIDEOINFO qualifies since it begins with one as its hdr member.
  BYTE* block = FreshBlock(local, head, extra);
  if (block == nullptr) return nullptr;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(block);
  const LONG w = Width(track);
  const LONG h = Height(track);
  SetFrame2(*vih, in, w, h);
  SetHeader(vih->bmiHeader, sizeof(BITMAPINFOHEADER), w, h, 1, 24, fourcc);
  vih->bmiHeader.biSizeImage = Size420(track);
  return block;
}

HRESULT VideoInfo2MediaType(const FormatInput& in, DWORD fourcc, CMediaType* mediaType) {
  if (mediaType == nullptr) return E_POINTER;
  CMediaType local;
  // A null pointer counts as no CodecPrivate whatever the size says, which keeps the block length,
  // biSize and the copy in step.
  const size_t extra = in.codecPrivate != nullptr ? in.codecPrivateSize : 0;
  BYTE* block = StartVideoInfo2Type(in, fourcc, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2), extra, &local);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(block);
  // Overwrites the plain 40 set by StartVideoInfo2Type, so that 20 bytes of CodecPrivate give 60.
  vih->bmiHeader.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
  if (extra != 0) std::memcpy(block + sizeof(VIDEOINFOHEADER2), in.codecPrivate, extra);
  return mediaType->Set(local);
}

// --- MPEG-1 and MPEG-2 video -----------------------------------------------------------------

std::optional<SequenceHeaderMeasure> MeasureSequenceHeader(const BYTE* b, size_t size) {
  // Twelve bytes are the header without matrices, and b[11] holds both matrix flags in that case.
  if (b == nullptr || size < 12) return std::nullopt;
  if (b[0] != 0x00 || b[1] != 0x00 || b[2] != 0x01 || b[3] != 0xB3) return std::nullopt;
  // q is the byte whose lowest bit tells whether a non-intra matrix follows. The end is then 12
  // without matrices, 76 with either one and 140 with both.
  size_t q = 11;
  // load_intra_quantiser_matrix: the 64 matrix bytes push the next flag to the matrix's end.
  if ((b[11] & 2) != 0) q = 75;
  // With an intra matrix the flag sits 64 bytes further on, so the bound is tested before that
  // byte is read.
  if (q >= size) return std::nullopt;
  if ((b[q] & 1) != 0) q += 64;  // load_non_intra_quantiser_matrix
  size_t end = q + 1;
  if (end > size) return std::nullopt;
  SequenceHeaderMeasure measure;
  // The check above guarantees end <= size, so the unsigned subtraction cannot wrap, and more than
  // four bytes left makes the start code readable.
  if (size - end > 4 && b[end] == 0x00 && b[end + 1] == 0x00 && b[end + 2] == 0x01 && b[end + 3] == 0xB5) {
    measure.extension = end;
    end += 10;
  }
  // A 10-byte extension that is cut short rejects the whole header and not just the extension; a
  // plain header with one needs 22 bytes.
  if (end > size) return std::nullopt;
  measure.length = end;
  return measure;
}

// The field counts down in capability (1 is High, 5 is Simple), so it is mapped to the
// AM_MPEG2Profile constants and not passed through.
DWORD Mpeg2ProfileCode(unsigned profileField) {
  switch (profileField) {
    case 1:
      return AM_MPEG2Profile_High;
    case 2:
      return AM_MPEG2Profile_SpatiallyScalable;
    case 3:
      return AM_MPEG2Profile_SNRScalable;
    case 4:
      return AM_MPEG2Profile_Main;
    case 5:
      return AM_MPEG2Profile_Simple;
    default:
      return 0;
  }
}

DWORD Mpeg2LevelCode(unsigned levelField) {
  switch (levelField) {
    case 4:
      return AM_MPEG2Level_High;
    case 6:
      return AM_MPEG2Level_High1440;
    case 8:
      return AM_MPEG2Level_Main;
    case 10:
      return AM_MPEG2Level_Low;
    default:
      return 0;
  }
}

namespace {

// The sample size of the types that carry a sequence header.
ULONG SignedSize420(const TrackEntry& track) {
  // Multiplied as signed 32-bit values; 720 x 576 gives 622080.
  return static_cast<ULONG>(AbsProductOver8(Width(track), Height(track), 12));
}

// A fresh type with the MPEG subtype and format type and the fixed-size flags of a new type.
void StartSequenceHeaderType(CMediaType& local, const TrackEntry& track, const GUID& subtype,
                             const GUID& format) {
  // Initialising comes first because it resets the fields that are assigned below.
  local.InitMediaType();
  local.ResetFormatBuffer();
  local.SetType(&MEDIATYPE_Video);
  local.SetSubtype(&subtype);
  local.SetFormatType(&format);
  local.lSampleSize = SignedSize420(track);
  local.bFixedSizeSamples = TRUE;
  local.bTemporalCompression = FALSE;
}

}  // namespace

namespace {

// The MPEG-1 (Info MPEG1VIDEOINFO) and MPEG-2 (MPEG2VIDEOINFO) types. With a sequence header in
// CodecPrivate, the MPEGnVIDEOINFO that carries it (for MPEG-2 with the profile and level of its
// sequence extension and the display aspect); with a CodecPrivate that holds none, the
// template's type; without CodecPrivate, the codec's subtype over a bare format block.
template <class Info>
HRESULT MpegVideoMediaType(const FormatInput& in, CMediaType* mediaType) {
  constexpr bool kMpeg2 = std::is_same_v<Info, MPEG2VIDEOINFO>;
  // The offset of the trailing array is used since sizeof would include the array's placeholder
  // element and any padding, and would leave a gap before the sequence header.
  constexpr size_t kSequenceHeaderOffset =
      kMpeg2 ? offsetof(MPEG2VIDEOINFO, dwSequenceHeader) : offsetof(MPEG1VIDEOINFO, bSequenceHeader);
  const GUID& subtype = kMpeg2 ? MEDIASUBTYPE_MPEG2_VIDEO : MEDIASUBTYPE_MPEG1Payload;
  if (mediaType == nullptr) return E_POINTER;
  const TrackEntry& track = *in.track;
  CMediaType local;
  // Runs in all cases: its result is the answer when CodecPrivate holds no sequence header, and
  // otherwise its failure ends the call early.
  const HRESULT hr = VideoTemplateMediaType(in, 0, &local);
  if (FAILED(hr)) return hr;
  local.lSampleSize = Size420(track);
  const LONG w = Width(track);
  const LONG h = Height(track);

  if (in.codecPrivate != nullptr && in.codecPrivateSize != 0) {
    const std::optional<SequenceHeaderMeasure> measure =
        MeasureSequenceHeader(in.codecPrivate, in.codecPrivateSize);
    // Fewer than 4 bytes, or no sequence header: the template's type.
    if (!measure) return mediaType->Set(local);
    // Only the measured part is kept. Bytes of CodecPrivate after the header and its extension are
    // neither copied nor counted in cbSequenceHeader.
    const size_t n = measure->length;
    CMediaType header;
    StartSequenceHeaderType(header, track, subtype, kMpeg2 ? FORMAT_MPEG2Video : FORMAT_MPEGVideo);
    BYTE* block = FreshBlock(header, kSequenceHeaderOffset, n);
    if (block == nullptr) return E_OUTOFMEMORY;
    auto* info = reinterpret_cast<Info*>(block);
    SetHeader(info->hdr.bmiHeader, sizeof(BITMAPINFOHEADER), w, h, 0, 0, 0);
    info->cbSequenceHeader = static_cast<DWORD>(n);
    std::memcpy(block + kSequenceHeaderOffset, in.codecPrivate, n);
    if constexpr (kMpeg2) {
      if (measure->extension) {
        // Bytes 4 and 5 are within bounds because the measure accepts an extension only when all
        // ten bytes are present.
        const BYTE* extension = in.codecPrivate + *measure->extension;
        // extension_start_code_identifier 1: a sequence extension, holding profile and level.
        if ((extension[4] >> 4) == 1) {
          // The 3-bit profile ends byte 4 and the level is the upper half of byte 5. Bytes 14 8A
          // give identifier 1, profile 4 (Main) and level 8 (Main).
          info->dwProfile = Mpeg2ProfileCode(extension[4] & 7);
          info->dwLevel = Mpeg2LevelCode(extension[5] >> 4);
        }
      }
      info->hdr.dwPictAspectRatioX = DisplayWidth(track);
      info->hdr.dwPictAspectRatioY = DisplayHeight(track);
    }
    return mediaType->Set(header);
  }

  // Reached only without CodecPrivate, so the template's synthesised block is dropped for one that
  // carries the frame size, the duration and a codec FOURCC.
  local.SetSubtype(&subtype);
  if constexpr (kMpeg2) {
    local.SetFormatType(&FORMAT_VideoInfo2);
    BYTE* block = FreshBlock(local, sizeof(VIDEOINFOHEADER2), 0);
    if (block == nullptr) return E_OUTOFMEMORY;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(block);
    SetFrame2(*vih, in, w, h);
    SetHeader(vih->bmiHeader, sizeof(BITMAPINFOHEADER), w, h, 1, 12, FourCC("mpg2"));
  } else {
    local.SetFormatType(&FORMAT_MPEGVideo);
    // The fixed part of an MPEG1VIDEOINFO with an empty sequence header (its one-byte array
    // padded to the structure's alignment).
    constexpr size_t kBareSize = 104;
    BYTE* block = FreshBlock(local, kBareSize, 0);
    if (block == nullptr) return E_OUTOFMEMORY;
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block);
    SetFrame(info->hdr, w, h, in.avgTimePerFrame);
    SetHeader(info->hdr.bmiHeader, sizeof(BITMAPINFOHEADER), w, h, 1, 12, FourCC("mpg1"));
  }
  return mediaType->Set(local);
}

}  // namespace

// The null check on mediaType is made in the shared template, as it is for MPEG-2.
HRESULT Mpeg1MediaType(const FormatInput& in, CMediaType* mediaType) {
  return MpegVideoMediaType<MPEG1VIDEOINFO>(in, mediaType);
}

HRESULT Mpeg2MediaType(const FormatInput& in, CMediaType* mediaType) {
  return MpegVideoMediaType<MPEG2VIDEOINFO>(in, mediaType);
}
