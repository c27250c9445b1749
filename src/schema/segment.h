// The Segment record: everything loaded from the Segment's level-1 elements.
#pragma once

#include <cstdint>
#include <vector>

#include "ebml/master_loader.h"
#include "schema/attachments.h"
#include "schema/chapters.h"
#include "schema/cues.h"
#include "schema/info.h"
#include "schema/seek_head.h"
#include "schema/tags.h"
#include "schema/tracks.h"
#include "schema/element_ids.h"

// Every Info element is loaded into the one Info record (a later one replaces the values it
// holds); every other kind is appended to its list once loaded successfully, so the lists are in
// the order loaded and a failed element is not held. Clusters and any other level-1 element are
// not held here. header is the Segment element's own header: its data start is the base of
// SeekPosition and CueClusterPosition.
struct Segment : MasterElement {
  static constexpr uint32_t kId = matroska_ids::kSegment;
  Segment() : MasterElement(kId) {}
  static const MasterLayout& Layout();
  bool operator==(const Segment&) const = default;

  Info info;
  std::vector<Tracks> tracks;
  std::vector<SeekHead> seekHeads;
  std::vector<Cues> cues;
  std::vector<Attachments> attachments;
  std::vector<Tags> tags;
  std::vector<Chapters> chapters;
  uint64_t segmentDuration = 0;  // nanoseconds, measured when the file is opened; 0 until then
};

// Loads one level-1 element, whose header has just been read with the cursor at its data start,
// into its place in the Segment record; an element the record does not hold is skipped. False
// when the element failed to load (it is then not appended); failed, when given, then receives
// the header of the value inside it that could not be read, if that was the cause.
bool LoadLevelOneElement(Segment& segment, const ElementHeader& element, EbmlInput& input,
                         ElementHeader* failed = nullptr);
