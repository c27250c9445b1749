// Why the splitter refused a file, as the filter kept it when the connection failed: the file is
// not read again to tell it.
#pragma once

#include <optional>
#include <string>

#include "demux/open_failure.h"
#include "platform/dshow.h"

struct FilterRefusal {
  HRESULT result = S_OK;
  std::string reason;
};

// The refusal the filter keeps (its "refusal" and "refusal_result" properties); none when the
// filter has none, or does not tell.
std::optional<FilterRefusal> ReadFilterRefusal(IBaseFilter* filter);
