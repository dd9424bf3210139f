// Status frames of the stand-in devices: built from the descriptor table, read back by the
// kit's own frame decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "capi/default_frame_periods.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "status_frames.h"

namespace kyvo::simdevices::standins {
namespace {

namespace nw = vireon6::networking;

// The value the decoder reads for `value` after one trip through the field.
double Decoded(const nw::SpnTableRow& row, const SpnPlace& place, double value) {
  SignalStore store;
  const StatusFrameLayout* layout = FindStatusFrameLayout(place.frameIndex);
  EXPECT_NE(layout, nullptr);
  if (const nw::SpnVariantGroup* g = nw::FindSpnVariantGroup(row.spn)) {
    // Pick this member through the selector.
    for (uint32_t s = 0; s < 64; ++s) {
      if (nw::PickSpnVariantMember(*g, s) == row.spn) {
        store.Set(g->selector, s);
        break;
      }
    }
  }
  store.Set(row.spn, value);
  uint8_t data[64];
  const uint8_t length = EncodeStatusFrame(*layout, store, data);
  nw::SpnDescriptor d;
  nw::LookupSpnDescriptor(row.spn, nw::kNetworkTypeCanFD, &d, nullptr);
  const nw::FrameDecoder decoder(nw::FrameDecoder::kFdFrameFlag, data, length);
  double out = NAN;
  EXPECT_EQ(decoder.Decode(d, &out), 0);
  return out;
}

// Every signal the table places on CAN FD survives a trip through its frame: values inside
// the range come back within half a count, values outside come back as the range's limit.
TEST(StatusFrames, EverySignalPlacedOnCanFdReadsBackThroughTheKitsDecoder) {
  size_t checked = 0;
  for (const nw::SpnTableRow& row : nw::SpnTableRows()) {
    const SpnPlace* place = nw::SpnPlaceFor(row, nw::kNetworkTypeCanFD);
    if (place == nullptr || place->bitLength == 0) continue;
    SCOPED_TRACE("spn " + std::to_string(row.spn));
    const bool bit = place->kind == nw::SpnFieldKind::Bit;
    const bool fl = place->kind == nw::SpnFieldKind::Float;
    // A range wider than the field holds: test inside what the field can carry.
    double lo = row.minimum, hi = row.maximum;
    if (!fl && !bit) {
      const bool sgn = place->kind == nw::SpnFieldKind::Signed;
      const double counts = std::ldexp(1.0, place->bitLength);
      const double fieldLo = row.offset + row.scale * (sgn ? -counts / 2 : 0.0);
      const double fieldHi = row.offset + row.scale * (sgn ? counts / 2 - 1 : counts - 1);
      lo = std::max(lo, std::min(fieldLo, fieldHi));
      hi = std::min(hi, std::max(fieldLo, fieldHi));
    } else if (fl) {
      lo = std::max(lo, -1e6);
      hi = std::min(hi, 1e6);
    }
    const double tolerance = fl ? 1e-6 * std::max(std::fabs(lo), std::fabs(hi)) : std::fabs(row.scale) / 2 + 1e-12 * std::max(std::fabs(lo), std::fabs(hi)) + 1e-12;
    for (double f : {0.0, 0.37, 0.5, 1.0}) {
      const double v = bit ? std::round(f) : lo + f * (hi - lo);
      const double back = Decoded(row, *place, v);
      EXPECT_NEAR(back, v, tolerance) << "value " << v;
      EXPECT_GE(back, row.minimum);
      EXPECT_LE(back, row.maximum);
    }
    if (std::isfinite(row.maximum) && row.maximum < 1e300 && !bit) {
      EXPECT_NEAR(Decoded(row, *place, row.maximum * 2 + 1), row.maximum, tolerance) << "clamped to the range";
    }
    EXPECT_EQ(EncodeSpnRaw(row, *place, NAN), 0u) << "NaN sends raw 0";
    ++checked;
  }
  EXPECT_GT(checked, 1000u);
}

TEST(StatusFrames, LengthsAreCanFdLengthsThatHoldEveryField) {
  static const std::set<int> kFd = {8, 12, 16, 20, 24, 32, 48, 64};
  for (const nw::DefaultFramePeriodRow& r : nw::DefaultFramePeriodRows()) {
    const StatusFrameLayout* layout = FindStatusFrameLayout(r.frameIndex);
    if (layout == nullptr) continue;
    SCOPED_TRACE("frame " + std::to_string(r.frameIndex));
    EXPECT_TRUE(kFd.contains(layout->length));
    for (const auto& f : layout->fields) EXPECT_LE(f.place->bitOffset + f.place->bitLength, layout->length * 8);
  }
  ASSERT_NE(FindStatusFrameLayout(61), nullptr);
  EXPECT_EQ(FindStatusFrameLayout(61)->length, 64) << "the motor controller's main status frame";
  EXPECT_EQ(FindStatusFrameLayout(65), nullptr) << "a CAN 2.0 frame has no CAN FD layout";
}

TEST(StatusFrames, OnlyTheMemberTheSelectorPicksIsWritten) {
  // 1793..1795 share a field and are picked by the control mode 1799.
  const StatusFrameLayout* layout = FindStatusFrameLayout(61);
  ASSERT_NE(layout, nullptr);
  SignalStore store;
  store.Set(1799, 12);    // PositionVoltage: the voltage member 1794
  store.Set(1793, 1.0);   // not picked
  store.Set(1794, 2.5);
  uint8_t data[64];
  EncodeStatusFrame(*layout, store, data);
  nw::SpnDescriptor d;
  nw::LookupSpnDescriptor(1794, nw::kNetworkTypeCanFD, &d, nullptr);
  double v = 0;
  ASSERT_EQ(nw::FrameDecoder(nw::FrameDecoder::kFdFrameFlag, data, 64).Decode(d, &v), 0);
  EXPECT_NEAR(v, 2.5, 0.005);
}

TEST(StatusFrames, FieldBitsLandLeastSignificantFirst) {
  uint8_t data[4] = {};
  OrSpnField(data, sizeof data, 6, 4, 0xF);
  EXPECT_EQ(data[0], 0xC0);
  EXPECT_EQ(data[1], 0x03);
  OrSpnField(data, sizeof data, 30, 8, 0xFF);  // beyond the end: dropped, nothing else touched
  EXPECT_EQ(data[3], 0xC0);
}

// The word-wise OR against the plain bit-by-bit definition: every offset of a byte, fields
// that end in a byte, span nine bytes, run past the frame's end or start beyond it, and raw
// values with bits above the field's length (which must not land).
TEST(StatusFrames, FieldOrMatchesBitByBitDefinition) {
  const auto reference = [](uint8_t* data, size_t length, unsigned offset, unsigned bits, uint64_t raw) {
    for (unsigned i = 0; i < bits && i < 64; ++i) {
      const size_t bit = size_t{offset} + i;
      if (((raw >> i) & 1u) != 0 && bit / 8 < length) data[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  };
  const uint64_t raws[] = {~uint64_t{0}, 0x8000000000000001ull, 0x0123456789ABCDEFull, 1};
  const size_t lengths[] = {8, 12, 64};
  const unsigned fieldBits[] = {1, 3, 8, 13, 16, 32, 57, 63, 64};
  for (const size_t length : lengths) {
    for (unsigned offset = 0; offset < length * 8 + 10; offset += 3) {
      for (const unsigned bits : fieldBits) {
        for (const uint64_t raw : raws) {
          uint8_t expected[72];
          uint8_t actual[72];
          std::memset(expected, 0x00, sizeof expected);
          std::memset(actual, 0x00, sizeof actual);
          expected[3] = actual[3] = 0x10;  // ORed into, never overwritten
          reference(expected, length, offset, bits, raw);
          OrSpnField(actual, length, static_cast<uint16_t>(offset), static_cast<uint16_t>(bits), raw);
          ASSERT_EQ(std::memcmp(expected, actual, sizeof expected), 0)
              << "length " << length << " offset " << offset << " bits " << bits << " raw " << raw;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins
