// The generic master loader, on records of its own that use every field kind, so that its rules
// are shown apart from any Matroska table.
#include "ebml/master_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "load_util.h"

namespace vexa::test {
namespace {

// The top bit of 0x81 is set, so the ID is one byte long. With a one-byte size and a small value,
// such an element takes 3 bytes, which the cursor sums below rely on.
constexpr uint32_t kNumber = 0x81;
constexpr uint32_t kText = 0x82;

// The ID is a template parameter so that one definition gives distinct record types. Probe holds
// one as a single nested master, one in a list and one in a map, and the loader can tell them
// apart by ID.
template <uint32_t Id>
struct Small : MasterElement {
  static constexpr uint32_t kId = Id;
  Small() : MasterElement(kId) {}
  static const MasterLayout& Layout() {
    // A function-local static is built on the first call and then shared by later loads of the
    // same type. Each instantiation of Small has its own.
    static const MasterLayout layout =
        MasterLayout::For<Small>({Field<&Small::number>(), Field<&Small::text>()});
    return layout;
  }
  // The defaulted comparison covers the MasterElement base as well as the fields, so every member
  // type needs an operator== of its own.
  bool operator==(const Small&) const = default;
  UIntElement number{kNumber};
  StringElement text{kText};
};
using Leaf = Small<0x4101>;
using Item = Small<0x4102>;
using Keyed = Small<0x4103>;

// A master that holds itself: a chain of any depth.
struct Node : MasterElement {
  static constexpr uint32_t kId = 0x4104;
  Node() : MasterElement(kId) {}
  static const MasterLayout& Layout() {
    static const MasterLayout layout =
        MasterLayout::For<Node>({Field<&Node::number>(), Field<&Node::children>()});
    return layout;
  }
  bool operator==(const Node&) const = default;
  UIntElement number{kNumber};
  // A vector of the still incomplete Node is allowed as a member. Layout() can name the field
  // because member function bodies are compiled as if the class were complete.
  std::vector<Node> children;
};

// 0x41 starts with the bits 01, which marks a two-byte ID. With a one-byte size the Probe header
// is 3 bytes, so its first child starts at position 3.
constexpr uint32_t kProbe = 0x4100;
constexpr uint32_t kU = 0x83, kI = 0x84, kF = 0x85, kS = 0x86, kB = 0x87, kUid = 0x88;

// Holds one field of each kind the layout can describe. A new field kind needs a member here, an
// entry in Layout() and a value in ReadsEveryValueKind.
struct Probe : MasterElement {
  static constexpr uint32_t kId = kProbe;
  Probe() : MasterElement(kId) {}
  static const MasterLayout& Layout() {
    // MapField names two members: the map to fill, and the entry's own number, which becomes its
    // key.
    static const MasterLayout layout = MasterLayout::For<Probe>({
        Crc32Slot<&Probe::crc>(),
        Field<&Probe::u>(),
        Field<&Probe::i>(),
        Field<&Probe::f>(),
        Field<&Probe::s>(),
        Field<&Probe::b>(),
        Field<&Probe::uid>(),
        Field<&Probe::leaf>(),
        Field<&Probe::items>(),
        MapField<&Probe::keyed, &Keyed::number>(),
        Field<&Probe::nodes>(),
        VoidSlot<&Probe::voidSlot>(),
    });
    return layout;
  }
  bool operator==(const Probe&) const = default;

  // Both this and voidSlot keep only the header of the element passed over, so tests can check
  // where it stood and how long it was, but not its content.
  VoidElement crc{0xBF};
  UIntElement u{kU};
  SIntElement i{kI};
  FloatElement f{kF};
  StringElement s{kS};
  BinaryElement b{kB};
  UidElement uid{kUid};
  Leaf leaf;
  std::vector<Item> items;
  std::map<uint64_t, Keyed> keyed;
  std::vector<Node> nodes;
  VoidElement voidSlot{0xEC};
};

// A Small record holding only its number.
Bytes SmallBytes(uint32_t id, uint64_t number) {
  // For a number below 256 this gives 6 bytes: two of ID, one of size, then the 3-byte number
  // element.
  return EbmlWriter().Master(id, EbmlWriter().UInt(kNumber, number)).Data();
}

MasterOptions UnknownSize() {
  MasterOptions options;
  options.unknownSize = true;
  return options;
}

// Makes the header state a size that need not match the children written. With 2 around a 3-byte
// number, the child ends one byte past its parent.
MasterOptions DeclaredSize(uint64_t size) {
  MasterOptions options;
  options.declaredSize = size;
  return options;
}

TEST(MasterLoader, ReadsEveryValueKind) {
  EbmlWriter children;
  // The values sit at the edges of their encodings: the largest 64-bit number needs all 8 bytes,
  // -200 does not fit in one signed byte, and 8000.0 is exact in a 4-byte float, so it can be
  // compared with equality.
  children.UInt(kU, 0xFFFFFFFFFFFFFFFF)
      .SInt(kI, -200, 2)
      .Float(kF, 8000.0, 4)
      .Raw({kS, 0x84, 'e', 'n', 'g', 0})
      .Binary(kB, {1, 2, 3})
      .Uid(kUid, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  Loaded<Probe> loaded(EbmlWriter().Master(kProbe, children).Data());
  ASSERT_TRUE(loaded.ok);
  const Probe& p = loaded.record;
  EXPECT_EQ(p.u.value, 0xFFFFFFFFFFFFFFFF);
  EXPECT_EQ(p.i.value, -200);
  EXPECT_EQ(p.f.AsDouble(), 8000.0);
  // The stored size of 4 counts the final zero byte and value keeps it, so the expected string is
  // built with an explicit length. CStr then cuts it at that zero.
  EXPECT_EQ(p.s.value, std::string("eng\0", 4));
  EXPECT_EQ(CStr(p.s), "eng");
  EXPECT_EQ(p.b.value, (Bytes{1, 2, 3}));
  // The first four file bytes 0, 1, 2, 3 are held in reverse, as the little-endian Data1 of a
  // GUID, so the byte at index 0 is 3.
  EXPECT_EQ(p.uid.value[0], 3);        // GUID layout
  EXPECT_EQ(p.u.header.position, 3u);  // Probe's header is 3 bytes: ID 41 00 and a one-byte size
  EXPECT_EQ(p.u.header.DataSize(), 8u);
}

// Each case loads a Probe from the start of the bytes; the cursor afterwards shows where the
// loader stopped.
struct StopCase {
  const char* name;
  std::function<EbmlWriter()> build;
  // Takes the finished bytes so that an expected position can be counted back from their end,
  // without adding up the sizes of everything before it.
  std::function<uint64_t(const Bytes&)> cursor;
  std::function<void(const Probe&)> check;
};

// Every case here must load successfully: reaching the end, an overrun, an unreadable header and
// truncation all stop a master without failing it.
TEST(MasterLoader, StopRuleAndRewind) {
  const std::vector<StopCase> cases = {
      {"children fill the data exactly; the sibling after it is not taken",
       [] { return EbmlWriter().Master(kProbe, EbmlWriter().UInt(kU, 5).String(kS, "ab")).UInt(kU, 99); },
       [](const Bytes& b) { return b.size() - 3; },
       [](const Probe& p) {
         // It would be 99 if the loader had gone on to the sibling, since a repeated value
         // overwrites the earlier one.
         EXPECT_EQ(p.u.value, 5u);
         EXPECT_EQ(CStr(p.s), "ab");
       }},
      {"data size 0 takes no child and rewinds to the next element",
       [] { return EbmlWriter().Header(kProbe, 0).UInt(kU, 7); }, [](const Bytes&) { return uint64_t{3}; },
       [](const Probe& p) { EXPECT_FALSE(Present(p.u)); }},
      {"a nested master's sibling is read again by the parent",
       [] {
         // The stray number uses an ID that Leaf knows and Probe does not. Leaf would store 9 if
         // it ran past its own end; Probe skips it and goes on to the value 2.
         return EbmlWriter().Master(kProbe,
                                    EbmlWriter().Raw(SmallBytes(Leaf::kId, 1)).UInt(kNumber, 9).UInt(kU, 2));
       },
       [](const Bytes& b) { return b.size(); },
       [](const Probe& p) {
         EXPECT_EQ(p.leaf.number.value, 1u);  // not 9: that number followed the Leaf
         EXPECT_EQ(p.u.value, 2u);
       }},
      {"unknown size takes every element up to the end of the data",
       [] {
         // No size bounds this Probe, so only the end of the data ends it. The unknown element in
         // the middle must be stepped over by its own size for the later 3 and "z" to be reached.
         return EbmlWriter()
             .UnknownHeader(kProbe)
             .UInt(kU, 1)
             .Raw(SmallBytes(Item::kId, 4))
             .UInt(0x4F00, 0)  // unknown to Probe: skipped
             .UInt(kU, 3)
             .String(kS, "z");
       },
       [](const Bytes& b) { return b.size(); },
       [](const Probe& p) {
         EXPECT_EQ(p.u.value, 3u);
         EXPECT_EQ(CStr(p.s), "z");
         // An ASSERT returns from this lambda only, which is enough to keep the index on the next
         // line in range. The loop over the cases goes on.
         ASSERT_EQ(p.items.size(), 1u);
         EXPECT_EQ(p.items[0].number.value, 4u);
       }},
      {"a child of unknown size overruns a parent of known size",
       [] {
         // The number takes positions 3 to 5 and the Leaf header starts at 6. The Leaf has no
         // known end that could lie within Probe, so Probe stops there and leaves it unread.
         EbmlWriter children;
         children.UInt(kU, 1).Master(Leaf::kId, EbmlWriter().UInt(kNumber, 2), UnknownSize());
         return EbmlWriter().Master(kProbe, children);
       },
       [](const Bytes&) { return uint64_t{3 + 3}; },  // at the Leaf's start
       [](const Probe& p) {
         EXPECT_EQ(p.u.value, 1u);
         EXPECT_FALSE(Present(p.leaf));
       }},
      {"a child running past the parent's end is left to the grandparent",
       [] { return EbmlWriter().Master(kProbe, EbmlWriter().UInt(kU, 1), DeclaredSize(2)).UInt(kU, 2); },
       [](const Bytes&) { return uint64_t{3}; }, [](const Probe& p) { EXPECT_FALSE(Present(p.u)); }},
      {"an unreadable header ends the master successfully",
       [] {
         // The first set bit of 0x08 is the fifth, which announces a five-byte ID, longer than the
         // reader accepts. The number before it must survive.
         return EbmlWriter().Master(kProbe, EbmlWriter().UInt(kU, 1).Raw({0x08, 0x81, 0x00}));
       },
       [](const Bytes& b) { return b.size() - 2; },  // one byte into the five-byte ID
       [](const Probe& p) { EXPECT_EQ(p.u.value, 1u); }},
      {"truncated data ends every master with what was read",
       [] {
         EbmlWriter w;
         w.Open(kProbe).UInt(kU, 1).Open(Node::kId).UInt(kNumber, 2).Open(Node::kId).UInt(kNumber, 3);
         w.UInt(kNumber, 4).Close().Close().Close();
         // The cut is made after every Close, so the headers still describe the full data. Of the
         // last number's 3 bytes only the ID remains, so the innermost Node keeps 3 and never sees
         // 4.
         Bytes cut = w.Data();
         cut.resize(cut.size() - 2);  // half of the last number
         return EbmlWriter().Raw(cut);
       },
       [](const Bytes& b) { return b.size(); },
       [](const Probe& p) {
         EXPECT_EQ(p.u.value, 1u);
         ASSERT_EQ(p.nodes.size(), 1u);
         ASSERT_EQ(p.nodes[0].children.size(), 1u);
         EXPECT_EQ(p.nodes[0].children[0].number.value, 3u);
       }},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.build().Data();
    Loaded<Probe> loaded(bytes);
    // EXPECT is used here so that one failing case does not hide the ones after it; the trace
    // above names the case in the message.
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.Cursor(), c.cursor(bytes));
    c.check(loaded.record);
  }
}

TEST(MasterLoader, RepeatedChildren) {
  EbmlWriter children;
  // The second Leaf carries no text, which is what shows whether a repeat merges into the record
  // or resets it. The Items are numbered 3, 1, 2 so that file order differs from sorted order.
  children.UInt(kU, 1)
      .Master(Leaf::kId, EbmlWriter().UInt(kNumber, 1).String(kText, "first"))
      .Raw(SmallBytes(Item::kId, 3))
      .Raw(SmallBytes(Item::kId, 1))
      .UInt(kU, 2)
      .Raw(SmallBytes(Leaf::kId, 2))
      .Raw(SmallBytes(Item::kId, 2));
  Loaded<Probe> loaded(EbmlWriter().Master(kProbe, children).Data());
  ASSERT_TRUE(loaded.ok);
  const Probe& p = loaded.record;
  EXPECT_EQ(p.u.value, 2u);               // the last value wins
  EXPECT_EQ(p.leaf.number.value, 2u);     // a later nested master replaces what it holds...
  EXPECT_EQ(CStr(p.leaf.text), "first");  // ...and leaves the rest
  ASSERT_EQ(p.items.size(), 3u);          // lists keep file order
  EXPECT_EQ(p.items[0].number.value, 3u);
  EXPECT_EQ(p.items[1].number.value, 1u);
  EXPECT_EQ(p.items[2].number.value, 2u);
}

TEST(MasterLoader, MapKeepsKeyOrderAndTheFirstOfAKey) {
  EbmlWriter children;
  // Key 20 comes twice, with 10 in between, and the last entry has no number at all.
  children.Master(Keyed::kId, EbmlWriter().UInt(kNumber, 20).String(kText, "a"))
      .Master(Keyed::kId, EbmlWriter().UInt(kNumber, 10).String(kText, "b"))
      .Master(Keyed::kId, EbmlWriter().UInt(kNumber, 20).String(kText, "c"))
      .Master(Keyed::kId, EbmlWriter().String(kText, "no key"));
  Loaded<Probe> loaded(EbmlWriter().Master(kProbe, children).Data());
  ASSERT_TRUE(loaded.ok);
  std::vector<std::pair<uint64_t, std::string>> got;
  for (const auto& [key, value] : loaded.record.keyed) got.emplace_back(key, CStr(value.text));
  // The entry without a number is filed under 0, the value its unread key field holds. "c" is
  // dropped because "a" already has key 20.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::string>>{{0, "no key"}, {10, "b"}, {20, "a"}}));
}

TEST(MasterLoader, PassedOverChildrenChangeNothingButTheCursor) {
  EbmlWriter plain;
  plain.UInt(kU, 1).String(kS, "x");
  EbmlWriter padded;
  // Offsets inside Probe: Void at 3 (5 bytes), the number at 8 (3), CRC-32 at 11 (6), the unknown
  // element at 16 or later by the size of what precedes it, then the second Void and the string.
  padded.Void(3).UInt(kU, 1).Crc32(0x12345678).Element(0x5F00, {1, 2, 3, 4}).Void(0).String(kS, "x");
  Loaded<Probe> a(EbmlWriter().Master(kProbe, plain).Data());
  Loaded<Probe> b(EbmlWriter().Master(kProbe, padded).Data());
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(b.record.crc.header.position, 3u + 5 + 3);
  EXPECT_EQ(b.record.crc.header.DataSize(), 4u);
  // The slot is overwritten by each Void, so it shows position 24 and not the first one's 3.
  EXPECT_EQ(b.record.voidSlot.header.position, 3u + 5 + 3 + 6 + 7);  // the last Void
  EXPECT_EQ(b.record.u.value, a.record.u.value);
  EXPECT_EQ(CStr(b.record.s), CStr(a.record.s));
  EXPECT_EQ(b.Cursor(), b.source.Input().Length());
}

// A failure anywhere fails every enclosing master at once; nothing after it is read and the
// failed list entry is not appended. failAt is where the bad element's data starts.
struct FailureCase {
  const char* name;
  // Writes the bad element, with any masters around it, into the open Probe and reports through
  // failAt where its data starts.
  std::function<void(EbmlWriter&, uint64_t& failAt)> write;
};

TEST(MasterLoader, FailurePropagatesThroughEveryLevel) {
  // Tell() must be read before the element is written. The 1 is the size byte, so a bad number at
  // position p gives p + 2. Cases nest with Open and Close on the same writer because a separate
  // writer would count from its own start.
  auto bad = [](EbmlWriter& w, uint64_t& failAt, uint32_t id, const Bytes& data) {
    failAt = w.Tell() + EncodeId(id).size() + 1;
    w.Element(id, data);
  };
  const std::vector<FailureCase> cases = {
      {"uint of 0 bytes", [&](EbmlWriter& w, uint64_t& at) { bad(w, at, kU, {}); }},
      {"uint of 9 bytes", [&](EbmlWriter& w, uint64_t& at) { bad(w, at, kU, UIntBytes(1, 9)); }},
      {"sint of 0 bytes", [&](EbmlWriter& w, uint64_t& at) { bad(w, at, kI, {}); }},
      {"float of 3 bytes",
       [&](EbmlWriter& w, uint64_t& at) {
         bad(w, at, kF, {1, 2, 3});
       }},
      {"float of 10 bytes", [&](EbmlWriter& w, uint64_t& at) { bad(w, at, kF, Bytes(10, 0)); }},
      {"uid of 15 bytes", [&](EbmlWriter& w, uint64_t& at) { bad(w, at, kUid, Bytes(15, 1)); }},
      {"in the nested master",
       [&](EbmlWriter& w, uint64_t& at) {
         w.Open(Leaf::kId).UInt(kNumber, 1);
         bad(w, at, kNumber, {});
         w.Close();
       }},
      {"in a map entry",
       [&](EbmlWriter& w, uint64_t& at) {
         w.Open(Keyed::kId);
         bad(w, at, kNumber, {});
         w.Close();
       }},
      {"three lists down",
       [&](EbmlWriter& w, uint64_t& at) {
         // The bad number sits in the third Node, with a good 5 after it. Even the outermost Node,
         // which had already read its number 1, must not reach the list.
         w.Open(Node::kId).UInt(kNumber, 1).Open(Node::kId).Open(Node::kId);
         bad(w, at, kNumber, {});
         w.UInt(kNumber, 5).Close().Close().Close();
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EbmlWriter w;
    uint64_t failAt = 0;
    // One Item goes before the bad element, and a 7 and a second Item go after it. Finding exactly
    // one Item and no 7 shows that reading stopped at the failure but kept what came earlier.
    w.Open(kProbe).Raw(SmallBytes(Item::kId, 1));
    c.write(w, failAt);
    w.UInt(kU, 7).Raw(SmallBytes(Item::kId, 2)).Close();
    Loaded<Probe> loaded(w.Data());
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.Cursor(), failAt);
    EXPECT_NE(loaded.record.u.value, 7u);
    EXPECT_EQ(loaded.record.items.size(), 1u);
    EXPECT_TRUE(loaded.record.nodes.empty());
    EXPECT_TRUE(loaded.record.keyed.empty());
  }
}

TEST(MasterLoader, DeepNestingIsBoundedAndSkipped) {
  // Far deeper than the stack would allow if every level were followed.
  constexpr int kLevels = 100000;
  EbmlWriter w;
  w.Open(kProbe);
  // Each Node stores its own depth as its number, so the walk below can check that no level was
  // lost or read twice.
  for (int level = 1; level <= kLevels; ++level)
    w.Open(Node::kId).UInt(kNumber, static_cast<uint64_t>(level));
  for (int level = 1; level <= kLevels; ++level) w.Close();
  w.UInt(kU, 5).Close();
  Loaded<Probe> loaded(w.Data());
  ASSERT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.record.u.value, 5u);  // the element after the chain is still read
  EXPECT_EQ(loaded.Cursor(), w.Data().size());

  // Probe is level 0; the Nodes of levels 1 to kMaxMasterDepth are held, deeper ones skipped.
  uint32_t held = 0;
  // at() throws if no Node was loaded, so the test fails there instead of reading outside the
  // vector.
  const Node* node = &loaded.record.nodes.at(0);
  for (;;) {
    ++held;
    EXPECT_EQ(node->number.value, held);
    if (node->children.empty()) break;
    ASSERT_EQ(node->children.size(), 1u);
    node = &node->children[0];
  }
  // The number of held Nodes equals the limit because Probe itself counts as level 0.
  EXPECT_EQ(held, kMaxMasterDepth);
}

TEST(MasterLoader, RecordsCopyDeeplyAndCompare) {
  EbmlWriter children;
  children.UInt(kU, 1).Raw(SmallBytes(Item::kId, 1)).Raw(SmallBytes(Keyed::kId, 2));
  children.Open(Node::kId).Open(Node::kId).UInt(kNumber, 3).Close().Close();
  Loaded<Probe> loaded(EbmlWriter().Master(kProbe, children).Data());
  ASSERT_TRUE(loaded.ok);
  Probe copy = loaded.record;
  EXPECT_EQ(copy, loaded.record);
  // The change is made two vectors down. If the copy shared any level with the original, the
  // original's 3 would change too.
  copy.nodes[0].children[0].number.value = 4;
  EXPECT_NE(copy, loaded.record);
  EXPECT_EQ(loaded.record.nodes[0].children[0].number.value, 3u);
  EXPECT_NE(Probe(), loaded.record);
}

}  // namespace
}  // namespace vexa::test
