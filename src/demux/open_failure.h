// Why a file is refused, in the words the traces and the tool show: built from what the opening
// kept where it found the fault, so that nothing has to be read again to tell it.
#pragma once

#include <string>
#include <vector>

#include "demux/matroska_file.h"
#include "schema/tracks.h"

// Why the last OpenFile of file failed, naming the element to blame where there is one
// ("no Tracks element: Tags at byte 40 cannot be read"); empty after a success.
std::string OpenFailureText(const MatroskaFile& file);

// Why a track gets no pin: its coding stands in the way ("encrypted", ...), it is a subtitle or
// other track that is not served, or else its CodecID is not one the splitter has a row for.
std::string NoPinReason(const TrackEntry& track);

// Why no track of a table gets a pin: each track with its reason, or that there is none.
std::string NoPinsText(const std::vector<TrackEntry>& table);
