#include "schema/element_table.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

using element_table_detail::kRows;
constexpr size_t kCount = std::size(kRows);

// The row of an ID, kCount when the list has none. (An index rather than a pointer: the
// sanitizer builds do not take a pointer's comparison with null as a constant expression.)
constexpr size_t IndexOf(uint32_t id) {
  for (size_t i = 0; i < kCount; ++i) {
    if (kRows[i].id == id) return i;
  }
  return kCount;
}

// Top-level elements are at 0, the global ones at -1, every other one below its parent.
constexpr int8_t LevelOf(const ElementInfo& row) {
  if (row.parent == matroska_ids::kAnyParent) return -1;
  if (row.parent == matroska_ids::kNoParent) return 0;
  return static_cast<int8_t>(LevelOf(kRows[IndexOf(row.parent)]) + 1);
}

constexpr auto WithLevels() {
  std::array<ElementInfo, kCount> rows{};
  for (size_t i = 0; i < kCount; ++i) {
    rows[i] = kRows[i];
    rows[i].level = LevelOf(kRows[i]);
  }
  return rows;
}

constexpr auto kTable = WithLevels();

constexpr auto SortedById() {
  std::array<ElementInfo, kCount> sorted = kTable;
  std::sort(sorted.begin(), sorted.end(), [](const ElementInfo& a, const ElementInfo& b) { return a.id < b.id; });
  return sorted;
}

constexpr auto kById = SortedById();

constexpr bool IdsAreUnique() {
  for (size_t i = 1; i < kById.size(); ++i) {
    if (kById[i - 1].id == kById[i].id) return false;
  }
  return true;
}
static_assert(IdsAreUnique(), "an element ID is listed twice");

// Every parent is an element of the list, and a master.
constexpr bool ParentsAreMasters() {
  for (const ElementInfo& row : kRows) {
    if (row.parent == matroska_ids::kNoParent || row.parent == matroska_ids::kAnyParent) continue;
    const size_t parent = IndexOf(row.parent);
    if (parent == kCount || kRows[parent].kind != ElementKind::kMaster) return false;
  }
  return true;
}
static_assert(ParentsAreMasters(), "an element's parent is not a master element of the list");

}  // namespace

std::span<const ElementInfo> ElementTable() { return kTable; }

const ElementInfo* FindElement(uint32_t id) {
  auto it = std::lower_bound(kById.begin(), kById.end(), id,
                             [](const ElementInfo& element, uint32_t key) { return element.id < key; });
  return it != kById.end() && it->id == id ? &*it : nullptr;
}

uint64_t UIntOrDefault(const UIntElement& element) {
  if (element.header.position != 0) return element.value;
  const ElementInfo* info = FindElement(element.id);
  return info != nullptr && info->fallback.type == ElementDefault::Type::kUInt ? info->fallback.uintValue : 0;
}

const char* ElementName(uint32_t id) {
  const ElementInfo* element = FindElement(id);
  return element != nullptr ? element->name : "Unknown";
}
