// The language a track or a chapter display is in, as the ISO 639-2 code the language table
// knows: the BCP 47 tag when the file gives one, else the ISO 639-2 element, else the element's
// default as the schema gives it (English for both).
#pragma once

#include <string>

// The primary subtag of a BCP 47 tag as an ISO 639-2 code: a two-letter subtag through the
// table's ISO 639-1 column ("de-CH" gives "deu"), a three-letter one as it is. A subtag the
// table does not know comes back as it is (lower-case), so that it matches no record.
std::string Iso639FromBcp47(const std::string& tag);

// languageIetf when not empty, else language when not empty, else absent.
std::string EffectiveLanguage(const std::string& language, const std::string& languageIetf, const char* absent);
