// The filter mapper: filter registrations kept in the registry. On Windows the system's mapper
// is used; elsewhere CFilterMapper (both IFilterMapper2 and IFilterMapper) writes them into the
// in-memory registry, so that registration can be inspected. The FilterData codec is ours on
// both systems.
#pragma once

#include <vector>

#include "platform/base_unknown.h"
#include "platform/dshow.h"

namespace vexa {

// FilterData, the binary value of a registration under
// HKCR\CLSID\{category}\Instance\{instance}, little-endian 32-bit words:
//   header    version (2), merit, pin count, 0
//   each pin  tag '0'+i "pi3", REG_PINFLAG_B_* flags, instances, type count, medium count,
//             offset of the pin category GUID (0: none)
//             then per type: tag '0'+j "ty3", 0, offset of the major type GUID, offset of the
//             subtype GUID (0: none); then per medium: offset of its REGPINMEDIUM
//   pool      the GUIDs (16 bytes each, shared where equal) and mediums (24 bytes each)
// Offsets count from the start of the value. Version 1 pins are stored in the version 2 form:
// their four flags become REG_PINFLAG_B_*; names and connection hints are not kept.
struct RegisteredPinType {
  GUID majorType;  // GUID_NULL when none was given
  GUID subType;
};

struct RegisteredPin {
  DWORD flags = 0;
  UINT instances = 0;
  std::vector<RegisteredPinType> types;
  std::vector<REGPINMEDIUM> mediums;
  GUID category = GUID_NULL;
};

struct FilterData {
  DWORD version = 2;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// E_INVALIDARG for a version other than 1 or 2, E_POINTER for a missing pin or type array.
HRESULT EncodeFilterData(const REGFILTER2& rf2, std::vector<BYTE>* out);
// False for anything malformed: short data, an offset outside the value, a wrong tag.
bool DecodeFilterData(const BYTE* data, size_t size, FilterData* out);

}  // namespace vexa

#ifndef _WIN32

class CFilterMapper : public CUnknown, public IFilterMapper2, public IFilterMapper {
 public:
  CFilterMapper(LPUNKNOWN pUnk, HRESULT* phr);
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterMapper2: HKCR\CLSID\{category}\Instance\{instance} with FriendlyName, CLSID and
  // FilterData. A NULL category is the DirectShow filter category, a NULL instance the filter's
  // CLSID text. Monikers are not made (E_NOTIMPL when one is asked for); nothing is enumerated.
  HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                           LPCWSTR Description) override;
  HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                             REFCLSID Filter) override;
  HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                           const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                           const REGFILTER2* prf2) override;
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch,
                                                DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
                                                const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
                                                const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
                                                DWORD cOutputTypes, const GUID* pOutputTypes,
                                                const REGPINMEDIUM* pMedOut,
                                                const CLSID* pPinCategoryOut) override;

  // IFilterMapper, the older layout: HKCR\Filter\{clsid} with the name, "Merit" under
  // HKCR\CLSID\{clsid}, and each pin under its Pins subkey with its types below "Types".
  HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID clsid, LPCWSTR Name, DWORD dwMerit) override;
  HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID clsid, LPCWSTR Name, CLSID* MRId) override;
  HRESULT STDMETHODCALLTYPE RegisterPin(CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero,
                                        BOOL bMany, CLSID ConnectsToFilter, LPCWSTR ConnectsToPin) override;
  HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType,
                                            CLSID clsSubType) override;
  HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID Filter) override;
  HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID MRId) override;
  HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID Filter, LPCWSTR Name) override;
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded,
                                                CLSID clsInMaj, CLSID clsInSub, BOOL bRender,
                                                BOOL bOututNeeded, CLSID clsOutMaj, CLSID clsOutSub) override;
};

#endif  // _WIN32
