// What `info` shows of the splitter's stream choice: every stream its IAMStreamSelect offers,
// with its group (the kind of track: one of each group plays at a time), language and name, and
// whether it is the one that delivers.
#pragma once

#include <string>
#include <vector>

#include "json_writer.h"
#include "platform/dshow.h"

struct StreamLine {
  int pin = 0;  // from 1, as `info` numbers the pins
  DWORD group = 0;
  bool enabled = false;  // delivers, as chosen now
  LCID lcid = 0;
  std::string name;
};

// Every stream of the filter's IAMStreamSelect, in its order (the pins' order); empty when the
// filter offers none.
std::vector<StreamLine> ReadStreams(IBaseFilter* filter);
// "streams: N", then one line per stream: its pin, group, whether it plays, LCID and name.
void PrintStreams(const std::vector<StreamLine>& streams);
// "streams": [{"pin", "group", "groupname", "enabled", "lcid", "name"}] into an open object.
void WriteStreams(JsonWriter& json, const std::vector<StreamLine>& streams);
