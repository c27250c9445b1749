// A small JSON writer for the commands' --json output: objects and arrays built in order into a
// string, with strings made safe (control characters escaped, bytes that are not UTF-8 replaced
// by U+FFFD, so that any name a file carries still gives valid JSON).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  // Containers. Inside an object every value needs a Key first.
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view name);

  JsonWriter& String(std::string_view text);
  JsonWriter& Int(int64_t value);
  JsonWriter& UInt(uint64_t value);
  // Non-finite values are written as null: JSON has no form for them.
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  const std::string& Text() const { return output; }

  // The text as a JSON string literal, quotes included.
  static std::string Quote(std::string_view text);

 private:
  void BeforeValue();

  std::string output;
  // One entry per open container: whether it holds a value yet.
  std::vector<bool> hasValue;
  bool afterKey = false;
};
