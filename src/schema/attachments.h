// Attachments: files stored inside the Matroska file, each read whole into memory.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"

struct AttachedFile : MasterElement {
  static constexpr uint32_t kId = 0x61A7;
  AttachedFile() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const AttachedFile&) const = default;

  StringElement FileDescription{0x467E};
  StringElement FileName{0x466E};
  StringElement FileMimeType{0x4660};
  // The whole file; a FileData that claims more bytes than the source holds fails the load
  // rather than allocating what it claims.
  BinaryElement FileData{0x465C};
  UIntElement FileUID{0x46AE};
};

struct Attachments : MasterElement {
  static constexpr uint32_t kId = 0x1941A469;
  Attachments() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Attachments&) const = default;

  VoidElement Crc32{0xBF};
  std::vector<AttachedFile> attachedFiles;
};
