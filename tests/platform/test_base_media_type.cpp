// CMediaType and the media-type helpers: deep copies of the format block and of pUnk, format
// buffer management, comparison and partial matching.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/media_type.h"

namespace {

// An IUnknown that only counts its references.
struct CountingUnknown : IUnknown {
  // The count starts at 1 for the test itself. Release deletes nothing, since the object lives on
  // the stack.
  LONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
};

CMediaType WaveType(WORD channels) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // The new block is filled with zeros, so the fields not set here are equal in all types made by
  // this function. Two results therefore differ only if their channel counts differ.
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = channels;
  return mt;
}

TEST(BaseMediaType, NewTypeIsUnsetWithFixedOneByteSamples) {
  CMediaType mt;
  // A type becomes valid when its major type is set, and a new one has none.
  EXPECT_FALSE(mt.IsValid());
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_TRUE(mt.IsPartiallySpecified());
}

TEST(BaseMediaType, CopiesOwnTheirFormatAndCountPUnk) {
  CountingUnknown unk;
  CMediaType original = WaveType(2);
  original.pUnk = &unk;
  // The pointer was stored directly, without any counting, so the reference that the type will
  // release later is added by hand. The count is now 2.
  unk.AddRef();
  {
    CMediaType copy(original);
    CMediaType assigned;
    assigned = original;
    // The copy constructor and the assignment each add one reference: 2 + 2 = 4.
    EXPECT_EQ(unk.refs, 4);
    ASSERT_NE(copy.Format(), original.Format());
    EXPECT_TRUE(copy == original);
    // Only the copy is edited. If the blocks were shared, the comparisons below would see the 6
    // channels in the original or in the assigned type too.
    reinterpret_cast<WAVEFORMATEX*>(copy.Format())->nChannels = 6;
    EXPECT_FALSE(copy == original);
    EXPECT_TRUE(assigned == original);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(original.Format())->nChannels, 2);
  }
  // Both copies have gone out of scope and released their references, which brings the count from
  // 4 back to 2.
  EXPECT_EQ(unk.refs, 2);
  original.Set(original);  // self-assignment keeps everything
  EXPECT_EQ(unk.refs, 2);
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(original.Format())->nChannels, 2);
  // The helper also clears the two pointers, so the destructor that runs later finds nothing left
  // to release a second time.
  FreeMediaType(original);
  EXPECT_EQ(unk.refs, 1);
  EXPECT_EQ(original.pUnk, nullptr);
  EXPECT_EQ(original.Format(), nullptr);
}

TEST(BaseMediaType, FormatBufferManagement) {
  CMediaType mt;
  BYTE* block = mt.AllocFormatBuffer(8);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(mt.AllocFormatBuffer(8), block);  // same size: the same block
  std::memcpy(block, "ABCDEFGH", 8);

  BYTE* grown = mt.ReallocFormatBuffer(12);
  ASSERT_NE(grown, nullptr);
  // The 8 old bytes are kept and the 4 new ones are zero. Comparing 12 bytes covers both parts.
  EXPECT_EQ(std::memcmp(grown, "ABCDEFGH\0\0\0\0", 12), 0);
  EXPECT_EQ(mt.FormatLength(), 12u);

  // A format taken from the type's own block survives the replacement.
  EXPECT_TRUE(mt.SetFormat(mt.Format() + 2, 4));
  EXPECT_EQ(mt.FormatLength(), 4u);
  // The source began 2 bytes into the old block, so "CDEF" is expected. The old block may not be
  // freed or overwritten before those 4 bytes have been copied.
  EXPECT_EQ(std::memcmp(mt.Format(), "CDEF", 4), 0);

  // A length without data is refused. Null with a length of 0 is accepted and removes the format.
  EXPECT_FALSE(mt.SetFormat(nullptr, 4));
  EXPECT_TRUE(mt.SetFormat(nullptr, 0));
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_EQ(mt.FormatLength(), 0u);
}

TEST(BaseMediaType, SampleSizeAndCompressionFlags) {
  CMediaType mt;
  // 65536 does not fit in 16 bits, so a size cut down to a WORD would read back as 0.
  mt.SetSampleSize(65536);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 65536u);
  // A size of 0 stands for samples of varying size, so it also clears the fixed-size flag.
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  mt.SetTemporalCompression(TRUE);
  EXPECT_TRUE(mt.IsTemporalCompressed());
}

TEST(BaseMediaType, CreateCopyAndDeleteInTaskMemory) {
  const CMediaType source = WaveType(1);
  AM_MEDIA_TYPE* created = CreateMediaType(&source);
  ASSERT_NE(created, nullptr);
  EXPECT_NE(created->pbFormat, source.pbFormat);
  // The temporary makes a deep copy of its own, so its destruction leaves the created type whole
  // for the delete below.
  EXPECT_TRUE(CMediaType(*created) == source);
  DeleteMediaType(created);
  DeleteMediaType(nullptr);

  // A length without a block describes no format; the copy must not read through NULL.
  AM_MEDIA_TYPE broken = source;
  // This structure is a plain copy and has no destructor. The block still belongs to source, and
  // cbFormat keeps its old value while the pointer is null.
  broken.pbFormat = nullptr;
  AM_MEDIA_TYPE target;
  // The target starts uninitialised, so the copy has to write each field and must not free what it
  // finds there.
  ASSERT_EQ(CopyMediaType(&target, &broken), S_OK);
  EXPECT_EQ(target.cbFormat, 0u);
  EXPECT_EQ(target.pbFormat, nullptr);
  EXPECT_EQ(CopyMediaType(nullptr, &broken), E_POINTER);
}

TEST(BaseMediaType, PartialTypesMatchWhatTheySet) {
  const CMediaType full = WaveType(2);
  EXPECT_FALSE(full.IsPartiallySpecified());

  CMediaType audioOnly;
  audioOnly.SetType(&MEDIATYPE_Audio);
  EXPECT_TRUE(audioOnly.IsPartiallySpecified());
  // Fields left unset in the partial type match anything. Here only the major type is compared.
  EXPECT_TRUE(full.MatchesPartial(&audioOnly));

  CMediaType video;
  video.SetType(&MEDIATYPE_Video);
  EXPECT_FALSE(full.MatchesPartial(&video));

  // This type differs from the full one only in the channel count, so the refusal shows that a
  // format block, when given, is compared byte by byte.
  CMediaType otherFormat = WaveType(6);
  EXPECT_FALSE(full.MatchesPartial(&otherFormat));
  EXPECT_TRUE(full.MatchesPartial(&full));
}

}  // namespace
