// The descriptor table against the counts and facts the catalogue states about itself, so a
// transcription slip (a lost row, a wrong column) shows up here rather than on a robot.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kyvo/vireon6/networking/spn_enum_names.h"
#include "kyvo/vireon6/networking/spn_table.h"

namespace {

using namespace kyvo::vireon6::networking;

// Walks the constant table and checks it against fixed counts and number lists, and its rows,
// variant groups and frame timestamps against each other. RuleOf sorts a row by its two places,
// and the band, fault and battery checks build on that. In the CAN FD column the kind Same is a
// marker: the signal keeps its CAN 2.0 place there. Because of it, code that reads the raw columns
// has to treat Same apart from a real place.
enum class Rule { Same, Different, FdOnly, Never };

// The CAN 2.0 column decides first. Signal 8 has no place there but has one on CAN FD, so it is
// FdOnly; signal 0 has neither and is Never; Velocity moves from frame 71 to 61 and is Different.
// A row placed on CAN 2.0 alone would also come out as Different, so a separate test rules that
// case out.
Rule RuleOf(const SpnTableRow& r) {
  if (r.can20.kind == SpnFieldKind::None) return r.canFd.kind == SpnFieldKind::None ? Rule::Never : Rule::FdOnly;
  return r.canFd.kind == SpnFieldKind::Same ? Rule::Same : Rule::Different;
}

bool SamePlace(const SpnPlace& a, const SpnPlace& b) {
  // Compares the columns as stored. A CAN FD place marked Same is not replaced by the CAN 2.0
  // place first, so it equals only another place with the same marker.
  return a.frameIndex == b.frameIndex && a.bitOffset == b.bitOffset && a.bitLength == b.bitLength && a.kind == b.kind;
}

TEST(SpnTable, HoldsOneRowPerCatalogueNumber) {
  EXPECT_EQ(SpnTableRows().size(), 2846u);  // 2702 listed rows + 48 fault triples
  std::vector<uint32_t> missing;
  for (uint32_t n = 0; n <= 2704; ++n) {
    if (FindSpnTableRow(n) == nullptr) missing.push_back(n);
  }
  // 0..2704 are 2705 numbers; less these three gaps that gives the 2702 listed rows.
  EXPECT_EQ(missing, (std::vector<uint32_t>{751, 754, 2052}));
  missing.clear();
  for (uint32_t n = 10001; n <= 10150; ++n) {
    if (FindSpnTableRow(n) == nullptr) missing.push_back(n);
  }
  // Two whole triples are unused: 150 numbers less 6 leave 144 rows, the 48 triples in the total
  // above.
  EXPECT_EQ(missing, (std::vector<uint32_t>{10016, 10017, 10018, 10097, 10098, 10099}));
  for (uint32_t n : {2705u, 5000u, 10000u, 10151u, 65535u, 70000u}) EXPECT_EQ(FindSpnTableRow(n), nullptr) << n;
  // Compares addresses, so a number that appeared in two rows would fail for one of them.
  for (const SpnTableRow& r : SpnTableRows()) EXPECT_EQ(FindSpnTableRow(r.spn), &r);
}

TEST(SpnTable, PlacementCountsPerBandMatchTheCatalogue) {
  struct Band {
    uint32_t first, last;
    int same, different, fdOnly, never;
  };
  // The columns are same, different, fdOnly and never, and each line adds up to the rows of its
  // band. For 734..1197 that is 189 + 38 + 143 + 92 = 462, the 464 numbers less the gaps 751 and
  // 754. Adding or moving a signal means changing its line.
  const Band bands[] = {
      {0, 733, 411, 0, 311, 12},        {734, 1197, 189, 38, 143, 92}, {1198, 1771, 341, 1, 228, 4},
      {1772, 1951, 3, 102, 0, 75},      {1952, 2704, 256, 55, 320, 121},
      {10001, 10150, 96, 0, 0, 48},
  };
  for (const Band& b : bands) {
    SCOPED_TRACE(testing::Message() << "band " << b.first << ".." << b.last);
    int same = 0, different = 0, fdOnly = 0, never = 0;
    for (const SpnTableRow& r : SpnTableRows()) {
      if (r.spn < b.first || r.spn > b.last) continue;
      switch (RuleOf(r)) {
        case Rule::Same: ++same; break;
        case Rule::Different: ++different; break;
        case Rule::FdOnly: ++fdOnly; break;
        case Rule::Never: ++never; break;
      }
    }
    EXPECT_EQ(same, b.same);
    EXPECT_EQ(different, b.different);
    EXPECT_EQ(fdOnly, b.fdOnly);
    EXPECT_EQ(never, b.never);
  }
}

TEST(SpnTable, NoSignalIsPlacedOnCan20OnlyAndDifferentPlacesDiffer) {
  for (const SpnTableRow& r : SpnTableRows()) {
    SCOPED_TRACE(r.spn);
    if (r.can20.kind != SpnFieldKind::None) {
      EXPECT_NE(r.canFd.kind, SpnFieldKind::None);
    }
    if (RuleOf(r) == Rule::Different) {
      // A CAN FD place equal to the CAN 2.0 one must be written as Same, not spelled out again;
      // otherwise the row would count as Different and fail here.
      EXPECT_FALSE(SamePlace(r.can20, r.canFd));
      // Only frame and bit offset move; kind and length stay.
      EXPECT_EQ(r.can20.kind, r.canFd.kind);
      EXPECT_EQ(r.can20.bitLength, r.canFd.bitLength);
    }
  }
}

// Value texts of the bands, as the catalogue's prose lists them.
TEST(SpnTable, DiscreteSignalsOfEachBandAreTheListedOnes) {
  // Collects every signal whose text is not Real, in table order. The vectors are compared in
  // order, so the expected numbers must be listed as the table has them, ascending.
  auto discrete = [](uint32_t first, uint32_t last, bool unplacedOnly) {
    std::vector<uint32_t> out;
    for (const SpnTableRow& r : SpnTableRows()) {
      if (r.spn < first || r.spn > last || r.textKind == SpnValueTextKind::Real) continue;
      if (unplacedOnly && RuleOf(r) != Rule::Never) continue;
      out.push_back(r.spn);
    }
    return out;
  };
  // Band 0..733: bool for 21-27, 29-34, 241, 242 and System_StateValue for 615.
  EXPECT_EQ(discrete(0, 733, false),
            (std::vector<uint32_t>{21, 22, 23, 24, 25, 26, 27, 29, 30, 31, 32, 33, 34, 241, 242, 615}));
  EXPECT_EQ(FindSpnTableRow(615)->enumeration, SpnEnum::System_StateValue);
  // Band 734..1197: the unplaced discrete rows.
  EXPECT_EQ(discrete(734, 1197, true),
            (std::vector<uint32_t>{823, 824, 825, 828, 842, 843, 892, 893, 917, 918, 919, 920, 924, 925, 926, 927,
                                   929, 989, 990, 1033, 1034, 1041}));
  // Control-request fields: all real but 1215.
  EXPECT_EQ(discrete(1198, 1771, false), (std::vector<uint32_t>{1215}));
  EXPECT_EQ(FindSpnTableRow(1215)->textKind, SpnValueTextKind::Bool);
  // Fault triples: every row boolean.
  for (uint32_t n = 10001; n <= 10150; ++n) {
    if (const SpnTableRow* r = FindSpnTableRow(n)) {
      EXPECT_EQ(r->textKind, SpnValueTextKind::Bool) << n;
    }
  }
}

TEST(SpnTable, BatteryManagementFramesHoldTheir343SameLayoutEntries) {
  const std::set<uint16_t> frames = {115, 117, 119, 120, 121, 122, 123, 124, 125, 135, 136, 137,
                                     138, 139, 140, 141, 142, 143, 144, 145, 146};
  int count = 0, boolCount = 0;
  for (const SpnTableRow& r : SpnTableRows()) {
    // The frame index means something only with a kind other than None, so unplaced rows are
    // dropped whatever index they hold.
    if (r.spn > 733 || !frames.count(r.can20.frameIndex) || r.can20.kind == SpnFieldKind::None) continue;
    ++count;
    if (r.textKind == SpnValueTextKind::Bool) ++boolCount;
    EXPECT_EQ(RuleOf(r), Rule::Same) << r.spn;
    // 17..316 are 300 numbers and 347..389 are 43, together the 343 counted below, so each number
    // of both ranges must be in one of these frames.
    EXPECT_TRUE((r.spn >= 17 && r.spn <= 316) || (r.spn >= 347 && r.spn <= 389)) << r.spn;
  }
  EXPECT_EQ(count, 343);
  // The 15 are 21-27, 29-34, 241 and 242.
  EXPECT_EQ(boolCount, 15);
}

TEST(SpnTable, FaultRuleGivesLiveStickyAndClearingRows) {
  // Steps by three, so n is the live fault, n + 1 the sticky one and n + 2 the clearing value.
  for (uint32_t n = 10001; n <= 10150; n += 3) {
    const SpnTableRow* live = FindSpnTableRow(n);
    if (live == nullptr) continue;  // 10016 and 10097 start the two unused triples
    SCOPED_TRACE(n);
    const SpnTableRow* sticky = FindSpnTableRow(n + 1);
    const SpnTableRow* clear = FindSpnTableRow(n + 2);
    ASSERT_TRUE(sticky && clear);
    EXPECT_EQ(live->can20.frameIndex, 173);
    EXPECT_EQ(live->can20.bitLength, 1);
    // Live bits use 0..31 and sticky bits 32..63, so the two blocks cannot overlap. The live bit
    // of 10001 is 0 and its sticky bit, 10002, is 32.
    EXPECT_LT(live->can20.bitOffset, 32);
    EXPECT_EQ(sticky->can20.bitOffset, live->can20.bitOffset + 32);
    EXPECT_EQ(RuleOf(*live), Rule::Same);
    EXPECT_EQ(RuleOf(*sticky), Rule::Same);
    EXPECT_EQ(RuleOf(*clear), Rule::Never);
    // Skipping six characters drops "Fault_". This line proves that the name really starts with
    // it; the next two then rely on the remainder as the common part of all three names.
    EXPECT_EQ(std::string(live->name), std::string("Fault_") + (live->name + 6));
    EXPECT_EQ(std::string(sticky->name), std::string("StickyFault_") + (live->name + 6));
    EXPECT_EQ(std::string(clear->name), std::string("ClearStickyFault_") + (live->name + 6));
    EXPECT_STREQ(live->units, "");
  }
  // One bit, three meanings depending on the model.
  for (uint32_t n : {10043u, 10046u, 10064u}) EXPECT_EQ(FindSpnTableRow(n)->can20.bitOffset, 19) << n;
}

TEST(SpnTable, VariantMembersShareTheirFieldAndSelectorFrame) {
  EXPECT_EQ(SpnVariantGroups().size(), 17u);
  for (const SpnVariantGroup& g : SpnVariantGroups()) {
    SCOPED_TRACE(g.members[0]);
    const SpnTableRow* selector = FindSpnTableRow(g.selector);
    const SpnTableRow* first = FindSpnTableRow(g.members[0]);
    ASSERT_TRUE(selector && first);
    EXPECT_EQ(selector->textKind, SpnValueTextKind::Enumeration);
    for (uint16_t m : g.members) {
      // 0 marks an unused place in a group that has fewer forms, not signal 0.
      if (m == 0) continue;
      const SpnTableRow* r = FindSpnTableRow(m);
      ASSERT_TRUE(r);
      EXPECT_TRUE(SamePlace(r->can20, first->can20)) << m;
      EXPECT_TRUE(SamePlace(r->canFd, first->canFd)) << m;
      // Compares addresses, so a number listed in two groups would fail for one of them.
      EXPECT_EQ(FindSpnVariantGroup(m), &g);
    }
    // The selector travels in the same frame as the value it explains, on both network types. For
    // 1793 on CAN 2.0 that is frame 72, where its selector 1799 has the 6 bits from bit 30.
    EXPECT_EQ(selector->can20.frameIndex, first->can20.frameIndex);
    EXPECT_EQ(selector->canFd.frameIndex, first->canFd.frameIndex);
  }
}

TEST(SpnTable, FrameTimestampSignalsAre40BitSecondsInTheirFdFrame) {
  ASSERT_EQ(SpnFrameTimestamps().size(), 6u);
  for (const SpnFrameTimestamp& t : SpnFrameTimestamps()) {
    SCOPED_TRACE(t.spn);
    const SpnTableRow* r = FindSpnTableRow(t.spn);
    ASSERT_TRUE(r);
    const SpnPlace* fd = SpnPlaceFor(*r, kNetworkTypeCanFD);
    ASSERT_TRUE(fd);
    EXPECT_EQ(fd->frameIndex, t.frameIndex);
    EXPECT_EQ(fd->kind, SpnFieldKind::Unsigned);
    EXPECT_EQ(fd->bitLength, 40);
    EXPECT_STREQ(r->units, "seconds");
    EXPECT_EQ(r->scale, 0.000256);
    EXPECT_EQ(r->minimum, 0.0);
    EXPECT_EQ(r->maximum, 281474976.7104);
    // No CAN 2.0 place lies in a timestamp frame.
    const SpnPlace* classic = SpnPlaceFor(*r, kNetworkTypeCan20);
    if (classic) {
      // Signal 1831 is in frame 75 on CAN 2.0 but listed with frame 61, so the listed frame holds
      // for CAN FD only.
      EXPECT_NE(classic->frameIndex, t.frameIndex);
    }
  }
}

TEST(SpnTable, EnumerationListNamesEveryEnumerationTheTableUses) {
  EXPECT_EQ(kSpnEnumCount, 67);
  std::set<uint16_t> used;
  for (const SpnTableRow& r : SpnTableRows()) {
    // The enumeration is read only where the text kind says there is one. The set keeps a single
    // entry however many signals share it.
    if (r.textKind == SpnValueTextKind::Enumeration) used.insert(static_cast<uint16_t>(r.enumeration));
  }
  EXPECT_EQ(used.size(), 67u);  // and so every listed one is used
}

TEST(SpnTable, FieldsStayInsideA64ByteFrame) {
  int wideUnsigned = 0;
  for (const SpnTableRow& r : SpnTableRows()) {
    for (const SpnPlace* p : {&r.can20, &r.canFd}) {
      // A place marked Same is skipped, so a signal with one common place is counted once and one
      // with two different places, such as 1831, twice.
      if (p->kind == SpnFieldKind::None || p->kind == SpnFieldKind::Same) continue;
      // 512 bits are 64 bytes. The end may touch the limit, as 472 + 40 does for the timestamp in
      // frame 61.
      EXPECT_LE(p->bitOffset + p->bitLength, 512) << r.spn;
      if (p->kind == SpnFieldKind::Unsigned && p->bitLength > 32) ++wideUnsigned;
    }
  }
  EXPECT_EQ(wideUnsigned, 12);  // the 40- and 48-bit counters and timestamps
}

}  // namespace
