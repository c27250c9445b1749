/*
 * Checks the language table and LookupLanguage against fixed expectations, then checks that the
 * generator script still writes the committed source. The table is read in two parts: 470 sorted
 * rows of three-letter codes, then six rows that are compared one by one. The lookup tests rest on
 * one convention: a positive result is a language identifier, -1 means that the matching row has
 * none, and 0 means that no row matches. No test depends on another, and the last one is skipped
 * where python3 or its input data is absent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filter/language_table.h"
#include "support/process.h"

namespace {

// Rows 0 to 469 are the code list, rows 470 to 475 the trailing ones. Only the first part is
// sorted; the trailing rows run "yid", then "jav". A change in the number of rows touches this
// constant, the 476 below and the expected trailing rows together.
constexpr size_t kCodeListRows = 470;

// Accepts exactly the given number of lowercase ASCII letters, or that many dashes, which is how
// an absent code is stored. For two letters "de" and "--" pass, while "", "d", "DE" and "d-" fail.
bool IsCode(const std::string& code, size_t letters) {
  if (code == std::string(letters, '-')) return true;
  return code.size() == letters &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

TEST(LanguageTable, RecordsHaveTheirLayoutAndTerminatedFields) {
  // 476 records of 80 bytes make 38080. A longer field or added padding changes the product, and
  // readers of the raw bytes would then look at wrong offsets.
  EXPECT_EQ(sizeof(kLanguageTable), 476u * 80u);
  for (size_t i = 0; i < kLanguageCount; ++i) {
    const LanguageRecord& record = kLanguageTable[i];
    SCOPED_TRACE(i);
    // Every field ends inside itself, so a reader of the raw 80 bytes never runs into the next.
    EXPECT_NE(std::memchr(record.alpha2, 0, sizeof(record.alpha2)), nullptr);
    EXPECT_NE(std::memchr(record.alpha3, 0, sizeof(record.alpha3)), nullptr);
    EXPECT_NE(std::memchr(record.alpha3b, 0, sizeof(record.alpha3b)), nullptr);
    EXPECT_NE(std::memchr(record.englishName, 0, sizeof(record.englishName)), nullptr);
    // The conversion to std::string reads up to the terminator, which is why the memchr checks
    // come first.
    EXPECT_TRUE(IsCode(record.alpha2, 2)) << record.alpha2;
    EXPECT_TRUE(IsCode(record.alpha3, 3)) << record.alpha3;
    EXPECT_TRUE(IsCode(record.alpha3b, 3)) << record.alpha3b;
    EXPECT_GT(std::strlen(record.englishName), 0u);
    // Zero is ruled out because LookupLanguage returns 0 for a code it does not find: a stored 0
    // would make a known language look unknown.
    EXPECT_TRUE(record.lcid == -1 || record.lcid > 0) << record.lcid;
  }
}

TEST(LanguageTable, CodeListIsSortedAndHasTheEditionsCodes) {
  std::set<std::string> codes;
  for (size_t i = 0; i < kCodeListRows; ++i) {
    if (i > 0) {
      // Strictly less, so a duplicate fails as well as a row out of order.
      EXPECT_LT(std::strcmp(kLanguageTable[i - 1].alpha3, kLanguageTable[i].alpha3), 0)
          << kLanguageTable[i].alpha3;
    }
    EXPECT_STRNE(kLanguageTable[i].alpha3, "---");
    codes.insert(kLanguageTable[i].alpha3);
    codes.insert(kLanguageTable[i].alpha3b);
  }
  for (const char* code : {"mol", "scc", "scr", "srp", "hrv", "und", "mul", "mis"}) {
    EXPECT_TRUE(codes.count(code)) << code;
  }
  // These must be missing from both columns. The lookup has to give 0, since -1 would mean that a
  // row without an identifier answered.
  for (const char* code : {"zxx", "zza", "gsw", "syc", "zbl", "zgh", "cnr", "qaa"}) {
    EXPECT_FALSE(codes.count(code)) << code;
    EXPECT_EQ(LookupLanguage(code), 0) << code;
  }
}

TEST(LanguageTable, SecondCodesAreTheEditionsTwentyOne) {
  // Listed in table order, which follows each row's first code and not these: "tib" leads because
  // its row is sorted under "bod", and "chi" closes under "zho". A second code that moves to
  // another row can therefore fail the comparison even when the set of codes is unchanged.
  const std::vector<std::string> expected = {"tib", "cze", "wel", "ger", "gre", "baq", "per",
                                             "fre", "scr", "arm", "ice", "geo", "mac", "may",
                                             "bur", "dut", "rum", "slo", "alb", "scc", "chi"};
  std::vector<std::string> seconds;
  for (size_t i = 0; i < kCodeListRows; ++i) {
    const LanguageRecord& record = kLanguageTable[i];
    if (std::strcmp(record.alpha3b, "---") == 0) continue;
    seconds.push_back(record.alpha3b);
    // Either code of a row has to give the same identifier, as "deu" and "ger" both give 1031.
    EXPECT_EQ(LookupLanguage(record.alpha3b), LookupLanguage(record.alpha3)) << record.alpha3b;
  }
  EXPECT_EQ(seconds, expected);
  EXPECT_EQ(LookupLanguage("mao"), -1);  // Maori carries one code, "mao"
  EXPECT_EQ(LookupLanguage("mri"), 0);
}

TEST(LanguageTable, TrailingRowsStandForWithdrawnTwoLetterCodes) {
  struct Row {
    LONG lcid;
    const char* alpha2;
    const char* alpha3;
  };
  // The order matters, because row i is compared with record 470 + i. "sh" has no three-letter
  // code at all, and the last row pairs "fr" with "fre", which in the code list is a second code.
  const Row rows[] = {{1037, "iw", "heb"}, {1057, "in", "ind"}, {1085, "ji", "yid"},
                      {-1, "jw", "jav"},   {-1, "sh", "---"},   {1036, "fr", "fre"}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    const LanguageRecord& record = kLanguageTable[kCodeListRows + i];
    SCOPED_TRACE(rows[i].alpha2);
    EXPECT_EQ(record.lcid, rows[i].lcid);
    EXPECT_STREQ(record.alpha2, rows[i].alpha2);
    EXPECT_STREQ(record.alpha3, rows[i].alpha3);
    EXPECT_STREQ(record.alpha3b, "---");
    // Lookups compare three-letter codes only: the two-letter code itself is never found.
    EXPECT_EQ(LookupLanguage(rows[i].alpha2), 0);
  }
}

// Every code that has a Windows language identifier; every other language has -1.
TEST(LanguageTable, IdentifiersOfTheKnownLanguages) {
  struct Entry {
    const char* code;
    LONG lcid;
  };
  const Entry entries[] = {{"afr", 1078},
                           {"alb", 1052},
                           {"ara", 1025},
                           {"arm", 1067},
                           {"asm", 1101},
                           {"baq", 1069},
                           {"bel", 1059},
                           {"ben", 1093},
                           {"bod", 1105},
                           {"bul", 1026},
                           {"bur", 1109},
                           {"cat", 1027},
                           {"ces", 1029},
                           {"chi", 1028},
                           {"cym", 1106},
                           {"cze", 1029},
                           {"dan", 1030},
                           {"deu", 1031},
                           {"dut", 1043},
                           {"ell", 1032},
                           {"eng", 1033},
                           {"est", 1061},
                           {"eus", 1069},
                           {"fao", 1080},
                           {"fas", 1065},
                           {"fin", 1035},
                           {"fra", 1036},
                           {"fre", 1036},
                           {"fry", 1122},
                           {"geo", 1079},
                           {"ger", 1031},
                           {"gla", 1084},
                           {"gre", 1032},
                           {"guj", 1095},
                           {"heb", 1037},
                           {"hin", 1081},
                           {"hrv", 1050},
                           {"hun", 1038},
                           {"hye", 1067},
                           {"ice", 1039},
                           {"ind", 1057},
                           {"isl", 1039},
                           {"ita", 1040},
                           {"jpn", 1041},
                           {"kan", 1099},
                           {"kas", 1120},
                           {"kat", 1079},
                           {"kaz", 1087},
                           {"khm", 1107},
                           {"kor", 1042},
                           {"lao", 1108},
                           {"lav", 1062},
                           {"lit", 1063},
                           {"mac", 1071},
                           {"mal", 1100},
                           {"mar", 1102},
                           {"may", 1086},
                           {"mkd", 1071},
                           {"mlt", 1082},
                           {"mon", 1104},
                           {"msa", 1086},
                           {"mya", 1109},
                           {"nep", 1121},
                           {"nld", 1043},
                           {"nob", 1044},
                           {"ori", 1096},
                           {"pan", 1094},
                           {"per", 1065},
                           {"pol", 1045},
                           {"por", 2070},
                           {"roh", 1047},
                           {"ron", 1048},
                           {"rum", 1048},
                           {"rus", 1049},
                           {"san", 1103},
                           {"scr", 1050},
                           {"slk", 1051},
                           {"slo", 1051},
                           {"slv", 1060},
                           {"snd", 1113},
                           {"sot", 1072},
                           {"spa", 1034},
                           {"sqi", 1052},
                           {"swa", 1089},
                           {"swe", 1053},
                           {"tam", 1097},
                           {"tat", 1092},
                           {"tel", 1098},
                           {"tgk", 1064},
                           {"tha", 1054},
                           {"tib", 1105},
                           {"tsn", 1074},
                           {"tso", 1073},
                           {"tuk", 1090},
                           {"tur", 1055},
                           {"ukr", 1058},
                           {"urd", 1056},
                           {"uzb", 1091},
                           {"vie", 1066},
                           {"wel", 1106},
                           {"xho", 1076},
                           {"yid", 1085},
                           {"zho", 1028},
                           {"zul", 1077},
                           // Serbian is Serbian (Cyrillic), 0x0C1A, not 1070 (0x042E, Upper Sorbian).
                           {"srp", 3098},
                           {"scc", 3098},
                           // Latin has no identifier (1068, 0x042C, is Azerbaijani).
                           {"lat", -1},
                           {"aze", -1}};
  // Entries with -1 stay out, so the loop below demands that the rows of "lat" and "aze" hold no
  // identifier.
  std::set<std::string> withIdentifier;
  for (const Entry& entry : entries) {
    EXPECT_EQ(LookupLanguage(entry.code), entry.lcid) << entry.code;
    if (entry.lcid != -1) withIdentifier.insert(entry.code);
  }
  for (size_t i = 0; i < kCodeListRows; ++i) {
    const LanguageRecord& record = kLanguageTable[i];
    // A row counts as listed when either of its codes is. The equality then works in both
    // directions: a row that gains an identifier without an entry above fails, and so does a
    // listed row that holds -1.
    const bool listed = withIdentifier.count(record.alpha3) || withIdentifier.count(record.alpha3b);
    EXPECT_EQ(record.lcid != -1, listed) << record.alpha3;
  }
}

// Longer input is cut, so "eng-US" matches "eng". Shorter input fails because its terminator takes
// part in the comparison: "en" differs from every code at the third byte. Case is not folded and
// blanks are not skipped, so "ENG" and " en" give 0.
TEST(LanguageTable, LookupComparesTheFirstThreeBytesExactly) {
  struct Case {
    const char* code;
    LONG lcid;
  };
  const Case cases[] = {
      {"eng", 1033}, {"english", 1033}, {"eng-US", 1033}, {"ger", 1031}, {"deu", 1031},
      {"fra", 1036}, {"fre", 1036},     {"und", -1},      {"---", -1},  // "---" is record 0's second code
      {"ENG", 0},    {"Eng", 0},        {"GER", 0},       {"en", 0},     {"e", 0},
      {"", 0},       {"xyz", 0},        {"qqq", 0},       {" en", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(LookupLanguage(c.code), c.lcid) << '"' << c.code << '"';
  EXPECT_EQ(LookupLanguage(nullptr), 0);
}

// Binary mode keeps the bytes as they are, so line endings are compared too. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LanguageTable, GeneratorReproducesTheCommittedSource) {
  const char* isoCodes = "/usr/share/iso-codes/json/iso_639-2.json";
  if (!vexa::test::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  if (!std::filesystem::exists(isoCodes)) GTEST_SKIP() << "iso-codes is not installed";
  const std::filesystem::path source = VEXA_SOURCE_DIR;
  // The process id keeps test processes that run at the same time from writing to the same file.
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() / ("vexa-language-table-" + std::to_string(::getpid()) + ".cpp");
  const std::string command = "python3 '" + (source / "scripts/gen_language_table.py").string() +
                              "' --iso-codes '" + isoCodes + "' --output '" + output.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string generated = ReadFile(output);
  std::filesystem::remove(output);
  // Two unreadable files would compare equal as empty strings, so an empty result has to fail by
  // itself.
  EXPECT_FALSE(generated.empty());
  // Comparing to a plain bool keeps a mismatch from printing both sources in full.
  EXPECT_TRUE(generated == ReadFile(source / "src/filter/language_table.cpp"))
      << "src/filter/language_table.cpp differs from what scripts/gen_language_table.py writes";
}

}  // namespace
