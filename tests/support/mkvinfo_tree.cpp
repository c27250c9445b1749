/*
 * Turns mkvinfo's indented text into a tree of labelled nodes and reads typed values out of its
 * strings. RunMkvinfo gets the text and ParseMkvinfo nests it by the column of each '+'; tests
 * then walk the tree with Find and FindAll and hand a node's value to one of the number, timestamp
 * or hex parsers.
 */
#include "mkvinfo_tree.h"

#include <cstdlib>

#include "support/process.h"

namespace vexa::test {

const MkvinfoNode* MkvinfoNode::Find(std::string_view childLabel) const {
  for (const MkvinfoNode& child : children) {
    if (child.label == childLabel) return &child;
  }
  return nullptr;
}

std::vector<const MkvinfoNode*> MkvinfoNode::FindAll(std::string_view childLabel) const {
  std::vector<const MkvinfoNode*> found;
  for (const MkvinfoNode& child : children) {
    if (child.label == childLabel) found.push_back(&child);
  }
  return found;
}

MkvinfoNode ParseMkvinfo(std::string_view text) {
  MkvinfoNode root;
  // Path of open nodes by depth; the root sits at depth -1. Indices rather than pointers, since
  // appending to a child list moves its elements.
  std::vector<std::pair<int, std::vector<size_t>>> open;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t plus = line.find('+');
    // Only '|' and spaces may stand before the '+', so messages that merely contain a plus are
    // skipped.
    if (plus == std::string_view::npos ||
        line.substr(0, plus).find_first_not_of("| ") != std::string_view::npos)
      continue;
    const int depth = static_cast<int>(plus);
    std::string_view body = line.substr(plus + 1);
    if (!body.empty() && body.front() == ' ') body.remove_prefix(1);
    MkvinfoNode node;
    const size_t colon = body.find(": ");
    // Without ": " colon is npos, and substr then takes the whole body as the label.
    node.label = std::string(body.substr(0, colon));
    if (colon != std::string_view::npos) node.value = std::string(body.substr(colon + 2));

    while (!open.empty() && open.back().first >= depth) open.pop_back();
    std::vector<size_t> path = open.empty() ? std::vector<size_t>{} : open.back().second;
    MkvinfoNode* parent = &root;
    // The parent is looked up from the root for every line, and the pointer is used only until the
    // push_back below.
    for (size_t index : path) parent = &parent->children[index];
    parent->children.push_back(std::move(node));
    path.push_back(parent->children.size() - 1);
    open.emplace_back(depth, std::move(path));
  }
  return root;
}

std::optional<MkvinfoNode> RunMkvinfo(const std::string& path) {
  const std::optional<std::string> text = RunCommand("LC_ALL=C.UTF-8 mkvinfo -a '" + path + "'");
  if (!text) return std::nullopt;
  return ParseMkvinfo(*text);
}

std::optional<uint64_t> ParseTimestamp(std::string_view value) {
  unsigned long long hours = 0, minutes = 0, seconds = 0, nanoseconds = 0;
  const std::string text(value);
  // The fraction is read as a count of nanoseconds, so it needs all nine digits:
  // "00:00:01.500000000" gives 1500000000. Text after it is ignored.
  if (std::sscanf(text.c_str(), "%llu:%llu:%llu.%9llu", &hours, &minutes, &seconds, &nanoseconds) != 4)
    return std::nullopt;
  return ((hours * 60 + minutes) * 60 + seconds) * 1000000000ull + nanoseconds;
}

std::optional<uint64_t> ParseLeadingNumber(std::string_view value) {
  if (value.starts_with("size ")) value.remove_prefix(5);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::nullopt;
  uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

std::vector<uint8_t> ParseHexBytes(std::string_view value) {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  while ((at = value.find("0x", at)) != std::string_view::npos) {
    // At most two characters after "0x" are converted, copied into a string because strtoul needs
    // a terminator.
    bytes.push_back(
        static_cast<uint8_t>(std::strtoul(std::string(value.substr(at + 2, 2)).c_str(), nullptr, 16)));
    at += 2;
  }
  return bytes;
}

}  // namespace vexa::test
