// Why the splitter refuses a file, in a few words: the file is read again the way the splitter
// opens it, and the step that fails is named with what the file holds there.
#pragma once

#include <string>

// Empty when the file opens as the splitter would open it and has a track (the refusal then
// has some other cause).
std::string RefusalReason(const std::string& path);
