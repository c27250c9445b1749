// The splitter filter: one input pin that takes the raw file bytes from an upstream pin offering
// IAsyncReader, the reader that parses them and runs the worker thread, and one output pin per
// usable track (CSplitterOutputPin and its codec subclasses, in the CSource pin array).
// Connecting the input opens the file and builds the output pins; disconnecting it disconnects
// them and closes the file.
//
// Locks: the filter's state lock (the CSource lock, re-entrant) serialises connection,
// disconnection, pause, stop, run and pin enumeration. The reader's locks are taken inside it,
// never the other way round; the reader and the delivery threads never wait for it.
#pragma once

#include <atomic>
#include <string>

#include "demux/reader.h"
#include "demux/reader_host.h"
#include "filter/metadata.h"
#include "filter/open_file.h"
#include "filter/stream_select.h"
#include "platform/baseclasses.h"
#include "platform/trace.h"

class splitter;
class CSplitterOutputPin;

// The filter's class identifier.
// {D17E1457-67A6-4075-81C9-27AF3DE5328B}
DEFINE_GUID(CLSID_VexaMatroskaSplitter, 0xD17E1457, 0x67A6, 0x4075, 0x81, 0xC9, 0x27, 0xAF, 0x3D, 0xE5, 0x32,
            0x8B);
// The stream subtype the file source gives Matroska and WebM files (by extension or check bytes).
// {A05AB499-DD8D-4D3C-84F9-1C0A40E90BB8}
DEFINE_GUID(MEDIASUBTYPE_VexaMatroska, 0xA05AB499, 0xDD8D, 0x4D3C, 0x84, 0xF9, 0x1C, 0x0A, 0x40, 0xE9, 0x0B,
            0xB8);

inline constexpr const WCHAR* kSplitterName = OLESTR("Vexa Matroska Splitter");
inline constexpr const WCHAR* kInputPinObjectName = OLESTR("Matroska Splitter InputPin");
inline constexpr const WCHAR* kInputPinName = OLESTR("In");

class CSplitterInputPin : public CBasePin {
 public:
  CSplitterInputPin(splitter* filter, HRESULT* phr);
  ~CSplitterInputPin() override;

  // Nothing to do: the output pins drive the stream.
  HRESULT Run(REFERENCE_TIME tStart) override;
  // Any type: the connection is decided by CheckConnect.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // The peer must offer IAsyncReader.
  HRESULT CheckConnect(IPin* pPin) override;
  // Disconnects the output pins and closes the reader.
  HRESULT BreakConnect() override;
  // Opens the file through the peer's IAsyncReader and builds the output pins.
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // IPin: an input pin that pulls its data has no stream pushed into it.
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  // IQualityControl
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;

 private:
  splitter* const owner;
};

// Why the last connection of the input pin was refused: what ConnectSource returned and the
// reason in words, kept from where the fault was found. S_OK and no words while none was.
struct ConnectRefusal {
  HRESULT result = S_OK;
  std::string reason;
};

class splitter : public CSource, public MetaData, public IReaderHost, public IPropertyBag {
 public:
  // Allocates and constructs a filter; E_OUTOFMEMORY in *phr and no object when that fails.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  // A filter made directly, not through the module, held by the one reference returned; null
  // when it cannot be made.
  static ComPtr<IBaseFilter> CreateFilter();

  splitter(LPUNKNOWN pUnk, HRESULT* phr);
  ~splitter() override;

  // One IUnknown for every interface of the filter, the metadata ones included.
  DECLARE_IUNKNOWN
  // IAviInfo, IAviInfo2, IAviControl from the metadata part, IAMStreamSelect from the stream
  // choice, IPropertyBag for the refusal; the rest as CSource gives them.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPropertyBag, read-only: "refusal", the reason of the last refused connection (empty text
  // while none was refused), and "refusal_result", its HRESULT (VT_I4).
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) override;
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

  // 1 while the input is unconnected, else 1 plus the output pins.
  int GetPinCount() override;
  // 0 is the input pin, 1 and up the output pins in pin-array order.
  CBasePin* GetPin(int n) override;
  // The filter registers through the module's setup data, not through IAMovieSetup.
  LPAMOVIESETUP_FILTER GetSetupData() override;

  // IBaseFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  // VFW_S_CANT_CUE while paused when an output pin found that the pause cannot complete.
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  // Whether the filter runs now (its state, without waiting for a pause to complete).
  bool Running() const { return m_State == State_Running; }
  // The pin whose QueryId gives Id: "In", or an output pin's decimal position.
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;

  // Under the state lock: opens the file through the upstream reader, builds the output pins,
  // the chapter list and the track map. A failure is kept as LastRefusal.
  HRESULT ConnectSource(IAsyncReader* asyncReader);
  const ConnectRefusal& LastRefusal() const { return refusal; }
  // Disconnects every output pin from its downstream peer; the pins stay in the array.
  void DisconnectOutputs();

  // The output pins, connected or not, in pin-array order (the input pin not counted). Without
  // the state lock: safe on the streaming threads, and under the lock while stopped.
  int OutputCount();
  // Output pin i, or null past the end.
  CSplitterOutputPin* OutputAt(int i);
  CSplitterInputPin* InputPin() { return &inputPin; }

  // IReaderHost
  ULONG OutputPinCount() override;
  IReaderPin* OutputPin(ULONG index) override;
  ULONG ChapterCount() override;
  REFERENCE_TIME ChapterStart(ULONG index) override;
  HRESULT NotifyEvent(long eventCode, LONG_PTR param1, LONG_PTR param2) override;
  using CBaseFilter::NotifyEvent;

  // Set by an output pin's delivery thread when the graph cannot finish pausing; cleared by Run.
  void SetCannotCue() { cannotCue = 1; }

  // The reader the pins take their clusters, frames and times from.
  CMatroskaReader& Reader() { return reader; }

  // While the filter streams: delivery starts again where the pins are (the earliest frame any
  // of them delivered last), within the segment already announced, so that a change of the
  // pins that deliver takes effect at once. Nothing while stopped.
  void RestartAtCurrentPosition();

 protected:
  // MetaData
  IUnknown* OwnerUnknown() override { return GetOwner(); }
  IFilterGraph* OwnerGraph() override { return GetFilterGraph(); }

 private:
  // The bodies of FindPin and Pause, which trace their entry and result.
  HRESULT FindPinById(LPCWSTR Id, IPin** ppPin);
  HRESULT PauseStreaming();
  // Where a resumed delivery starts (100 ns): the earliest frame a connected pin delivered
  // last, or fallback when none did.
  REFERENCE_TIME EarliestResumeTime(REFERENCE_TIME fallback);
  // Keeps the refusal, traces it (after context, when given) and returns its result.
  HRESULT Refuse(HRESULT result, std::string reason, const char* context = nullptr);

  std::atomic<LONG> cannotCue{0};
  // GetState is polled (by the host every few milliseconds while paused, and by the pins'
  // buffer waits): only a change of its answer is traced.
  vexa::TraceChanges stateTrace;
  ConnectRefusal refusal;
  CSplitterInputPin inputPin;
  CMatroskaReader reader;
  CStreamSelect streamSelect{*this};
  COpenFileView openFileView{*this};
};
