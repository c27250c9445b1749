// Which output pins deliver. Of the tracks of one kind (a group: video, audio, subtitles, any
// other kind) one plays at a time, so that a film with three audio languages is heard in one:
// the forced track, else the default one, else the first enabled one, unless the player chooses
// through IAMStreamSelect. A pin that does not deliver stays connected and passes on only its new
// segment and end of stream, so that the graph still completes.
#pragma once

#include <array>
#include <vector>

#include "platform/dshow.h"
#include "schema/tracks.h"

class splitter;

// The groups, as IAMStreamSelect::Info gives them in dwGroup.
enum StreamGroup : DWORD {
  kVideoGroup = 0,
  kAudioGroup = 1,
  kSubtitleGroup = 2,
  kOtherGroup = 3,
};
inline constexpr size_t kStreamGroupCount = 4;

StreamGroup StreamGroupOf(const TrackEntry& track);

// One output pin's track as the choice sees it, the format's defaults applied.
struct SelectionCandidate {
  StreamGroup group = kOtherGroup;
  bool enabled = true;    // FlagEnabled, 1 when absent
  bool isDefault = true;  // FlagDefault, 1 when absent
  bool forced = false;    // FlagForced
  bool connected = false;
};
SelectionCandidate CandidateOf(const TrackEntry& track, bool connected);

// The choice made without the player, one flag per candidate: in each group, among the connected
// candidates (all of them while none is connected), the first forced one, else the first default
// one, else the first enabled one; never a disabled one, so a group of disabled tracks plays none.
std::vector<bool> InitialSelection(const std::vector<SelectionCandidate>& candidates);

// The track's language as a Windows language identifier: the BCP 47 tag, else the ISO 639-2
// code, else English; 0 when the table gives none.
LCID TrackLcid(const TrackEntry& track);

// The filter's IAMStreamSelect: one stream per output pin, in pin order. Its IUnknown is the
// filter's.
class CStreamSelect final : public IAMStreamSelect {
 public:
  explicit CStreamSelect(splitter& owner) : filter(owner) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // The number of output pins (0 while the input is unconnected).
  HRESULT STDMETHODCALLTYPE Count(DWORD* pcStreams) override;
  // Stream lIndex: a copy of the pin's media type (DeleteMediaType frees it; null for a pin
  // left unconnected while the filter streams, whose type would have to be read), its flags
  // (AMSTREAMSELECTINFO_ENABLED while it delivers, with _EXCLUSIVE when it is the only one of
  // its group), the language, the group, the name (the track's Name, else the pin's; CoTaskMemFree
  // frees it), the pin itself as the stream's object, and no further object. Every out pointer
  // may be null. S_FALSE for an index out of range.
  HRESULT STDMETHODCALLTYPE Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup,
                                 WCHAR** ppszName, IUnknown** ppObject, IUnknown** ppUnk) override;
  // AMSTREAMSELECTENABLE_ENABLE: this stream is the one its group delivers; _ENABLEALL: every
  // stream of the group delivers; 0: none does. While the filter streams, delivery restarts at
  // the current position so that the change is heard at once. E_INVALIDARG for an index out of
  // range or other flags.
  HRESULT STDMETHODCALLTYPE Enable(LONG lIndex, DWORD dwFlags) override;

  // Under the state lock: the new file's pins start from the choice the file's flags make.
  void Reset();
  // Under the state lock: the groups the player has not chosen for get the file's choice over
  // the pins connected now. Run when the pins are made and before the filter starts streaming.
  void Refresh();

 private:
  splitter& filter;
  std::array<bool, kStreamGroupCount> chosenByPlayer{};
};
