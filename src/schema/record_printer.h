// A debugging aid: loads a file's EBML header and its Segment's level-1 elements by a plain
// linear scan (no SeekHead following), and prints the loaded records as text.
#pragma once

#include <iosfwd>

#include "ebml/ebml_input.h"
#include "ebml/ifile.h"
#include "schema/ebml_header.h"
#include "schema/segment.h"

// Opens input on source, reads the EBML header, requires a Segment right after it, and loads
// every level-1 element of the Segment in file order into segment, stepping over Clusters
// (counted in clusterCount when given) to reach what is stored after them. Stops at the Segment's
// end, at the end of the data, or at a Cluster of unknown size, which cannot be stepped over.
// False when the file does not start with an EBML header and a Segment, or when a level-1
// element fails to load; the records loaded before the failure are kept.
bool ScanRecords(iFile* source, EbmlInput& input, EBML& ebmlHeader, Segment& segment,
                 uint64_t* clusterCount = nullptr);

// Prints the EBML header, the Segment's Info values, each TrackEntry with its Video, Audio and
// content compression values, the cue count, the chapters, the tags and the attachments (name,
// MIME type and size). Value fields absent from the file are left out.
void PrintRecords(std::ostream& out, const EBML& ebmlHeader, const Segment& segment);
