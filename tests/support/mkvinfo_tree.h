// mkvinfo's text output as a tree, for tests that check what we load against an independent
// reader of the same file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::test {

// One "+ Label: value" line of mkvinfo's output with the lines nested under it.
struct MkvinfoNode {
  std::string label;
  std::string value;  // empty for lines without ": "
  std::vector<MkvinfoNode> children;

  // The first child with this exact label, or null.
  const MkvinfoNode* Find(std::string_view childLabel) const;
  std::vector<const MkvinfoNode*> FindAll(std::string_view childLabel) const;
};

// Parses `mkvinfo` output: the nesting depth of a line is the column of its '+'. The returned
// root has an empty label; its children are the top-level elements ("EBML head", "Segment").
MkvinfoNode ParseMkvinfo(std::string_view text);

// Runs `LC_ALL=C mkvinfo -a path` (every element, SeekHead and Cues entries included); nullopt
// when mkvinfo fails.
std::optional<MkvinfoNode> RunMkvinfo(const std::string& path);

// "HH:MM:SS.nnnnnnnnn" at the start of a value, in nanoseconds.
std::optional<uint64_t> ParseTimestamp(std::string_view value);
// The unsigned number at the start of a value ("1 (track ID ...)" -> 1), or after "size "
// ("size 47" -> 47).
std::optional<uint64_t> ParseLeadingNumber(std::string_view value);
// "0x15 0x49 0xa9 0x66 (KaxInfo)" -> the bytes.
std::vector<uint8_t> ParseHexBytes(std::string_view value);

}  // namespace vexa::test
