/*
 * Turns the tracks' flags and the player's calls into the selected state of the splitter's output
 * pins. Refresh takes a snapshot of the pins as candidates, lets InitialSelection choose within
 * each group and writes the result back, except for groups marked in chosenByPlayer. Enable sets
 * that mark and writes the pins itself, and Info reads their state back. Info and Enable call
 * Refresh while they hold the filter's state lock, and Refresh takes it again, so the lock has to
 * be recursive.
 */
#include "filter/stream_select.h"

#include <cstring>

#include "filter/language_table.h"
#include "filter/output_pin.h"
#include "filter/splitter.h"
#include "filter/track_language.h"
#include "platform/com.h"
#include "platform/trace.h"

namespace {

// Going through c_str() ends the text at the first zero byte, so an element padded with zeros
// gives only its leading part, and one holding nothing but zeros gives an empty string.
std::string TextOf(const StringElement& element) { return std::string(element.value.c_str()); }

// A header position of 0 stands for an element the file does not have, which keeps a missing flag
// apart from one stored as 0: with absent true, the missing flag gives true and the stored 0 gives
// false.
bool FlagOr(const UIntElement& flag, bool absent) {
  return flag.header.position == 0 ? absent : flag.value != 0;
}

// A copy of text in task memory, or null.
WCHAR* TaskString(const vexa::WString& text) {
  // The extra element is the terminator, which the memcpy below copies along: a five-character
  // name takes 6 * sizeof(WCHAR) bytes.
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return copy;
}

}  // namespace

StreamGroup StreamGroupOf(const TrackEntry& track) {
  switch (track.Kind()) {
    case TrackKind::kVideo:
      return kVideoGroup;
    case TrackKind::kAudio:
      return kAudioGroup;
    case TrackKind::kSubtitle:
      return kSubtitleGroup;
    // The remaining kinds share one group, so enabling one such track alone turns the others off.
    default:
      return kOtherGroup;
  }
}

SelectionCandidate CandidateOf(const TrackEntry& track, bool connected) {
  SelectionCandidate candidate;
  candidate.group = StreamGroupOf(track);
  candidate.enabled = FlagOr(track.FlagEnabled, true);
  candidate.isDefault = FlagOr(track.FlagDefault, true);
  candidate.forced = FlagOr(track.FlagForced, false);
  candidate.connected = connected;
  return candidate;
}

std::vector<bool> InitialSelection(const std::vector<SelectionCandidate>& candidates) {
  std::vector<bool> chosen(candidates.size(), false);
  for (DWORD group = 0; group < kStreamGroupCount; ++group) {
    // Disabled candidates count here too: when the only connected track of a group is disabled,
    // the group plays none, even if it has enabled tracks that are unconnected.
    bool anyConnected = false;
    for (const SelectionCandidate& c : candidates) anyConnected |= c.group == group && c.connected;
    // Marks the first usable candidate of the group that satisfies wanted and tells whether there
    // was one, so each call selects one track at most.
    auto pick = [&](auto&& wanted) -> bool {
      for (size_t i = 0; i < candidates.size(); ++i) {
        const SelectionCandidate& c = candidates[i];
        if (c.group != group || !c.enabled || (anyConnected && !c.connected) || !wanted(c)) continue;
        chosen[i] = true;
        return true;
      }
      return false;
    };
    // The passes go from strict to loose and stop at the first hit. With two unconnected audio
    // tracks, the first default and the second default and forced, the first pass takes the second
    // track and the others never run.
    if (!pick([](const SelectionCandidate& c) { return c.forced; }) &&
        !pick([](const SelectionCandidate& c) { return c.isDefault; }))
      pick([](const SelectionCandidate&) { return true; });
  }
  return chosen;
}

LCID TrackLcid(const TrackEntry& track) {
  const std::string language =
      EffectiveLanguage(TextOf(track.Language), TextOf(track.LanguageIETF), TrackEntry::kDefaultLanguage);
  // Kept signed until the test below, since a negative result cast straight to LCID would become a
  // large positive identifier.
  const LONG lcid = LookupLanguage(language.c_str());
  // A known language without an identifier has none to give either.
  return lcid > 0 ? static_cast<LCID>(lcid) : 0;
}

// ---- CStreamSelect ----

HRESULT STDMETHODCALLTYPE CStreamSelect::QueryInterface(REFIID riid, void** ppv) {
  // The three IUnknown methods go to the filter's owner, so a player that holds only this
  // interface keeps the whole filter alive.
  return filter.GetOwner()->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CStreamSelect::AddRef() { return filter.GetOwner()->AddRef(); }

ULONG STDMETHODCALLTYPE CStreamSelect::Release() { return filter.GetOwner()->Release(); }

// Clears only the marks; the pins keep their selected state until the next Refresh.
void CStreamSelect::Reset() { chosenByPlayer.fill(false); }

void CStreamSelect::Refresh() {
  CAutoLock lock(filter.pStateLock());
  const int pins = filter.OutputCount();
  std::vector<SelectionCandidate> candidates;
  // Candidates are added in pin order, so index i means the same pin in candidates, in chosen and
  // in OutputAt.
  for (int i = 0; i < pins; ++i) {
    CSplitterOutputPin* pin = filter.OutputAt(i);
    candidates.push_back(CandidateOf(pin->Track(), pin->IsConnected() != FALSE));
  }
  const std::vector<bool> chosen = InitialSelection(candidates);
  for (int i = 0; i < pins; ++i) {
    if (!chosenByPlayer[candidates[static_cast<size_t>(i)].group])
      filter.OutputAt(i)->SetSelected(chosen[static_cast<size_t>(i)]);
  }
}

HRESULT STDMETHODCALLTYPE CStreamSelect::Count(DWORD* pcStreams) {
  VEXA_TRACE_CALL(this, "Count", "%p", static_cast<void*>(pcStreams));
  return vexa::Traced(this, "Count", [&]() -> HRESULT {
    CheckPointer(pcStreams, E_POINTER);
    CAutoLock lock(filter.pStateLock());
    *pcStreams = filter.InputPin()->IsConnected() ? static_cast<DWORD>(filter.OutputCount()) : 0;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CStreamSelect::Info(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid,
                                              DWORD* pdwGroup, WCHAR** ppszName, IUnknown** ppObject,
                                              IUnknown** ppUnk) {
  VEXA_TRACE_CALL(this, "Info", "%ld", static_cast<long>(lIndex));
  return vexa::Traced(this, "Info", [&]() -> HRESULT {
    CAutoLock lock(filter.pStateLock());
    // S_FALSE passes SUCCEEDED but leaves the out pointers untouched, so a caller has to compare
    // with S_OK before reading them.
    if (!filter.InputPin()->IsConnected() || lIndex < 0 || lIndex >= filter.OutputCount()) return S_FALSE;
    // While stopped the choice follows the connections as they are now.
    if (filter.IsStopped()) Refresh();
    CSplitterOutputPin* pin = filter.OutputAt(lIndex);
    const TrackEntry& track = pin->Track();
    const StreamGroup group = StreamGroupOf(track);
    if (ppmt != nullptr) {
      CMediaType type;
      // Compared with S_OK below instead of tested with SUCCEEDED, because VFW_S_NO_MORE_ITEMS is
      // a success code that brings no type. Without a type only *ppmt becomes null; the other
      // values are still given.
      HRESULT hr = S_OK;
      if (pin->IsConnected()) {
        type = pin->CurrentMediaType();
      } else if (filter.IsStopped()) {
        hr = pin->GetMediaType(0, &type);
      } else {
        // Building an unconnected pin's type may read the file, which the worker reads now.
        hr = VFW_E_NOT_CONNECTED;
      }
      *ppmt = hr == S_OK ? CreateMediaType(&type) : nullptr;
    }
    if (pdwFlags != nullptr) {
      DWORD flags = 0;
      if (pin->Selected()) {
        flags = AMSTREAMSELECTINFO_ENABLED;
        // Counts the other selected pins of the group. Two selected audio pins each report ENABLED
        // alone; once one is turned off, the other reports ENABLED with EXCLUSIVE.
        int alongside = 0;
        for (int i = 0; i < filter.OutputCount(); ++i) {
          CSplitterOutputPin* other = filter.OutputAt(i);
          if (other != pin && other->Selected() && StreamGroupOf(other->Track()) == group) ++alongside;
        }
        if (alongside == 0) flags |= AMSTREAMSELECTINFO_EXCLUSIVE;
      }
      *pdwFlags = flags;
    }
    if (plcid != nullptr) *plcid = TrackLcid(track);
    if (pdwGroup != nullptr) *pdwGroup = group;
    if (ppszName != nullptr) {
      const std::string name = TextOf(track.Name);
      *ppszName = TaskString(name.empty() ? vexa::WString(pin->Name()) : vexa::Utf8ToUtf16(name));
    }
    if (ppObject != nullptr) {
      IPin* object = pin;
      // This reference belongs to the caller, who has to release it.
      object->AddRef();
      *ppObject = object;
    }
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE CStreamSelect::Enable(LONG lIndex, DWORD dwFlags) {
  VEXA_TRACE_CALL(this, "Enable", "%ld, 0x%lX", static_cast<long>(lIndex),
                  static_cast<unsigned long>(dwFlags));
  return vexa::Traced(this, "Enable", [&]() -> HRESULT {
    // Declared outside the locked block because it decides on the restart after the lock is gone.
    bool changed = false;
    {
      CAutoLock lock(filter.pStateLock());
      if (!filter.InputPin()->IsConnected() || lIndex < 0 || lIndex >= filter.OutputCount())
        return E_INVALIDARG;
      // The flags are compared whole, so ENABLE combined with ENABLEALL is refused. Both checks
      // come before the first change, so a refused call leaves marks and pins as they were.
      if (dwFlags != 0 && dwFlags != AMSTREAMSELECTENABLE_ENABLE && dwFlags != AMSTREAMSELECTENABLE_ENABLEALL)
        return E_INVALIDARG;
      // Has to come before the mark is set: the group still gets the file's choice for the present
      // connections, and changed is then measured against that.
      if (filter.IsStopped()) Refresh();
      CSplitterOutputPin* target = filter.OutputAt(lIndex);
      const StreamGroup group = StreamGroupOf(target->Track());
      // Set even when no pin changes or the flags are 0, so a later Refresh leaves this group
      // alone until Reset.
      chosenByPlayer[group] = true;
      for (int i = 0; i < filter.OutputCount(); ++i) {
        CSplitterOutputPin* pin = filter.OutputAt(i);
        if (StreamGroupOf(pin->Track()) != group) continue;
        // With audio pins 1, 2 and 3 and target 2, ENABLE gives false, true, false; ENABLEALL
        // gives true for all three, and 0 gives false for all three.
        const bool deliver = dwFlags == AMSTREAMSELECTENABLE_ENABLEALL || (dwFlags != 0 && pin == target);
        // Pins already in the wanted state do not count as a change, so repeating a choice does
        // not interrupt playback.
        if (pin->Selected() == deliver) continue;
        pin->SetSelected(deliver);
        changed = true;
      }
      VEXA_TRACE("stream %d enabled with flags %u%s", static_cast<int>(lIndex),
                 static_cast<unsigned>(dwFlags), changed ? "" : ", no change");
    }
    // Not under the state lock: the restart waits for the delivery threads, as a seek does.
    if (changed) filter.RestartAtCurrentPosition();
    return S_OK;
  });
}
