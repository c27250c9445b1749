// Format blocks of media types for Linux, with the SDK's names and byte layouts.
#pragma once

#include <cstddef>

#include "platform/win32.h"

// Gives the byte layout of the format blocks that AM_MEDIA_TYPE::pbFormat points to, for audio and
// for video, together with the constants their fields hold. Times are 64-bit counts of 100 ns
// units. The audio structures are byte-packed and each starts with WAVEFORMATEX, so a reader can
// look at that common head first and then cast to the longer form. The video structures keep
// natural alignment and nest in the same way, with codec header bytes trailing the MPEG forms.
typedef LONGLONG REFERENCE_TIME;

// right and bottom lie just outside the area, so the width is right - left: 0 to 720 covers 720
// columns.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* LPRECT;

#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
#define BI_BITFIELDS 3L
#define BI_JPEG 4L
#define BI_PNG 5L

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  // For uncompressed RGB a positive height means the bottom row is stored first and a negative one
  // means top-down, so take the absolute value for sizes. Rows are padded to four bytes: 1366
  // pixels at 24 bits are 4098 bytes, stored as 4100.
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
typedef BITMAPINFOHEADER* PBITMAPINFOHEADER;
typedef BITMAPINFOHEADER* LPBITMAPINFOHEADER;

// Wave formats are byte-packed, as in the SDK: WAVEFORMATEX is 18 bytes and the extended forms
// follow it without padding.
#pragma pack(push, 1)

#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_ADPCM 0x0002
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_MPEG 0x0050
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_DOLBY_AC3_SPDIF 0x0092
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// For PCM the fields depend on each other: 2 channels of 16 bits give nBlockAlign 4, and at 48000
// samples per second nAvgBytesPerSec is 192000.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of extra format data after these 18
};
typedef WAVEFORMATEX* PWAVEFORMATEX;
typedef WAVEFORMATEX* LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  // Which member applies depends on the format: valid bits for PCM-like data, samples per block
  // for compressed data. Valid bits may be fewer than the container, such as 24 in a
  // wBitsPerSample of 32.
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
typedef WAVEFORMATEXTENSIBLE* PWAVEFORMATEXTENSIBLE;

// MPEG audio layers I and II.
#define ACM_MPEG_LAYER1 0x0001
// The three groups belong to different fields, fwHeadLayer, fwHeadMode and fwHeadFlags, and reuse
// the same numbers; 0x0001 is layer I, stereo or the private bit depending on the field.
#define ACM_MPEG_LAYER2 0x0002
#define ACM_MPEG_LAYER3 0x0004
#define ACM_MPEG_STEREO 0x0001
#define ACM_MPEG_JOINTSTEREO 0x0002
#define ACM_MPEG_DUALCHANNEL 0x0004
#define ACM_MPEG_SINGLECHANNEL 0x0008
#define ACM_MPEG_PRIVATEBIT 0x0001
#define ACM_MPEG_COPYRIGHT 0x0002
#define ACM_MPEG_ORIGINALHOME 0x0004
#define ACM_MPEG_PROTECTIONBIT 0x0008
#define ACM_MPEG_ID_MPEG1 0x0010

struct MPEG1WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
};
typedef MPEG1WAVEFORMAT* PMPEG1WAVEFORMAT;

// MPEG audio layer III.
#define MPEGLAYER3_WFX_EXTRA_BYTES 12
#define MPEGLAYER3_ID_UNKNOWN 0
#define MPEGLAYER3_ID_MPEG 1
#define MPEGLAYER3_ID_CONSTANTFRAMESIZE 2
#define MPEGLAYER3_FLAG_PADDING_ISO 0x00000000
#define MPEGLAYER3_FLAG_PADDING_ON 0x00000001
#define MPEGLAYER3_FLAG_PADDING_OFF 0x00000002

// The fields after wfx take 2 + 4 + 2 + 2 + 2 = 12 bytes, which is MPEGLAYER3_WFX_EXTRA_BYTES and
// the value for wfx.cbSize.
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  WORD wID;
  DWORD fdwFlags;
  WORD nBlockSize;
  WORD nFramesPerBlock;
  WORD nCodecDelay;
};
typedef MPEGLAYER3WAVEFORMAT* PMPEGLAYER3WAVEFORMAT;

#pragma pack(pop)

// Speaker positions of dwChannelMask.
#define SPEAKER_FRONT_LEFT 0x1u
// Channels are interleaved in ascending order of these bits. Front left, right, center, low
// frequency and the two back speakers together give 0x3F, six channels.
#define SPEAKER_FRONT_RIGHT 0x2u
#define SPEAKER_FRONT_CENTER 0x4u
#define SPEAKER_LOW_FREQUENCY 0x8u
#define SPEAKER_BACK_LEFT 0x10u
#define SPEAKER_BACK_RIGHT 0x20u
#define SPEAKER_FRONT_LEFT_OF_CENTER 0x40u
#define SPEAKER_FRONT_RIGHT_OF_CENTER 0x80u
#define SPEAKER_BACK_CENTER 0x100u
#define SPEAKER_SIDE_LEFT 0x200u
#define SPEAKER_SIDE_RIGHT 0x400u
#define SPEAKER_TOP_CENTER 0x800u
#define SPEAKER_TOP_FRONT_LEFT 0x1000u
#define SPEAKER_TOP_FRONT_CENTER 0x2000u
#define SPEAKER_TOP_FRONT_RIGHT 0x4000u
#define SPEAKER_TOP_BACK_LEFT 0x8000u
#define SPEAKER_TOP_BACK_CENTER 0x10000u
#define SPEAKER_TOP_BACK_RIGHT 0x20000u

// Video information headers (natural alignment: the 64-bit time puts bmiHeader at 48).
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Duration of one frame, so 25 frames per second is 400000.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

#define AMINTERLACE_IsInterlaced 0x00000001
#define AMINTERLACE_1FieldPerSample 0x00000002
#define AMINTERLACE_Field1First 0x00000004
#define AMCONTROL_USED 0x00000001
#define AMCONTROL_PAD_TO_4x3 0x00000002
#define AMCONTROL_PAD_TO_16x9 0x00000004

// Shares its first 48 bytes with VIDEOINFOHEADER, but the six DWORDs after them move bmiHeader to
// 72. The two cannot be cast to each other; formattype decides.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};

// MPEG-1 video: the sequence header bytes follow the fixed part (cbSequenceHeader of them).
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
};
// Counts from the offset of the array, not from sizeof, which would include the placeholder byte
// and tail padding. The array begins at 96, so a 140-byte header makes a block of 236 bytes.
#define SIZE_MPEG1VIDEOINFO(pv) (offsetof(MPEG1VIDEOINFO, bSequenceHeader) + (pv)->cbSequenceHeader)
#define MPEG1_SEQUENCE_INFO(pv) ((const BYTE*)(pv)->bSequenceHeader)

// MPEG-2 and related video: sequence header bytes at dwSequenceHeader.
struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
};
// cbSequenceHeader is in bytes although the array is declared as DWORD. The array begins at 132;
// with no header bytes the block is 132 long, shorter than sizeof(MPEG2VIDEOINFO).
#define SIZE_MPEG2VIDEOINFO(pv) (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + (pv)->cbSequenceHeader)
#define MPEG2_SEQUENCE_INFO(pv) ((const BYTE*)(pv)->dwSequenceHeader)

#define AMMPEG2_DoPanScan 0x00000001
#define AMMPEG2_DVDLine21Field1 0x00000002
#define AMMPEG2_DVDLine21Field2 0x00000004
#define AMMPEG2_SourceIsLetterboxed 0x00000008
#define AMMPEG2_FilmCameraMode 0x00000010
#define AMMPEG2_LetterboxAnalogOut 0x00000020
#define AMMPEG2_DSS_UserData 0x00000040
#define AMMPEG2_DVB_UserData 0x00000080
#define AMMPEG2_27MhzTimebase 0x00000100
#define AMMPEG2_WidescreenAnalogOut 0x00000200
