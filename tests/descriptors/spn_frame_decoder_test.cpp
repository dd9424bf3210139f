// The frame decoder: one property test over every placed descriptor against an independent
// bit-by-bit packer, the catalogue's decode examples, short frames and frame ids.
#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "support/alloc_counter.h"

namespace {

using namespace kyvo::vireon6::networking;
using kyvo::vireon::platform::can::canframe_t;

// --- An independent bit packer: one bit at a time, bit n is bit n % 8 of byte n / 8. -----------

void PutBits(uint8_t* frame, unsigned bitOffset, unsigned bitLength, uint64_t value) {
  for (unsigned i = 0; i < bitLength; ++i) {
    const unsigned bit = bitOffset + i;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (i < 64 && ((value >> i) & 1u) != 0) {
      frame[bit / 8] |= mask;
    } else {
      frame[bit / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

// Bits of a frame of `size` bytes; bytes at or beyond the size read as 0.
uint64_t GetBits(const uint8_t* frame, size_t size, unsigned bitOffset, unsigned bitLength) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bitLength && i < 64; ++i) {
    const unsigned bit = bitOffset + i;
    if (bit / 8 < size && ((frame[bit / 8] >> (bit % 8)) & 1u) != 0) v |= uint64_t{1} << i;
  }
  return v;
}

// The number the bits of a field stand for, by decode kind.
double RawOf(uint32_t kind, uint64_t bits, unsigned bitLength) {
  switch (kind) {
    case kSpnDecodeSigned: {
      // Two's complement: the top bit weighs -2^(n-1).
      int64_t v = static_cast<int64_t>(bits);
      if (((bits >> (bitLength - 1)) & 1u) != 0) v -= int64_t{1} << bitLength;
      return static_cast<double>(v);
    }
    case kSpnDecodeUnsigned: return static_cast<double>(bits);
    case kSpnDecodeFloat: {
      // A field shorter than 32 bits holds the top bits of the single-precision pattern.
      const uint32_t pattern = static_cast<uint32_t>(bits << (32 - bitLength));
      float f;
      std::memcpy(&f, &pattern, sizeof f);
      return f;
    }
    case kSpnDecodeBit: return bits != 0 ? 1.0 : 0.0;
  }
  ADD_FAILURE() << "kind " << kind;
  return 0;
}

double ExpectedValue(const SpnDescriptor& d, double raw) {
  double v = std::fma(d.scale, raw, d.offset);
  if (v < d.minimum) v = d.minimum;
  if (v > d.maximum) v = d.maximum;
  return v;
}

bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Field values worth trying for a descriptor: extremes of its kind and random ones, as the bits
// to pack.
std::vector<uint64_t> FieldValues(const SpnDescriptor& d, std::mt19937_64& rng) {
  const unsigned n = d.bitLength;
  const uint64_t mask = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  std::vector<uint64_t> v = {0, 1 & mask, mask};
  if (d.decodeKind == kSpnDecodeSigned && n > 1) {
    v.push_back(uint64_t{1} << (n - 1));        // most negative
    v.push_back((uint64_t{1} << (n - 1)) - 1);  // most positive
  }
  if (d.decodeKind == kSpnDecodeUnsigned && n > 32) {
    v.push_back(uint64_t{1} << 32);           // just above 32 bits
    v.push_back(uint64_t{0xFFFFFFFF});        // the 32-bit maximum
    v.push_back(mask ^ 0x5555555555ull);      // high and low bits mixed
  }
  if (d.decodeKind == kSpnDecodeFloat) {
    for (uint32_t pattern : {0x3F800000u, 0xBF800000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x80000000u,
                             0x00000001u, 0x461C4000u, 0xC61C4001u}) {
      v.push_back(static_cast<uint64_t>(pattern) >> (32 - n));
    }
    std::uniform_real_distribution<float> real(-20000.0f, 20000.0f);
    for (int i = 0; i < 6; ++i) {
      const float f = real(rng);
      uint32_t pattern;
      std::memcpy(&pattern, &f, sizeof pattern);
      v.push_back(static_cast<uint64_t>(pattern) >> (32 - n));
    }
  }
  for (int i = 0; i < 8; ++i) v.push_back(rng() & mask);
  return v;
}

TEST(SpnFrameDecoder, EveryPlacedDescriptorDecodesWhatAnIndependentPackerWrote) {
  std::mt19937_64 rng(20261214);
  size_t decoded = 0;
  for (const SpnTableRow& row : SpnTableRows()) {
    for (int32_t type : {kNetworkTypeCan20, kNetworkTypeCanFD}) {
      SpnDescriptor d;
      LookupSpnDescriptor(row.spn, type, &d, nullptr);
      if (d.decodeKind < 2) continue;
      const uint32_t arbId = type == kNetworkTypeCanFD ? FrameDecoder::kFdFrameFlag | 0x2040000u : 0x2040000u;
      for (uint64_t field : FieldValues(d, rng)) {
        uint8_t frame[64];
        for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());  // neighbours hold noise
        PutBits(frame, d.bitOffset, d.bitLength, field);
        // With the whole frame present, the field reads back as the number packed.
        ASSERT_EQ(GetBits(frame, 64, d.bitOffset, d.bitLength), field);

        const size_t fieldEnd = (d.bitOffset + d.bitLength + 7) / 8;
        std::uniform_int_distribution<size_t> anyLength(0, 64);
        for (size_t length : {size_t{64}, size_t{8}, fieldEnd, fieldEnd - 1, size_t{d.bitOffset / 8u}, anyLength(rng)}) {
          // A buffer of exactly `length` bytes, so a read past it is a sanitizer error.
          std::vector<uint8_t> bytes(frame, frame + length);
          const uint64_t visible = GetBits(frame, length, d.bitOffset, d.bitLength);
          const double raw = RawOf(d.decodeKind, visible, d.bitLength);
          const double want = ExpectedValue(d, raw);
          SCOPED_TRACE(testing::Message() << "spn " << row.spn << " type " << type << " field 0x" << std::hex << field
                                          << std::dec << " length " << length);
          const FrameDecoder decoder(arbId, bytes.data(), bytes.size());
          double gotRaw = -1;
          ASSERT_EQ(int32_t(decoder.DecodeRaw(d, &gotRaw)), 0);
          ASSERT_TRUE(SameValue(gotRaw, raw)) << gotRaw << " vs " << raw;
          double got = -1;
          ASSERT_EQ(int32_t(decoder.Decode(d, &got)), 0);
          ASSERT_TRUE(SameValue(got, want)) << got << " vs " << want;
          ASSERT_TRUE(SameValue(decoder.DecodeSignal(d.frameIndex, row.spn, nullptr, nullptr), want));
          ++decoded;
        }
      }
    }
  }
  EXPECT_GT(decoded, 100000u);
}

TEST(SpnFrameDecoder, RawDecodersPerKind) {
  uint8_t frame[16] = {};
  PutBits(frame, 3, 12, 0x800);  // most negative 12-bit value, across a byte border
  PutBits(frame, 20, 31, 0x3FC00000u >> 1);  // 1.5f in 31 bits
  PutBits(frame, 60, 48, 0xABCDEF012345ull);  // 48-bit unsigned, across eight bytes
  const FrameDecoder decoder(0, frame, sizeof frame);
  EXPECT_EQ(decoder.Decode_signed(3, 12), -2048);
  EXPECT_EQ(decoder.Decode_unsigned(3, 12), 0x800u);
  EXPECT_EQ(decoder.Decode_float(20, 31), 1.5f);
  EXPECT_EQ(decoder.Decode_unsigned(60, 48), 0xABCDEF012345ull);
  EXPECT_EQ(decoder.Decode_bit(3, 12), 1u);
  EXPECT_EQ(decoder.Decode_bit(0, 3), 0u);
  EXPECT_EQ(decoder.Decode_unsigned(0, 0), 0u);
  EXPECT_EQ(decoder.Decode_signed(0, 0), 0);
  // A 64-bit read at an odd bit offset takes its top bits from a ninth byte.
  uint8_t ones[9];
  std::memset(ones, 0xFF, sizeof ones);
  EXPECT_EQ(FrameDecoder(0, ones, 9).Decode_unsigned(7, 64), ~uint64_t{0});
  EXPECT_EQ(FrameDecoder(0, ones, 8).Decode_unsigned(7, 64), ~uint64_t{0} >> 7);
  // Found by fuzzing: a float field wider than 96 bits shifted by 64 or more. Its top 32
  // bits lie beyond the 64 bits a read keeps, so it reads as +0; up to 95 bits it still
  // takes the top of what was read.
  const FrameDecoder wide(0, ones, 9);
  EXPECT_EQ(std::bit_cast<uint32_t>(wide.Decode_float(0, 96)), 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(wide.Decode_float(0, 484)), 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(wide.Decode_float(0, 95)), 1u);
  SpnDescriptor descriptor;
  descriptor.decodeKind = kSpnDecodeFloat;
  descriptor.bitLength = 65535;
  double raw = 1;
  EXPECT_EQ(wide.DecodeRaw(descriptor, &raw), 0);
  EXPECT_EQ(raw, 0.0);
}

struct Example {
  uint16_t spn;
  int32_t networkType;
  uint64_t field;
  double value;
};

double DecodeField(uint16_t spn, int32_t type, uint64_t field) {
  SpnDescriptor d;
  LookupSpnDescriptor(spn, type, &d, nullptr);
  uint8_t frame[64] = {};
  if (d.decodeKind >= 2) PutBits(frame, d.bitOffset, d.bitLength, field);
  double v = std::numeric_limits<double>::quiet_NaN();
  FrameDecoder(0, frame, sizeof frame).Decode(d, &v);
  return v;
}

TEST(SpnFrameDecoder, CatalogueExamplesDecodeToTheirValues) {
  const Example cases[] = {
      {1781, 1, 0, 4.0},                        // offset only
      {1781, 1, 1023, 29.575},                  // clamped to the maximum
      {654, 1, 0, 4.0},          {654, 1, 255, 16.75},
      {731, 1, 0x7FFFFFF, -0.087890625},        {731, 1, 1u << 26, -5898240.0},
      {2387, 1, 0x7FFFFFFF, 343597383520.0},    {2389, 1, 0x80000000, -343597383.68},
      {2201, 2, 0x80, -327.68},                 {2201, 2, 0x7F, 325.12},
      {2310, 2, 65535, 167769.6},               {2419, 2, 0x8000, -2.0},
      {2419, 2, 0x7FFF, 1.99993896484375},      {2418, 2, 0x80000000, -2147483.648},
      {1242, 1, 8192, 0.5},                     {1278, 1, 0x1FFF800, -1.0},
      {1375, 1, 40, 40.0},                      {2086, 1, 16, -16.0},
      {1972, 1, 0x400, -1024.0},                {2398, 1, 0x80, -3.0},
      {727, 2, 0x8000, -30720.0},               {482, 2, 100, 100.0},
      {483, 2, 100, 20.0},                      {664, 2, 0x8000, -8796.45943005142},
      {665, 2, 0x8000, -84000.0},               {666, 2, 0x8000, -12000.0},
      {664, 2, 32767, 8796.19098341354},        {665, 2, 32767, 83997.4365234375},
      {666, 2, 32767, 11999.6337890625},        {847, 1, 100, 100.0},
      {848, 1, 100, 25.0},                      {2140, 1, 65535, 65.535},
      {2141, 1, 65535, 2580.1195035},           {2139, 1, 127, 16.7},
      {2139, 1, 200, 16.75},                    {2598, 1, 4095, 6.0},
      {2599, 1, 4095, 8.19},                    {2651, 1, 300, 1.0},
      {516, 2, 18919, 1.0},                     {568, 2, 65535, 3.46404875714192},
      {395, 2, 65535, 0.9999999999999987},      {1757, 2, 3, 0.6000000000000001},
      {1220, 1, 2, 2.0},                        {1221, 1, 5, 5.0},
      {1239, 1, 1, 1.0},                        {1299, 1, 1, 1.0},
      {1383, 1, 1, 1.0},
  };
  for (const Example& c : cases) {
    SCOPED_TRACE(testing::Message() << "spn " << c.spn << " field " << c.field);
    EXPECT_DOUBLE_EQ(DecodeField(c.spn, c.networkType, c.field), c.value);
  }
}

// Unsigned fields wider than 32 bits decode exactly (counters and device timestamps would
// otherwise wrap every 2^32 counts, about 18 minutes of a 256 us time base), so these read their
// full value where a 32-bit truncation would have given at most 4294967295.
TEST(SpnFrameDecoder, WideUnsignedFieldsDecodeExactly) {
  const Example cases[] = {
      {412, 1, 0xFFFFFFFFFFull, 1099511627775.0},
      {436, 2, 0x100000001ull, 4294967297.0},
      {748, 1, 0xFFFFFFFFFFFFull, 281474976.710655},
      {1831, 2, (uint64_t{1} << 39) + 5, 140737488.356608},
      {1831, 1, (uint64_t{1} << 32), 1099511.627776},
      {2621, 2, 0xFFFFFFFFFFull, 281474976.7104},
  };
  for (const Example& c : cases) {
    SCOPED_TRACE(c.spn);
    SpnDescriptor d;
    LookupSpnDescriptor(c.spn, c.networkType, &d, nullptr);
    EXPECT_EQ(DecodeField(c.spn, c.networkType, c.field), ExpectedValue(d, static_cast<double>(c.field)));
    EXPECT_DOUBLE_EQ(DecodeField(c.spn, c.networkType, c.field), c.value);
  }
}

TEST(SpnFrameDecoder, VersionAndMaskFramesDecodeFieldByField) {
  const uint8_t version[8] = {0x04, 0x03, 0x02, 0x1A};
  const FrameDecoder v(0, version, sizeof version);
  const std::pair<uint16_t, double> versionCases[] = {{737, 4}, {736, 3}, {735, 2}, {734, 26}, {738, 436339460}};
  for (const auto& [spn, value] : versionCases) EXPECT_EQ(v.DecodeSignal(319, spn, nullptr, nullptr), value) << spn;

  uint8_t cells[64] = {};
  PutBits(cells, 224, 16, 0x0021);
  PutBits(cells, 208, 16, 0x0003);
  const FrameDecoder c(0, cells, sizeof cells);
  SpnDescriptor d;
  SignalValue info{};
  SpnValueToText toText = nullptr;
  LookupSpnDescriptorWithText(21, 1, &d, &info, &toText);
  double mask = 0;
  c.Decode(d, &mask);
  EXPECT_EQ(toText(mask), "True");
  const std::pair<uint16_t, double> bits[] = {{22, 1}, {23, 0}, {26, 0}, {27, 1}, {28, 3}, {29, 1}, {30, 1}, {31, 0}};
  for (const auto& [spn, value] : bits) EXPECT_EQ(c.DecodeSignal(119, spn, nullptr, nullptr), value) << spn;
}

TEST(SpnFrameDecoder, ShortFramesReadMissingBytesAsZeroAndNothingPastTheEnd) {
  uint8_t ones[64];
  std::memset(ones, 0xFF, sizeof ones);
  // A classic frame of cell voltages: only the first four cells fit in 8 bytes.
  const FrameDecoder classic(0, ones, 8);
  EXPECT_DOUBLE_EQ(classic.DecodeSignal(136, 154, nullptr, nullptr), -0.001);
  EXPECT_EQ(classic.DecodeSignal(136, 155, nullptr, nullptr), 0.0);
  EXPECT_EQ(FrameDecoder(0, ones, 8).DecodeSignal(170, 1990, nullptr, nullptr), 0.0);
  // A field that starts inside the data and runs past its end keeps the bits that are there:
  // Position (bits 21..47 of frame 71) with 4 bytes has bits 21..31 set and the rest 0.
  SpnDescriptor d;
  LookupSpnDescriptor(1790, 1, &d, nullptr);
  double raw = 0;
  FrameDecoder(0, ones, 4).DecodeRaw(d, &raw);
  EXPECT_EQ(raw, 0x7FF);
  // No data at all: every field is 0, so a value is its clamped offset.
  EXPECT_EQ(FrameDecoder(0, nullptr, 8).DecodeSignal(69, 1781, nullptr, nullptr), 4.0);
  EXPECT_EQ(FrameDecoder(0, ones, 0).DecodeSignal(69, 1781, nullptr, nullptr), 4.0);
  // At most 255 bytes are considered.
  std::vector<uint8_t> big(300, 0xFF);
  EXPECT_EQ(FrameDecoder(0, big.data(), big.size()).Length(), 255u);
}

TEST(SpnFrameDecoder, UnplacedDescriptorsDecodeNothing) {
  uint8_t frame[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const FrameDecoder decoder(0, frame, sizeof frame);
  for (uint16_t spn : {8, 1877, 10003, 2705}) {
    SpnDescriptor d;
    LookupSpnDescriptor(spn, 1, &d, nullptr);
    double value = 42;
    EXPECT_EQ(int32_t(decoder.Decode(d, &value)), -2000) << spn;
    EXPECT_EQ(value, 42);
  }
  // The signal decode takes them as raw 0: the frame-period value (4..1000 Hz) reads its minimum.
  EXPECT_EQ(decoder.DecodeSignal(0, 991, nullptr, nullptr), 4.0);
  // An unknown number keeps the preset descriptor, which clamps everything to 0.
  EXPECT_EQ(decoder.DecodeSignal(0, 2705, nullptr, nullptr), 0.0);
}

TEST(SpnFrameDecoder, SignalDecodeFallsBackToThePlaceOfTheExpectedFrame) {
  uint8_t frame[64] = {};
  PutBits(frame, 194, 19, 512);  // Velocity 1.0 at its CAN FD place
  PutBits(frame, 2, 19, 1024);   // and 2.0 at its CAN 2.0 place
  SpnDescriptor d;
  SignalValue info{};
  // A frame that arrived without the CAN FD flag but is frame 61: the CAN FD place applies.
  EXPECT_EQ(FrameDecoder(0x2040000, frame, 64).DecodeSignal(61, 1789, &d, &info), 1.0);
  EXPECT_EQ(d.frameIndex, 61u);
  EXPECT_STREQ(info.units, "rotations per second");
  EXPECT_EQ(FrameDecoder(0x2040000, frame, 64).DecodeSignal(71, 1789, &d, nullptr), 2.0);
  EXPECT_EQ(FrameDecoder(FrameDecoder::kFdFrameFlag, frame, 64).DecodeSignal(61, 1789, &d, nullptr), 1.0);
  EXPECT_EQ(FrameDecoder(FrameDecoder::kFdFrameFlag, frame, 64).DecodeSignal(71, 1789, &d, nullptr), 2.0);
  EXPECT_EQ(d.frameIndex, 71u);
}

TEST(SpnFrameDecoder, ReceivedFramesCarryTheirCanFdFlag) {
  canframe_t f;
  f.arbId = 0x2040000 | (173 << 6) | 5;
  f.len = 8;
  f.data[0] = 0x01;
  f.kind = 3;
  EXPECT_TRUE(FrameDecoder(f).IsFD());
  EXPECT_EQ(FrameDecoder(f).ArbId(), f.arbId | FrameDecoder::kFdFrameFlag);
  f.kind = 0;
  EXPECT_FALSE(FrameDecoder(f).IsFD());
  EXPECT_EQ(FrameDecoder(f).DecodeSignal(173, 10001, nullptr, nullptr), 1.0);
  f.len = 200;  // a corrupt length never reaches past the record's 64 bytes
  EXPECT_EQ(FrameDecoder(f).Length(), 64u);
}

TEST(SpnFrameDecoder, DecodingAllocatesNothing) {
  uint8_t frame[64];
  for (size_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
  kyvo::test::AllocationScope scope;
  double sum = 0;
  for (const SpnTableRow& row : SpnTableRows()) {
    for (int32_t type : {kNetworkTypeCan20, kNetworkTypeCanFD}) {
      SpnDescriptor d;
      LookupSpnDescriptor(row.spn, type, &d, nullptr);
      const FrameDecoder decoder(type == 2 ? FrameDecoder::kFdFrameFlag : 0u, frame, sizeof frame);
      double v = 0;
      if (decoder.Decode(d, &v) == 0) sum += v;
      sum += decoder.DecodeSignal(d.frameIndex, row.spn, nullptr, nullptr);
    }
  }
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_NE(sum, 0.0);  // keeps the loop from being optimised away
}

TEST(SpnFrameId, ApiFieldAndArbitrationId) {
  const std::pair<uint32_t, uint32_t> api[] = {{0, 112},   {61, 173},  {71, 183},  {367, 479}, {368, 1},
                                               {372, 7},   {378, 0},   {380, 132}, {386, 132}, {398, 496},
                                               {402, 511}, {414, 153}, {415, 527}, {1000, 1112}};
  for (const auto& [frame, field] : api) EXPECT_EQ(FrameApiField(frame), field) << frame;
  // FerrikQ (model code 2) number 5, frame 61.
  EXPECT_EQ(FrameArbitrationId(61, 2, 5), (2u << 24) | 0x40000u | (173u << 6) | 5u);
  // Only the low byte of the model code and six bits of the device number enter the id.
  EXPECT_EQ(FrameArbitrationId(71, 0x302, 0x45), (2u << 24) | 0x40000u | (183u << 6) | 5u);
}

}  // namespace
