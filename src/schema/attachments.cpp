/*
 * Binds the element IDs of attachment records to the members the master loader fills.
 */
#include "schema/attachments.h"

const MasterLayout& AttachedFile::Layout() {
  // A function-local static is built once, on the first call, even with concurrent callers.
  static const MasterLayout layout = MasterLayout::For<AttachedFile>({
      Field<&AttachedFile::FileDescription>(),
      Field<&AttachedFile::FileName>(),
      Field<&AttachedFile::FileMimeType>(),
      Field<&AttachedFile::FileData>(),
      Field<&AttachedFile::FileUID>(),
  });
  return layout;
}

const MasterLayout& Attachments::Layout() {
  static const MasterLayout layout = MasterLayout::For<Attachments>({
      Crc32Slot<&Attachments::Crc32>(),
      Field<&Attachments::attachedFiles>(),
  });
  return layout;
}
