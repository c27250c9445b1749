/*
 * Reduces a track's language elements to one code for the table lookup, the BCP 47 tag overriding
 * the older element.
 */
#include "filter/track_language.h"

#include <cstring>

#include "filter/language_table.h"

std::string Iso639FromBcp47(const std::string& tag) {
  // Without a separator the search gives npos, and substr takes the whole tag.
  std::string primary = tag.substr(0, tag.find_first_of("-_"));
  for (char& c : primary) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (primary.size() != 2) return primary;
  for (const LanguageRecord& record : kLanguageTable) {
    // Records without a three-letter code are passed over.
    if (std::strcmp(record.alpha2, primary.c_str()) == 0 && std::strcmp(record.alpha3, "---") != 0 &&
        record.alpha3[0] != '\0')
      return record.alpha3;
  }
  return primary;
}

std::string EffectiveLanguage(const std::string& language, const std::string& languageIetf, const char* absent) {
  if (!languageIetf.empty()) return Iso639FromBcp47(languageIetf);
  if (!language.empty()) return language;
  return absent;
}
