/*
 * Reads the filter's stream choices into plain StreamLine values, which are then printed as text
 * or written as JSON. Both outputs work from that copy and share GroupName, so neither touches the
 * filter again and they name the groups alike.
 */
#include "stream_view.h"

#include <cstdio>

#include "graph_options.h"
#include "platform/com.h"

namespace {

const char* GroupName(DWORD group) {
  switch (group) {
    case 0:
      return "video";
    case 1:
      return "audio";
    case 2:
      return "subtitle";
    default:
      return "other";
  }
}

}  // namespace

std::vector<StreamLine> ReadStreams(IBaseFilter* filter) {
  std::vector<StreamLine> streams;
  ComPtr<IAMStreamSelect> select;
  if (filter == nullptr ||
      FAILED(filter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void**>(&select))) || select == nullptr)
    return streams;
  DWORD count = 0;
  if (FAILED(select->Count(&count))) return streams;
  for (DWORD i = 0; i < count; ++i) {
    StreamLine line;
    // Numbered from the position in the filter's list, so an entry skipped below leaves a gap and
    // does not shift later pins.
    line.pin = static_cast<int>(i + 1);
    DWORD flags = 0;
    WCHAR* name = nullptr;
    // Info gives S_FALSE for an index out of range, which SUCCEEDED would let through, hence the
    // comparison with S_OK.
    if (select->Info(static_cast<LONG>(i), nullptr, &flags, &line.lcid, &line.group, &name, nullptr, nullptr) !=
        S_OK)
      continue;
    line.enabled = (flags & AMSTREAMSELECTINFO_ENABLED) != 0;
    if (name != nullptr) {
      line.name = vexa::Utf16ToUtf8(name);
      // Info allocates the name for the caller, who frees it once converted. A null name leaves
      // the line's name empty.
      CoTaskMemFree(name);
    }
    streams.push_back(std::move(line));
  }
  return streams;
}

void PrintStreams(const std::vector<StreamLine>& streams) {
  std::printf("streams: %zu\n", streams.size());
  for (const StreamLine& s : streams) {
    std::printf("stream of pin %d: group %u (%s), %s, lcid %u, name %s\n", s.pin, static_cast<unsigned>(s.group),
                GroupName(s.group), s.enabled ? "plays" : "does not play", static_cast<unsigned>(s.lcid),
                Quoted(s.name).c_str());
  }
}

// Writes a key first, so the caller must have an object open; with no streams the array is empty.
void WriteStreams(JsonWriter& json, const std::vector<StreamLine>& streams) {
  json.Key("streams").BeginArray();
  for (const StreamLine& s : streams) {
    json.BeginObject();
    json.Key("pin").Int(s.pin);
    json.Key("group").UInt(s.group);
    json.Key("groupname").String(GroupName(s.group));
    json.Key("enabled").Bool(s.enabled);
    json.Key("lcid").UInt(s.lcid);
    json.Key("name").String(s.name);
    json.EndObject();
  }
  json.EndArray();
}
