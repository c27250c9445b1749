// The filter mapper for Linux: CFilterMapper (both IFilterMapper2 and IFilterMapper) writes
// filter registrations into the in-memory registry, so that registration can be inspected.
#pragma once

#include "platform/base_unknown.h"
#include "platform/dshow.h"
#include "platform/filter_mapper.h"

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
