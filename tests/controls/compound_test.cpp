// Compound differential requests: one frame that carries two whole requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "capi/control_catalogue.h"
#include "capi/control_dispatch.h"
#include "capi/control_exports.h"
#include "capi/control_request_macros.h"
#include "test_bus.h"

namespace {

using namespace kyvo::vireon6::capi;
using kyvo::test::RecordingDispatcher;
using kyvo::vireon::StatusCode;

// The device hash passed to the exports here: number 3 in the low six bits, the model shifted
// above them. The same 3 shows up again in the low bits of the arbitration ID, as in 0x02042503 in
// the reference frame test.
constexpr uint32_t kFerrikQ3 = 3 | uint32_t{kModelFerrikQ} << 6;

// The control-mode number each of the eighteen requests carries in a compound frame.
const std::map<std::string, uint8_t> kModeNumbers = {
    {"DutyCycleOut", 3},          {"VoltageOut", 11},          {"TorqueCurrentFOC", 19},
    {"PositionDutyCycle", 4},     {"PositionVoltage", 12},     {"PositionTorqueCurrentFOC", 20},
    {"VelocityDutyCycle", 5},     {"VelocityVoltage", 13},     {"VelocityTorqueCurrentFOC", 21},
    {"KinetraDutyCycle", 6},      {"KinetraVoltage", 14},      {"KinetraTorqueCurrentFOC", 22},
    {"KinetraVelocityDutyCycle", 28}, {"KinetraVelocityVoltage", 30}, {"KinetraVelocityTorqueCurrentFOC", 32},
    {"KinetraExpoDutyCycle", 33}, {"KinetraExpoVoltage", 35}, {"KinetraExpoTorqueCurrentFOC", 37},
};

// Field values a robot program may pass, the awkward ones included.
struct RandomFields {
  // The caller seeds the generator, and each field draw moves it on. A fixed seed therefore
  // repeats the same fields, while one more draw anywhere shifts the values of the draws after it.
  std::mt19937 rng;
  // Ten equally likely cases: NaN, an infinity, zero, tiny and huge values get one each, and 5 to
  // 9 fall to the default, so half of the draws lie within plus or minus 40.
  double F64() {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      // A second draw picks the sign, so both infinities turn up.
      case 1: return std::numeric_limits<double>::infinity() * (rng() % 2 ? 1 : -1);
      case 2: return 0.0;
      case 3: return std::uniform_real_distribution<double>(-1e-3, 1e-3)(rng);
      case 4: return std::uniform_real_distribution<double>(-1e5, 1e5)(rng);
      default: return std::uniform_real_distribution<double>(-40.0, 40.0)(rng);
    }
  }
  // This method and its neighbours are named after the field kinds, because T_RANDOM pastes the
  // kind in as the method to call. A field of another kind in the table needs a method of that
  // name here.
  bool BOOL() { return rng() % 2 != 0; }
  // Both ends are inclusive, so integer fields also get negative values and values above 2, which
  // the encoders have to reduce in the same way in a compound as in a single request.
  int32_t I32() { return std::uniform_int_distribution<int32_t>(-3, 5)(rng); }
};

// Declares one local per field of a compound, each with a random value of its kind.
#define T_RANDOM(Name, Kind, Suffix, Default) const auto Name = random.Kind();
// The prefix keeps apart fields that both requests have: EnableFOC becomes
// AverageRequest_EnableFOC on this side and DifferentialRequest_EnableFOC on the other, so the two
// locals can share a scope and hold different values.
#define KYVO_CR_AVG_T_RANDOM(N, K, S, D) T_RANDOM(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_T_RANDOM(N, K, S, D) T_RANDOM(DifferentialRequest_##N, K, S, D)

// One row per compound: its name, the names of the two requests it carries, its control ID and a
// function that sends the three. The send member is a plain function pointer, so the lambda stored
// in it cannot capture and gets the network and generator as arguments.
struct CompoundCall {
  const char* name;
  const char* average;
  const char* differential;
  ControlId id;
  // Sends the compound and then its two requests on their own, once each, with the same
  // random fields.
  void (*send)(const char* network, RandomFields& random);
};

#define CM(n) n
// Rows for single requests expand to nothing, which leaves only the compounds of the table in the
// array below.
#define KYVO_CONTROL_REQUEST(...)
// Draws the fields once into locals and passes them to three exports in a fixed order: compound,
// average, differential. The frame test relies on that order when it indexes the sends. The
// argument macros follow kFerrikQ3 and 0.0 without a comma, so their expansions have to bring
// their own leading commas. The 0.0 is the update frequency, which makes each request a single
// send.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                         \
  CompoundCall{"Diff_" #Average "_" #Kind, #Average, #Differential, KYVO_CR_CONTROL_ID(IdRule),               \
               [](const char* network, RandomFields& random) {                                                \
                 KYVO_CR_PAIR(Average, Differential, T_RANDOM)                                                \
                 EXPECT_EQ(c_kyvo_vireon6_RequestControlDiff_##Average##_##Kind(                              \
                               network, kFerrikQ3 KYVO_CR_PAIR_HEAD_ARGS(Average, Differential), 0.0          \
                                   KYVO_CR_PAIR_FLT_ARGS(Average, Differential)                               \
                                       KYVO_CR_PAIR_TAIL_ARGS(Average, Differential)),                        \
                           0);                                                                                \
                 EXPECT_EQ(c_kyvo_vireon6_RequestControl##Average(network, kFerrikQ3 KYVO_CR_SIDE_HEAD_ARGS(  \
                                                                      AVG, Average),                          \
                                                                  0.0 KYVO_CR_SIDE_FLT_ARGS(AVG, Average)     \
                                                                      KYVO_CR_SIDE_TAIL_ARGS(AVG, Average)),  \
                           0);                                                                                \
                 EXPECT_EQ(c_kyvo_vireon6_RequestControl##Differential(                                       \
                               network, kFerrikQ3 KYVO_CR_SIDE_HEAD_ARGS(DIF, Differential),                  \
                               0.0 KYVO_CR_SIDE_FLT_ARGS(DIF, Differential)                                   \
                                   KYVO_CR_SIDE_TAIL_ARGS(DIF, Differential)),                                \
                           0);                                                                                \
               }},
// The table is expanded in place with the macros above, so a compound added to the table joins
// these tests by itself; the expected count of 54 then has to change too.
const CompoundCall kCompounds[] = {
#include "capi/control_requests_table.def"
};
#undef CM

// The tests share one bus and one device hash, so they are kept apart by network name: the send
// log, the network type and the set of active requests are all looked up by it.
class Compound : public ::testing::Test {
 protected:
  Compound() {
    // The counter is static because a new fixture object is built for each test; the names run
    // cmp0, cmp1 and so on.
    static std::atomic<int> counter{0};
    network_ = "cmp" + std::to_string(counter++);
  }
  // Copies out the sends of this test's network in log order, since the shared log may also hold
  // frames of other networks. The result is empty if nothing was sent.
  std::vector<RecordingDispatcher::Sent> MySends() const {
    std::vector<RecordingDispatcher::Sent> mine;
    for (const auto& s : bus_.Sends()) {
      if (s.network == network_) mine.push_back(s);
    }
    return mine;
  }
  RecordingDispatcher& bus_ = kyvo::test::TestBus();
  std::string network_;
};

TEST_F(Compound, FiftyFourExportsOfThreeIds) {
  ASSERT_EQ(std::size(kCompounds), 54u);
  std::map<ControlId, int> perId;
  for (const CompoundCall& c : kCompounds) {
    ++perId[c.id];
    // Both names must be in the map before the frame test uses them, because its at() calls throw
    // for a missing name.
    ASSERT_EQ(kModeNumbers.count(c.average), 1u) << c.name;
    ASSERT_EQ(kModeNumbers.count(c.differential), 1u) << c.name;
  }
  // Comparing whole maps also fails on a compound with an ID other than 36, 37 or 38, not just on
  // a wrong count.
  EXPECT_EQ(perId, (std::map<ControlId, int>{{36, 18}, {37, 18}, {38, 18}}));
}

// For random fields, bytes 0-7 and 8-15 of every compound frame are the payloads of its two
// requests' own exports, and bytes 16-17 their control-mode numbers.
TEST_F(Compound, FrameIsTheTwoStandalonePayloadsAndTheirModes) {
  // With a fixed seed a failing round and compound come up again on the next run. One generator
  // serves the 40 rounds of 54 compounds, 2160 compound frames, so the fields differ from round to
  // round.
  RandomFields random{std::mt19937(20261214)};
  for (int round = 0; round < 40; ++round) {
    for (const CompoundCall& c : kCompounds) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      // Clearing the log before each compound makes index 0 the compound, 1 the average request
      // and 2 the differential one.
      bus_.ClearLog();
      c.send(network_.c_str(), random);
      const auto sends = MySends();
      // Asserts rather than expects, because the lines below index the three sends; the size
      // checks likewise guard the iterator ranges.
      ASSERT_EQ(sends.size(), 3u);
      const auto& frame = sends[0].data;
      ASSERT_EQ(frame.size(), 18u);
      EXPECT_EQ(sends[0].arbId, ControlArbitrationId(kFerrikQ3, c.id));
      EXPECT_EQ(sends[0].periodMs, 0);
      ASSERT_EQ(sends[1].data.size(), 8u);
      ASSERT_EQ(sends[2].data.size(), 8u);
      EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 8), sends[1].data);
      EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 8, frame.begin() + 16), sends[2].data);
      EXPECT_EQ(frame[16], kModeNumbers.at(c.average));
      EXPECT_EQ(frame[17], kModeNumbers.at(c.differential));
    }
  }
}

// The parameters of Diff_DutyCycleOut_Position, one by one: the network and hash; the
// average request's first six integer-class fields; UpdateFreqHz and the doubles of both
// requests; then the average's UseTimesync and the differential request's integer-class fields.
using DutyCycleOutPosition = int32_t (*)(const char*, uint32_t, bool, bool, bool, bool, bool, bool, double, double,
                                         double, double, double, bool, bool, int32_t, bool, bool, bool, bool, bool,
                                         bool);
// Fixes the types of the 22 parameters at compile time. It cannot notice two neighbours of the
// same type changing places, such as two of the bools, which is what the next test checks at run
// time.
static_assert(std::is_same_v<decltype(&c_kyvo_vireon6_RequestControlDiff_DutyCycleOut_Position), DutyCycleOutPosition>);

TEST_F(Compound, ParameterOrderOfDutyCycleOutPosition) {
  // Each row sets one parameter (by its place, 3 to 22) and names the frame bit it must set:
  // bit n of the average payload is n, of the differential payload 64 + n.
  struct Row {
    int parameter;
    const char* carries;
    int bit;
  };
  // The doubles are chosen so that the scaled value is a power of two and sets a single bit.
  // Output 0.5 becomes 8192, or 2 to the 13th, in a field starting at bit 12, hence bit 25.
  // Position 1.0 becomes 2048, hence bit 11 above the same start in the second payload.
  const Row rows[] = {
      {3, "average EnableFOC", 9},
      {4, "average OverrideBrakeDurNeutral", 3},
      {5, "average LimitForwardMotion", 6},
      {6, "average LimitReverseMotion", 7},
      {7, "average IgnoreHardwareLimits", 5},
      {8, "average IgnoreSoftwareLimits", 4},
      {10, "average Output 0.5", 12 + 13},
      {11, "differential Position 1.0", 64 + 12 + 11},
      {12, "differential Velocity 1.0", 64 + 37 + 4},
      {13, "differential FeedForward 1.0", 64 + 51 + 10},
      {14, "average UseTimesync", 8},
      {15, "differential EnableFOC", 64 + 9},
      {16, "differential Slot 1", 64 + 10},
      {17, "differential OverrideBrakeDurNeutral", 64 + 3},
      {18, "differential LimitForwardMotion", 64 + 6},
      {19, "differential LimitReverseMotion", 64 + 7},
      {20, "differential IgnoreHardwareLimits", 64 + 5},
      {21, "differential IgnoreSoftwareLimits", 64 + 4},
      {22, "differential UseTimesync", 64 + 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.carries);
    // The arrays are indexed by parameter place, so they need 23 entries to reach place 22. Places
    // held by another type stay unused.
    bool b[23] = {};
    double d[23] = {};
    int32_t slot = 0;
    if (row.parameter >= 10 && row.parameter <= 13) {
      d[row.parameter] = row.parameter == 10 ? 0.5 : 1.0;
    } else if (row.parameter == 16) {
      slot = 1;
    } else {
      b[row.parameter] = true;
    }
    bus_.ClearLog();
    ASSERT_EQ(c_kyvo_vireon6_RequestControlDiff_DutyCycleOut_Position(network_.c_str(), kFerrikQ3, b[3], b[4], b[5],
                                                                      b[6], b[7], b[8], 0.0, d[10], d[11], d[12],
                                                                      d[13], b[14], b[15], slot, b[17], b[18], b[19],
                                                                      b[20], b[21], b[22]),
              0);
    const auto sends = MySends();
    ASSERT_EQ(sends.size(), 1u);
    std::vector<uint8_t> expected(18, 0);
    // For bit 25 this sets byte 3 to 0x02. The comparison covers the whole frame, so a parameter
    // that also touched another field would fail as well.
    expected[row.bit / 8] = static_cast<uint8_t>(1u << (row.bit % 8));
    // The mode bytes are there even with the fields at zero: 3 for DutyCycleOut and 4 for
    // PositionDutyCycle, as in kModeNumbers.
    expected[16] = 3;
    expected[17] = 4;
    EXPECT_EQ(sends[0].data, expected);
  }
  // Parameter 9, UpdateFreqHz: the compound's own frequency decides how the frame is sent.
  bus_.ClearLog();
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDiff_DutyCycleOut_Position(network_.c_str(), kFerrikQ3, false, false, false,
                                                                    false, false, false, 50.0, 0.0, 0.0, 0.0, 0.0,
                                                                    false, false, 0, false, false, false, false, false,
                                                                    false),
            StatusCode::InvalidSize)
      << "an 18-byte frame is not sent periodically on a classic bus";
  // Under network type 2 the same 18-byte call at 50 Hz is accepted, and its period is 1000 / 50 =
  // 20 ms.
  bus_.SetNetworkType(network_, 2);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDiff_DutyCycleOut_Position(network_.c_str(), kFerrikQ3, false, false, false,
                                                                    false, false, false, 50.0, 0.0, 0.0, 0.0, 0.0,
                                                                    false, false, 0, false, false, false, false, false,
                                                                    false),
            0);
  const auto periodic = bus_.PeriodicFrames();
  const auto it = periodic.find({network_, ControlArbitrationId(kFerrikQ3, 36)});
  ASSERT_NE(it, periodic.end());
  EXPECT_EQ(it->second.periodMs, 20);
  EXPECT_EQ(it->second.data.size(), 18u);
}

TEST_F(Compound, ReferenceFrameOfDutyCycleOutOpen) {
  // Average Output 0.5, differential Output -0.25, every flag false.
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDiff_DutyCycleOut_Open(network_.c_str(), kFerrikQ3, false, false, false,
                                                                false, false, false, 0.0, 0.5, -0.25, false, false,
                                                                false, false, false, false, false, false),
            0);
  const auto sends = MySends();
  ASSERT_EQ(sends.size(), 1u);
  // Output 0.5 is 8192 from bit 12 up, which is 0x02 in byte 3. Output -0.25 is -4096, whose
  // twelve low bits are zero, so the sign bits start at bit 24 of the second payload and fill it
  // up to bit 36: 0xff, 0x1f. Both halves are DutyCycleOut, hence 3 twice.
  EXPECT_EQ(sends[0].data, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0xff, 0x1f, 0x00, 0x00, 0x00, 0x03, 0x03}));
  EXPECT_EQ(sends[0].arbId, 0x02042503u);  // API field 148
}

TEST_F(Compound, TakesOverFromASingleRequestAndBack) {
  // Needed for the compound at 100 Hz below, since an 18-byte periodic frame is refused on the
  // default network type.
  bus_.SetNetworkType(network_, 2);
  const auto periodicIds = [&] {
    std::vector<uint32_t> ids;
    for (const auto& [key, frame] : bus_.PeriodicFrames()) {
      if (key.first == network_) ids.push_back(key.second);
    }
    return ids;
  };
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDutyCycleOut(network_.c_str(), kFerrikQ3, true, false, false, false, false,
                                                      false, 100.0, 0.2, false),
            0);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDiff_VoltageOut_Open(network_.c_str(), kFerrikQ3, true, false, false, false,
                                                              false, false, 100.0, 3.0, 1.0, false, true, false,
                                                              false, false, false, false, false),
            0);
  // Comparing the whole list shows both that the compound's frame is running and that the single
  // request's frame, ID 5, has stopped. Two periodic frames would give the device competing
  // requests.
  EXPECT_EQ(periodicIds(), std::vector<uint32_t>{ControlArbitrationId(kFerrikQ3, 37)});
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDutyCycleOut(network_.c_str(), kFerrikQ3, true, false, false, false, false,
                                                      false, 100.0, 0.2, false),
            0);
  EXPECT_EQ(periodicIds(), std::vector<uint32_t>{ControlArbitrationId(kFerrikQ3, 5)});
  // A NaN frequency sends nothing but still takes the device over.
  EXPECT_EQ(c_kyvo_vireon6_RequestControlDiff_TorqueCurrentFOC_Open(network_.c_str(), kFerrikQ3, false, false, false,
                                                                    false, false, false, NAN, 1.0, 1.0, 0.0, 1.0, 1.0,
                                                                    0.0, false, false, false, false, false, false),
            StatusCode::InvalidParamValue);
  // The failed call has still ended the DutyCycleOut frame that was running, and has started none
  // of its own.
  EXPECT_TRUE(periodicIds().empty());
  // ID 38 is in the active set although the call returned InvalidParamValue, so the takeover is
  // recorded before the frequency can make the call fail. The set belongs to one device hash on
  // one network.
  EXPECT_TRUE(GetActiveRequestSet(kFerrikQ3, network_)->Lock()->contains(38));
}

// A plain TEST, because the catalogue lookups need neither the bus nor a network.
TEST(CompoundCatalogue, EveryCompoundIsListedWithBothRequestsFields) {
  size_t compounds = 0;
  for (const CompoundCall& c : kCompounds) {
    SCOPED_TRACE(c.name);
    const ControlRequestInfo* info = FindControlRequest(c.name);
    ASSERT_NE(info, nullptr);
    ++compounds;
    EXPECT_EQ(info->controlId, c.id);
    // Two payloads of 8 bytes and the two mode bytes.
    EXPECT_EQ(info->payloadLength, 18);
    // The compounds with ID 38 are listed for FerrikQ alone, the others for FerrikQE too.
    EXPECT_EQ(info->models, c.id == 38 ? ControlModel::FerrikQ : (ControlModel::FerrikQ | ControlModel::FerrikQE));
    const ControlRequestInfo* average = FindControlRequest(c.average);
    const ControlRequestInfo* differential = FindControlRequest(c.differential);
    // The fields of the average request come first, then those of the differential one. The sum of
    // the counts and the two end names check this, and the prefix tells apart names that both
    // sides use.
    ASSERT_EQ(info->fields.size(), average->fields.size() + differential->fields.size());
    EXPECT_EQ(info->fields.front().name, "AverageRequest." + std::string(average->fields.front().name));
    EXPECT_EQ(info->fields.back().name, "DifferentialRequest." + std::string(differential->fields.back().name));
  }
  EXPECT_EQ(compounds, 54u);
}

}  // namespace
