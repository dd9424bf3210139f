#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "log/nary_tree.h"

// The fixed prefix code of signal-log file bodies and the process-wide tables built from it.
namespace kyvo::vireon6::yarl {

// Symbols: 0-255 are byte values, -1 is the end of the stream.
using YarlSymbol = int16_t;
inline constexpr YarlSymbol kYarlEndSymbol = -1;
// Index of the end-of-stream code in a code table.
inline constexpr std::size_t kYarlEndIndex = 256;
inline constexpr std::size_t kYarlSymbolCount = 257;
// The id of the only code table; every file the kit writes names it in its header.
inline constexpr uint8_t kYarlCodeTableId = 1;

// One code per symbol, one bit per element (0 or 1), first bit first; index 256 is the end.
using YarlCodeTable = std::array<std::vector<uint8_t>, kYarlSymbolCount>;

using YarlTree = nary_tree<short, 2>;
using YarlTreeNode = YarlTree::node;

// Table id -> code table. Built when the tools library loads and never changed afterwards.
const std::unordered_map<uint8_t, YarlCodeTable>& YarlCodeTables();
// Table id -> root of the decode tree of that table, built together with the code tables.
const std::unordered_map<uint8_t, std::shared_ptr<YarlTreeNode>>& YarlDecodeTrees();
// Fills both registries (code tables first, then decode trees); later calls do nothing.
void BuildYarlCodeTables();

// The decode tree of a code table: bit b of a code leads to child b; the leaf after a
// code's last bit carries its symbol (-1 for the end code). Bit strings that no code
// reaches end in a missing child.
std::shared_ptr<YarlTreeNode> BuildYarlDecodeTree(const YarlCodeTable& table);

}  // namespace kyvo::vireon6::yarl
