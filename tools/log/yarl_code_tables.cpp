#include "log/yarl_code_tables.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kyvo::vireon6::yarl {

namespace {

struct CodeRow {
  int symbolIndex;
  const char* bits;
};

constexpr CodeRow kCodeRows[] = {
#define YARL_CODE(index, bits) {index, bits},
#include "log/yarl_code_table.def"
#undef YARL_CODE
};
static_assert(std::size(kCodeRows) == kYarlSymbolCount, "one code per byte value and one end code");

// Created on the heap and never destroyed: writers and readers keep plain pointers into
// them for the life of the process.
std::unordered_map<uint8_t, YarlCodeTable>* g_codeTables = nullptr;
std::unordered_map<uint8_t, std::shared_ptr<YarlTreeNode>>* g_decodeTrees = nullptr;
std::once_flag g_buildOnce;

YarlCodeTable MakeTableOne() {
  YarlCodeTable table;
  for (const CodeRow& row : kCodeRows) {
    auto& code = table[static_cast<std::size_t>(row.symbolIndex)];
    for (const char* c = row.bits; *c != '\0'; ++c) code.push_back(*c == '1' ? 1 : 0);
  }
  return table;
}

// Longest code any table may have; a walk deeper than this is a hole in the table.
constexpr std::size_t kMaxCodeLength = 32;

std::shared_ptr<YarlTreeNode> BuildBelow(const std::map<std::string, short, std::less<>>& codes, std::string& prefix) {
  if (auto it = codes.find(prefix); it != codes.end()) return YarlTree::MakeLeaf(it->second);
  // No code continues this prefix (or it runs too deep): a missing child, an invalid code.
  auto next = codes.lower_bound(prefix);
  if (prefix.size() >= kMaxCodeLength || next == codes.end() ||
      std::string_view(next->first).substr(0, prefix.size()) != prefix) {
    return nullptr;
  }
  prefix.push_back('0');
  auto zero = BuildBelow(codes, prefix);
  prefix.back() = '1';
  auto one = BuildBelow(codes, prefix);
  prefix.pop_back();
  return YarlTree::MakeParent(zero, one);
}

// Fill the registries while the library loads, before any other thread can reach them.
[[maybe_unused]] const bool g_builtAtLoad = (BuildYarlCodeTables(), true);

}  // namespace

std::shared_ptr<YarlTreeNode> BuildYarlDecodeTree(const YarlCodeTable& table) {
  std::map<std::string, short, std::less<>> codes;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].empty()) continue;  // a symbol without a code
    std::string bits;
    for (uint8_t b : table[i]) bits.push_back(b != 0 ? '1' : '0');
    codes.emplace(std::move(bits), i == kYarlEndIndex ? kYarlEndSymbol : static_cast<short>(i));
  }
  std::string prefix;
  return BuildBelow(codes, prefix);
}

void BuildYarlCodeTables() {
  std::call_once(g_buildOnce, [] {
    auto* tables = new std::unordered_map<uint8_t, YarlCodeTable>();
    tables->emplace(kYarlCodeTableId, MakeTableOne());
    auto* trees = new std::unordered_map<uint8_t, std::shared_ptr<YarlTreeNode>>();
    for (const auto& [id, table] : *tables) trees->emplace(id, BuildYarlDecodeTree(table));
    g_codeTables = tables;
    g_decodeTrees = trees;
  });
}

const std::unordered_map<uint8_t, YarlCodeTable>& YarlCodeTables() {
  BuildYarlCodeTables();  // a caller from another library's load step may come first
  return *g_codeTables;
}

const std::unordered_map<uint8_t, std::shared_ptr<YarlTreeNode>>& YarlDecodeTrees() {
  BuildYarlCodeTables();
  return *g_decodeTrees;
}

}  // namespace kyvo::vireon6::yarl
