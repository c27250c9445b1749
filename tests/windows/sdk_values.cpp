// The subtypes and wave format tags of the newer codec rows against the values the Windows SDK
// headers give them (mfapi.h, mmreg.h). Prints one line per value, "name ok" or "name differs:
// ours {...}, the SDK's {...}", and exits with 1 when any differs. The suite runs it under Wine.

// The newer formats are declared for Windows 10 (and, for AV1, its version 1709) and later.
#undef WINVER
#undef _WIN32_WINNT
#define WINVER 0x0A00
#define _WIN32_WINNT 0x0A00
#define NTDDI_VERSION 0x0A000004

// clang-format off
#include <windows.h>
#include <mmreg.h>
#include <mfapi.h>
// clang-format on

#include <cstdio>

#include "codecs/codec_guids.h"

namespace {

int g_differences = 0;

void PrintGuid(const GUID& g) {
  std::printf("{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1),
              g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
              g.Data4[6], g.Data4[7]);
}

void Compare(const char* name, const GUID& ours, const GUID& sdk) {
  if (IsEqualGUID(ours, sdk)) {
    std::printf("%s ok\n", name);
    return;
  }
  ++g_differences;
  std::printf("%s differs: ours ", name);
  PrintGuid(ours);
  std::printf(", the SDK's ");
  PrintGuid(sdk);
  std::printf("\n");
}

void Compare(const char* name, unsigned ours, unsigned sdk) {
  if (ours == sdk) {
    std::printf("%s ok\n", name);
    return;
  }
  ++g_differences;
  std::printf("%s differs: ours 0x%X, the SDK's 0x%X\n", name, ours, sdk);
}

}  // namespace

int main() {
  Compare("V_VP9 MFVideoFormat_VP90", MEDIASUBTYPE_VP90, MFVideoFormat_VP90);
  Compare("V_AV1 MFVideoFormat_AV1", MEDIASUBTYPE_AV01, MFVideoFormat_AV1);
  Compare("V_MPEGH/ISO/HEVC MFVideoFormat_HEVC", MEDIASUBTYPE_HEVC, MFVideoFormat_HEVC);
  Compare("A_OPUS MFAudioFormat_Opus", MEDIASUBTYPE_OPUS, MFAudioFormat_Opus);
  Compare("A_OPUS WAVE_FORMAT_OPUS", kOpusFormatTag, WAVE_FORMAT_OPUS);
  Compare("A_EAC3 MFAudioFormat_Dolby_DDPlus", MEDIASUBTYPE_DOLBY_DDPLUS, MFAudioFormat_Dolby_DDPlus);
  Compare("A_ALAC MFAudioFormat_ALAC", MEDIASUBTYPE_ALAC, MFAudioFormat_ALAC);
  Compare("A_ALAC WAVE_FORMAT_ALAC", kAlacFormatTag, WAVE_FORMAT_ALAC);
  return g_differences == 0 ? 0 : 1;
}
