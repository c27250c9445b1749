// Loading records straight from writer bytes, for the schema tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ebml/master_loader.h"
#include "support/ebml_source.h"
#include "support/ebml_writer.h"

namespace vexa::test {

// Reads the header at the cursor into record and loads it, as a parent's loop would.
template <class Record>
bool LoadAtCursor(EbmlInput& input, Record& record) {
  ElementHeader header;
  if (!input.ReadHeader(header)) return false;
  EXPECT_EQ(header.IdNumber(), record.id);
  record.header = header;
  return Load(record, input);
}

// A record loaded from the first element of bytes, with the input kept for cursor checks.
template <class Record>
struct Loaded {
  explicit Loaded(const Bytes& bytes) : source(bytes) { ok = LoadAtCursor(source.Input(), record); }
  uint64_t Cursor() { return source.Input().GetCursor(); }

  EbmlSource source;
  Record record;
  bool ok = false;
};

// What a consumer sees of a stored string: its bytes up to the first zero byte.
inline std::string CStr(const StringElement& element) { return std::string(element.value.c_str()); }

inline bool Present(const auto& element) { return element.header.position != 0; }

}  // namespace vexa::test
