// The IDs of the EBML and Matroska elements, one constant per element, grouped by the master
// element they appear in as the format documents group them. IDs keep their marker bits, as
// ElementHeader::IdNumber gives them. The schema records, the demux engine and the tools all
// name elements through these.
#pragma once

#include <cstdint>

namespace matroska_ids {

// Global elements, allowed in any master element.
inline constexpr uint32_t kVoid = 0xEC;
// Attachments and Cues list this ID through Crc32Slot rather than Field, with a VoidElement as the
// member.
inline constexpr uint32_t kCrc32 = 0xBF;

// Top-level elements.
inline constexpr uint32_t kEbml = 0x1A45DFA3;
// The zero bits before the first set bit give an ID's length: 0x18 is 0001 1000, three zeros, so
// four bytes. 0x42 begins 01 and makes two bytes; 0xEC begins 1 and makes one.
inline constexpr uint32_t kSegment = 0x18538067;

// In EBML.
inline constexpr uint32_t kEbmlVersion = 0x4286;
// The EBML constructor spells the header fields' IDs as literals, 0x42F7 for this one, so the
// values there and here have to stay equal.
inline constexpr uint32_t kEbmlReadVersion = 0x42F7;
inline constexpr uint32_t kEbmlMaxIdLength = 0x42F2;
inline constexpr uint32_t kEbmlMaxSizeLength = 0x42F3;
inline constexpr uint32_t kDocType = 0x4282;
inline constexpr uint32_t kDocTypeVersion = 0x4287;
// The lowest version a reader must support, where kDocTypeVersion is the version the file was
// written to.
inline constexpr uint32_t kDocTypeReadVersion = 0x4285;
// EBML::Layout has no entry for this ID, so the header record holds nothing of it.
inline constexpr uint32_t kDocTypeExtension = 0x4281;

// In DocTypeExtension.
inline constexpr uint32_t kDocTypeExtensionName = 0x4283;
inline constexpr uint32_t kDocTypeExtensionVersion = 0x4284;

// In Segment.
inline constexpr uint32_t kSeekHead = 0x114D9B74;
inline constexpr uint32_t kInfo = 0x1549A966;
inline constexpr uint32_t kCluster = 0x1F43B675;
inline constexpr uint32_t kTracks = 0x1654AE6B;
// The points under this element are sorted once after loading, because Cues::LowerBound is a
// binary search.
inline constexpr uint32_t kCues = 0x1C53BB6B;
inline constexpr uint32_t kAttachments = 0x1941A469;
inline constexpr uint32_t kChapters = 0x1043A770;
inline constexpr uint32_t kTags = 0x1254C367;

// In SeekHead.
inline constexpr uint32_t kSeek = 0x4DBB;

// In Seek.
inline constexpr uint32_t kSeekId = 0x53AB;
// An offset from the Segment's data start, not from the file's: with that data at byte 48, a value
// of 1000 means byte 1048.
inline constexpr uint32_t kSeekPosition = 0x53AC;

// In Info.
inline constexpr uint32_t kSegmentUid = 0x73A4;
inline constexpr uint32_t kSegmentFilename = 0x7384;
inline constexpr uint32_t kPrevUid = 0x3CB923;
inline constexpr uint32_t kPrevFilename = 0x3C83AB;
inline constexpr uint32_t kNextUid = 0x3EB923;
// The UID pair differs only in its first byte, 3C against 3E, but the filename pair also differs
// in its last, AB against BB, so neither filename ID can be derived from the other.
inline constexpr uint32_t kNextFilename = 0x3E83BB;
inline constexpr uint32_t kSegmentFamily = 0x4444;
inline constexpr uint32_t kChapterTranslate = 0x6924;
// Nanoseconds per tick. At 1000000 a tick is one millisecond, so a CueTime of 5000 lies 5 seconds
// in.
inline constexpr uint32_t kTimecodeScale = 0x2AD7B1;
// A floating-point count of ticks, so it must be multiplied by the timecode scale to give
// nanoseconds.
inline constexpr uint32_t kDuration = 0x4489;
inline constexpr uint32_t kDateUtc = 0x4461;
inline constexpr uint32_t kTitle = 0x7BA9;
inline constexpr uint32_t kMuxingApp = 0x4D80;
inline constexpr uint32_t kWritingApp = 0x5741;

// In ChapterTranslate.
inline constexpr uint32_t kChapterTranslateId = 0x69A5;
inline constexpr uint32_t kChapterTranslateCodec = 0x69BF;
inline constexpr uint32_t kChapterTranslateEditionUid = 0x69FC;

// In Cluster.
inline constexpr uint32_t kTimecode = 0xE7;
inline constexpr uint32_t kSilentTracks = 0x5854;
inline constexpr uint32_t kPosition = 0xA7;
// The size in bytes of the whole Cluster before this one; subtracting it from this Cluster's start
// gives that one's start.
inline constexpr uint32_t kPrevSize = 0xAB;
// Carries its keyframe flag in its own block header, whereas a Block in a BlockGroup is known as a
// keyframe by having no ReferenceBlock beside it.
inline constexpr uint32_t kSimpleBlock = 0xA3;
inline constexpr uint32_t kEncryptedBlock = 0xAF;
inline constexpr uint32_t kBlockGroup = 0xA0;

// In SilentTracks.
inline constexpr uint32_t kSilentTrackNumber = 0x58D7;

// In BlockGroup.
inline constexpr uint32_t kBlock = 0xA1;
inline constexpr uint32_t kBlockVirtual = 0xA2;
inline constexpr uint32_t kBlockAdditions = 0x75A1;
inline constexpr uint32_t kBlockDuration = 0x9B;
inline constexpr uint32_t kReferencePriority = 0xFA;
// A signed tick count relative to the block's own time, so a reference to an earlier frame is
// negative.
inline constexpr uint32_t kReferenceBlock = 0xFB;
inline constexpr uint32_t kReferenceVirtual = 0xFD;
inline constexpr uint32_t kCodecState = 0xA4;
// In nanoseconds and signed, unlike kBlockDuration, which is in ticks.
inline constexpr uint32_t kDiscardPadding = 0x75A2;
inline constexpr uint32_t kSlices = 0x8E;
inline constexpr uint32_t kReferenceFrame = 0xC8;

// In BlockAdditions.
inline constexpr uint32_t kBlockMore = 0xA6;

// In BlockMore.
inline constexpr uint32_t kBlockAddId = 0xEE;
inline constexpr uint32_t kBlockAdditional = 0xA5;

// In Slices.
inline constexpr uint32_t kTimeSlice = 0xE8;

// In TimeSlice.
inline constexpr uint32_t kLaceNumber = 0xCC;
inline constexpr uint32_t kFrameNumber = 0xCD;
// Belongs to TimeSlice; the ID that numbers a BlockMore is kBlockAddId, 0xEE.
inline constexpr uint32_t kBlockAdditionId = 0xCB;
inline constexpr uint32_t kDelay = 0xCE;
inline constexpr uint32_t kSliceDuration = 0xCF;

// In ReferenceFrame.
inline constexpr uint32_t kReferenceOffset = 0xC9;
inline constexpr uint32_t kReferenceTimeCode = 0xCA;

// In Tracks.
inline constexpr uint32_t kTrackEntry = 0xAE;

// In TrackEntry.
inline constexpr uint32_t kTrackNumber = 0xD7;
// Tags name a track by this UID, while block headers and kCueTrack use the track number, so the
// two are not interchangeable.
inline constexpr uint32_t kTrackUid = 0x73C5;
inline constexpr uint32_t kTrackType = 0x83;
inline constexpr uint32_t kFlagEnabled = 0xB9;
inline constexpr uint32_t kFlagDefault = 0x88;
inline constexpr uint32_t kFlagForced = 0x55AA;
inline constexpr uint32_t kFlagHearingImpaired = 0x55AB;
inline constexpr uint32_t kFlagVisualImpaired = 0x55AC;
inline constexpr uint32_t kFlagTextDescriptions = 0x55AD;
inline constexpr uint32_t kFlagOriginal = 0x55AE;
inline constexpr uint32_t kFlagCommentary = 0x55AF;
inline constexpr uint32_t kFlagLacing = 0x9C;
inline constexpr uint32_t kMinCache = 0x6DE7;
inline constexpr uint32_t kMaxCache = 0x6DF8;
// Nanoseconds per frame, not ticks: 40000000 is 25 frames a second. The bytes are those of
// kFrameRate, 0x2383E3, with the last two swapped, so a slip in typing gives another valid
// element.
inline constexpr uint32_t kDefaultDuration = 0x23E383;
inline constexpr uint32_t kDefaultDecodedFieldDuration = 0x234E7A;
inline constexpr uint32_t kTrackTimecodeScale = 0x23314F;
inline constexpr uint32_t kTrackOffset = 0x537F;
// The highest BlockAddID the track uses; 0 means that its blocks have no additions.
inline constexpr uint32_t kMaxBlockAdditionId = 0x55EE;
inline constexpr uint32_t kBlockAdditionMapping = 0x41E4;
inline constexpr uint32_t kName = 0x536E;
inline constexpr uint32_t kLanguage = 0x22B59C;
// Takes precedence over kLanguage when both are present. Chapter displays and tags have the same
// kind of pair, again with neighbouring IDs.
inline constexpr uint32_t kLanguageBcp47 = 0x22B59D;
inline constexpr uint32_t kCodecId = 0x86;
inline constexpr uint32_t kCodecPrivate = 0x63A2;
inline constexpr uint32_t kCodecName = 0x258688;
// Holds the FileUID of an AttachedFile, not its position in the list.
inline constexpr uint32_t kAttachmentLink = 0x7446;
inline constexpr uint32_t kCodecSettings = 0x3A9697;
inline constexpr uint32_t kCodecInfoUrl = 0x3B4040;
inline constexpr uint32_t kCodecDownloadUrl = 0x26B240;
inline constexpr uint32_t kCodecDecodeAll = 0xAA;
inline constexpr uint32_t kTrackOverlay = 0x6FAB;
inline constexpr uint32_t kCodecDelay = 0x56AA;
// Like kCodecDelay this is in nanoseconds, so 80000000 is 80 ms whatever the timecode scale.
inline constexpr uint32_t kSeekPreRoll = 0x56BB;
inline constexpr uint32_t kTrackTranslate = 0x6624;
inline constexpr uint32_t kTrickTrackUid = 0xC0;
inline constexpr uint32_t kTrickTrackSegmentUid = 0xC1;
inline constexpr uint32_t kTrickTrackFlag = 0xC6;
inline constexpr uint32_t kTrickMasterTrackUid = 0xC7;
// The trick-track IDs do not run in sequence: C0, C1, C6, C7 and then C4.
inline constexpr uint32_t kTrickMasterTrackSegmentUid = 0xC4;
inline constexpr uint32_t kVideo = 0xE0;
inline constexpr uint32_t kAudio = 0xE1;
inline constexpr uint32_t kTrackOperation = 0xE2;
inline constexpr uint32_t kContentEncodings = 0x6D80;

// In BlockAdditionMapping.
inline constexpr uint32_t kBlockAddIdValue = 0x41F0;
inline constexpr uint32_t kBlockAddIdName = 0x41A4;
inline constexpr uint32_t kBlockAddIdType = 0x41E7;
inline constexpr uint32_t kBlockAddIdExtraData = 0x41ED;

// In TrackTranslate.
inline constexpr uint32_t kTrackTranslateEditionUid = 0x66FC;
inline constexpr uint32_t kTrackTranslateCodec = 0x66BF;
// The last bytes match those in ChapterTranslate: A5 for the translated ID, BF for the codec and
// FC for the edition, under 0x66 here and 0x69 there.
inline constexpr uint32_t kTrackTranslateTrackId = 0x66A5;

// In Video.
inline constexpr uint32_t kFlagInterlaced = 0x9A;
inline constexpr uint32_t kFieldOrder = 0x9D;
inline constexpr uint32_t kStereoMode = 0x53B8;
inline constexpr uint32_t kAlphaMode = 0x53C0;
// One above kStereoMode but a separate element whose values are numbered differently, so the two
// cannot share one decoding table.
inline constexpr uint32_t kOldStereoMode = 0x53B9;
inline constexpr uint32_t kPixelWidth = 0xB0;
inline constexpr uint32_t kPixelHeight = 0xBA;
// The crop IDs rise by 0x11 in the order bottom, top, left, right. Assuming that top comes first
// would swap the vertical crops.
inline constexpr uint32_t kPixelCropBottom = 0x54AA;
inline constexpr uint32_t kPixelCropTop = 0x54BB;
inline constexpr uint32_t kPixelCropLeft = 0x54CC;
inline constexpr uint32_t kPixelCropRight = 0x54DD;
inline constexpr uint32_t kDisplayWidth = 0x54B0;
// Ends in BA, not B1: width and height use B0 and BA here just as kPixelWidth and kPixelHeight do.
inline constexpr uint32_t kDisplayHeight = 0x54BA;
// Decides how the display width and height are read: 0 means pixels, 3 means a ratio such as 16 to
// 9.
inline constexpr uint32_t kDisplayUnit = 0x54B2;
inline constexpr uint32_t kAspectRatioType = 0x54B3;
inline constexpr uint32_t kColourSpace = 0x2EB524;
inline constexpr uint32_t kGammaValue = 0x2FB523;
inline constexpr uint32_t kFrameRate = 0x2383E3;
inline constexpr uint32_t kColour = 0x55B0;

// In Colour.
inline constexpr uint32_t kMatrixCoefficients = 0x55B1;
inline constexpr uint32_t kBitsPerChannel = 0x55B2;
inline constexpr uint32_t kChromaSubsamplingHorz = 0x55B3;
// Counts samples dropped for each one kept: 4:2:0 has 1 horizontally and 1 vertically, 4:2:2 has 1
// and 0.
inline constexpr uint32_t kChromaSubsamplingVert = 0x55B4;
inline constexpr uint32_t kCbSubsamplingHorz = 0x55B5;
// Applies to Cb alone, on top of the chroma subsampling that both channels share.
inline constexpr uint32_t kCbSubsamplingVert = 0x55B6;
inline constexpr uint32_t kChromaSitingHorz = 0x55B7;
inline constexpr uint32_t kChromaSitingVert = 0x55B8;
inline constexpr uint32_t kRange = 0x55B9;
inline constexpr uint32_t kTransferCharacteristics = 0x55BA;
// Primaries, transfer and matrix hold code numbers from the shared video signal tables of ITU-T
// H.273, not measured values; measured chromaticities are in MasteringMetadata.
inline constexpr uint32_t kPrimaries = 0x55BB;
inline constexpr uint32_t kMaxCll = 0x55BC;
inline constexpr uint32_t kMaxFall = 0x55BD;
inline constexpr uint32_t kMasteringMetadata = 0x55D0;
inline constexpr uint32_t kProjection = 0x7670;

// In MasteringMetadata.
inline constexpr uint32_t kPrimaryRChromaticityX = 0x55D1;
inline constexpr uint32_t kPrimaryRChromaticityY = 0x55D2;
inline constexpr uint32_t kPrimaryGChromaticityX = 0x55D3;
inline constexpr uint32_t kPrimaryGChromaticityY = 0x55D4;
inline constexpr uint32_t kPrimaryBChromaticityX = 0x55D5;
inline constexpr uint32_t kPrimaryBChromaticityY = 0x55D6;
inline constexpr uint32_t kWhitePointChromaticityX = 0x55D7;
inline constexpr uint32_t kWhitePointChromaticityY = 0x55D8;
inline constexpr uint32_t kLuminanceMax = 0x55D9;
// The maximum has the lower ID, so reading the pair as minimum then maximum would invert the
// range.
inline constexpr uint32_t kLuminanceMin = 0x55DA;

// In Projection.
inline constexpr uint32_t kProjectionType = 0x7671;
// Its layout depends on kProjectionType, so the type must be known before these bytes are
// interpreted.
inline constexpr uint32_t kProjectionPrivate = 0x7672;
inline constexpr uint32_t kProjectionPoseYaw = 0x7673;
inline constexpr uint32_t kProjectionPosePitch = 0x7674;
inline constexpr uint32_t kProjectionPoseRoll = 0x7675;

// In Audio.
inline constexpr uint32_t kSamplingFrequency = 0xB5;
// Differs from kSamplingFrequency when the decoder raises the rate, as with SBR audio coded at
// 24000 Hz and played at 48000 Hz.
inline constexpr uint32_t kOutputSamplingFrequency = 0x78B5;
inline constexpr uint32_t kChannels = 0x9F;
inline constexpr uint32_t kChannelPositions = 0x7D7B;
inline constexpr uint32_t kBitDepth = 0x6264;
inline constexpr uint32_t kEmphasis = 0x52F1;

// In TrackOperation.
inline constexpr uint32_t kTrackCombinePlanes = 0xE3;
inline constexpr uint32_t kTrackJoinBlocks = 0xE9;

// In TrackCombinePlanes.
inline constexpr uint32_t kTrackPlane = 0xE4;

// In TrackPlane.
inline constexpr uint32_t kTrackPlaneUid = 0xE5;
// Says which part the plane plays: 0 is the left eye, 1 the right eye and 2 the background.
inline constexpr uint32_t kTrackPlaneType = 0xE6;

// In TrackJoinBlocks.
inline constexpr uint32_t kTrackJoinUid = 0xED;

// In ContentEncodings.
inline constexpr uint32_t kContentEncoding = 0x6240;

// In ContentEncoding.
inline constexpr uint32_t kContentEncodingOrder = 0x5031;
// A bit mask: 1 covers frame contents and 2 the track's codec private data, so 3 covers both.
inline constexpr uint32_t kContentEncodingScope = 0x5032;
// Selects which of the next two masters applies: 0 for compression, 1 for encryption.
inline constexpr uint32_t kContentEncodingType = 0x5033;
inline constexpr uint32_t kContentCompression = 0x5034;
inline constexpr uint32_t kContentEncryption = 0x5035;

// In ContentCompression.
inline constexpr uint32_t kContentCompAlgo = 0x4254;
// For header stripping, these are the bytes to put back in front of each frame.
inline constexpr uint32_t kContentCompSettings = 0x4255;

// In ContentEncryption.
inline constexpr uint32_t kContentEncAlgo = 0x47E1;
inline constexpr uint32_t kContentEncKeyId = 0x47E2;
// A master element, unlike the key ID beside it; its child kAesSettingsCipherMode follows it in
// value as 0x47E8.
inline constexpr uint32_t kContentEncAesSettings = 0x47E7;
inline constexpr uint32_t kContentSignature = 0x47E3;
inline constexpr uint32_t kContentSigKeyId = 0x47E4;
inline constexpr uint32_t kContentSigAlgo = 0x47E5;
inline constexpr uint32_t kContentSigHashAlgo = 0x47E6;

// In ContentEncAESSettings.
inline constexpr uint32_t kAesSettingsCipherMode = 0x47E8;

// In Cues.
inline constexpr uint32_t kCuePoint = 0xBB;

// In CuePoint.
inline constexpr uint32_t kCueTime = 0xB3;
// LoadCuePoint keeps just the cluster position from this element, so the track and block number
// are read and then dropped.
inline constexpr uint32_t kCueTrackPositions = 0xB7;

// In CueTrackPositions.
inline constexpr uint32_t kCueTrack = 0xF7;
inline constexpr uint32_t kCueClusterPosition = 0xF1;
// Counts from the Cluster's data start to the block, where kCueClusterPosition counts from the
// Segment's. CueTrackPositions::Layout does not list it.
inline constexpr uint32_t kCueRelativePosition = 0xF0;
inline constexpr uint32_t kCueDuration = 0xB2;
inline constexpr uint32_t kCueBlockNumber = 0x5378;
inline constexpr uint32_t kCueCodecState = 0xEA;
inline constexpr uint32_t kCueReference = 0xDB;

// In CueReference.
inline constexpr uint32_t kCueRefTime = 0x96;
inline constexpr uint32_t kCueRefCluster = 0x97;
inline constexpr uint32_t kCueRefNumber = 0x535F;
inline constexpr uint32_t kCueRefCodecState = 0xEB;

// In Attachments.
inline constexpr uint32_t kAttachedFile = 0x61A7;

// In AttachedFile.
inline constexpr uint32_t kFileDescription = 0x467E;
inline constexpr uint32_t kFileName = 0x466E;
inline constexpr uint32_t kFileMimeType = 0x4660;
inline constexpr uint32_t kFileData = 0x465C;
inline constexpr uint32_t kFileUid = 0x46AE;
inline constexpr uint32_t kFileReferral = 0x4675;
inline constexpr uint32_t kFileUsedStartTime = 0x4661;
inline constexpr uint32_t kFileUsedEndTime = 0x4662;

// In Chapters.
inline constexpr uint32_t kEditionEntry = 0x45B9;

// In EditionEntry.
inline constexpr uint32_t kEditionUid = 0x45BC;
inline constexpr uint32_t kEditionFlagHidden = 0x45BD;
// DB here, BD for the hidden flag and DD for the ordered flag: transposing two digits silently
// picks another edition flag.
inline constexpr uint32_t kEditionFlagDefault = 0x45DB;
inline constexpr uint32_t kEditionFlagOrdered = 0x45DD;
inline constexpr uint32_t kEditionDisplay = 0x4520;
inline constexpr uint32_t kChapterAtom = 0xB6;

// In EditionDisplay.
inline constexpr uint32_t kEditionString = 0x4521;
inline constexpr uint32_t kEditionLanguageIetf = 0x45E4;

// In ChapterAtom.
inline constexpr uint32_t kChapterUid = 0x73C4;
// A text identifier, separate from the numeric kChapterUid that ChapterAtom loads.
inline constexpr uint32_t kChapterStringUid = 0x5654;
inline constexpr uint32_t kChapterTimeStart = 0x91;
// Chapter times are nanoseconds, not ticks: 90000000000 is one and a half minutes whatever the
// timecode scale.
inline constexpr uint32_t kChapterTimeEnd = 0x92;
inline constexpr uint32_t kChapterFlagHidden = 0x98;
// The format's default is 1 while ChapterAtom starts at 0, so a 0 in the record may mean either
// cleared or left out.
inline constexpr uint32_t kChapterFlagEnabled = 0x4598;
inline constexpr uint32_t kChapterSegmentUid = 0x6E67;
inline constexpr uint32_t kChapterSkipType = 0x4588;
inline constexpr uint32_t kChapterSegmentEditionUid = 0x6EBC;
inline constexpr uint32_t kChapterPhysicalEquiv = 0x63C3;
inline constexpr uint32_t kChapterTrack = 0x8F;
// Only the marker bit is set. Stripping markers would leave 0, so this ID can be matched only in
// the form that keeps them.
inline constexpr uint32_t kChapterDisplay = 0x80;
inline constexpr uint32_t kChapProcess = 0x6944;

// In ChapterTrack.
inline constexpr uint32_t kChapterTrackUid = 0x89;

// In ChapterDisplay.
inline constexpr uint32_t kChapString = 0x85;
inline constexpr uint32_t kChapLanguage = 0x437C;
inline constexpr uint32_t kChapLanguageBcp47 = 0x437D;
inline constexpr uint32_t kChapCountry = 0x437E;

// In ChapProcess.
inline constexpr uint32_t kChapProcessCodecId = 0x6955;
inline constexpr uint32_t kChapProcessPrivate = 0x450D;
inline constexpr uint32_t kChapProcessCommand = 0x6911;

// In ChapProcessCommand.
inline constexpr uint32_t kChapProcessTime = 0x6922;
inline constexpr uint32_t kChapProcessData = 0x6933;

// In Tags.
inline constexpr uint32_t kTag = 0x7373;

// In Tag.
inline constexpr uint32_t kTargets = 0x63C0;
// Can contain further SimpleTags, so a reader that wants every tag has to recurse.
inline constexpr uint32_t kSimpleTag = 0x67C8;

// In Targets.
inline constexpr uint32_t kTargetTypeValue = 0x68CA;
// The text label for the level that kTargetTypeValue gives as a number, such as "ALBUM" beside 50.
inline constexpr uint32_t kTargetType = 0x63CA;
inline constexpr uint32_t kTagTrackUid = 0x63C5;
inline constexpr uint32_t kTagEditionUid = 0x63C9;
inline constexpr uint32_t kTagChapterUid = 0x63C4;
// As with the other UID targets, 0 means all items of that kind; here, every attachment.
inline constexpr uint32_t kTagAttachmentUid = 0x63C6;

// In SimpleTag.
inline constexpr uint32_t kTagName = 0x45A3;
inline constexpr uint32_t kTagLanguage = 0x447A;
inline constexpr uint32_t kTagLanguageBcp47 = 0x447B;
inline constexpr uint32_t kTagDefault = 0x4484;
// Stands for the same flag as kTagDefault but differs in one digit, B4 against 84, so a reader
// that accepts both has to test both IDs.
inline constexpr uint32_t kTagDefaultBogus = 0x44B4;
inline constexpr uint32_t kTagString = 0x4487;
// A SimpleTag carries its value either here or in kTagString, not in both.
inline constexpr uint32_t kTagBinary = 0x4485;

}  // namespace matroska_ids
