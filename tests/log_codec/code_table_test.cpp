// The fixed prefix code, its decode tree and the byte vectors it must reproduce.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "log/nary_tree.h"
#include "log/yarl_bit_stream.h"
#include "log/yarl_code_tables.h"
#include "support/temp_dir.h"
#include "yarl_test_files.h"

namespace {

using namespace kyvo::vireon6::yarl;
using kyvo::test::Bytes;

const YarlCodeTable& Table() { return YarlCodeTables().at(kYarlCodeTableId); }

std::string BitText(const std::vector<uint8_t>& code) {
  std::string s;
  for (uint8_t b : code) s.push_back(b != 0 ? '1' : '0');
  return s;
}

TEST(YarlCodeTable, RegistryHoldsExactlyTableOneAndItsTree) {
  EXPECT_EQ(YarlCodeTables().size(), 1u);
  EXPECT_EQ(YarlDecodeTrees().size(), 1u);
  EXPECT_EQ(YarlCodeTables().count(1), 1u);
  EXPECT_EQ(YarlDecodeTrees().count(1), 1u);
  EXPECT_EQ(YarlCodeTables().count(2), 0u);
  EXPECT_EQ(YarlDecodeTrees().count(0), 0u);
  // Built once: a second build changes nothing.
  const auto* before = &YarlCodeTables().at(1);
  BuildYarlCodeTables();
  EXPECT_EQ(before, &YarlCodeTables().at(1));
}

TEST(YarlCodeTable, IsCompleteAndPrefixFreeWithTheGivenLengths) {
  std::map<std::size_t, int> lengths;
  uint64_t kraft = 0;  // sum of 2^(32 - length): complete when it is exactly 2^32
  for (const auto& code : Table()) {
    ASSERT_FALSE(code.empty());
    ASSERT_LE(code.size(), 32u);
    for (uint8_t b : code) ASSERT_LE(b, 1u);
    ++lengths[code.size()];
    kraft += uint64_t{1} << (32 - code.size());
  }
  EXPECT_EQ(kraft, uint64_t{1} << 32);
  EXPECT_EQ(lengths, (std::map<std::size_t, int>{{1, 1}, {5, 2}, {6, 4}, {7, 11}, {8, 8}, {9, 34}, {10, 195}, {11, 2}}));
  for (std::size_t i = 0; i < kYarlSymbolCount; ++i) {
    for (std::size_t j = 0; j < kYarlSymbolCount; ++j) {
      if (i == j) continue;
      const std::string a = BitText(Table()[i]);
      const std::string b = BitText(Table()[j]);
      ASSERT_NE(b.substr(0, a.size()), a) << "code of " << i << " is a prefix of the code of " << j;
    }
  }
  EXPECT_EQ(BitText(Table()[0x00]), "1");
  EXPECT_EQ(BitText(Table()[0x79]), "00000011001");
  EXPECT_EQ(BitText(Table()[kYarlEndIndex]), "00000011000");
  EXPECT_EQ(BitText(Table()[0x80]), "0000000");
  EXPECT_EQ(BitText(Table()[0xFF]), "010101");
}

// Walks the tree along a code; returns the leaf or null when the walk leaves the tree early.
const YarlTreeNode* Walk(const std::vector<uint8_t>& code) {
  const YarlTreeNode* node = YarlDecodeTrees().at(1).get();
  for (uint8_t bit : code) {
    if (node == nullptr || node->IsLeaf()) return nullptr;
    node = node->children[bit].get();
  }
  return node;
}

TEST(YarlDecodeTree, EveryCodeLeadsToTheLeafOfItsSymbol) {
  for (std::size_t i = 0; i < kYarlSymbolCount; ++i) {
    const YarlTreeNode* leaf = Walk(Table()[i]);
    ASSERT_NE(leaf, nullptr) << i;
    ASSERT_TRUE(leaf->IsLeaf()) << i;
    EXPECT_EQ(leaf->value, i == kYarlEndIndex ? -1 : static_cast<short>(i));
  }
  const YarlTreeNode* root = YarlDecodeTrees().at(1).get();
  EXPECT_EQ(root->parent, nullptr);
  ASSERT_TRUE(root->children[1]->IsLeaf());
  EXPECT_EQ(root->children[1]->value, 0);
  EXPECT_EQ(root->children[1]->parent, root);
}

TEST(YarlDecodeTree, EveryInnerNodeHasTwoChildrenAndValueZero) {
  int leaves = 0;
  std::vector<const YarlTreeNode*> stack{YarlDecodeTrees().at(1).get()};
  while (!stack.empty()) {
    const YarlTreeNode* node = stack.back();
    stack.pop_back();
    if (node->IsLeaf()) {
      ++leaves;
      continue;
    }
    ASSERT_TRUE(node->children[0] && node->children[1]);
    EXPECT_EQ(node->value, 0);
    for (const auto& child : node->children) {
      EXPECT_EQ(child->parent, node);
      stack.push_back(child.get());
    }
  }
  EXPECT_EQ(leaves, 257);
}

TEST(NaryTree, MakeParentTakesOverChildrenAndDeathClearsTheirParent) {
  using Tree = kyvo::nary_tree<short, 2>;
  auto a = Tree::MakeLeaf(7);
  auto b = Tree::MakeLeaf(9);
  std::shared_ptr<Tree::node> keepA = a;
  auto parent = Tree::MakeParent(a, b);
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  EXPECT_EQ(parent->value, 0);
  EXPECT_EQ(parent->children[0]->value, 7);
  EXPECT_EQ(keepA->parent, parent.get());
  parent.reset();
  EXPECT_EQ(keepA->parent, nullptr);  // outlives its parent without a dangling link
  std::shared_ptr<Tree::node> none;
  auto c = Tree::MakeLeaf(1);
  auto half = Tree::MakeParent(none, c);
  EXPECT_FALSE(half->children[0]);
  EXPECT_EQ(half->children[1]->parent, half.get());
}

// Body of a file after the 80-byte header when the given bytes are written and closed.
Bytes BodyOf(const Bytes& data) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "b.yarl";
  kyvo::test::WriteCodedFile(path, data);
  Bytes all = kyvo::test::ReadFileBytes(path);
  return Bytes(all.begin() + 80, all.end());
}

TEST(YarlBitWriter, ReproducesTheKnownBodies) {
  struct Case {
    Bytes data;
    Bytes body;
  } cases[] = {
      {{}, {0xC0, 0x00}},
      {{0x00}, {0x81, 0x01}},
      {Bytes(8, 0x00), {0xFF, 0xC0, 0x00}},
      {{0x61, 0x62, 0x63}, {0xC8, 0x58, 0xA5, 0x81, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(BodyOf(c.data), c.body) << "input of " << c.data.size() << " bytes";
}

// Packs bits into bytes, bit 0 first, as they lie in a file.
Bytes Pack(const std::vector<uint8_t>& bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
  return out;
}

TEST(YarlBitReader, EachOfThe257CodesDecodesToItsSymbol) {
  for (std::size_t i = 0; i < kYarlSymbolCount; ++i) {
    YarlBitReader reader;
    reader.SelectTree(&YarlDecodeTrees().at(1));
    const Bytes packed = Pack(Table()[i]);
    reader.AppendBytes(packed.data(), packed.size());
    uint8_t out = 0xAA;
    std::size_t produced = 99;
    const int rc = reader.DecodeBuffered(&out, 1, &produced);
    if (i == kYarlEndIndex) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(reader.state(), kYarlEnd);
      EXPECT_EQ(produced, 0u);
    } else {
      ASSERT_EQ(rc, 0) << i;
      ASSERT_EQ(produced, 1u) << i;
      EXPECT_EQ(out, i);
      EXPECT_EQ(reader.state(), kYarlGood);
    }
  }
}

TEST(YarlBitReader, AllByteValuesRoundTripThroughAFile) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "all.yarl";
  Bytes data(256);
  for (int i = 0; i < 256; ++i) data[static_cast<std::size_t>(i)] = static_cast<uint8_t>(255 - i);
  kyvo::test::WriteCodedFile(path, data);

  YarlBitReader reader;
  ASSERT_NE(reader.Open(path.c_str()), nullptr);
  YarlFileHeader header{};
  ASSERT_EQ(reader.Read(&header, sizeof header, 1), 1u);
  reader.SelectTree(&YarlDecodeTrees().at(1));
  reader.SetCoded(true);
  Bytes back(256);
  ASSERT_EQ(reader.Read(back.data(), 1, back.size()), 256u);
  EXPECT_EQ(back, data);
  uint8_t extra = 0;
  EXPECT_EQ(reader.Read(&extra, 1, 1), 0u);
  EXPECT_EQ(reader.state(), kYarlEnd);
  EXPECT_TRUE(reader.SawEndSymbol());
}

}  // namespace
