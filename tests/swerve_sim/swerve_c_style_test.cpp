// The swerve C interface on stand-in devices: the C records, the registry's ids and unknown-id
// answers, creation failures, the C callbacks on the odometry thread, the request family and
// the calls a callback must not make.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "configs/config_groups.h"
#include "hardware/core/core_ferrik_q.h"
#include "platform/runtime_state.h"
#include "support/enable_feed.h"
#include "support/swerve_state_buffers.h"
#include "swerve/odometry_thread.h"
#include "swerve/swerve_c_style.h"
#include "swerve_sim/loop_pace.h"
#include "swerve_sim/swerve_sim_fixture.h"

namespace kyvo::test::swerve_sim {
namespace swerve_c_style_test {

using namespace units::literals;

constexpr double kPi = std::numbers::pi;
constexpr int kImuId = 30;
constexpr int32_t kOstrel2Kind = 6;

int NoSched(std::thread&, int, bool) { return 0; }

// How far `angle` is from the line through `expected` (0 when it points either way along it).
double Axis(double angle, double expected) { return std::remainder(angle - expected, kPi); }

// Four modules at the corners of a 0.6 m square, devices 1-4 (drive), 11-14 (steer), 21-24.
_swerve_module_constants_t* MakeModules(double gearRatio = kGearRatio) {
  _swerve_module_constants_t* modules = c_kyvo_vireon6_swerve_create_module_constants_arr(4);
  const double at[4][2] = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
  for (int i = 0; i < 4; ++i) {
    c_kyvo_vireon6_swerve_set_module_constants(modules, i, 11 + i, 1 + i, 21 + i, 0, at[i][0], at[i][1], false, false,
                                               false, gearRatio, 0, 0, kWheelRadius, 0, 0, 0, kSpeedAt12Volts, 0, 0, 0,
                                               0, 0, 0, 0);
  }
  return modules;
}

// get_state of an id without a drivetrain: every field 0 but the caller's array pointers, which
// stay as they were, and nothing written through them.
void ExpectZeroStateFor(int32_t id) {
  _swerve_module_state_t states[4], targets[4];
  _swerve_module_position_t positions[4];
  std::memset(states, 0xAB, sizeof states);
  _swerve_drive_state_t state;
  std::memset(&state, 0xAB, sizeof state);
  state.ModuleStates = states;
  state.ModuleTargets = targets;
  state.ModulePositions = positions;
  c_kyvo_vireon6_swerve_drivetrain_get_state(id, &state);
  _swerve_drive_state_t expected{};
  expected.ModuleStates = states;
  expected.ModuleTargets = targets;
  expected.ModulePositions = positions;
  EXPECT_EQ(std::memcmp(&state, &expected, sizeof state), 0) << "id " << id;
  const auto* b = reinterpret_cast<const unsigned char*>(states);
  for (size_t i = 0; i < sizeof states; ++i) ASSERT_EQ(b[i], 0xAB) << "byte " << i << " of the states untouched";
}

class SwerveCStyleSim : public SwerveSim {
 protected:
  void SetUp() override {
    SwerveSim::SetUp();
    OdometryThread::SetSchedPriorityFunction(&NoSched);
    Start(kOstrel2Kind, kImuId, "ostrel 2");
    for (int i = 0; i < 4; ++i) StartModuleDevices(1 + i, 11 + i, 21 + i, false);
  }
  void TearDown() override {
    OdometryThread::SetSchedPriorityFunction(nullptr);
    SwerveSim::TearDown();
  }
  using OdometryThread = swerve::impl::SwerveDrivetrainImpl::OdometryThread;

  // A drivetrain built from blocks that are freed right after the call, name text included.
  static int32_t Create(double hz = 0, double gearRatio = kGearRatio) {
    char* name = strdup("");
    _swerve_drivetrain_constants_t* constants = c_kyvo_vireon6_swerve_create_drivetrain_constants(name, kImuId);
    std::free(name);
    _swerve_module_constants_t* modules = MakeModules(gearRatio);
    const int32_t id = c_kyvo_vireon6_swerve_create_drivetrain_with_freq(constants, modules, 4, hz);
    std::free(modules);
    std::free(constants);
    return id;
  }
};

TEST(SwerveCStyleRecords, ModuleEntriesStartZeroAndKeepEveryFieldAtItsOffset) {
  _swerve_module_constants_t* arr = c_kyvo_vireon6_swerve_create_module_constants_arr(4);
  ASSERT_NE(arr, nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(arr);
  for (size_t i = 0; i < 4 * sizeof(_swerve_module_constants_t); ++i) ASSERT_EQ(bytes[i], 0) << i;
  c_kyvo_vireon6_swerve_set_module_constants(arr, 2, 1, 2, 3, 16.5, 24.5, 32.5, true, false, true, 48.5, 56.5, 64.5,
                                             72.5, 320, 324, 328.5, 336.5, 344, 348, 352, 384.5, 392.5, 400.5, 408.5);
  for (size_t i = 0; i < 4 * sizeof(_swerve_module_constants_t); ++i) {
    if (i / sizeof(_swerve_module_constants_t) != 2) {
      ASSERT_EQ(bytes[i], 0) << "entry byte " << i;
    }
  }
  const unsigned char* e = bytes + 2 * sizeof(_swerve_module_constants_t);
  auto i32 = [&](size_t at) { int32_t v; std::memcpy(&v, e + at, 4); return v; };
  auto f64 = [&](size_t at) { double v; std::memcpy(&v, e + at, 8); return v; };
  EXPECT_EQ(i32(0), 1);
  EXPECT_EQ(i32(4), 2);
  EXPECT_EQ(i32(8), 3);
  for (size_t at : {16, 24, 32, 48, 56, 64, 72, 328, 336, 384, 392, 400, 408}) EXPECT_EQ(f64(at), at + 0.5) << at;
  for (size_t at : {320, 324, 344, 348, 352}) EXPECT_EQ(i32(at), static_cast<int32_t>(at)) << at;
  EXPECT_EQ(e[40], 1);
  EXPECT_EQ(e[41], 0);
  EXPECT_EQ(e[42], 1);
  for (size_t at = 80; at < 320; ++at) EXPECT_EQ(e[at], 0) << at;
  for (size_t at = 356; at < 384; ++at) EXPECT_EQ(e[at], 0) << at;
  std::free(arr);
  EXPECT_EQ(c_kyvo_vireon6_swerve_create_module_constants_arr(0), nullptr);
}

TEST(SwerveCStyleRecords, DrivetrainConstantsCarryTheirOwnCopyOfTheName) {
  char name[] = "can0";
  _swerve_drivetrain_constants_t* c = c_kyvo_vireon6_swerve_create_drivetrain_constants(name, 7);
  ASSERT_NE(c, nullptr);
  name[0] = 'X';  // the caller's text changes or goes: the block does not follow it
  EXPECT_EQ(c->CANBusNameLength, 4u);
  EXPECT_STREQ(c->CANBusName, "can0");
  EXPECT_EQ(c->Ostrel2Id, 7);
  for (unsigned char b : c->CallerBytes) EXPECT_EQ(b, 0);
  std::free(c);
  _swerve_drivetrain_constants_t* empty = c_kyvo_vireon6_swerve_create_drivetrain_constants("", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->CANBusNameLength, 0u);
  EXPECT_STREQ(empty->CANBusName, "");
  std::free(empty);
  EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain_constants(nullptr, 0), nullptr);
}

TEST_F(SwerveCStyleSim, IdsRunOnAfterADestroyAndUnknownIdsGiveTheirDefaults) {
  const int32_t first = Create();
  ASSERT_GT(first, 0);
  const int32_t second = Create();
  EXPECT_EQ(second, first + 1);
  c_kyvo_vireon6_swerve_destroy_drivetrain(first);
  const int32_t third = Create();
  EXPECT_EQ(third, first + 2) << "ids are never reused";
  EXPECT_GT(c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(third), 0.0) << "built after its blocks were freed";

  for (const int32_t unknown : {first, 0, -5, third + 100}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(c_kyvo_vireon6_swerve_drivetrain_is_on_can_fd(unknown));
    EXPECT_EQ(c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(unknown), 0.0);
    EXPECT_FALSE(c_kyvo_vireon6_swerve_drivetrain_is_odometry_valid(unknown));
    EXPECT_EQ(c_kyvo_vireon6_swerve_drivetrain_get_operator_forward_direction(unknown), 0.0);
    EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_idle(unknown), -1002);
    EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_field_centric(unknown, 0, 0, true, 0, 1, 0, 0, 0, 0, 0, 0), -1002);
    EXPECT_EQ(c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode(unknown, 1), -1002);
    c_kyvo_vireon6_swerve_drivetrain_set_control_idle(unknown);
    c_kyvo_vireon6_swerve_drivetrain_odom_start(unknown);
    c_kyvo_vireon6_swerve_destroy_drivetrain(unknown);
    ExpectZeroStateFor(unknown);
    double pose[3] = {7, 8, 9};
    EXPECT_FALSE(c_kyvo_vireon6_swerve_drivetrain_sample_pose_at(unknown, pose, 1.0));
    EXPECT_EQ(pose[0], 7);
    const _swerve_module_position_t p = c_kyvo_vireon6_swerve_module_get_position(unknown, 0, true);
    EXPECT_EQ(p.distance, 0.0);
    EXPECT_EQ(p.angle, 0.0);
  }
  // A module index equal to the count is an unknown module.
  c_kyvo_vireon6_swerve_request_apply_point_wheels_at(second, 0, 1, 1.0);
  const _swerve_module_state_t beyond = c_kyvo_vireon6_swerve_module_get_target_state(second, 4);
  EXPECT_EQ(beyond.speed, 0.0);
  EXPECT_EQ(beyond.angle, 0.0);
  EXPECT_NEAR(c_kyvo_vireon6_swerve_module_get_target_state(second, 3).angle, 1.0, 1e-12);
  const _swerve_module_request_t request{{0.0, 0.5}, 0, 0, 0, 1, 0, 1};
  c_kyvo_vireon6_swerve_module_apply(second, 4, &request);
  c_kyvo_vireon6_swerve_module_reset_position(second, 4);
  c_kyvo_vireon6_swerve_destroy_drivetrain(second);
  c_kyvo_vireon6_swerve_destroy_drivetrain(third);
  c_kyvo_vireon6_swerve_destroy_drivetrain(third);  // twice: nothing
}

// A drivetrain that cannot be built gives id 0, never an exception through the C call.
TEST_F(SwerveCStyleSim, AFailedConstructionGivesIdZero) {
  ReportRecorder::Take();
  _swerve_drivetrain_constants_t* constants = c_kyvo_vireon6_swerve_create_drivetrain_constants("", kImuId);
  _swerve_module_constants_t* modules = MakeModules();
  EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain(constants, modules, 0), 0) << "no module";
  EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain_with_freq(constants, modules, 4, -1.0), 0) << "negative rate";
  EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain(nullptr, modules, 4), 0);
  EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain(constants, nullptr, 4), 0);
  const double three[3] = {0.1, 0.1, 0.1};
  EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain_with_stddev(constants, nullptr, three, modules, 4, 0), 0);
  std::free(modules);
  std::free(constants);
  EXPECT_EQ(Create(0, 0.0), 0) << "zero gear ratio";
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    constants = c_kyvo_vireon6_swerve_create_drivetrain_constants("", kImuId);
    modules = MakeModules();
    c_kyvo_vireon6_swerve_set_module_constants(modules, 1, 12, 2, 22, 0, 0.3, bad, false, false, false, kGearRatio, 0,
                                               0, kWheelRadius, 0, 0, 0, kSpeedAt12Volts, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain(constants, modules, 4), 0) << "location " << bad;
    std::free(modules);
    std::free(constants);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::Not(testing::IsEmpty())) << "each refusal is reported";
}

// The reports with the bad-parameter code since the last take.
long TakeRefusals() {
  const auto reports = ReportRecorder::Take();
  return std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r.code == -1002; });
}

// An index reaches into an array that carries no length: only one made here, and only below
// the length it was made with, is written; every other call is reported and writes nothing.
TEST_F(SwerveCStyleSim, AModuleEntryOutsideItsArrayIsRefused) {
  _swerve_module_constants_t* arr = c_kyvo_vireon6_swerve_create_module_constants_arr(4);
  ASSERT_NE(arr, nullptr);
  // On the stack, so never at the address of an array made here and freed since.
  std::array<_swerve_module_constants_t, 4> own;
  std::memset(own.data(), 0, sizeof own);
  struct Case {
    const char* what;
    _swerve_module_constants_t* array;
    uint64_t index;
  };
  const Case cases[] = {
      {"index equal to the length", arr, 4},
      {"index far beyond", arr, 1000},
      {"index -1", arr, UINT64_MAX},
      {"array not made here", own.data(), 0},
  };
  const auto allZero = [](const _swerve_module_constants_t* entries) {
    const auto* b = reinterpret_cast<const unsigned char*>(entries);
    return std::all_of(b, b + 4 * sizeof(_swerve_module_constants_t), [](unsigned char c) { return c == 0; });
  };
  ReportRecorder::Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c_kyvo_vireon6_swerve_set_module_constants(c.array, c.index, 11, 1, 21, 0, 0.3, 0.3, true, true, true, kGearRatio,
                                               0, 0, kWheelRadius, 0, 0, 0, kSpeedAt12Volts, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(TakeRefusals(), 1);
    EXPECT_TRUE(allZero(arr));
    EXPECT_TRUE(allZero(own.data()));
  }
  // The last entry is within.
  c_kyvo_vireon6_swerve_set_module_constants(arr, 3, 11, 1, 21, 0, 0.3, 0.3, true, true, true, kGearRatio, 0, 0,
                                             kWheelRadius, 0, 0, 0, kSpeedAt12Volts, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(TakeRefusals(), 0);
  EXPECT_EQ(arr[3].DriveMotorId, 1);
  std::free(arr);
}

// An array freed unseen leaves its length behind its address, and the caller's own memory may
// lie there later: here a mapping of its own, the array after a double of the caller's where
// the allocator kept a block's header. The create call takes the caller's array at its word and
// checks its entries (the first module's closed-loop output is refused), without asking the
// allocator about memory that is no block of its own (which read that double as a block's size
// and crashed).
TEST_F(SwerveCStyleSim, ACallersOwnArrayWhereAFreedOneLayIsTakenAtItsWord) {
  // Large enough for the allocator to map it apart, and to unmap it when freed.
  constexpr uint64_t kMany = 100000;
  _swerve_module_constants_t* made = c_kyvo_vireon6_swerve_create_module_constants_arr(kMany);
  ASSERT_NE(made, nullptr);
  const auto at = reinterpret_cast<uintptr_t>(made);
  std::free(made);
  const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t page = at & ~(pageSize - 1);
  constexpr size_t kMapped = 1 << 20;
  void* mapped = mmap(reinterpret_cast<void*>(page), kMapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapped == MAP_FAILED || mapped != reinterpret_cast<void*>(page)) {
    // A sanitizer's allocator keeps freed memory mapped.
    if (mapped != MAP_FAILED) munmap(mapped, kMapped);
    GTEST_SKIP() << "the freed array's address is still mapped";
  }
  if (at - page >= sizeof(double)) {
    const double callersValue = 1.0;
    std::memcpy(reinterpret_cast<void*>(at - sizeof(double)), &callersValue, sizeof callersValue);
  }
  auto* own = reinterpret_cast<_swerve_module_constants_t*>(at);
  own[0].SteerClosedLoopOutput = 7;
  _swerve_drivetrain_constants_t* constants = c_kyvo_vireon6_swerve_create_drivetrain_constants("", kImuId);
  ReportRecorder::Take();
  EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain(constants, own, 4), 0);
  const auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, -1002);
  EXPECT_NE(reports[0].description.find("closed-loop output"), std::string::npos) << reports[0].description;
  std::free(constants);
  munmap(mapped, kMapped);
}

// A creation that cannot be built from its blocks answers 0 (the id no drivetrain has) and
// reports -1002, before any entry beyond the array is read and before an id is spent.
TEST_F(SwerveCStyleSim, ACreationBeyondItsBlocksIsRefused) {
  const int32_t before = Create();
  ASSERT_GT(before, 0);
  c_kyvo_vireon6_swerve_destroy_drivetrain(before);
  struct Case {
    const char* what;
    uint64_t count;
    std::function<void(_swerve_drivetrain_constants_t&, _swerve_module_constants_t*)> spoil;
  };
  const auto keep = [](_swerve_drivetrain_constants_t&, _swerve_module_constants_t*) {};
  const std::vector<Case> cases = {
      {"one module more than the array", 5, keep},
      {"count -1", UINT64_MAX, keep},
      {"more modules than memory holds", UINT64_MAX / sizeof(_swerve_module_constants_t), keep},
      {"bus name length past its end", 4, [](_swerve_drivetrain_constants_t& c, auto) { c.CANBusNameLength = 64; }},
      {"steer closed-loop output 2", 4, [](auto&, _swerve_module_constants_t* m) { m[2].SteerClosedLoopOutput = 2; }},
      {"drive closed-loop output -1", 4,
       [](auto&, _swerve_module_constants_t* m) { m[3].DriveClosedLoopOutput = -1; }},
  };
  ReportRecorder::Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _swerve_drivetrain_constants_t* constants = c_kyvo_vireon6_swerve_create_drivetrain_constants("", kImuId);
    _swerve_module_constants_t* modules = MakeModules();
    c.spoil(*constants, modules);
    EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain(constants, modules, c.count), 0);
    EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain_with_freq(constants, modules, c.count, 100), 0);
    const double three[3] = {0.1, 0.1, 0.1};
    EXPECT_EQ(c_kyvo_vireon6_swerve_create_drivetrain_with_stddev(constants, three, three, modules, c.count, 0), 0);
    EXPECT_EQ(TakeRefusals(), 3);
    std::free(modules);
    std::free(constants);
  }
  // A caller's own array is taken at its word, as before; the refusals spent no id.
  _swerve_module_constants_t* made = MakeModules();
  std::array<_swerve_module_constants_t, 4> own;
  std::memcpy(own.data(), made, sizeof own);
  std::free(made);
  _swerve_drivetrain_constants_t* constants = c_kyvo_vireon6_swerve_create_drivetrain_constants("", kImuId);
  const int32_t id = c_kyvo_vireon6_swerve_create_drivetrain(constants, own.data(), own.size());
  std::free(constants);
  EXPECT_EQ(id, before + 1);
  EXPECT_GT(c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(id), 0.0);
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
}

// A neutral mode outside coast (0) and brake (1) answers -1002 and leaves every drive motor
// with the mode it had.
TEST_F(SwerveCStyleSim, ANeutralModeOutsideItsEnumerationIsRefused) {
  const int32_t id = Create();
  ASSERT_GT(id, 0);
  ASSERT_EQ(c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode_with_timeout(id, 1, 5.0), 0);
  for (const int32_t bad : {99, 2, -1, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode(id, bad), -1002);
    EXPECT_EQ(c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode_with_timeout(id, bad, 5.0), -1002);
    EXPECT_EQ(c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode(id + 100, bad), -1002) << "unknown id";
  }
  for (int i = 0; i < 4; ++i) {
    vireon6::hardware::core::CoreFerrikQ drive{1 + i, ""};
    vireon6::configs::MotorOutputConfigs output;
    ASSERT_EQ(RefreshAskingAgainIfLost(drive.GetConfigurator(), output, 5_s), vireon::StatusCode::OK);
    EXPECT_EQ(output.NeutralMode, vireon6::signals::NeutralModeValue::Brake) << "drive " << 1 + i;
  }
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
}

struct CallbackLog {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::set<const void*> stateBuffers;
  std::vector<size_t> telemetryCalls{0, 0};
  std::atomic<int> controlCalls{0};
  _swerve_control_params_t lastParams{};
  int32_t id = 0;
  bool tryForbiddenCalls = false;
  int32_t createdInCallback = -1;
};

int32_t RecordControl(void* context, const _swerve_control_params_t* params) {
  auto* log = static_cast<CallbackLog*>(context);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->threads.insert(std::this_thread::get_id());
  log->lastParams = *params;
  log->controlCalls.fetch_add(1);
  return 0;
}

template <int kWhich>
void RecordTelemetry(void* context, const _swerve_drive_state_t* state) {
  auto* log = static_cast<CallbackLog*>(context);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->threads.insert(std::this_thread::get_id());
  ++log->telemetryCalls[kWhich];
  log->stateBuffers.insert(state->ModuleStates);
  if (log->tryForbiddenCalls) {
    log->tryForbiddenCalls = false;
    c_kyvo_vireon6_swerve_drivetrain_odom_stop(log->id);
    c_kyvo_vireon6_swerve_destroy_drivetrain(log->id);
    log->createdInCallback = c_kyvo_vireon6_swerve_create_drivetrain(nullptr, nullptr, 0);
  }
}

void MeterPass(void* meter, const _swerve_drive_state_t*) { static_cast<LoopMeter*>(meter)->OnPass(); }

// The drivetrain of the fixture at 100 Hz through the C interface, with `drive` as module 1's
// drive motor and `imu` as the IMU, driven field-centric at 1 m/s for 1.5 s and 20 passes at
// least, however long a loaded machine takes for them (enable fed), and measured as it ran.
PaceFigures RunThroughC(int drive, int imu, std::vector<Report>& constructionReports) {
  _swerve_drivetrain_constants_t* constants = c_kyvo_vireon6_swerve_create_drivetrain_constants("", imu);
  _swerve_module_constants_t* modules = MakeModules();
  c_kyvo_vireon6_swerve_set_module_constants(modules, 1, 12, drive, 22, 0, 0.3, -0.3, false, false, false, kGearRatio,
                                             0, 0, kWheelRadius, 0, 0, 0, kSpeedAt12Volts, 0, 0, 0, 0, 0, 0, 0);
  ReportRecorder::Take();
  const int32_t id = c_kyvo_vireon6_swerve_create_drivetrain_with_freq(constants, modules, 4, 100);
  std::free(modules);
  std::free(constants);
  constructionReports = ReportRecorder::Take();
  PaceFigures figures;
  if (id <= 0) {
    ADD_FAILURE() << "not created";
    return figures;
  }
  c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(id, 0, 1, true, 0, 1.0, 0, 0, 0, 0, 0, 0);
  LoopMeter meter;
  c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, &meter, &MeterPass);
  vireon::platform::can::InstallDispatcher(&Counting());
  const uint64_t sentBefore = Counting().Sent();
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  static_cast<void>(WhileEnabled([&] { return elapsed() >= 1.5 && meter.passes.load() >= 20; }));
  c_kyvo_vireon6_swerve_drivetrain_odom_stop(id);
  figures.seconds = elapsed();
  figures.frames = Counting().Sent() - sentBefore;
  vireon::platform::can::InstallDispatcher(nullptr);
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
  figures.passes = meter.passes.load();
  figures.cpuSeconds = meter.CpuSeconds();
  return figures;
}

// Through the C interface as in C++: a drivetrain with a drive motor or the IMU of a refused
// number says so when built, and its loop keeps its period, the good loop's CPU time a period and
// the other motors' request rate, reporting the failed wait once.
TEST_F(SwerveCStyleSim, ALoopWithADeviceOfARefusedNumberKeepsItsPeriod) {
  std::vector<Report> built;
  const PaceFigures reference = RunThroughC(2, kImuId, built);
  ASSERT_GT(reference.passes, 10);
  struct Case {
    int drive;
    int imu;
    const char* construction;
    const char* device;
  };
  for (const Case& c : {Case{64, kImuId, "module 1 drive motor ferrik q 64 (", "ferrik q 64 ("},
                        Case{2, 64, "IMU ostrel 2 64 (", "ostrel 2 64 ("}}) {
    SCOPED_TRACE(c.device);
    const PaceFigures run = RunThroughC(c.drive, c.imu, built);
    EXPECT_EQ(std::count_if(built.begin(), built.end(),
                            [&](const Report& r) { return r.details.find(c.construction) != std::string::npos; }),
              1);
    const std::vector<Report> reports = ReportRecorder::Take();
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [&](const Report& r) { return r.details.find(c.device) != std::string::npos; }),
              1)
        << "one report names the device";
    EXPECT_TRUE(AtMostOnePassAPeriod(run, 100)) << run.passes << " passes in " << run.seconds << " s";
    EXPECT_GT(run.passes, 10);
    EXPECT_GE(static_cast<double>(run.frames), 7.0 * static_cast<double>(run.passes));
    EXPECT_LE(static_cast<double>(run.frames), 8.0 * (run.Periods(100) * 1.1 + 2) + 50) << run.frames << " frames";
    EXPECT_LE(run.cpuSeconds, CpuBound(reference, run, 100))
        << run.cpuSeconds << " s of CPU against the good drivetrain's " << reference.cpuSeconds << " s";
  }
}

TEST_F(SwerveCStyleSim, CallbacksRunOnTheOdometryThreadWithReusedBuffers) {
  const int32_t id = Create(100);
  ASSERT_GT(id, 0);
  EXPECT_FALSE(c_kyvo_vireon6_swerve_drivetrain_is_odometry_valid(id));
  double pose[3] = {7, 8, 9};
  EXPECT_FALSE(c_kyvo_vireon6_swerve_drivetrain_sample_pose_at(id, pose, 1.0)) << "no pose history yet";
  EXPECT_EQ(pose[0], 7);
  CallbackLog log;
  log.id = id;
  c_kyvo_vireon6_swerve_drivetrain_set_control(id, &log, &RecordControl);
  c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, &log, &RecordTelemetry<0>);
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  auto telemetry = [&](int which) {
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.telemetryCalls[which];
  };
  ASSERT_TRUE(WaitUntil([&] { return telemetry(0) >= 5 && c_kyvo_vireon6_swerve_drivetrain_is_odometry_valid(id); }));
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.threads.size(), 1u);
    EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u) << "not the caller's thread";
    EXPECT_EQ(log.stateBuffers.size(), 1u) << "one set of module buffers for every pass";
    EXPECT_EQ(log.lastParams.kMaxSpeedMps, kSpeedAt12Volts);
    EXPECT_NEAR(log.lastParams.updatePeriod, 0.01, 1e-12);
    EXPECT_GT(log.lastParams.timestamp, 0.0);
  }
  // A second registration replaces the first: once it has returned, only the new one is called.
  c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, &log, &RecordTelemetry<1>);
  const size_t firstCount = telemetry(0);
  ASSERT_TRUE(WaitUntil([&] { return telemetry(1) >= 3; }));
  EXPECT_EQ(telemetry(0), firstCount);

  SwerveStateBuffers buffers;
  _swerve_drive_state_t& state = buffers.state;
  c_kyvo_vireon6_swerve_drivetrain_get_state(id, &state);
  EXPECT_GE(state.SuccessfulDaqs, 3);
  EXPECT_GT(state.OdometryPeriod, 0.0);
  double sampled[3] = {};
  EXPECT_TRUE(c_kyvo_vireon6_swerve_drivetrain_sample_pose_at(id, sampled, state.Timestamp));

  // A null control callback leaves the drivetrain applying nothing.
  c_kyvo_vireon6_swerve_drivetrain_set_control(id, nullptr, nullptr);
  const int controls = log.controlCalls.load();
  ASSERT_TRUE(WaitUntil([&] { return telemetry(1) >= 8; }));
  EXPECT_EQ(log.controlCalls.load(), controls);
  c_kyvo_vireon6_swerve_drivetrain_odom_stop(id);
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
}

// From its own callback a drivetrain is neither stopped nor destroyed (that would join the
// thread that runs the callback), and no drivetrain is created; each refusal is reported.
TEST_F(SwerveCStyleSim, ACallbackCannotStopDestroyOrCreate) {
  const int32_t id = Create(100);
  ASSERT_GT(id, 0);
  CallbackLog log;
  log.id = id;
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    log.tryForbiddenCalls = true;
  }
  c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, &log, &RecordTelemetry<0>);
  ReportRecorder::Take();
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.telemetryCalls[0] >= 5;
  }));
  EXPECT_EQ(log.createdInCallback, 0);
  EXPECT_GT(c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(id), 0.0) << "still registered";
  EXPECT_GE(ReportRecorder::Take().size(), 3u);
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);  // from another thread: joins the loop
  EXPECT_EQ(c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(id), 0.0);
}

// A callback runs with no lock held, so it may take its time; a replacement from another thread
// returns only once the replaced callback no longer runs, so its context may be freed then.
struct SlowCallback {
  std::atomic<bool> inside{false};
  std::atomic<bool> freed{false};
  std::atomic<int> calls{0};
  std::atomic<int> afterFree{0};
  void Run() {
    inside.store(true);
    calls.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (freed.load()) afterFree.fetch_add(1);
    inside.store(false);
  }
};

TEST_F(SwerveCStyleSim, AReplacedCallbackNoLongerRunsWhenTheReplacementReturns) {
  const int32_t id = Create(100);
  ASSERT_GT(id, 0);
  for (const bool telemetry : {true, false}) {
    SCOPED_TRACE(telemetry ? "telemetry" : "control");
    SlowCallback slow;
    if (telemetry) {
      c_kyvo_vireon6_swerve_drivetrain_register_telemetry(
          id, &slow, [](void* c, const _swerve_drive_state_t*) { static_cast<SlowCallback*>(c)->Run(); });
    } else {
      c_kyvo_vireon6_swerve_drivetrain_set_control(id, &slow, [](void* c, const _swerve_control_params_t*) {
        static_cast<SlowCallback*>(c)->Run();
        return 0;
      });
    }
    c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
    // Replaced while it runs (it runs most of each pass).
    ASSERT_TRUE(WaitUntil([&] { return slow.calls.load() >= 2 && slow.inside.load(); }));
    if (telemetry) {
      c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, nullptr, nullptr);
    } else {
      c_kyvo_vireon6_swerve_drivetrain_set_control_idle(id);
    }
    EXPECT_FALSE(slow.inside.load());
    slow.freed.store(true);
    const int calls = slow.calls.load();
    // A few passes more: none calls it.
    kyvo::test::SwerveStateBuffers buffers;
    c_kyvo_vireon6_swerve_drivetrain_get_state(id, &buffers.state);
    const int32_t before = buffers.state.SuccessfulDaqs + buffers.state.FailedDaqs;
    ASSERT_TRUE(WaitUntil([&] {
      c_kyvo_vireon6_swerve_drivetrain_get_state(id, &buffers.state);
      return buffers.state.SuccessfulDaqs + buffers.state.FailedDaqs >= before + 3;
    }));
    EXPECT_EQ(slow.calls.load(), calls);
    EXPECT_EQ(slow.afterFree.load(), 0);
    c_kyvo_vireon6_swerve_drivetrain_odom_stop(id);
  }
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
}

// The request family builds the request from its arguments: applied once, or on every pass.
TEST_F(SwerveCStyleSim, RequestsReachTheModules) {
  const int32_t id = Create(100);
  ASSERT_GT(id, 0);
  EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_idle(id), 0);
  EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_swerve_drive_brake(id, 0, 1), 0);
  // The wheels form an X: each lines up with the diagonal through its corner (a module may
  // turn the short way and point the other way along it).
  EXPECT_NEAR(Axis(c_kyvo_vireon6_swerve_module_get_target_state(id, 0).angle, kPi / 4), 0.0, 1e-9);
  EXPECT_NEAR(Axis(c_kyvo_vireon6_swerve_module_get_target_state(id, 3).angle, -3 * kPi / 4), 0.0, 1e-9);
  // Feedforward counts of 0 take no arrays.
  EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(id, nullptr, 0, nullptr, 0, 0, 1, true, 1.0, 0, 0,
                                                                   0, 0),
            0);
  EXPECT_NEAR(std::abs(c_kyvo_vireon6_swerve_module_get_target_state(id, 2).speed), 1.0, 1e-9);
  const double forces[4] = {1, 2, 3, 4};
  EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(id, forces, 4, forces, 4, 0, 1, true, 0, 1.0, 0, 0,
                                                                   0, 1),
            0);
  EXPECT_NEAR(Axis(c_kyvo_vireon6_swerve_module_get_target_state(id, 1).angle, kPi / 2), 0.0, 1e-9);

  c_kyvo_vireon6_swerve_drivetrain_set_control_point_wheels_at(id, 0, 1, -kPi / 2);
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  ASSERT_TRUE(WaitUntil([&] {
    return std::abs(Axis(c_kyvo_vireon6_swerve_module_get_target_state(id, 0).angle, -kPi / 2)) < 1e-9;
  }));
  c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(id, 0, 1, true, 1, 0.5, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(WaitUntil([&] {
    const _swerve_module_state_t t = c_kyvo_vireon6_swerve_module_get_target_state(id, 0);
    return std::abs(std::abs(t.speed) - 0.5) < 1e-9 && std::abs(Axis(t.angle, 0.0)) < 1e-9;
  }));
  // Module calls from this thread run against the loop under the drivetrain's locks (a data-race
  // check under ThreadSanitizer: an apply reads the steer signals the loop refreshes, so applies
  // alone, of a module or of a request once, run through several of its passes).
  for (int i = 0; i < 20; ++i) {
    static_cast<void>(c_kyvo_vireon6_swerve_module_get_position(id, i % 4, true));
    static_cast<void>(c_kyvo_vireon6_swerve_module_get_current_state(id, i % 4));
  }
  const _swerve_module_request_t request{{0.5, 0.0}, 0, 0, 0, 1, 0, 1};
  const auto passes = [&] {
    _swerve_drive_state_t state{};
    c_kyvo_vireon6_swerve_drivetrain_get_state(id, &state);
    return state.SuccessfulDaqs + state.FailedDaqs;
  };
  const auto throughPasses = [&](auto&& apply) {
    const int32_t until = passes() + 20;
    return WaitUntil([&] {
      apply();
      return passes() >= until;
    });
  };
  EXPECT_TRUE(throughPasses([&] {
    for (uint64_t m = 0; m < 4; ++m) c_kyvo_vireon6_swerve_module_apply(id, m, &request);
  }));
  EXPECT_TRUE(throughPasses([&] { EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_point_wheels_at(id, 0, 1, kPi / 4), 0); }));
  c_kyvo_vireon6_swerve_drivetrain_reset_pose(id, 1, 2, 0.5);
  c_kyvo_vireon6_swerve_drivetrain_set_operator_perspective_forward(id, kPi);
  EXPECT_NEAR(c_kyvo_vireon6_swerve_drivetrain_get_operator_forward_direction(id), kPi, 1e-12);
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);  // with the loop running
}

// The request family holds its requests to the same rule as the C++ requests: a value that is
// not finite moves nothing and answers -1002, applied once or installed for every pass, and a
// module target without numbers is a stop, reported since its call answers nothing.
TEST_F(SwerveCStyleSim, RequestsWithValuesNotFiniteMoveNothing) {
  const int32_t id = Create(100);
  ASSERT_GT(id, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double forces[4] = {1, 2, 3, 4};
  const double badForces[4] = {1, nan, 3, 4};
  struct Case {
    const char* call;
    std::function<int32_t()> apply;
  };
  // Each call would move the modules but for its one value that is not finite.
  const std::vector<Case> cases = {
      {"field centric rate",
       [&] { return c_kyvo_vireon6_swerve_request_apply_field_centric(id, 0, 1, true, 1, 1, 0, nan, 0, 0, 0, 0); }},
      {"field centric deadband",
       [&] { return c_kyvo_vireon6_swerve_request_apply_field_centric(id, 0, 1, true, 1, 1, 0, 0, inf, 0, 0, 0); }},
      {"robot centric x",
       [&] { return c_kyvo_vireon6_swerve_request_apply_robot_centric(id, 0, 1, true, -inf, 0, 0, 0, 0, 0, 0); }},
      {"robot centric centre",
       [&] { return c_kyvo_vireon6_swerve_request_apply_robot_centric(id, 0, 1, true, 1, 0, 0, 0, 0, nan, 0); }},
      {"point wheels at", [&] { return c_kyvo_vireon6_swerve_request_apply_point_wheels_at(id, 0, 1, nan); }},
      {"robot speeds omega",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(id, forces, 4, forces, 4, 0, 1, true, 1, 0,
                                                                       inf, 0, 0);
       }},
      {"robot speeds force",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(id, badForces, 4, forces, 4, 0, 1, true, 1, 0,
                                                                       0, 0, 0);
       }},
      {"field speeds vy",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(id, forces, 4, forces, 4, 0, 1, true, 1, nan,
                                                                       0, 0, 0, 1);
       }},
      {"field speeds force",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(id, forces, 4, badForces, 4, 0, 1, true, 1, 0,
                                                                       0, 0, 0, 1);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(c_kyvo_vireon6_swerve_request_apply_robot_centric(id, 0, 1, true, 1, 0, 0, 0, 0, 0, 0), 0);
    ASSERT_NEAR(std::abs(c_kyvo_vireon6_swerve_module_get_target_state(id, 0).speed), 1.0, 1e-9) << "driving before";
    EXPECT_EQ(c.apply(), -1002);
    for (uint64_t m = 0; m < 4; ++m) {
      const _swerve_module_state_t target = c_kyvo_vireon6_swerve_module_get_target_state(id, m);
      EXPECT_EQ(target.speed, 0.0) << "module " << m;
      const double heading = c_kyvo_vireon6_swerve_module_get_cached_position(id, m).angle;
      EXPECT_NEAR(std::remainder(target.angle - heading, 2 * kPi), 0.0, 1e-9) << "module " << m;
    }
  }

  ReportRecorder::Take();
  _swerve_module_request_t request{};
  request.state = {1.0, 0.0};
  request.driveRequest = 0;
  request.steerRequest = 1;
  c_kyvo_vireon6_swerve_module_apply(id, 2, &request);
  EXPECT_EQ(c_kyvo_vireon6_swerve_module_get_target_state(id, 2).speed, 1.0);
  const auto refusals = [] {
    const auto reports = ReportRecorder::Take();
    return std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r.code == -1002; });
  };
  EXPECT_EQ(refusals(), 0);
  request.wheelForceFeedforwardY = nan;
  c_kyvo_vireon6_swerve_module_apply(id, 2, &request);
  EXPECT_EQ(c_kyvo_vireon6_swerve_module_get_target_state(id, 2).speed, 0.0);
  EXPECT_EQ(refusals(), 1);

  // Installed for every pass: each pass stops the drive, and the snapshot's targets say so.
  c_kyvo_vireon6_swerve_drivetrain_set_control_robot_centric(id, 0, 1, true, 1, 0, 0, 0, 0, 0, 0);
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  ASSERT_TRUE(WaitUntil([&] { return std::abs(c_kyvo_vireon6_swerve_module_get_target_state(id, 1).speed) > 0.5; }));
  c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(id, 0, 1, true, 1, 1, 0, nan, 0, 0, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return c_kyvo_vireon6_swerve_module_get_target_state(id, 1).speed == 0.0; }));
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
}

// What a binding may hand the C interface by mistake: a force count of -1 (UINT64_MAX), a
// count without its array, a direction that is not a number, a code outside its enumeration.
// Each answer is -1002 (a call without a result reports it), nothing is applied or installed,
// and the process goes on; an id that is gone reads as zeros.
TEST_F(SwerveCStyleSim, BadInputsAreRefusedAndNothingMoves) {
  const int32_t id = Create(100);
  ASSERT_GT(id, 0);
  const double forces[4] = {1, 2, 3, 4};
  constexpr uint64_t kMinusOne = UINT64_MAX;
  struct Case {
    const char* what;
    std::function<int32_t()> apply;  // the apply-once call
    std::function<void()> install;   // the matching set-control call
  };
  const std::vector<Case> cases = {
      {"field speeds, x count -1",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(id, forces, kMinusOne, forces, 4, 0, 1, true, 1,
                                                                       0, 0, 0, 0, 1);
       },
       [&] {
         c_kyvo_vireon6_swerve_drivetrain_set_control_apply_field_speeds(id, forces, kMinusOne, forces, 4, 0, 1, true,
                                                                         1, 0, 0, 0, 0, 1);
       }},
      {"robot speeds, y count -1",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(id, forces, 4, forces, kMinusOne, 0, 1, true, 1,
                                                                       0, 0, 0, 0);
       },
       [&] {
         c_kyvo_vireon6_swerve_drivetrain_set_control_apply_robot_speeds(id, forces, 4, forces, kMinusOne, 0, 1, true,
                                                                         1, 0, 0, 0, 0);
       }},
      {"robot speeds, count without array",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(id, nullptr, 4, forces, 4, 0, 1, true, 1, 0, 0,
                                                                       0, 0);
       },
       [&] {
         c_kyvo_vireon6_swerve_drivetrain_set_control_apply_robot_speeds(id, nullptr, 4, forces, 4, 0, 1, true, 1, 0,
                                                                         0, 0, 0);
       }},
      {"field speeds, count past the end of memory",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(id, forces, UINT64_MAX / 8, forces, 4, 0, 1,
                                                                       true, 1, 0, 0, 0, 0, 1);
       },
       [&] {
         c_kyvo_vireon6_swerve_drivetrain_set_control_apply_field_speeds(id, forces, UINT64_MAX / 8, forces, 4, 0, 1,
                                                                         true, 1, 0, 0, 0, 0, 1);
       }},
      {"field speeds, perspective 42",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(id, forces, 4, forces, 4, 0, 1, true, 1, 0, 0,
                                                                       0, 0, 42);
       },
       [&] {
         c_kyvo_vireon6_swerve_drivetrain_set_control_apply_field_speeds(id, forces, 4, forces, 4, 0, 1, true, 1, 0,
                                                                         0, 0, 0, 42);
       }},
      {"field centric, perspective 42",
       [&] { return c_kyvo_vireon6_swerve_request_apply_field_centric(id, 0, 1, true, 42, 1, 0, 0, 0, 0, 0, 0); },
       [&] { c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(id, 0, 1, true, 42, 1, 0, 0, 0, 0, 0, 0); }},
      {"field centric, drive type 7",
       [&] { return c_kyvo_vireon6_swerve_request_apply_field_centric(id, 7, 1, true, 1, 1, 0, 0, 0, 0, 0, 0); },
       [&] { c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(id, 7, 1, true, 1, 1, 0, 0, 0, 0, 0, 0); }},
      {"robot centric, steer type -3",
       [&] { return c_kyvo_vireon6_swerve_request_apply_robot_centric(id, 0, -3, true, 1, 0, 0, 0, 0, 0, 0); },
       [&] { c_kyvo_vireon6_swerve_drivetrain_set_control_robot_centric(id, 0, -3, true, 1, 0, 0, 0, 0, 0, 0); }},
      {"brake, drive type 2", [&] { return c_kyvo_vireon6_swerve_request_apply_swerve_drive_brake(id, 2, 1); },
       [&] { c_kyvo_vireon6_swerve_drivetrain_set_control_swerve_drive_brake(id, 2, 1); }},
      {"point wheels, steer type 2", [&] { return c_kyvo_vireon6_swerve_request_apply_point_wheels_at(id, 0, 2, 1.0); },
       [&] { c_kyvo_vireon6_swerve_drivetrain_set_control_point_wheels_at(id, 0, 2, 1.0); }},
      {"robot speeds, drive type -1",
       [&] {
         return c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(id, nullptr, 0, nullptr, 0, -1, 1, true, 1, 0,
                                                                       0, 0, 0);
       },
       [&] {
         c_kyvo_vireon6_swerve_drivetrain_set_control_apply_robot_speeds(id, nullptr, 0, nullptr, 0, -1, 1, true, 1, 0,
                                                                         0, 0, 0);
       }},
  };
  const auto refusals = [] {
    const auto reports = ReportRecorder::Take();
    return std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r.code == -1002; });
  };
  // Every wheel pointed along y, standing: a refused request would have to leave it so.
  const auto standingAlongY = [&] {
    for (uint64_t m = 0; m < 4; ++m) {
      const _swerve_module_state_t t = c_kyvo_vireon6_swerve_module_get_target_state(id, m);
      if (t.speed != 0.0 || std::abs(Axis(t.angle, kPi / 2)) > 1e-9) return false;
    }
    return true;
  };

  // Applied once: -1002, and the modules keep their targets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c_kyvo_vireon6_swerve_request_apply_point_wheels_at(id, 0, 1, kPi / 2), 0);
    EXPECT_EQ(c.apply(), -1002);
    EXPECT_TRUE(standingAlongY());
  }
  // The same arguments on a module's own record.
  ReportRecorder::Take();
  for (const auto& [drive, steer] : std::vector<std::pair<int32_t, int32_t>>{{7, 1}, {0, -3}, {2, 0}}) {
    SCOPED_TRACE(drive * 100 + steer);
    const _swerve_module_request_t request{{1.0, 0.0}, 0, 0, drive, steer, 0, 1};
    c_kyvo_vireon6_swerve_module_apply(id, 1, &request);
    EXPECT_TRUE(standingAlongY());
    EXPECT_EQ(refusals(), 1);
  }

  // Installed: reported, and the request installed before keeps running.
  c_kyvo_vireon6_swerve_drivetrain_set_control_point_wheels_at(id, 0, 1, kPi / 2);
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
  const auto passes = [&] {
    _swerve_drive_state_t state{};
    c_kyvo_vireon6_swerve_drivetrain_get_state(id, &state);
    return state.SuccessfulDaqs + state.FailedDaqs;
  };
  ASSERT_TRUE(WaitUntil([&] { return passes() >= 2; }));
  ReportRecorder::Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.install();
    EXPECT_EQ(refusals(), 1);
  }
  const int32_t after = passes();
  ASSERT_TRUE(WaitUntil([&] { return passes() >= after + 3; }));
  EXPECT_TRUE(standingAlongY()) << "still the point-wheels request";
  c_kyvo_vireon6_swerve_drivetrain_odom_stop(id);

  // A forward direction that is not a number is reported and the direction stays.
  c_kyvo_vireon6_swerve_drivetrain_set_operator_perspective_forward(id, kPi / 2);
  ReportRecorder::Take();
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    c_kyvo_vireon6_swerve_drivetrain_set_operator_perspective_forward(id, bad);
    EXPECT_NEAR(c_kyvo_vireon6_swerve_drivetrain_get_operator_forward_direction(id), kPi / 2, 1e-12) << bad;
    EXPECT_EQ(refusals(), 1) << bad;
  }
  // A field-centric seed that is not a number is reported and the heading stays; a seed with
  // numbers still turns it to the forward direction.
  c_kyvo_vireon6_swerve_drivetrain_reset_rotation(id, 0.5);
  const auto heading = [&] {
    _swerve_drive_state_t state{};
    c_kyvo_vireon6_swerve_drivetrain_get_state(id, &state);
    return state.PoseTheta;
  };
  ASSERT_NEAR(heading(), 0.5, 1e-12);
  ReportRecorder::Take();
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    c_kyvo_vireon6_swerve_drivetrain_seed_field_centric(id, bad);
    EXPECT_NEAR(heading(), 0.5, 1e-12) << bad;
    EXPECT_EQ(refusals(), 1) << bad;
  }
  c_kyvo_vireon6_swerve_drivetrain_seed_field_centric(id, 0.0);
  EXPECT_NEAR(heading(), kPi / 2, 1e-12);
  EXPECT_EQ(refusals(), 0);

  // Operator-perspective requests still turn by it.
  EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_field_centric(id, 0, 1, true, 0, 1, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_GT(std::abs(c_kyvo_vireon6_swerve_module_get_target_state(id, 0).speed), 0.5);

  // A destroyed id: every call answers as for an id never issued.
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
  for (const Case& c : cases) EXPECT_EQ(c.apply(), -1002) << c.what;
  for (const Case& c : cases) c.install();
  c_kyvo_vireon6_swerve_drivetrain_set_operator_perspective_forward(id, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(id, forces, 4, forces, 4, 0, 1, true, 1, 0, 0, 0,
                                                                   0, 1),
            -1002);
  ExpectZeroStateFor(id);
}

}  // namespace swerve_c_style_test
}  // namespace kyvo::test::swerve_sim
