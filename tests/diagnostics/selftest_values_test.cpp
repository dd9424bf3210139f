// The pure pieces behind the signal, self-test and adapter-tool actions: the bit-field
// reader, the decoding of self-test records, the reply parser, the parameter parsers and
// the splitter of the adapter tool's arguments.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "diagnostics/selftest/selftest_values.h"
#include "diagnostics/server/hvrl_runner.h"
#include "diagnostics/server/signal_actions.h"

namespace kyvo::test {
namespace {

namespace diag = vireon::diagnostics;
namespace nw = vireon6::networking;

TEST(ExtractBits, FieldsOfShortAndLongPayloads) {
  // A 10-byte payload in a buffer exactly that long: the reader stays inside it.
  const uint8_t ten[10] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xC5, 0xA7};
  const uint64_t low64 = 0xEFCDAB8967452301ull;
  const struct {
    uint16_t start, length;
    uint64_t expected;
  } rows[] = {
      {0, 8, 0x01},
      {4, 8, 0x30},
      {0, 64, low64},
      {0, 0, 0},
      {70, 10, (0xA7C5u >> 6) & 0x3FF},   // bits 70..79: the top of the payload
      {60, 12, (0xC5EFull >> 4) & 0xFFF}, // across the byte after the first window
      {80, 8, 0},                         // starts past the payload
      {64, 16, 0xA7C5},
      {4, 64, (low64 >> 4) | (uint64_t{0x5} << 60)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(diag::ExtractBits(ten, sizeof ten, row.start, row.length), row.expected)
        << "start " << row.start << " length " << row.length;
  }
  // A short payload in a zero-padded 8-byte buffer.
  const uint8_t four[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(diag::ExtractBits(four, 4, 0, 8), 0xFFu);
  EXPECT_EQ(diag::ExtractBits(four, 4, 28, 8), 0x0Fu);
  EXPECT_EQ(diag::ExtractBits(four, 4, 32, 8), 0u);
  EXPECT_EQ(diag::ExtractBits(nullptr, 4, 0, 8), 0u);
}

TEST(SelfTestRaw, DecodesByKindFromBitZero) {
  auto descriptor = [](uint32_t kind, uint16_t bits) {
    nw::SpnDescriptor d;
    d.decodeKind = kind;
    d.bitLength = bits;
    d.bitOffset = 17;  // a frame place; self-test records ignore it
    return d;
  };
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeRealUnplaced, 0), 0x3F800000u), 1.0);
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeDiscreteUnplaced, 0), 0xFFFFFFFEu), -2.0);
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeUnsigned, 8), 0xFFFFFFFFu), 255.0);
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeSigned, 8), 0xFFFFFFFFu), -1.0);
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeSigned, 12), 0x7FFu), 2047.0);
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeBit, 1), 0x2u), 0.0);
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeBit, 2), 0x2u), 1.0);
  // A 16-bit single-precision field: the high half of 1.5f.
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeFloat, 16), std::bit_cast<uint32_t>(1.5f) >> 16), 1.5);
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(nw::kSpnDecodeFloat, 32), std::bit_cast<uint32_t>(-2.25f)), -2.25);
  EXPECT_EQ(diag::DecodeSelfTestRaw(descriptor(9, 8), 0xFFu), 0.0);
}

TEST(SelfTestReply, RecordsOfAPositiveSelfTestReplyOnly) {
  auto reply = [](uint8_t code, uint8_t kind, size_t records, size_t tail) {
    std::vector<uint8_t> m{code, kind, 0x13, 0xAA, 0xBB, 0xCC};
    for (size_t i = 0; i < records; ++i) {
      const uint8_t r[6] = {static_cast<uint8_t>(0xF0 + i), 0x06, 0x78, 0x56, 0x34, 0x12};
      m.insert(m.end(), r, r + 6);
    }
    m.insert(m.end(), tail, 0x55);
    return m;
  };
  const struct {
    std::vector<uint8_t> message;
    size_t expected;
  } rows[] = {
      {reply(0x05, 0x07, 3, 0), 3},
      {reply(0x05, 0x07, 2, 5), 2},  // 6 + 6n + k: the tail is ignored
      {reply(0x05, 0x07, 0, 0), 0},  // header only
      {reply(0x05, 0x07, 0, 5), 0},  // no complete record
      {reply(0x05, 0x02, 3, 0), 0},  // a configuration reply
      {reply(0x7F, 0x07, 3, 0), 0},  // a negative reply
  };
  for (const auto& row : rows) {
    diag::SelfTestElements elements;
    diag::AppendSelfTestRecords(row.message.data(), row.message.size(), elements);
    ASSERT_EQ(elements.size(), row.expected);
    if (!elements.empty()) {
      const _ConfigAllElement first = elements[0];  // packed: read by copy
      const uint16_t spn = first.spn;
      const int32_t value = first.value;
      EXPECT_EQ(spn, 0x06F0);
      EXPECT_EQ(value, 0x12345678);
    }
  }
}

TEST(SignalParams, NumbersFromTheStartOfTheText) {
  const struct {
    const char* text;  // null: parameter missing
    int32_t spnStatus;
    uint16_t spn;
    int32_t numberStatus;
    double number;
  } rows[] = {
      {nullptr, -1002, 0, -1002, 0.0},
      {"", -10003, 0, -10003, 0.0},
      {"992", 0, 992, 0, 992.0},
      {"1780abc", 0, 1780, 0, 1780.0},
      {"65535", 0, 65535, 0, 65535.0},
      {"65536", -10003, 0, 0, 65536.0},
      {"70000", -10003, 0, 0, 70000.0},
      {"-5", -10003, 0, 0, -5.0},
      {"1.5e1", 0, 1, 0, 15.0},
      {"x1", -10003, 0, -10003, 0.0},
      {"nan", -10003, 0, -10003, 0.0},
      {"inf", -10003, 0, -10003, 0.0},
      {"1e999", 0, 1, -10003, 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text == nullptr ? "(missing)" : row.text);
    diag::RequestParams params;
    if (row.text != nullptr) params["p"] = row.text;
    uint16_t spn = 0;
    double number = 0.0;
    EXPECT_EQ(diag::ParseSignalParam(params, "p", spn), row.spnStatus);
    if (row.spnStatus == 0) {
      EXPECT_EQ(spn, row.spn);
    }
    EXPECT_EQ(diag::ParseNumberParam(params, "p", number), row.numberStatus);
    if (row.numberStatus == 0) {
      EXPECT_EQ(number, row.number);
    }
  }
}

TEST(SignalParams, EmptySignalListReadsNothing) {
  // A request can only carry an empty list when its parser keeps empty values; nothing is read.
  diag::DeviceDescriptor device;
  std::strcpy(device.modelName, "Ferrik Q");
  nlohmann::json root = nlohmann::json::object();
  diag::ActionContext context(nullptr, root);
  EXPECT_EQ(diag::GetSignalValues(context, device, {{"signals", ""}}), 0);
  EXPECT_TRUE(root["Values"].is_null());
  EXPECT_EQ(diag::GetSignalValues(context, device, {}), -1002);
}

TEST(HvrlArguments, SplitAtBlanksWithQuotesOnlyGrouping) {
  using Args = std::vector<std::string>;
  const struct {
    std::string cmd;
    std::optional<Args> expected;
  } rows[] = {
      {"--version", Args{"--version"}},
      {"a  b", Args{"a", "b"}},  // two blanks give no empty argument
      {" x ", Args{"x"}},
      {R"("two words" tail)", Args{"two words", "tail"}},
      {R"(--name="a b"c)", Args{"--name=a bc"}},
      {R"("")", Args{""}},
      {"a 2>&1 b", Args{"a", "b"}},
      {R"("2>&1")", Args{"2>&1"}},
      {"$(id);ls|cat", Args{"$(id);ls|cat"}},
      {"", Args{}},
      {R"(a "open)", std::nullopt},
      {"a\tb", std::nullopt},
      {std::string("a\nb"), std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(diag::SplitHvrlArguments(row.cmd), row.expected) << row.cmd;
  }
  diag::HvrlRunner runner;
  EXPECT_TRUE(runner.Build("--version"));
  EXPECT_FALSE(runner.Build("list --version x"));  // only the bare query skips the runner lock
}

}  // namespace
}  // namespace kyvo::test
