// Why the splitter refuses a file, in a few words: the file is read again the way the splitter
// opens it, and the step that fails is named with what the file holds there.
#pragma once

#include <string>

#include "schema/tracks.h"

// Empty when the file opens as the splitter would open it and has a track (the refusal then
// has some other cause).
std::string RefusalReason(const std::string& path);

// Why the splitter gives a track no pin: its coding stands in the way ("encrypted", ...), it is
// a subtitle or other track that is not served, or else its CodecID is not one the splitter
// has a row for.
std::string NoPinReason(const TrackEntry& track);
