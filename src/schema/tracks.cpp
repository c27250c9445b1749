/*
 * Lists for the loader which child elements fill which field of the track records, and names the
 * track types. Loading runs downwards: Tracks hands its TrackEntry children to LoadTrackEntry, and
 * each entry fills its video, audio and contentEncodings records through their own layouts. Two
 * lists are bounded and have loaders of their own, which build a record, load it and append it
 * only on success. The layouts are built on first use and shared by later calls.
 */
#include "schema/tracks.h"

const MasterLayout& Video::Layout() {
  static const MasterLayout layout = MasterLayout::For<Video>({
      Field<&Video::FlagInterlaced>(),
      Field<&Video::StereoMode>(),
      Field<&Video::PixelWidth>(),
      Field<&Video::PixelHeight>(),
      Field<&Video::PixelCropBottom>(),
      Field<&Video::PixelCropTop>(),
      Field<&Video::PixelCropLeft>(),
      Field<&Video::PixelCropRight>(),
      Field<&Video::DisplayWidth>(),
      Field<&Video::DisplayHeight>(),
      Field<&Video::DisplayUnit>(),
      Field<&Video::AspectRatioType>(),
      Field<&Video::ColourSpace>(),
      Field<&Video::GammaValue>(),
  });
  return layout;
}

const MasterLayout& Audio::Layout() {
  static const MasterLayout layout = MasterLayout::For<Audio>({
      Field<&Audio::SamplingFrequency>(),
      Field<&Audio::OutputSamplingFrequency>(),
      Field<&Audio::Channels>(),
      Field<&Audio::ChannelPositions>(),
      Field<&Audio::BitDepth>(),
  });
  return layout;
}

const MasterLayout& ContentCompression::Layout() {
  static const MasterLayout layout = MasterLayout::For<ContentCompression>({
      Field<&ContentCompression::ContentCompAlgo>(),
      Field<&ContentCompression::ContentCompSettings>(),
  });
  return layout;
}

const MasterLayout& ContentEncoding::Layout() {
  static const MasterLayout layout = MasterLayout::For<ContentEncoding>({
      Field<&ContentEncoding::contentCompression>(),
      Field<&ContentEncoding::ContentEncodingOrder>(),
      Field<&ContentEncoding::ContentEncodingScope>(),
      Field<&ContentEncoding::ContentEncodingType>(),
      VoidSlot<&ContentEncoding::ContentEncryption>(),
  });
  return layout;
}

namespace {

// The cast is unchecked: record must be a ContentEncodings, which holds as long as only that
// type's layout registers this function.
bool LoadContentEncoding(void* record, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  ContentEncodings& list = *static_cast<ContentEncodings*>(record);
  // The limit counts the records held, over all ContentEncodings elements of the track. With eight
  // held, a ninth is skipped and encodingsNotHeld becomes 1; the result is still true, so an
  // excess is not a failure.
  if (list.encodings.size() >= kMaxContentEncodings) {
    input.SkipData(child);
    ++list.encodingsNotHeld;
    return true;
  }
  ContentEncoding fresh;
  const NestedLoad result = LoadNested(fresh, child, input, context);
  // A result that is neither Loaded nor Failed drops the record without counting it in
  // encodingsNotHeld, and still returns true.
  if (result == NestedLoad::Loaded) list.encodings.push_back(std::move(fresh));
  return result != NestedLoad::Failed;
}

}  // namespace

const MasterLayout& ContentEncodings::Layout() {
  static const MasterLayout layout =
      MasterLayout::For<ContentEncodings>({CustomField(ContentEncoding::kId, &LoadContentEncoding)});
  return layout;
}

const MasterLayout& TrackEntry::Layout() {
  static const MasterLayout layout = MasterLayout::For<TrackEntry>({
      Crc32Slot<&TrackEntry::Crc32>(),
      Field<&TrackEntry::TrackNumber>(),
      Field<&TrackEntry::TrackUID>(),
      Field<&TrackEntry::TrackType>(),
      Field<&TrackEntry::FlagEnabled>(),
      Field<&TrackEntry::FlagDefault>(),
      Field<&TrackEntry::FlagForced>(),
      Field<&TrackEntry::FlagLacing>(),
      Field<&TrackEntry::MinCache>(),
      Field<&TrackEntry::MaxCache>(),
      Field<&TrackEntry::DefaultDuration>(),
      Field<&TrackEntry::TrackTimecodeScale>(),
      Field<&TrackEntry::TrackOffset>(),
      Field<&TrackEntry::MaxBlockAdditionID>(),
      Field<&TrackEntry::Name>(),
      Field<&TrackEntry::Language>(),
      Field<&TrackEntry::LanguageIETF>(),
      Field<&TrackEntry::CodecID>(),
      Field<&TrackEntry::CodecPrivate>(),
      Field<&TrackEntry::CodecName>(),
      Field<&TrackEntry::AttachmentLink>(),
      Field<&TrackEntry::CodecSettings>(),
      Field<&TrackEntry::CodecInfoURL>(),
      Field<&TrackEntry::CodecDownloadURL>(),
      Field<&TrackEntry::CodecDecodeAll>(),
      Field<&TrackEntry::TrackOverlay>(),
      Field<&TrackEntry::SeekPreRoll>(),
      Field<&TrackEntry::video>(),
      Field<&TrackEntry::audio>(),
      Field<&TrackEntry::contentEncodings>(),
  });
  return layout;
}

namespace {

// A list field with a bound: entries past kMaxTrackEntries are skipped unread.
bool LoadTrackEntry(void* record, const ElementHeader& child, EbmlInput& input, LoadContext& context) {
  Tracks& tracks = *static_cast<Tracks*>(record);
  // Checked before the load, so an excess entry costs no record. With 1023 held one more is
  // loaded; with 1024 held the next is skipped and counted.
  if (tracks.entries.size() >= kMaxTrackEntries) {
    input.SkipData(child);
    ++tracks.entriesNotHeld;
    return true;
  }
  TrackEntry fresh;
  const NestedLoad result = LoadNested(fresh, child, input, context);
  // Appending after the load keeps an entry that failed halfway out of the list.
  if (result == NestedLoad::Loaded) tracks.entries.push_back(std::move(fresh));
  return result != NestedLoad::Failed;
}

}  // namespace

// TrackEntry goes through a CustomField because the limit and the count of skipped entries live in
// LoadTrackEntry.
const MasterLayout& Tracks::Layout() {
  static const MasterLayout layout = MasterLayout::For<Tracks>({
      Crc32Slot<&Tracks::Crc32>(),
      VoidSlot<&Tracks::Void>(),
      CustomField(TrackEntry::kId, &LoadTrackEntry),
  });
  return layout;
}

// kind may hold a number with no enumerator, since TrackEntry::Kind() casts whatever TrackType the
// file gives.
std::string TrackTypeName(TrackKind kind) {
  switch (kind) {
    case TrackKind::kVideo:
      return "video";
    case TrackKind::kAudio:
      return "audio";
    case TrackKind::kComplex:
      return "complex";
    case TrackKind::kLogo:
      return "logo";
    case TrackKind::kSubtitle:
      return "subtitle";
    case TrackKind::kButtons:
      return "buttons";
    case TrackKind::kControl:
      return "control";
    case TrackKind::kMetadata:
      return "metadata";
  }
  // Values without a case end here as decimal text: an absent TrackType gives "0", and 5 gives
  // "5".
  return std::to_string(static_cast<uint64_t>(kind));
}
