// DirectShow interfaces, structures, GUIDs and codes: the SDK's on Windows, ours elsewhere with
// the same names, method order and layouts. The one include point for DirectShow declarations.
#pragma once

#include <cstddef>

#include "platform/dshow_codes.h"
#include "platform/dshow_formats.h"
#include "platform/dshow_uuids.h"
#include "platform/oleauto.h"
#include "platform/win32.h"

#ifdef _WIN32
#include <dshow.h>
#else
#include "platform/linux/dshow.h"
#endif

// Declared by the base classes on Windows too, where the SDK headers may leave it out.
#ifndef __IAMovieSetup_INTERFACE_DEFINED__
#define __IAMovieSetup_INTERFACE_DEFINED__
struct IAMovieSetup : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Register() = 0;
  virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;

 protected:
  ~IAMovieSetup() = default;
};
#endif

// The layouts that filters and hosts exchange, checked on both systems.
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "ALLOCATOR_PROPERTIES layout");
static_assert(offsetof(AM_MEDIA_TYPE, lSampleSize) == 40, "AM_MEDIA_TYPE layout");
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44, "AM_MEDIA_TYPE layout");
static_assert(sizeof(void*) != 8 || sizeof(AM_MEDIA_TYPE) == 88, "AM_MEDIA_TYPE layout (64-bit)");
static_assert(sizeof(void*) != 4 || sizeof(AM_MEDIA_TYPE) == 72, "AM_MEDIA_TYPE layout (32-bit)");
static_assert(sizeof(PIN_INFO) == sizeof(void*) + 4 + 2 * MAX_PIN_NAME + (sizeof(void*) == 8 ? 4 : 0),
              "PIN_INFO layout");
static_assert(sizeof(void*) != 8 || sizeof(FILTER_INFO) == 264, "FILTER_INFO layout (64-bit)");
static_assert(sizeof(Quality) == 24, "Quality layout");
static_assert(sizeof(void*) != 8 || sizeof(REGFILTER2) == 24, "REGFILTER2 layout (64-bit)");
static_assert(sizeof(void*) != 8 || sizeof(REGFILTERPINS) == 56, "REGFILTERPINS layout (64-bit)");
static_assert(sizeof(REGPINMEDIUM) == 24, "REGPINMEDIUM layout");
static_assert(sizeof(void*) != 8 || sizeof(AM_SAMPLE2_PROPERTIES) == 64,
              "AM_SAMPLE2_PROPERTIES layout (64-bit)");
