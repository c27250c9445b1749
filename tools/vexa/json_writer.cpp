/*
 * Builds JSON text by appending to one string, with a stack that keeps a flag for each open
 * container. Every key and every value first passes through BeforeValue, which decides from that
 * stack, and from the flag a key leaves behind, whether a comma is due. The caller keeps the
 * nesting right: it closes containers in the reverse order of opening and gives each value in an
 * object its key.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 80 to BF can only continue a sequence, and C0, C1 and F5 to FF never occur in well-formed
  // UTF-8, so all of these end in the 0 below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would be an overlong form of U+0000; with A0 as the lowest second byte the range
    // starts at U+0800, the first code point that needs three bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must stay ahead of the reads below, which would otherwise run past the end of a cut-off
  // sequence.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string JsonWriter::Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no UTF-8 sequence
      // Steps over one byte only, so that a valid character right after the bad byte survives. A
      // text ending in E2 82 gives two replacement characters.
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out + "\"";
}

// A value after a key takes no comma, as the key has already written it and marked the container
// as filled. At the top level the stack is empty and nothing is written.
void JsonWriter::BeforeValue() {
  if (afterKey) {
    afterKey = false;
    return;
  }
  if (!hasValue.empty()) {
    if (hasValue.back()) output += ',';
    hasValue.back() = true;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  output += '{';
  hasValue.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  output += '}';
  if (!hasValue.empty()) hasValue.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  output += '[';
  hasValue.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  output += ']';
  if (!hasValue.empty()) hasValue.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  output += Quote(name);
  output += ':';
  afterKey = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  output += Quote(text);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
  BeforeValue();
  output += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::UInt(uint64_t value) {
  BeforeValue();
  output += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  // Null calls BeforeValue itself, so this has to come before the call below, or an array would
  // get two commas.
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  char number[40];
  // The shortest text that reads back as the same double.
  const auto result = std::to_chars(number, number + sizeof number, value);
  output.append(number, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  output += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  output += "null";
  return *this;
}
