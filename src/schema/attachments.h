// Attachments: files stored inside the Matroska file, each read whole into memory.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"
#include "schema/element_ids.h"

struct AttachedFile : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kAttachedFile;
  AttachedFile() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const AttachedFile&) const = default;

  StringElement FileDescription{matroska_ids::kFileDescription};
  StringElement FileName{matroska_ids::kFileName};
  StringElement FileMimeType{matroska_ids::kFileMimeType};
  // The whole file; a FileData that claims more bytes than the source holds fails the load
  // rather than allocating what it claims.
  BinaryElement FileData{matroska_ids::kFileData};
  UIntElement FileUID{matroska_ids::kFileUid};
};

struct Attachments : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kAttachments;
  Attachments() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Attachments&) const = default;

  VoidElement Crc32{matroska_ids::kCrc32};
  std::vector<AttachedFile> attachedFiles;
};
