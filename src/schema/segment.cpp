/*
 * Maps the Segment's level-1 elements to the members that hold them, and loads one such element at
 * a time through LoadChild, with the Segment as parent record.
 */
#include "schema/segment.h"

const MasterLayout& Segment::Layout() {
  static const MasterLayout layout = MasterLayout::For<Segment>({
      Field<&Segment::info>(),
      Field<&Segment::tracks>(),
      Field<&Segment::seekHeads>(),
      Field<&Segment::cues>(),
      Field<&Segment::attachments>(),
      Field<&Segment::tags>(),
      Field<&Segment::chapters>(),
  });
  return layout;
}

bool LoadLevelOneElement(Segment& segment, const ElementHeader& element, EbmlInput& input, ElementHeader* failed) {
  return LoadChild(segment, element, input, failed);
}
