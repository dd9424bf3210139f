/*
 * Checks how a device number, a model name and a context are packed into a 32-bit hash and
 * unpacked again. The number takes the low 6 bits, the model code the 16 bits above them and the
 * context bit 22; encoding leaves the top 9 bits zero. Model text is first turned into a code, so
 * encoding fails for text that names no model. Refused calls must leave their outputs as they
 * were, which is why outputs are seeded with marker values before the calls.
 */
#include "platform/device_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon6::networking::_Context;
using kyvo::vireon6::networking::DecodeDeviceHash;
using kyvo::vireon6::networking::EncodeDeviceHash;
using kyvo::vireon6::networking::ModelCodeFromName;

// Marker for an output that must not be written; its top bits are set, so no successful encoding
// can equal it.
constexpr uint32_t kUntouched = 0xDEADBEEF;

TEST(ModelCode, NamesFromText) {
  struct Case {
    const char* text;
    int code;  // -1: names no model
  };
  // Case is ignored, and a name counts when it is the whole text or has a blank after it. "ferrik
  // q left" therefore matches, while "ferrik q2" and "ostrel 20" do not.
  const Case cases[] = {
      {"ferrik q", 2},
      {"Ferrik Q", 2},
      {"ferrik qe", 770},
      {"FERRIK QE", 770},
      {"ferrik qe v2", 770},
      {"ferrik q left", 2},
      {"left ferrik q front", 2},
      {"ferrik q ", 2},
      {"ferrik qe ferrik q x", 2},  // tried in table order: "ferrik q" first
      {"rotalis", 261},
      {"ostrel 2", 533},
      {"Farsel", 1034},
      {"pindra", 1291},
      {"glowen", 1558},
      {"my glowen strip", 1558},
      {"ferrik q2", -1},
      {"xferrik qe", -1},  // contains "ferrik qe" but not followed by a blank
      {"ostrel", -1},
      {"ostrel 20", -1},
      {"talon", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    // The marker must survive a failed lookup, so callers can't take the code as zeroed when the
    // result is false.
    uint16_t code = 0xABCD;
    EXPECT_EQ(ModelCodeFromName(c.text, &code), c.code >= 0);
    EXPECT_EQ(code, c.code >= 0 ? c.code : 0xABCD);
  }
  EXPECT_FALSE(ModelCodeFromName("ferrik q", nullptr));
}

TEST(DeviceHash, EncodeStatusesAndChecksInOrder) {
  struct Case {
    int context;
    int number;
    const char* text;
    bool nullOut;
    int32_t status;
    uint32_t hash;
  };
  // The first row works out as code 2 shifted left by 6, which is 128, plus number 1: 129 or 0x81.
  // Glowen gives 1558 * 64 + 5 = 99717, or 0x18585. Context 1 adds 0x400000, which is bit 22.
  const Case cases[] = {
      {0, 1, "Ferrik Q", false, 0, 0x81},
      {0, 5, "Glowen", false, 0, 0x18585},
      {0, 63, "pindra", false, 0, (1291u << 6) | 63},
      {0, 0, "rotalis", false, 0, 261u << 6},
      {1, 0, "rotalis", false, 0, (261u << 6) | 0x400000},
      {1, 63, "ferrik qe", false, 0, (770u << 6) | 63 | 0x400000},
      // Out-of-range numbers are refused: a wrapped number would address another device.
      {0, 64, "ferrik q", false, StatusCode::InvalidParamValue, kUntouched},
      {0, -1, "ferrik q", false, StatusCode::InvalidParamValue, kUntouched},
      {1, 1000, "ferrik q", false, StatusCode::InvalidParamValue, kUntouched},
      {0, 1, "talon", false, StatusCode::InternalError, kUntouched},
      {0, 1, "", false, StatusCode::InternalError, kUntouched},
      {0, 1, nullptr, false, StatusCode::InternalError, kUntouched},
      {2, 1, "ferrik q", false, StatusCode::InvalidContext, kUntouched},
      {-1, 1, "ferrik q", false, StatusCode::InvalidContext, kUntouched},
      // Order: null output, then context, then model text, then number.
      {2, 99, "talon", true, StatusCode::InternalError, kUntouched},
      {2, 99, "talon", false, StatusCode::InvalidContext, kUntouched},
      {0, 99, "talon", false, StatusCode::InternalError, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "context " << c.context << " number " << c.number << " text "
                                      << (c.text ? c.text : "(null)") << (c.nullOut ? " null out" : ""));
    uint32_t hash = kUntouched;
    // The cast lets the rows pass 2 and -1, contexts that encoding must refuse.
    const StatusCode status = EncodeDeviceHash(static_cast<_Context>(c.context), c.number, c.text,
                                               c.nullOut ? nullptr : &hash);
    EXPECT_EQ(static_cast<int32_t>(status), c.status);
    EXPECT_EQ(hash, c.hash);
  }
}

TEST(DeviceHash, DecodeGivesBackWhatWasEncoded) {
  const char* texts[] = {"ferrik q", "rotalis", "ostrel 2", "ferrik qe", "farsel", "pindra", "glowen"};
  for (const char* text : texts) {
    uint16_t model = 0;
    ASSERT_TRUE(ModelCodeFromName(text, &model));
    for (int context : {0, 1}) {
      // Runs through the full range of the 6-bit field, so an overlap between number and model
      // code would show in one of the two decoded values.
      for (int number = 0; number <= 63; ++number) {
        uint32_t hash = 0;
        ASSERT_EQ(EncodeDeviceHash(static_cast<_Context>(context), number, text, &hash), StatusCode::OK);
        // Bit 22 is the highest one in use, so nothing may remain above it.
        EXPECT_EQ(hash >> 23, 0u);
        // 99 is neither a valid number nor a valid context, so an output that was not written
        // can't pass as a correct one.
        uint32_t outNumber = 99;
        uint16_t outModel = 0;
        int32_t outContext = 99;
        ASSERT_EQ(DecodeDeviceHash(hash, &outNumber, &outModel, &outContext), 0);
        EXPECT_EQ(outNumber, static_cast<uint32_t>(number));
        EXPECT_EQ(outModel, model);
        EXPECT_EQ(outContext, context);
      }
    }
  }
  // Decoding does not check the model code or the spare bits.
  uint32_t number = 0;
  uint16_t model = 0;
  int32_t context = 0;
  // With all bits set, each field decodes to its maximum: 63, 0xFFFF and 1. A result of 0 thus
  // says that the outputs were filled, not that the hash names a known device.
  EXPECT_EQ(DecodeDeviceHash(0xFFFFFFFF, &number, &model, &context), 0);
  EXPECT_EQ(number, 63u);
  EXPECT_EQ(model, 0xFFFF);
  EXPECT_EQ(context, 1);
}

TEST(DeviceHash, DecodeRefusesNullOutputs) {
  uint32_t number = 7;
  uint16_t model = 7;
  int32_t context = 7;
  // One null output refuses the whole call, and the other two must not be filled in part.
  EXPECT_EQ(DecodeDeviceHash(0x81, nullptr, &model, &context), -1);
  EXPECT_EQ(DecodeDeviceHash(0x81, &number, nullptr, &context), -1);
  EXPECT_EQ(DecodeDeviceHash(0x81, &number, &model, nullptr), -1);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(model, 7);
  EXPECT_EQ(context, 7);
}

TEST(DeviceHash, CExportEncodesInContextZero) {
  struct Case {
    int number;
    const char* text;
    const char* network;
    bool nullOut;
    int32_t status;
    uint32_t hash;
  };
  // A null model text gives InvalidParamValue here, while EncodeDeviceHash answers InternalError
  // for it. A null network is refused as well, although the network has no effect on the hash.
  const Case cases[] = {
      {1, "Ferrik Q", "can0", false, 0, 0x81},
      {1, "Ferrik Q", "", false, 0, 0x81},  // the network does not enter the hash
      {1, "Ferrik Q", "0123456789abcdef0123456789abcdef", false, 0, 0x81},
      {5, "Glowen", "can1", false, 0, 0x18585},
      {64, "Ferrik Q", "can0", false, StatusCode::InvalidParamValue, kUntouched},
      {2147483647, "Ferrik Q", "can0", false, StatusCode::InvalidParamValue, kUntouched},
      {1, "talon", "can0", false, StatusCode::InternalError, kUntouched},
      {1, "Ferrik Q", "can0", true, StatusCode::InternalError, kUntouched},
      {1, nullptr, "can0", false, StatusCode::InvalidParamValue, kUntouched},
      {1, "Ferrik Q", nullptr, false, StatusCode::InvalidParamValue, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.number << " " << (c.text ? c.text : "(null)") << " on "
                                      << (c.network ? c.network : "(null)"));
    uint32_t hash = kUntouched;
    EXPECT_EQ(c_kyvo_vireon6_encode_device(c.number, c.text, c.network, c.nullOut ? nullptr : &hash), c.status);
    EXPECT_EQ(hash, c.hash);
  }
}

// Both overloads, with a number and with a model name, return 0. An unknown name gives the same
// result, so a caller can't use it to test a name.
TEST(DeviceHash, UsageReportsDoNothing) {
  EXPECT_EQ(kyvo::vireon::platform::FRC_Report(12, 1, "", 1, 0, nullptr), 0);
  EXPECT_EQ(kyvo::vireon::platform::FRC_Report(std::string("ferrik q"), 2, "can0", 1, 0, nullptr), 0);
  EXPECT_EQ(kyvo::vireon::platform::FRC_Report(std::string("no such model"), 2, "can0", 1, 0, nullptr), 0);
}

}  // namespace
