// The Tags records with their flattened simple tags, and the Attachments records.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "load_util.h"
#include "schema/attachments.h"
#include "schema/tags.h"
#include "support/ebml_writer.h"

namespace vexa::test {
namespace {

// Writes small EBML documents in memory with EbmlWriter, runs them through Loaded, and compares
// the ok flag and the record that come out. The tag tests cover the order and depth of nested
// simple tags, repeated and late values, a failure in a nested element, a chain deeper than the
// loader holds, and copying. The attachment tests cover file order, empty data and a declared size
// far beyond the bytes present. A writer often holds just the children, and the test or LoadTags
// wraps them in the top element before loading.
constexpr uint32_t kTags = 0x1254C367;
constexpr uint32_t kTag = 0x7373;
constexpr uint32_t kTargets = 0x63C0;
constexpr uint32_t kSimpleTag = 0x67C8;

// Pairs come out in stored order, so one comparison checks names, depths and order together.
std::vector<std::pair<std::string, int32_t>> NamesAndDepths(const Tag& tag) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (const SimpleTag& simple : tag.simpleTags) out.emplace_back(CStr(simple.TagName), simple.depth);
  return out;
}

// Takes the children of Tags, not a whole Tags element. The check is EXPECT because gtest's ASSERT
// macros return without a value and so cannot be used in a function that returns one; after a
// failed load the caller still gets the record as it stands.
Tags LoadTags(const EbmlWriter& tags) {
  Loaded<Tags> loaded(EbmlWriter().Master(kTags, tags).Data());
  EXPECT_TRUE(loaded.ok);
  return loaded.record;
}

// A simple tag takes its place in the list when it ends, so children come before their parent: C
// ends first at depth 2, then B at 1, D at 1, and A at 0 after both its children.
TEST(SchemaTags, SimpleTagsFlattenedInPostOrderWithDepth) {
  // A{B{C}, D}, E, F{G}
  EbmlWriter w;
  w.Open(kTag);
  w.Open(kSimpleTag).String(0x45A3, "A");
  w.Open(kSimpleTag).String(0x45A3, "B").Open(kSimpleTag).String(0x45A3, "C").Close().Close();
  w.Open(kSimpleTag).String(0x45A3, "D").Close();
  // A's own string is written after B and D have closed, so it must still reach A and not the
  // child that was stored last.
  w.String(0x4487, "a's value").Close();
  w.Open(kSimpleTag).String(0x45A3, "E").Close();
  w.Open(kSimpleTag).String(0x45A3, "F").Open(kSimpleTag).String(0x45A3, "G").Close().Close();
  w.Close();
  const Tags tags = LoadTags(w);
  ASSERT_EQ(tags.tags.size(), 1u);
  const Tag& tag = tags.tags[0];
  EXPECT_EQ(NamesAndDepths(tag), (std::vector<std::pair<std::string, int32_t>>{
                                     {"C", 2}, {"B", 1}, {"D", 1}, {"A", 0}, {"E", 0}, {"G", 1}, {"F", 0}}));
  EXPECT_EQ(CStr(tag.simpleTags[3].TagString), "a's value");  // set after A's children
  // No stored simple tag keeps a link to a list.
  for (const SimpleTag& simple : tag.simpleTags) EXPECT_EQ(simple.tagList.Get(), nullptr);
  EXPECT_EQ(tag.targets, Targets());  // no Targets: the defaults
}

TEST(SchemaTags, SimpleTagAndTargetsValues) {
  EbmlWriter simple;
  simple.String(0x45A3, "TITLE")
      .String(0x447A, "ger")
      .UInt(0x4484, 1)
      .String(0x4487, "Probe")
      .Binary(0x4485, {7});
  EbmlWriter targets;
  targets.UInt(0x68CA, 50)
      .String(0x63CA, "MOVIE")
      .UInt(0x63C5, 1)
      .UInt(0x63C5, 2)
      .UInt(0x63C9, 3)
      .UInt(0x63C4, 4)
      .UInt(0x63C6, 5);
  EbmlWriter tags;
  tags.Crc32().Master(kTag, EbmlWriter().Master(kTargets, targets).Master(kSimpleTag, simple));
  tags.Master(kTag,
              EbmlWriter().Master(kTargets, EbmlWriter().UInt(0x63C5, 9)).Master(kTargets, EbmlWriter()));
  const Tags loaded = LoadTags(tags);
  EXPECT_TRUE(Present(loaded.Crc32));
  ASSERT_EQ(loaded.tags.size(), 2u);
  const Targets& t = loaded.tags[0].targets;
  EXPECT_EQ(t.TargetTypeValue.value, 50u);
  EXPECT_EQ(CStr(t.TargetType), "MOVIE");
  EXPECT_EQ(t.TagTrackUID.value, 2u);  // the last of two
  EXPECT_EQ(t.TagEditionUID.value, 3u);
  EXPECT_EQ(t.TagChapterUID.value, 4u);
  EXPECT_EQ(t.TagAttachmentUID.value, 5u);
  // On an empty list, at throws and gtest reports a failed test, where an index would read past
  // the end.
  const SimpleTag& s = loaded.tags[0].simpleTags.at(0);
  EXPECT_EQ(CStr(s.TagName), "TITLE");
  EXPECT_EQ(CStr(s.TagLanguage), "ger");
  EXPECT_EQ(s.TagDefault.value, 1u);
  EXPECT_EQ(CStr(s.TagString), "Probe");
  EXPECT_EQ(s.TagBinary.value, (Bytes{7}));
  EXPECT_EQ(s.depth, 0);
  // Two Targets in one Tag fill one record; the empty second one changes no value.
  EXPECT_EQ(loaded.tags[1].targets.TagTrackUID.value, 9u);
  EXPECT_EQ(loaded.tags[1].targets.TargetTypeValue.value, 0u);
}

// An error inside A loses B, A and the Tag that holds them and makes ok false, but the Tag
// completed earlier stays in the record.
TEST(SchemaTags, FailedNestedSimpleTagDropsTheTag) {
  EbmlWriter w;
  w.Master(kTag, EbmlWriter().Master(kSimpleTag, EbmlWriter().String(0x45A3, "kept")));
  w.Open(kTag).Open(kSimpleTag).String(0x45A3, "A");
  w.Open(kSimpleTag).String(0x45A3, "B").Close();  // appended before the failure...
  // The third argument is the width of the value: an unsigned integer of 0 bytes is refused by the
  // loader.
  w.UInt(0x4484, 0, 0).Close().Close();            // ...then A fails
  // LoadTags does not fit here because it expects the load to succeed.
  Loaded<Tags> loaded(EbmlWriter().Master(kTags, w).Data());
  EXPECT_FALSE(loaded.ok);
  ASSERT_EQ(loaded.record.tags.size(), 1u);
  EXPECT_EQ(NamesAndDepths(loaded.record.tags[0]),
            (std::vector<std::pair<std::string, int32_t>>{{"kept", 0}}));
}

TEST(SchemaTags, TenThousandNestedSimpleTagsAreBounded) {
  constexpr int kLevels = 10000;
  EbmlWriter w;
  // Tags is opened in this writer, so the data is loaded as it is, without another Tags around it.
  w.Open(kTags).Open(kTag);
  for (int i = 0; i < kLevels; ++i) w.Open(kSimpleTag).String(0x45A3, "n");
  for (int i = 0; i < kLevels; ++i) w.Close();
  // The whole chain is closed by now, so this simple tag is a direct child of the Tag.
  w.Master(kSimpleTag, EbmlWriter().String(0x45A3, "after"));
  w.Close().Close();
  Loaded<Tags> loaded(w.Data());
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.record.tags.size(), 1u);
  const std::vector<SimpleTag>& list = loaded.record.tags[0].simpleTags;
  // Tags is level 0 here and a Tag level 1, so simple tags down to the loader's depth bound are
  // held and the rest of the chain is skipped; the sibling after the chain is read as usual.
  ASSERT_EQ(list.size(), kMaxMasterDepth - 1 + 1);
  // Post order puts the deepest held tag first. With a bound of 16, say, the chain would hold 15
  // tags at depths 0 to 14, and the first in the list would have depth 14.
  EXPECT_EQ(list.front().depth, static_cast<int32_t>(kMaxMasterDepth) - 2);
  // The outermost tag of the chain ends last, so it sits just before the sibling that follows the
  // chain.
  EXPECT_EQ(list[list.size() - 2].depth, 0);
  EXPECT_EQ(CStr(list.back().TagName), "after");
}

TEST(SchemaTags, CopiesAreIndependent) {
  EbmlWriter w;
  w.Open(kTag)
      .Open(kSimpleTag)
      .String(0x45A3, "A")
      .Open(kSimpleTag)
      .String(0x45A3, "B")
      .Close()
      .Close()
      .Close();
  const Tags original = LoadTags(w);
  Tags copy = original;
  EXPECT_EQ(copy, original);
  // Index 0 is B, the nested tag, because it ends before A.
  copy.tags[0].simpleTags[0].TagName.value = "changed";
  EXPECT_NE(copy, original);
  EXPECT_EQ(CStr(original.tags[0].simpleTags[0].TagName), "B");
}

constexpr uint32_t kAttachments = 0x1941A469;
constexpr uint32_t kAttachedFile = 0x61A7;

TEST(SchemaAttachments, FilesInFileOrder) {
  EbmlWriter first;
  first.String(0x467E, "cover")
      .String(0x466E, "cover.jpg")
      .String(0x4660, "image/jpeg")
      .Binary(0x465C, Pattern(300));
  first.UInt(0x46AE, 77).UInt(0x4661, 5);  // FileUsedStartTime: skipped
  EbmlWriter second;
  second.String(0x466E, "empty.bin")
      .String(0x4660, "application/octet-stream")
      .Binary(0x465C, {})
      .UInt(0x46AE, 78);
  EbmlWriter files;
  files.Crc32().Master(kAttachedFile, first).Master(kAttachedFile, second);
  Loaded<Attachments> loaded(EbmlWriter().Master(kAttachments, files).Data());
  ASSERT_TRUE(loaded.ok);
  ASSERT_EQ(loaded.record.attachedFiles.size(), 2u);
  const AttachedFile& a = loaded.record.attachedFiles[0];
  EXPECT_EQ(CStr(a.FileDescription), "cover");
  EXPECT_EQ(CStr(a.FileName), "cover.jpg");
  EXPECT_EQ(CStr(a.FileMimeType), "image/jpeg");
  EXPECT_EQ(a.FileData.value, Pattern(300));
  EXPECT_EQ(a.FileUID.value, 77u);
  const AttachedFile& b = loaded.record.attachedFiles[1];
  // The second file has no description; the empty string also shows that "cover" is not carried
  // over from the first file.
  EXPECT_EQ(b.FileDescription.value, "");
  // FileData of zero length counts as present with no bytes, so presence has to be checked apart
  // from the value.
  EXPECT_TRUE(Present(b.FileData));
  EXPECT_TRUE(b.FileData.value.empty());
  EXPECT_EQ(b.FileUID.value, 78u);
}

TEST(SchemaAttachments, FileDataLargerThanTheFileFailsWithoutAllocating) {
  // Sizes that agree with one another (so no stop rule ends the load early) but claim a
  // terabyte that the file does not hold.
  constexpr uint64_t kClaimed = uint64_t{1} << 40;
  EbmlWriter w;
  // Each declared size leaves room for what is nested in it: 2^40 + 100 bytes outside, 2^40 + 50
  // for the file and 2^40 for its data, of which 64 bytes follow.
  w.Header(kAttachments, kClaimed + 100, 8);
  w.Header(kAttachedFile, kClaimed + 50, 8).String(0x466E, "huge.bin");
  w.Header(0x465C, kClaimed, 8).Raw(Pattern(64));
  Loaded<Attachments> loaded(w.Data());
  EXPECT_FALSE(loaded.ok);
  // The file name comes before the failure, yet the unfinished AttachedFile is not stored.
  EXPECT_TRUE(loaded.record.attachedFiles.empty());
}

}  // namespace
}  // namespace vexa::test
