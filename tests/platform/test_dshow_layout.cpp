// The DirectShow declarations must match the SDK byte for byte: layouts are checked at compile
// time, GUID values against their published text forms.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "platform/com.h"
#include "platform/dshow.h"

// Field offsets that format-block builders write through.
static_assert(offsetof(AM_MEDIA_TYPE, subtype) == 16);
// Two GUIDs of 16 bytes each come before it.
static_assert(offsetof(AM_MEDIA_TYPE, bFixedSizeSamples) == 32);
// The fields before it end at 60; with 8-byte pointers, 4 bytes of padding move it to 64.
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == (sizeof(void*) == 8 ? 64 : 60));
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
// WAVEFORMATEX must be packed to 18 bytes: with the 2-byte union after it, the mask lands on 20.
// Natural alignment would pad the header and shift this field.
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(MPEG1WAVEFORMAT, dwHeadBitrate) == 20);
static_assert(offsetof(MPEG1WAVEFORMAT, dwPTSHigh) == 36);
// Depends on the same 18-byte header: 18 + 2 + 4 + 2 + 2 = 28.
static_assert(offsetof(MPEGLAYER3WAVEFORMAT, nCodecDelay) == 28);
static_assert(offsetof(BITMAPINFOHEADER, biCompression) == 16);
static_assert(offsetof(BITMAPINFOHEADER, biSizeImage) == 20);
static_assert(offsetof(VIDEOINFOHEADER2, dwControlFlags) == 64);
// A 48-byte start and the 40-byte BITMAPINFOHEADER make 88.
static_assert(offsetof(MPEG1VIDEOINFO, dwStartTimeCode) == 88);
// The second header version adds six 4-byte fields, so 88 becomes 112.
static_assert(offsetof(MPEG2VIDEOINFO, dwStartTimeCode) == 112);
static_assert(offsetof(MPEG2VIDEOINFO, dwProfile) == 120);
static_assert(offsetof(REGFILTERPINS2, lpMediaType) == 16);

// Values the filter reports or compares with.
static_assert(VFW_S_CANT_CUE == 0x00040268);
static_assert(VFW_S_STATE_INTERMEDIATE == 0x00040237);
// The cast is needed because the constant exceeds the range of a signed 32-bit HRESULT.
static_assert(VFW_E_TIMEOUT == static_cast<HRESULT>(0x8004022E));
static_assert(VFW_E_NOT_FOUND == static_cast<HRESULT>(0x80040216));
static_assert(VFW_S_NO_MORE_ITEMS == 0x00040103);
static_assert(EC_COMPLETE == 1 && EC_DVD_CHAPTER_START == 259);
// Adding instead of or-ing also catches two flags that share a bit, since the sum would then
// differ from the mask.
static_assert(AM_SEEKING_CanSeekAbsolute + AM_SEEKING_CanSeekForwards + AM_SEEKING_CanSeekBackwards +
                  AM_SEEKING_CanGetStopPos + AM_SEEKING_CanGetDuration ==
              0x37);
static_assert(MERIT_NORMAL == 0x600000);
static_assert(State_Stopped == 0 && State_Paused == 1 && State_Running == 2);
static_assert(AMSTREAMSELECTINFO_ENABLED == 1 && AMSTREAMSELECTINFO_EXCLUSIVE == 2);
static_assert(AMSTREAMSELECTENABLE_ENABLE == 1 && AMSTREAMSELECTENABLE_ENABLEALL == 2);

TEST(DShowLayout, GuidsHaveTheirPublishedValues) {
  struct Row {
    const GUID& guid;
    const char* text;
  };
  const Row rows[] = {
      {MEDIATYPE_Stream, "{E436EB83-524F-11CE-9F53-0020AF0BA770}"},
      {CLSID_AsyncReader, "{E436EBB5-524F-11CE-9F53-0020AF0BA770}"},
      {MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
      {MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
      {FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"},
      {FORMAT_VideoInfo, "{05589F80-C356-11CE-BF01-00AA0055595A}"},
      {FORMAT_MPEG2Video, "{E06D80E3-DB46-11CF-B4D1-00805F6CBBEA}"},
      {TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"},
      {CLSID_LegacyAmFilterCategory, "{083863F1-70DE-11D0-BD40-00A0C911CE86}"},
      {IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
      {IID_IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"},
      {IID_IAMStreamSelect, "{C1960960-17F5-11D1-ABE1-00A0C905F375}"},
  };
  // The comparison is exact, so it also fixes the text form: braces, dashes and uppercase digits.
  for (const Row& row : rows) EXPECT_EQ(vexa::GuidToString(row.guid), row.text);
}

TEST(DShowLayout, WaveTagSubtypesCarryTheTag) {
  // A wave subtype is the format tag in the first field followed by a common tail, so PCM, tag 1,
  // has Data1 equal to 1.
  EXPECT_EQ(MEDIASUBTYPE_PCM.Data1, static_cast<uint32_t>(WAVE_FORMAT_PCM));
  EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT.Data1, static_cast<uint32_t>(WAVE_FORMAT_IEEE_FLOAT));
  EXPECT_EQ(MEDIASUBTYPE_MP3.Data1, static_cast<uint32_t>(WAVE_FORMAT_MPEGLAYER3));
  EXPECT_TRUE(IsEqualGUID(KSDATAFORMAT_SUBTYPE_PCM, MEDIASUBTYPE_PCM));
}
