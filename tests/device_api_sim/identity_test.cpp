// Device identifiers, the bus object and the identity calls into the tools library.
#include <sstream>
#include <string>

#include "device_api_fixture.h"
#include "hardware/can_bus.h"
#include "capi/config_text.h"
#include "hardware/wrappers.h"

namespace kyvo::test {
namespace {

using vireon6::CANBus;
using vireon6::hardware::DeviceIdentifier;
using vireon6::networking::Wrappers;

// The initializer puts the network first and the model second, while the text puts the model first
// and the network last in quotes: {"can0", "rotalis", 12, 0} becomes rotalis 12 ("can0"). An empty
// model still leaves its separating space, so the default identifier's text starts with one.
TEST(DeviceIdentifierText, ModelNumberAndQuotedNetwork) {
  const struct {
    DeviceIdentifier id;
    const char* text;
  } cases[] = {
      {{"", "ferrik q", 3, 0}, "ferrik q 3 (\"\")"},
      {{"can0", "rotalis", 12, 0}, "rotalis 12 (\"can0\")"},
      {{"my bus", "ostrel 2", -4, 0}, "ostrel 2 -4 (\"my bus\")"},
      {{}, " 0 (\"\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.id.ToString(), c.text);
}

TEST(CANBusObject, OwnsItsNameAndStreamsOnlyTheName) {
  CANBus bus = std::string("temporary") + " bus";  // the text it was built from is gone
  std::ostringstream out;
  out << bus;
  EXPECT_EQ(out.str(), "temporary bus");
  EXPECT_EQ(bus.GetName(), "temporary bus");
  // A bus without a name streams as nothing at all, unlike an identifier, which still writes the
  // quotes of an empty network.
  std::ostringstream empty;
  empty << CANBus{};
  EXPECT_EQ(empty.str(), "");
}

TEST_F(DeviceApiSim, SimulatedBusIsFdAndReportsItsCounters) {
  EXPECT_TRUE(CANBus{}.IsNetworkFD()) << "the simulation's bus is CAN FD";
  const vireon6::CANBusStatus status = CANBus{}.GetStatus();
  EXPECT_EQ(status.status, StatusCode::OK);
  EXPECT_EQ(status.busOffCount, 0u);
  // A status that was never filled in must not pass for a good one.
  EXPECT_EQ(vireon6::CANBusStatus{}.status, StatusCode::StatusCodeNotInitialized);
}

TEST_F(DeviceApiSim, CompileDeviceHashMatchesTheToolsLibraryAndReportsAnUnknownModel) {
  EXPECT_EQ(Wrappers::CompileDeviceHash(5, "ferrik q", ""), Hash(5, "ferrik q"));
  // Finding no report here ties the single one counted below to the unknown model.
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());

  // Failure shows twice: as hash 0 and as one error report whose details are the identifier's
  // text.
  EXPECT_EQ(Wrappers::CompileDeviceHash(5, "toaster", "can0"), 0u);
  const auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, StatusCode::InternalError);
  EXPECT_EQ(reports[0].isError, 1);
  EXPECT_EQ(reports[0].details, "toaster 5 (\"can0\")");
}

TEST_F(DeviceApiSim, ConfigurationWriteAndReadThroughTheWrappers) {
  Start(kRotalisKind, 2, "rotalis");
  const auto hash = static_cast<int>(Hash(2, "rotalis"));
  // The encoder's magnet offset.
  ASSERT_EQ(Wrappers::Device_SetConfigValues("", hash, 1.0, "987,f_0.5\n", false, true), 0);
  // Starting with text in the string exposes a read that appends.
  std::string text = "previous content";
  ASSERT_EQ(Wrappers::Device_GetConfigValues("", hash, 1.0, text), 0);
  EXPECT_EQ(text.find("previous"), std::string::npos) << "replaced entirely";
  double value = 0;
  // 0.5 is exact in binary, so the round trip is compared without a tolerance.
  EXPECT_EQ(c_kyvo_vireon6_deserialize_double(987, text.data(), static_cast<uint32_t>(text.size()), &value), 0);
  EXPECT_EQ(value, 0.5);

  // A device that does not answer leaves the text as it was.
  std::string kept = "kept";
  EXPECT_NE(Wrappers::Device_GetConfigValues("", static_cast<int>(Hash(40, "rotalis")), 0.05, kept), 0);
  EXPECT_EQ(kept, "kept");
}

}  // namespace
}  // namespace kyvo::test
