// Creating a filter as a COM host does: a module's DllGetClassObject, its class factory, the
// object; and the errors of a module that will not load or exports no class objects.
#include <gtest/gtest.h>

#include "host/com_module.h"
#include "host/test_graph_fixture.h"

namespace vexa::test {
namespace {

// A class factory for the numbered source, standing in for a module's.
class NumberedFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, since the factory is a static object. The count only shows
  // whether the references taken were given back.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // The local pointer keeps the new filter alive during the query. If the interface is refused,
    // the filter goes away on return; if not, the caller's reference keeps it.
    ComPtr<NumberedSource> source = NumberedSource::Create();
    return source->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  std::atomic<ULONG> refs{0};
};

NumberedFactory g_factory;

// Has the signature of DllGetClassObject, so it can be passed wherever a module's export is
// expected. The class is checked before the factory is asked for an interface.
HRESULT STDAPICALLTYPE GetNumberedClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_VexaNumberedSource)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

TEST(GraphModule, AClassObjectCreatesAFilterThatStreamsInTheGraph) {
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CreateInstanceFromClassObject(GetNumberedClassObject, CLSID_VexaNumberedSource, IID_IBaseFilter,
                                          reinterpret_cast<void**>(&filter)),
            S_OK);
  ASSERT_NE(filter, nullptr);
  // The factory was let go once the object existed.
  EXPECT_EQ(g_factory.refs.load(), 0u);

  StandardGraph parts;
  ASSERT_EQ(BuildSourceGraph(filter, &parts), S_OK);
  ASSERT_EQ(parts.renderers.size(), 1u);
  ASSERT_EQ(RunToCompletion(parts.graph, kWaitMs), S_OK);
  // The factory creates the source without a configuration, so the frames are checked against the
  // default one.
  ExpectFrames(parts.Renderer(0).Samples(), 0, 0, NumberedSourceConfig{});
  EXPECT_EQ(parts.graph->Stop(), S_OK);
}

TEST(GraphModule, TheFactorysFailuresComeBackAsTheyAre) {
  // A non-null marker that is never dereferenced; it makes it visible that a failed call clears
  // the out pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateInstanceFromClassObject(GetNumberedClassObject, CLSID_VexaRecordingRenderer,
                                          IID_IBaseFilter, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // The class is found this time. The refusal comes from the new filter's QueryInterface inside
  // CreateInstance and is passed on unchanged.
  EXPECT_EQ(CreateInstanceFromClassObject(GetNumberedClassObject, CLSID_VexaNumberedSource, IID_IMediaSeeking,
                                          &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CreateInstanceFromClassObject(nullptr, CLSID_VexaNumberedSource, IID_IBaseFilter, &object),
            E_POINTER);
  EXPECT_EQ(CreateInstanceFromClassObject(GetNumberedClassObject, CLSID_VexaNumberedSource, IID_IBaseFilter,
                                          nullptr),
            E_POINTER);
}

TEST(GraphModule, ModulesThatCannotServeClassesAreRefused) {
  // Win32 error numbers, which HRESULT_FROM_WIN32 wraps as failures: 126 becomes 0x8007007E and
  // 127 becomes 0x8007007F.
  constexpr DWORD kModNotFound = 126;
  constexpr DWORD kProcNotFound = 127;
  std::shared_ptr<ComModule> module;
  std::string error;
  EXPECT_EQ(ComModule::Load("/nonexistent/vexa/module.so", &module, &error),
            HRESULT_FROM_WIN32(kModNotFound));
  EXPECT_EQ(module, nullptr);
  EXPECT_FALSE(error.empty());

  // A shared library, but not a COM server.
  EXPECT_EQ(ComModule::Load("libm.so.6", &module, &error), HRESULT_FROM_WIN32(kProcNotFound));
  EXPECT_EQ(module, nullptr);
  EXPECT_NE(error.find("DllGetClassObject"), std::string::npos);

  ComPtr<IBaseFilter> filter;
  // The loader's error passes through the helper unchanged, and the filter pointer stays null.
  EXPECT_EQ(CreateFilterFromModule("/nonexistent/vexa/module.so", CLSID_VexaNumberedSource, &filter, &module),
            HRESULT_FROM_WIN32(kModNotFound));
  EXPECT_EQ(filter, nullptr);
  // The error text is optional, so leaving it out is allowed while a null path is not.
  EXPECT_EQ(ComModule::Load(nullptr, &module), E_POINTER);
}

}  // namespace
}  // namespace vexa::test
