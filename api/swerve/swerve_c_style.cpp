// The swerve C interface: a registry of drivetrains by id, the C constant blocks they are built
// from, and one thin export per drivetrain, module and request operation.
//
// Locks: one reader-writer lock over the registry, held only to look an id up (shared) or to
// issue an id, insert or unlink (exclusive), never while a call runs on a drivetrain. A call
// counts itself as a user of the drivetrain's entry while it runs; destroying a drivetrain
// unlinks it and then waits for its users to finish. So a drivetrain's state lock is never
// taken under the registry lock, and a callback on the odometry thread may call back into the
// registry. A callback runs with no drivetrain lock held, and every export takes the locks of
// one drivetrain only, in one order, and lets them go before it returns: callbacks of several
// drivetrains that call one another never wait for one another. A drivetrain is built and torn
// down outside the registry lock, so a slow construction on the bus never stalls the other
// drivetrains.
#include "swerve/swerve_c_style.h"


#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hardware/tools_calls.h"
#include "swerve/odometry_thread.h"
#include "swerve/swerve_drivetrain.h"
#include "swerve/swerve_requests.h"

namespace kyvo::vireon6::swerve::capi {

namespace {

using vireon::StatusCode;
using Drivetrain = impl::SwerveDrivetrainImpl;
using ModuleConstants =
    SwerveModuleConstants<configs::EmptyConfiguration, configs::EmptyConfiguration, configs::EmptyConfiguration>;

static_assert(sizeof(_swerve_drivetrain_constants_t) == 144);
static_assert(offsetof(_swerve_drivetrain_constants_t, CANBusName) == 8);
static_assert(offsetof(_swerve_drivetrain_constants_t, Ostrel2Id) == 16);
static_assert(sizeof(_swerve_module_constants_t) == 416);
static_assert(offsetof(_swerve_module_constants_t, EncoderId) == 8);
static_assert(offsetof(_swerve_module_constants_t, CallerValue16) == 16);
static_assert(offsetof(_swerve_module_constants_t, LocationY) == 32);
static_assert(offsetof(_swerve_module_constants_t, CallerFlag40) == 40);
static_assert(offsetof(_swerve_module_constants_t, CallerFlag42) == 42);
static_assert(offsetof(_swerve_module_constants_t, DriveMotorGearRatio) == 48);
static_assert(offsetof(_swerve_module_constants_t, WheelRadius) == 72);
static_assert(offsetof(_swerve_module_constants_t, CallerBlock80) == 80);
static_assert(offsetof(_swerve_module_constants_t, SteerClosedLoopOutput) == 320);
static_assert(offsetof(_swerve_module_constants_t, CallerValue328) == 328);
static_assert(offsetof(_swerve_module_constants_t, SpeedAt12Volts) == 336);
static_assert(offsetof(_swerve_module_constants_t, DriveMotorType) == 344);
static_assert(offsetof(_swerve_module_constants_t, EncoderType) == 352);
static_assert(offsetof(_swerve_module_constants_t, CallerBlock356) == 356);
static_assert(offsetof(_swerve_module_constants_t, CallerValue384) == 384);
static_assert(offsetof(_swerve_module_constants_t, CallerValue408) == 408);
static_assert(sizeof(_swerve_module_state_t) == 16 && sizeof(_swerve_module_position_t) == 16);
static_assert(sizeof(_swerve_drive_state_t) == 104);
static_assert(offsetof(_swerve_drive_state_t, ModuleStates) == 48);
static_assert(offsetof(_swerve_drive_state_t, RawHeading) == 72);
static_assert(offsetof(_swerve_drive_state_t, SuccessfulDaqs) == 96);
static_assert(offsetof(_swerve_drive_state_t, FailedDaqs) == 100);
static_assert(sizeof(_swerve_control_params_t) == 80);
static_assert(sizeof(_swerve_module_request_t) == 56);
static_assert(offsetof(_swerve_module_request_t, driveRequest) == 32);
static_assert(offsetof(_swerve_module_request_t, updatePeriod) == 40);
static_assert(offsetof(_swerve_module_request_t, enableFOC) == 48);

constexpr std::array<double, 3> kDefaultStateStdDevs{0.1, 0.1, 0.1};
constexpr std::array<double, 3> kDefaultVisionStdDevs{0.9, 0.9, 0.9};

void Report(const char* description, const char* where) {
  detail::ReportError(1, static_cast<int>(StatusCode::InvalidParamValue), 0, description, where, "");
}

// An exception that reached an export: reported, never passed on to the C caller.
void ReportException(const char* where) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      detail::ReportError(1, static_cast<int>(StatusCode::InternalError), 0, e.what(), where, "");
    } catch (...) {
      detail::ReportError(1, static_cast<int>(StatusCode::InternalError), 0, "unknown exception", where, "");
    }
  } catch (...) {
  }
}

template <class R, class Body>
R Guarded(const char* where, R onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    ReportException(where);
    return onFailure;
  }
}

template <class Body>
void GuardedVoid(const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    ReportException(where);
  }
}

struct Entry {
  Entry(uint64_t count, std::unique_ptr<Drivetrain> d) : moduleCount(count), drivetrain(std::move(d)) {}
  const uint64_t moduleCount;
  const std::unique_ptr<Drivetrain> drivetrain;
  std::atomic<int> users{0};  // calls running on the drivetrain outside the registry lock
};

std::atomic<HeldThreadCheck> g_heldThreadCheck{nullptr};

// The process's drivetrains. The registry lives until the process ends: robot threads may call
// the exports while the process exits, and a late call must find a stopped registry, not a
// freed one. At exit (or unload) the exit step below stops it: every entry is unlinked under
// the lock, so a later call answers as for an unknown id, and each odometry thread is stopped
// and joined; the drivetrains stay in memory, as calls under way may still use them. Nothing
// there waits for those calls: one may wait on a device until its time-out, which the tools
// library's own exit step, later, cuts short. A loop whose callback runs the exit is the
// exiting thread and cannot be joined: it is let go (detached). The other loops are joined
// all the same: a callback holds no lock, so theirs never wait for the exiting one. A loop
// that a binding's ended runtime holds for good is let go too.
class Registry {
 public:
  void StopForExit() {
    std::vector<Entry*> entries;
    {
      std::unique_lock<std::shared_mutex> lock(mutex_);
      stopped_.store(true);
      for (auto& [id, entry] : map_) {
        entries.push_back(entry.get());
        stoppedEntries_.push_back(std::move(entry));
      }
      map_.clear();
    }
    const HeldThreadCheck held = g_heldThreadCheck.load();
    const std::thread::id self = std::this_thread::get_id();
    for (Entry* entry : entries) {
      auto& loop = entry->drivetrain->GetOdometryThread();
      const std::thread::id loopThread = loop.LoopThread();
      if (loopThread == self || (held != nullptr && loopThread != std::thread::id{} && held(loopThread))) {
        loop.LetGo();
      } else {
        loop.Stop();
      }
    }
  }
  // Set once the exit step has run; a drivetrain made or started after it is stopped again.
  bool Stopped() const { return stopped_.load(); }
  int32_t NextId() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    return ++lastId_;
  }
  // False once the registry is stopped: the drivetrain's loop is then stopped and it is kept
  // with the others, never destroyed.
  bool Insert(int32_t id, uint64_t moduleCount, std::unique_ptr<Drivetrain> drivetrain) {
    auto entry = std::make_unique<Entry>(moduleCount, std::move(drivetrain));
    Entry* stoppedEntry = nullptr;
    {
      std::unique_lock<std::shared_mutex> lock(mutex_);
      if (!stopped_.load()) {
        map_.emplace(id, std::move(entry));
        return true;
      }
      stoppedEntry = entry.get();
      stoppedEntries_.push_back(std::move(entry));
    }
    stoppedEntry->drivetrain->GetOdometryThread().Stop();
    return false;
  }
  // Unlinks the drivetrain and returns it once no call runs on it any more; new calls no longer
  // find it.
  std::unique_ptr<Entry> Unlink(int32_t id) {
    std::unique_ptr<Entry> entry;
    {
      std::unique_lock<std::shared_mutex> lock(mutex_);
      const auto it = map_.find(id);
      if (it == map_.end()) return nullptr;
      entry = std::move(it->second);
      map_.erase(it);
    }
    WaitUntilUnused(*entry);
    return entry;
  }
  // Runs `use` on the drivetrain as one of its users, outside the registry lock; `unknown` when
  // the id is not there.
  template <class R, class Use>
  R With(int32_t id, R unknown, Use&& use) {
    Entry* entry = nullptr;
    {
      std::shared_lock<std::shared_mutex> lock(mutex_);
      const auto it = map_.find(id);
      if (it == map_.end()) return unknown;
      entry = it->second.get();
      entry->users.fetch_add(1, std::memory_order_relaxed);
    }
    const UserScope scope(*this, *entry);
    return use(*entry->drivetrain, entry->moduleCount);
  }

 private:
  class UserScope {
   public:
    UserScope(Registry& registry, Entry& entry) : registry_(registry), entry_(entry) {}
    ~UserScope() {
      if (entry_.users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Taken so the wake-up cannot fall between a waiter's check and its wait.
        { const std::lock_guard<std::mutex> lock(registry_.unusedMutex_); }
        registry_.unused_.notify_all();
      }
    }
    UserScope(const UserScope&) = delete;
    UserScope& operator=(const UserScope&) = delete;

   private:
    Registry& registry_;
    Entry& entry_;
  };

  void WaitUntilUnused(Entry& entry) {
    std::unique_lock<std::mutex> lock(unusedMutex_);
    unused_.wait(lock, [&] { return entry.users.load(std::memory_order_acquire) == 0; });
  }

  std::shared_mutex mutex_;
  std::map<int32_t, std::unique_ptr<Entry>> map_;
  std::vector<std::unique_ptr<Entry>> stoppedEntries_;  // unlinked by the exit step, never freed
  std::atomic<bool> stopped_{false};                   // written under mutex_
  int32_t lastId_ = 0;
  std::mutex unusedMutex_;
  std::condition_variable unused_;
};

// Made on first use and never destroyed (see Registry).
Registry& Drivetrains() {
  static Registry* const registry = new Registry;
  return *registry;
}

// The C interface's step at the process's end or the library's unload. Registered when the
// first drivetrain is made, in the program's run, after the program's own static objects were
// made: so it runs before any of them is destroyed (handlers and static destructors run in the
// reverse order of their registration), and no callback runs into a destroyed object. It runs
// before the tools library's own exit step, registered as that library loaded.
void StopForExit() noexcept {
  try {
    Drivetrains().StopForExit();
  } catch (...) {
  }
}

void RegisterExitStep() {
  static const bool registered = std::atexit(StopForExit) == 0;
  static_cast<void>(registered);
}

// The most elements of `size` bytes that an array starting at `at` can hold: none ends beyond
// the address space or holds more than an object can.
uint64_t MostElementsAt(const void* at, size_t size) {
  return std::min<uint64_t>(PTRDIFF_MAX / size, (UINTPTR_MAX - reinterpret_cast<uintptr_t>(at)) / size);
}

// The module constant arrays handed out here, by their first entry, with their lengths. The
// array has no length of its own, so this is what bounds an index into it and a module count
// read from it. The caller frees an array with free, unseen: its row stays until another array
// is handed out at the same address, which replaces it. Nothing asks the allocator about the
// memory at a row's address: by then it may be the caller's own (inside a block, or mapped
// apart), where such a question reads what is not a block's header and can crash.
class ModuleArrays {
 public:
  void Add(const _swerve_module_constants_t* array, uint64_t count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_[array] = count;
  }
  // The length of an array handed out here; none for any other memory.
  std::optional<uint64_t> CountOf(const _swerve_module_constants_t* array) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = counts_.find(array);
    if (it == counts_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const _swerve_module_constants_t*, uint64_t> counts_;
};

// Made on first use and never destroyed: robot threads may make and fill arrays while the
// process exits.
ModuleArrays& ModuleArrayTable() {
  static ModuleArrays* const arrays = new ModuleArrays;
  return *arrays;
}

// The drivetrain whose control or telemetry callback runs on this thread, if any. Creating a
// drivetrain from there is refused (its construction waits on the bus and would stall the
// odometry pass), and so is destroying one: destroying waits for every call on the
// drivetrain, and a call on another drivetrain may wait for this one's state lock; destroying
// the callback's own drivetrain would join the thread that runs it.
thread_local const Drivetrain* t_inCallbackOf = nullptr;

class CallbackScope {
 public:
  explicit CallbackScope(const Drivetrain* drivetrain) : previous_(t_inCallbackOf) { t_inCallbackOf = drivetrain; }
  ~CallbackScope() { t_inCallbackOf = previous_; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  const Drivetrain* previous_;
};

template <class R, class Use>
R WithDrivetrain(int32_t id, R unknown, Use&& use) {
  return Drivetrains().With(id, unknown, [&](Drivetrain& drivetrain, uint64_t) { return use(drivetrain); });
}

// Module calls take the drivetrain's state lock, so they never overlap a pass on the module or
// its signals' fresh values being made current (the loop's device wait holds no lock).
template <class R, class Use>
R WithModule(int32_t id, uint64_t index, R unknown, Use&& use) {
  return Drivetrains().With(id, unknown, [&](Drivetrain& drivetrain, uint64_t count) {
    if (index >= count) return unknown;
    std::lock_guard<std::recursive_mutex> lock(drivetrain.GetStateLock());
    return use(drivetrain, drivetrain.GetModule(static_cast<size_t>(index)));
  });
}

std::array<double, 3> Triple(const double* values) { return {values[0], values[1], values[2]}; }

ModuleConstants FromRecord(const _swerve_module_constants_t& r) {
  ModuleConstants c;
  c.SteerMotorId = r.SteerMotorId;
  c.DriveMotorId = r.DriveMotorId;
  c.EncoderId = r.EncoderId;
  c.LocationX = r.LocationX;
  c.LocationY = r.LocationY;
  c.DriveMotorGearRatio = r.DriveMotorGearRatio;
  c.CouplingRatio = r.CouplingRatio;
  c.WheelRadius = r.WheelRadius;
  c.SteerClosedLoopOutput = static_cast<ClosedLoopOutputType>(r.SteerClosedLoopOutput);
  c.DriveClosedLoopOutput = static_cast<ClosedLoopOutputType>(r.DriveClosedLoopOutput);
  c.SpeedAt12Volts = r.SpeedAt12Volts;
  c.DriveMotorType = r.DriveMotorType;
  c.SteerMotorType = r.SteerMotorType;
  c.EncoderType = r.EncoderType;
  return c;
}

int32_t Create(const _swerve_drivetrain_constants_t* constants, const std::array<double, 3>& stateStdDevs,
               const std::array<double, 3>& visionStdDevs, const _swerve_module_constants_t* modules,
               uint64_t moduleCount, double odometryHz) {
  constexpr const char* kWhere = "c_kyvo_vireon6_swerve_create_drivetrain";
  if (t_inCallbackOf != nullptr) {
    Report("Swerve drivetrains cannot be created from a drivetrain callback", kWhere);
    return 0;
  }
  if (constants == nullptr || constants->CANBusName == nullptr || modules == nullptr || moduleCount == 0) {
    Report("Swerve drivetrain needs its constants and at least one module", kWhere);
    return 0;
  }
  // Every module entry is read before the drivetrain is built: a count beyond the caller's
  // array would read past its end, one that no array can have would fail to allocate.
  const std::optional<uint64_t> arrayLength = ModuleArrayTable().CountOf(modules);
  if (moduleCount > MostElementsAt(modules, sizeof(_swerve_module_constants_t)) ||
      (arrayLength && moduleCount > *arrayLength)) {
    Report("Swerve drivetrain module count is more than its module constants array holds", kWhere);
    return 0;
  }
  // A length beyond the name's terminator would copy what follows it as part of the name.
  if (strnlen(constants->CANBusName, static_cast<size_t>(constants->CANBusNameLength)) !=
      constants->CANBusNameLength) {
    Report("Swerve drivetrain constants' bus name length runs past the end of the name", kWhere);
    return 0;
  }
  // A module whose closed loop has neither output kind would send its motor nothing.
  for (uint64_t i = 0; i < moduleCount; ++i) {
    for (const int32_t output : {modules[i].SteerClosedLoopOutput, modules[i].DriveClosedLoopOutput}) {
      if (output != static_cast<int32_t>(ClosedLoopOutputType::Voltage) &&
          output != static_cast<int32_t>(ClosedLoopOutputType::TorqueCurrentFOC)) {
        Report("Swerve module closed-loop output is neither 0 (voltage) nor 1 (torque current)", kWhere);
        return 0;
      }
    }
  }
  RegisterExitStep();
  const int32_t id = Drivetrains().NextId();
  SwerveDrivetrainConstants drivetrainConstants;
  drivetrainConstants.CANBusName.assign(constants->CANBusName, static_cast<size_t>(constants->CANBusNameLength));
  drivetrainConstants.Ostrel2Id = constants->Ostrel2Id;
  std::vector<ModuleConstants> moduleConstants;
  moduleConstants.reserve(static_cast<size_t>(moduleCount));
  for (uint64_t i = 0; i < moduleCount; ++i) moduleConstants.push_back(FromRecord(modules[i]));
  auto drivetrain = std::make_unique<Drivetrain>(drivetrainConstants, units::frequency::hertz_t{odometryHz},
                                                 stateStdDevs, visionStdDevs,
                                                 std::span<const ModuleConstants>(moduleConstants));
  if (!Drivetrains().Insert(id, moduleCount, std::move(drivetrain))) {
    Report("Swerve drivetrain was made while the program ends: it is stopped", kWhere);
    return 0;
  }
  return id;
}

// --- Requests --------------------------------------------------------------------------------

template <class Request>
Drivetrain::RequestFunction FunctionOf(Request request) {
  return [request](const impl::ControlParameters& parameters, Drivetrain::ModuleSpan modules) mutable {
    return request.Apply(parameters, modules);
  };
}

// Why a request's arguments cannot make a request, or null when they can. A code outside its
// enumeration would send nothing to that motor, leaving it on whatever it was asked before; a
// force count that cannot be the length of the caller's array would read or reserve beyond it.
class RequestArguments {
 public:
  RequestArguments(int32_t drive, int32_t steer) {
    if (drive != 0 && drive != 1) {
      refusal_ = "Swerve request drive request type is neither 0 (open-loop voltage) nor 1 (velocity)";
    } else if (steer != 0 && steer != 1) {
      refusal_ = "Swerve request steer request type is neither 0 (exponential profile) nor 1 (position)";
    }
  }
  RequestArguments& Perspective(int32_t perspective) {
    if (refusal_ == nullptr && perspective != 0 && perspective != 1) {
      refusal_ = "Swerve request forward perspective is neither 0 (operator) nor 1 (field)";
    }
    return *this;
  }
  RequestArguments& Forces(const double* values, uint64_t count) {
    if (refusal_ != nullptr || count == 0) return *this;
    if (values == nullptr) {
      refusal_ = "Swerve request wheel force count is not 0 but its values are missing";
    } else if (count > MostElementsAt(values, sizeof(double))) {
      refusal_ = "Swerve request wheel force count cannot be the length of an array";
    }
    return *this;
  }
  const char* Refusal() const { return refusal_; }

 private:
  const char* refusal_ = nullptr;
};

// Installs the request `build` makes for the drivetrain's module count, unless the arguments
// are refused: then it reports (the call answers nothing) and the active request stays.
template <class Build>
void SetControl(const char* where, int32_t id, const RequestArguments& arguments, Build&& build) {
  GuardedVoid(where, [&] {
    if (arguments.Refusal() != nullptr) {
      Report(arguments.Refusal(), where);
      return;
    }
    Drivetrains().With(id, 0, [&](Drivetrain& drivetrain, uint64_t moduleCount) {
      drivetrain.SetControl(FunctionOf(build(moduleCount)));
      return 0;
    });
  });
}

// Applies the request once; refused arguments answer InvalidParamValue and apply nothing.
template <class Build>
int32_t ApplyOnce(const char* where, int32_t id, const RequestArguments& arguments, Build&& build) {
  return Guarded(where, static_cast<int32_t>(StatusCode::InternalError), [&] {
    if (arguments.Refusal() != nullptr) return static_cast<int32_t>(StatusCode::InvalidParamValue);
    return Drivetrains().With(id, static_cast<int32_t>(StatusCode::InvalidParamValue),
                           [&](Drivetrain& drivetrain, uint64_t moduleCount) {
                             return static_cast<int32_t>(drivetrain.ApplyOnce(FunctionOf(build(moduleCount))));
                           });
  });
}

requests::SwerveDriveBrake Brake(int32_t drive, int32_t steer) {
  requests::SwerveDriveBrake r;
  r.DriveRequest = static_cast<DriveRequestType>(drive);
  r.SteerRequest = static_cast<SteerRequestType>(steer);
  return r;
}

requests::FieldCentric FieldCentric(int32_t drive, int32_t steer, bool desaturate, int32_t perspective, double vx,
                                    double vy, double rate, double deadband, double rotationalDeadband, double cx,
                                    double cy) {
  requests::FieldCentric r;
  r.DriveRequest = static_cast<DriveRequestType>(drive);
  r.SteerRequest = static_cast<SteerRequestType>(steer);
  r.DesaturateWheelSpeeds = desaturate;
  r.ForwardPerspective = static_cast<requests::ForwardPerspectiveValue>(perspective);
  r.VelocityX = vx;
  r.VelocityY = vy;
  r.RotationalRate = rate;
  r.Deadband = deadband;
  r.RotationalDeadband = rotationalDeadband;
  r.CenterOfRotation = {cx, cy};
  return r;
}

requests::RobotCentric RobotCentric(int32_t drive, int32_t steer, bool desaturate, double vx, double vy, double rate,
                                    double deadband, double rotationalDeadband, double cx, double cy) {
  requests::RobotCentric r;
  r.DriveRequest = static_cast<DriveRequestType>(drive);
  r.SteerRequest = static_cast<SteerRequestType>(steer);
  r.DesaturateWheelSpeeds = desaturate;
  r.VelocityX = vx;
  r.VelocityY = vy;
  r.RotationalRate = rate;
  r.Deadband = deadband;
  r.RotationalDeadband = rotationalDeadband;
  r.CenterOfRotation = {cx, cy};
  return r;
}

requests::PointWheelsAt PointWheels(int32_t drive, int32_t steer, double direction) {
  requests::PointWheelsAt r;
  r.DriveRequest = static_cast<DriveRequestType>(drive);
  r.SteerRequest = static_cast<SteerRequestType>(steer);
  r.ModuleDirection = Rotation2d(direction);
  return r;
}

// The caller's forces as the request keeps them; `count` as checked by RequestArguments. Only
// the first `modules` are copied: the request uses one per module and never reads beyond.
std::vector<units::force::newton_t> Forces(const double* values, uint64_t count, uint64_t modules) {
  std::vector<units::force::newton_t> forces;
  const uint64_t used = std::min(count, modules);
  if (values == nullptr || used == 0) return forces;
  forces.reserve(static_cast<size_t>(used));
  for (uint64_t i = 0; i < used; ++i) forces.emplace_back(values[i]);
  return forces;
}

// The fields ApplyRobotSpeeds and ApplyFieldSpeeds share.
template <class Request>
Request Speeds(uint64_t modules, const double* fx, uint64_t nx, const double* fy, uint64_t ny, int32_t drive,
               int32_t steer, bool desaturate, double vx, double vy, double omega, double cx, double cy) {
  Request r;
  r.Speeds = {vx, vy, omega};
  r.WheelForceFeedforwardsX = Forces(fx, nx, modules);
  r.WheelForceFeedforwardsY = Forces(fy, ny, modules);
  r.DriveRequest = static_cast<DriveRequestType>(drive);
  r.SteerRequest = static_cast<SteerRequestType>(steer);
  r.DesaturateWheelSpeeds = desaturate;
  r.CenterOfRotation = {cx, cy};
  return r;
}

requests::ApplyFieldSpeeds FieldSpeeds(uint64_t modules, const double* fx, uint64_t nx, const double* fy,
                                       uint64_t ny, int32_t drive, int32_t steer, bool desaturate, double vx,
                                       double vy, double omega, double cx, double cy, int32_t perspective) {
  auto r = Speeds<requests::ApplyFieldSpeeds>(modules, fx, nx, fy, ny, drive, steer, desaturate, vx, vy, omega, cx,
                                              cy);
  r.ForwardPerspective = static_cast<requests::ForwardPerspectiveValue>(perspective);
  return r;
}

// --- Callbacks -------------------------------------------------------------------------------

Drivetrain::RequestFunction ControlFunction(const Drivetrain* drivetrain, void* context,
                                            swerve_control_callback_t callback) {
  if (callback == nullptr) return {};
  return [drivetrain, context, callback](const impl::ControlParameters& p, Drivetrain::ModuleSpan) {
    const _swerve_control_params_t params{p.kMaxSpeed.value(),
                                          p.operatorForwardDirection.value,
                                          p.currentChassisSpeed.vx,
                                          p.currentChassisSpeed.vy,
                                          p.currentChassisSpeed.omega,
                                          p.currentPose.translation.x,
                                          p.currentPose.translation.y,
                                          p.currentPose.rotation.value,
                                          p.timestamp.value(),
                                          p.updatePeriod.value()};
    const CallbackScope scope(drivetrain);
    return StatusCode(callback(context, &params));
  };
}

// The registration of a telemetry callback: its three module buffers are made once here and
// reused by every pass.
struct TelemetryRecord {
  const Drivetrain* drivetrain;
  void* context;
  swerve_telemetry_callback_t callback;
  std::vector<_swerve_module_state_t> states;
  std::vector<_swerve_module_state_t> targets;
  std::vector<_swerve_module_position_t> positions;

  void operator()(const Drivetrain::SwerveDriveState& s) {
    const size_t n = states.size();
    for (size_t i = 0; i < n && i < s.ModuleStates.size(); ++i) {
      states[i] = {s.ModuleStates[i].speed, s.ModuleStates[i].angle.value};
    }
    for (size_t i = 0; i < n && i < s.ModuleTargets.size(); ++i) {
      targets[i] = {s.ModuleTargets[i].speed, s.ModuleTargets[i].angle.value};
    }
    for (size_t i = 0; i < n && i < s.ModulePositions.size(); ++i) {
      positions[i] = {s.ModulePositions[i].distance, s.ModulePositions[i].angle.value};
    }
    const _swerve_drive_state_t state{s.Pose.translation.x,  s.Pose.translation.y, s.Pose.rotation.value,
                                      s.Speeds.vx,           s.Speeds.vy,          s.Speeds.omega,
                                      states.data(),         targets.data(),       positions.data(),
                                      s.RawHeading.value,    s.Timestamp.value(),  s.OdometryPeriod.value(),
                                      s.SuccessfulDaqs,      s.FailedDaqs};
    const CallbackScope scope(drivetrain);
    callback(context, &state);
  }
};

}  // namespace

void SetHeldThreadCheck(HeldThreadCheck check) noexcept { g_heldThreadCheck.store(check); }

uint64_t ModuleCount(int32_t id) {
  return Guarded("ModuleCount", uint64_t{0}, [&] {
    return Drivetrains().With(id, uint64_t{0}, [](Drivetrain&, uint64_t count) { return count; });
  });
}

}  // namespace kyvo::vireon6::swerve::capi

using namespace kyvo::vireon6::swerve;
using namespace kyvo::vireon6::swerve::capi;
using kyvo::vireon::StatusCode;

// --- Constants and creation -------------------------------------------------------------------

_swerve_drivetrain_constants_t* c_kyvo_vireon6_swerve_create_drivetrain_constants(const char* canbusName,
                                                                                  int32_t ostrel2Id) {
  if (canbusName == nullptr) return nullptr;
  // The block carries its own copy of the name after the record, so freeing the block frees
  // both and the caller's text may go at once.
  const size_t length = std::strlen(canbusName);
  void* memory = std::calloc(1, sizeof(_swerve_drivetrain_constants_t) + length + 1);
  if (memory == nullptr) return nullptr;
  auto* block = static_cast<_swerve_drivetrain_constants_t*>(memory);
  char* name = static_cast<char*>(memory) + sizeof(_swerve_drivetrain_constants_t);
  std::memcpy(name, canbusName, length + 1);
  block->CANBusNameLength = length;
  block->CANBusName = name;
  block->Ostrel2Id = ostrel2Id;
  return block;
}

_swerve_module_constants_t* c_kyvo_vireon6_swerve_create_module_constants_arr(uint64_t count) {
  if (count == 0 || count > SIZE_MAX / sizeof(_swerve_module_constants_t)) return nullptr;
  return Guarded(__func__, static_cast<_swerve_module_constants_t*>(nullptr), [&] {
    auto* array = static_cast<_swerve_module_constants_t*>(
        std::calloc(static_cast<size_t>(count), sizeof(_swerve_module_constants_t)));
    if (array == nullptr) return array;
    try {
      ModuleArrayTable().Add(array, count);
    } catch (...) {
      std::free(array);  // an array without its length could not be filled
      throw;
    }
    return array;
  });
}

void c_kyvo_vireon6_swerve_set_module_constants(
    _swerve_module_constants_t* arr, uint64_t index, int32_t steerMotorId, int32_t driveMotorId, int32_t encoderId,
    double callerValue16, double locationX, double locationY, bool callerFlag40, bool callerFlag41, bool callerFlag42,
    double driveMotorGearRatio, double callerValue56, double couplingRatio, double wheelRadius,
    int32_t steerClosedLoopOutput, int32_t driveClosedLoopOutput, double callerValue328, double speedAt12Volts,
    int32_t driveMotorType, int32_t steerMotorType, int32_t encoderType, double callerValue384,
    double callerValue392, double callerValue400, double callerValue408) {
  if (arr == nullptr) return;
  // The index reaches into the caller's array: only an array handed out here has a length to
  // hold it to, and only an entry within that length is written.
  const bool within = Guarded(__func__, false, [&] {
    const std::optional<uint64_t> count = ModuleArrayTable().CountOf(arr);
    if (count && index < *count) return true;
    Report(count ? "Swerve module constants index is not below its array's length"
                 : "Swerve module constants array was not made by c_kyvo_vireon6_swerve_create_module_constants_arr",
           "c_kyvo_vireon6_swerve_set_module_constants");
    return false;
  });
  if (!within) return;
  _swerve_module_constants_t& m = arr[index];
  m.SteerMotorId = steerMotorId;
  m.DriveMotorId = driveMotorId;
  m.EncoderId = encoderId;
  m.CallerValue16 = callerValue16;
  m.LocationX = locationX;
  m.LocationY = locationY;
  m.CallerFlag40 = callerFlag40 ? 1 : 0;
  m.CallerFlag41 = callerFlag41 ? 1 : 0;
  m.CallerFlag42 = callerFlag42 ? 1 : 0;
  m.DriveMotorGearRatio = driveMotorGearRatio;
  m.CallerValue56 = callerValue56;
  m.CouplingRatio = couplingRatio;
  m.WheelRadius = wheelRadius;
  m.SteerClosedLoopOutput = steerClosedLoopOutput;
  m.DriveClosedLoopOutput = driveClosedLoopOutput;
  m.CallerValue328 = callerValue328;
  m.SpeedAt12Volts = speedAt12Volts;
  m.DriveMotorType = driveMotorType;
  m.SteerMotorType = steerMotorType;
  m.EncoderType = encoderType;
  m.CallerValue384 = callerValue384;
  m.CallerValue392 = callerValue392;
  m.CallerValue400 = callerValue400;
  m.CallerValue408 = callerValue408;
}

int32_t c_kyvo_vireon6_swerve_create_drivetrain(const _swerve_drivetrain_constants_t* constants,
                                                const _swerve_module_constants_t* modules, uint64_t moduleCount) {
  return c_kyvo_vireon6_swerve_create_drivetrain_with_freq(constants, modules, moduleCount, 0.0);
}

int32_t c_kyvo_vireon6_swerve_create_drivetrain_with_freq(const _swerve_drivetrain_constants_t* constants,
                                                          const _swerve_module_constants_t* modules,
                                                          uint64_t moduleCount, double odometryHz) {
  return c_kyvo_vireon6_swerve_create_drivetrain_with_stddev(constants, kDefaultStateStdDevs.data(),
                                                             kDefaultVisionStdDevs.data(), modules, moduleCount,
                                                             odometryHz);
}

int32_t c_kyvo_vireon6_swerve_create_drivetrain_with_stddev(const _swerve_drivetrain_constants_t* constants,
                                                            const double* stateStdDevs, const double* visionStdDevs,
                                                            const _swerve_module_constants_t* modules,
                                                            uint64_t moduleCount, double odometryHz) {
  return Guarded("c_kyvo_vireon6_swerve_create_drivetrain", int32_t{0}, [&] {
    if (stateStdDevs == nullptr || visionStdDevs == nullptr) {
      Report("Swerve drivetrain needs both standard-deviation triples", "c_kyvo_vireon6_swerve_create_drivetrain");
      return int32_t{0};
    }
    return Create(constants, Triple(stateStdDevs), Triple(visionStdDevs), modules, moduleCount, odometryHz);
  });
}

void c_kyvo_vireon6_swerve_destroy_drivetrain(int32_t id) {
  GuardedVoid("c_kyvo_vireon6_swerve_destroy_drivetrain", [&] {
    if (t_inCallbackOf != nullptr) {
      Report("Swerve drivetrains cannot be destroyed from a drivetrain callback",
             "c_kyvo_vireon6_swerve_destroy_drivetrain");
      return;
    }
    // Unlinked under the lock, torn down outside it once no call runs on it (the odometry thread
    // is joined first).
    std::unique_ptr<Entry> entry = Drivetrains().Unlink(id);
    entry.reset();
  });
}

// --- Drivetrain -------------------------------------------------------------------------------

bool c_kyvo_vireon6_swerve_drivetrain_is_on_can_fd(int32_t id) {
  return Guarded("c_kyvo_vireon6_swerve_drivetrain_is_on_can_fd", false,
                 [&] { return WithDrivetrain(id, false, [](Drivetrain& d) { return d.IsOnCANFD(); }); });
}

double c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(int32_t id) {
  return Guarded("c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency", 0.0, [&] {
    return WithDrivetrain(id, 0.0, [](Drivetrain& d) { return d.GetOdometryFrequency().value(); });
  });
}

bool c_kyvo_vireon6_swerve_drivetrain_is_odometry_valid(int32_t id) {
  return Guarded("c_kyvo_vireon6_swerve_drivetrain_is_odometry_valid", false,
                 [&] { return WithDrivetrain(id, false, [](Drivetrain& d) { return d.IsOdometryValid(); }); });
}

void c_kyvo_vireon6_swerve_drivetrain_set_control(int32_t id, void* context, swerve_control_callback_t callback) {
  GuardedVoid("c_kyvo_vireon6_swerve_drivetrain_set_control", [&] {
    WithDrivetrain(id, 0, [&](Drivetrain& d) {
      // The callback may call any drivetrain: it runs with no lock held.
      d.SetControl(ControlFunction(&d, context, callback), Drivetrain::RequestKind::CallsOut);
      return 0;
    });
  });
}

void c_kyvo_vireon6_swerve_drivetrain_get_state(int32_t id, _swerve_drive_state_t* out) {
  if (out == nullptr) return;
  GuardedVoid("c_kyvo_vireon6_swerve_drivetrain_get_state", [&] {
    const bool known = WithDrivetrain(id, false, [&](Drivetrain& d) {
      const Drivetrain::SwerveDriveState s = d.GetState();  // copied under the state lock
      out->PoseX = s.Pose.translation.x;
      out->PoseY = s.Pose.translation.y;
      out->PoseTheta = s.Pose.rotation.value;
      out->SpeedsVx = s.Speeds.vx;
      out->SpeedsVy = s.Speeds.vy;
      out->SpeedsOmega = s.Speeds.omega;
      out->RawHeading = s.RawHeading.value;
      out->Timestamp = s.Timestamp.value();
      out->OdometryPeriod = s.OdometryPeriod.value();
      out->SuccessfulDaqs = s.SuccessfulDaqs;
      out->FailedDaqs = s.FailedDaqs;
      for (size_t i = 0; out->ModuleStates != nullptr && i < s.ModuleStates.size(); ++i) {
        out->ModuleStates[i] = {s.ModuleStates[i].speed, s.ModuleStates[i].angle.value};
      }
      for (size_t i = 0; out->ModuleTargets != nullptr && i < s.ModuleTargets.size(); ++i) {
        out->ModuleTargets[i] = {s.ModuleTargets[i].speed, s.ModuleTargets[i].angle.value};
      }
      for (size_t i = 0; out->ModulePositions != nullptr && i < s.ModulePositions.size(); ++i) {
        out->ModulePositions[i] = {s.ModulePositions[i].distance, s.ModulePositions[i].angle.value};
      }
      return true;
    });
    if (known) return;
    // No drivetrain: zeros, so a structure reused from an earlier call shows no stale pose. The
    // array pointers stay the caller's; without a module count nothing is written through them.
    _swerve_drive_state_t zeros{};
    zeros.ModuleStates = out->ModuleStates;
    zeros.ModuleTargets = out->ModuleTargets;
    zeros.ModulePositions = out->ModulePositions;
    *out = zeros;
  });
}

void c_kyvo_vireon6_swerve_drivetrain_register_telemetry(int32_t id, void* context,
                                                         swerve_telemetry_callback_t callback) {
  GuardedVoid("c_kyvo_vireon6_swerve_drivetrain_register_telemetry", [&] {
    Drivetrains().With(id, 0, [&](Drivetrain& d, uint64_t count) {
      Drivetrain::TelemetryFunction function;
      if (callback != nullptr) {
        const size_t n = static_cast<size_t>(count);
        function = TelemetryRecord{&d,
                                   context,
                                   callback,
                                   std::vector<_swerve_module_state_t>(n),
                                   std::vector<_swerve_module_state_t>(n),
                                   std::vector<_swerve_module_position_t>(n)};
      }
      d.RegisterTelemetry(std::move(function));
      return 0;
    });
  });
}

int32_t c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode(int32_t id, int32_t neutralMode) {
  return c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode_with_timeout(id, neutralMode, 0.1);
}

int32_t c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode_with_timeout(int32_t id, int32_t neutralMode,
                                                                          double timeoutSeconds) {
  using kyvo::vireon6::signals::NeutralModeValue;
  // A number outside the enumeration is neither coast nor brake: refused before any device is
  // sent it.
  if (neutralMode != NeutralModeValue::Coast && neutralMode != NeutralModeValue::Brake) {
    return static_cast<int32_t>(StatusCode::InvalidParamValue);
  }
  return Guarded("c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode", static_cast<int32_t>(StatusCode::InternalError),
                 [&] {
                   return WithDrivetrain(id, static_cast<int32_t>(StatusCode::InvalidParamValue), [&](Drivetrain& d) {
                     return static_cast<int32_t>(
                         d.ConfigNeutralMode(NeutralModeValue{neutralMode}, units::time::second_t{timeoutSeconds}));
                   });
                 });
}

namespace {
// The shape of every drivetrain export without a result.
template <class Body>
void OnDrivetrain(const char* where, int32_t id, Body&& body) {
  GuardedVoid(where, [&] {
    WithDrivetrain(id, 0, [&](Drivetrain& d) {
      body(d);
      return 0;
    });
  });
}
}  // namespace

void c_kyvo_vireon6_swerve_drivetrain_tare_everything(int32_t id) {
  OnDrivetrain(__func__, id, [](Drivetrain& d) { d.TareEverything(); });
}

void c_kyvo_vireon6_swerve_drivetrain_seed_field_centric(int32_t id, double rotation) {
  OnDrivetrain(__func__, id, [&](Drivetrain& d) { d.SeedFieldCentric(Rotation2d(rotation)); });
}

void c_kyvo_vireon6_swerve_drivetrain_reset_pose(int32_t id, double x, double y, double heading) {
  OnDrivetrain(__func__, id, [&](Drivetrain& d) { d.ResetPose(Pose2d{{x, y}, Rotation2d(heading)}); });
}

void c_kyvo_vireon6_swerve_drivetrain_reset_translation(int32_t id, double x, double y) {
  OnDrivetrain(__func__, id, [&](Drivetrain& d) { d.ResetTranslation(Translation2d{x, y}); });
}

void c_kyvo_vireon6_swerve_drivetrain_reset_rotation(int32_t id, double heading) {
  OnDrivetrain(__func__, id, [&](Drivetrain& d) { d.ResetRotation(Rotation2d(heading)); });
}

void c_kyvo_vireon6_swerve_drivetrain_set_operator_perspective_forward(int32_t id, double direction) {
  OnDrivetrain(__func__, id, [&](Drivetrain& d) { d.SetOperatorPerspectiveForward(Rotation2d(direction)); });
}

double c_kyvo_vireon6_swerve_drivetrain_get_operator_forward_direction(int32_t id) {
  return Guarded(__func__, 0.0, [&] {
    return WithDrivetrain(id, 0.0, [](Drivetrain& d) { return d.GetOperatorForwardDirection().value; });
  });
}

void c_kyvo_vireon6_swerve_drivetrain_add_vision_measurement(int32_t id, double x, double y, double heading,
                                                             double timestamp) {
  OnDrivetrain(__func__, id, [&](Drivetrain& d) {
    d.AddVisionMeasurement(Pose2d{{x, y}, Rotation2d(heading)}, units::time::second_t{timestamp});
  });
}

void c_kyvo_vireon6_swerve_drivetrain_add_vision_measurement_with_stddev(int32_t id, const double* stdDevs, double x,
                                                                         double y, double heading, double timestamp) {
  if (stdDevs == nullptr) return;
  OnDrivetrain(__func__, id, [&](Drivetrain& d) {
    d.AddVisionMeasurement(Pose2d{{x, y}, Rotation2d(heading)}, units::time::second_t{timestamp}, Triple(stdDevs));
  });
}

void c_kyvo_vireon6_swerve_drivetrain_set_vision_measurement_stddevs(int32_t id, const double* stdDevs) {
  if (stdDevs == nullptr) return;
  OnDrivetrain(__func__, id, [&](Drivetrain& d) { d.SetVisionMeasurementStdDevs(Triple(stdDevs)); });
}

void c_kyvo_vireon6_swerve_drivetrain_set_state_stddevs(int32_t id, const double* stdDevs) {
  if (stdDevs == nullptr) return;
  OnDrivetrain(__func__, id, [&](Drivetrain& d) { d.SetStateStdDevs(Triple(stdDevs)); });
}

bool c_kyvo_vireon6_swerve_drivetrain_sample_pose_at(int32_t id, double* pose, double timestamp) {
  if (pose == nullptr) return false;
  return Guarded(__func__, false, [&] {
    return WithDrivetrain(id, false, [&](Drivetrain& d) {
      const std::optional<Pose2d> sample = d.SamplePoseAt(units::time::second_t{timestamp});
      if (!sample) return false;
      pose[0] = sample->translation.x;
      pose[1] = sample->translation.y;
      pose[2] = sample->rotation.value;
      return true;
    });
  });
}

void c_kyvo_vireon6_swerve_drivetrain_odom_start(int32_t id) {
  OnDrivetrain(__func__, id, [](Drivetrain& d) {
    d.GetOdometryThread().Start();
    // A start that the exit step's stop came before: the loop must not run on into the exit.
    if (Drivetrains().Stopped()) d.GetOdometryThread().Stop();
  });
}

void c_kyvo_vireon6_swerve_drivetrain_odom_stop(int32_t id) {
  // From a callback a stop would wait for a loop that may be waiting, in its own callback's stop,
  // for the loop that runs this one: refused and reported, as the own loop's stop always was.
  if (t_inCallbackOf != nullptr) {
    Report("Swerve odometry threads cannot be stopped from a drivetrain callback", __func__);
    return;
  }
  OnDrivetrain(__func__, id, [](Drivetrain& d) { d.GetOdometryThread().Stop(); });
}

void c_kyvo_vireon6_swerve_drivetrain_odom_set_thread_priority(int32_t id, int32_t priority) {
  OnDrivetrain(__func__, id, [&](Drivetrain& d) { d.GetOdometryThread().SetThreadPriority(priority); });
}

// --- Modules ----------------------------------------------------------------------------------

void c_kyvo_vireon6_swerve_module_apply(int32_t id, uint64_t index, const _swerve_module_request_t* request) {
  if (request == nullptr) return;
  GuardedVoid(__func__, [&] {
    // A type outside its enumeration would send nothing to that motor and yet move the
    // module's target: the record is refused whole, and the caller, who gets no status, told.
    const RequestArguments arguments(request->driveRequest, request->steerRequest);
    if (arguments.Refusal() != nullptr) {
      Report(arguments.Refusal(), "c_kyvo_vireon6_swerve_module_apply");
      return;
    }
    WithModule(id, index, 0, [&](Drivetrain&, impl::SwerveModuleImpl& module) {
      impl::SwerveModuleImpl::ModuleRequest r;
      r.state = {request->state.speed, Rotation2d(request->state.angle)};
      r.wheelForceFeedforwardX = request->wheelForceFeedforwardX;
      r.wheelForceFeedforwardY = request->wheelForceFeedforwardY;
      r.driveRequest = static_cast<DriveRequestType>(request->driveRequest);
      r.steerRequest = static_cast<SteerRequestType>(request->steerRequest);
      r.updatePeriod = request->updatePeriod;
      r.enableFOC = request->enableFOC != 0;
      // The module stops a target without numbers; the caller, who gets no status, is told.
      if (!std::isfinite(r.state.speed) || !std::isfinite(request->state.angle) ||
          !std::isfinite(r.wheelForceFeedforwardX) || !std::isfinite(r.wheelForceFeedforwardY)) {
        Report("Swerve module request speed, angle or wheel force is not finite: the drive stops",
               "c_kyvo_vireon6_swerve_module_apply");
      }
      module.Apply(r);
      return 0;
    });
  });
}

_swerve_module_position_t c_kyvo_vireon6_swerve_module_get_position(int32_t id, uint64_t index, bool refresh) {
  return Guarded(__func__, _swerve_module_position_t{0, 0}, [&] {
    return WithModule(id, index, _swerve_module_position_t{0, 0},
                      [&](Drivetrain&, impl::SwerveModuleImpl& module) {
                        const SwerveModulePosition p = module.GetPosition(refresh);
                        return _swerve_module_position_t{p.distance, p.angle.value};
                      });
  });
}

_swerve_module_position_t c_kyvo_vireon6_swerve_module_get_cached_position(int32_t id, uint64_t index) {
  return Guarded(__func__, _swerve_module_position_t{0, 0}, [&] {
    return WithModule(id, index, _swerve_module_position_t{0, 0}, [](Drivetrain&, impl::SwerveModuleImpl& module) {
      const SwerveModulePosition p = module.GetCachedPosition();
      return _swerve_module_position_t{p.distance, p.angle.value};
    });
  });
}

_swerve_module_state_t c_kyvo_vireon6_swerve_module_get_current_state(int32_t id, uint64_t index) {
  return Guarded(__func__, _swerve_module_state_t{0, 0}, [&] {
    return WithModule(id, index, _swerve_module_state_t{0, 0}, [](Drivetrain&, impl::SwerveModuleImpl& module) {
      const SwerveModuleState s = module.GetCurrentState();
      return _swerve_module_state_t{s.speed, s.angle.value};
    });
  });
}

_swerve_module_state_t c_kyvo_vireon6_swerve_module_get_target_state(int32_t id, uint64_t index) {
  return Guarded(__func__, _swerve_module_state_t{0, 0}, [&] {
    return WithModule(id, index, _swerve_module_state_t{0, 0}, [](Drivetrain&, impl::SwerveModuleImpl& module) {
      const SwerveModuleState s = module.GetTargetState();
      return _swerve_module_state_t{s.speed, s.angle.value};
    });
  });
}

void c_kyvo_vireon6_swerve_module_reset_position(int32_t id, uint64_t index) {
  GuardedVoid(__func__, [&] {
    WithModule(id, index, 0, [](Drivetrain&, impl::SwerveModuleImpl& module) {
      module.ResetPosition();
      return 0;
    });
  });
}

// --- Requests ---------------------------------------------------------------------------------

void c_kyvo_vireon6_swerve_drivetrain_set_control_idle(int32_t id) {
  SetControl(__func__, id, RequestArguments(0, 0), [](uint64_t) { return requests::Idle{}; });
}

int32_t c_kyvo_vireon6_swerve_request_apply_idle(int32_t id) {
  return ApplyOnce(__func__, id, RequestArguments(0, 0), [](uint64_t) { return requests::Idle{}; });
}

void c_kyvo_vireon6_swerve_drivetrain_set_control_swerve_drive_brake(int32_t id, int32_t driveRequest,
                                                                     int32_t steerRequest) {
  SetControl(__func__, id, RequestArguments(driveRequest, steerRequest),
             [&](uint64_t) { return Brake(driveRequest, steerRequest); });
}

int32_t c_kyvo_vireon6_swerve_request_apply_swerve_drive_brake(int32_t id, int32_t driveRequest,
                                                               int32_t steerRequest) {
  return ApplyOnce(__func__, id, RequestArguments(driveRequest, steerRequest),
                   [&](uint64_t) { return Brake(driveRequest, steerRequest); });
}

void c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(int32_t id, int32_t driveRequest,
                                                                int32_t steerRequest, bool desaturateWheelSpeeds,
                                                                int32_t forwardPerspective, double velocityX,
                                                                double velocityY, double rotationalRate,
                                                                double deadband, double rotationalDeadband,
                                                                double centerOfRotationX, double centerOfRotationY) {
  SetControl(__func__, id, RequestArguments(driveRequest, steerRequest).Perspective(forwardPerspective),
             [&](uint64_t) {
               return FieldCentric(driveRequest, steerRequest, desaturateWheelSpeeds, forwardPerspective, velocityX,
                                   velocityY, rotationalRate, deadband, rotationalDeadband, centerOfRotationX,
                                   centerOfRotationY);
             });
}

int32_t c_kyvo_vireon6_swerve_request_apply_field_centric(int32_t id, int32_t driveRequest, int32_t steerRequest,
                                                          bool desaturateWheelSpeeds, int32_t forwardPerspective,
                                                          double velocityX, double velocityY, double rotationalRate,
                                                          double deadband, double rotationalDeadband,
                                                          double centerOfRotationX, double centerOfRotationY) {
  return ApplyOnce(__func__, id, RequestArguments(driveRequest, steerRequest).Perspective(forwardPerspective),
                   [&](uint64_t) {
                     return FieldCentric(driveRequest, steerRequest, desaturateWheelSpeeds, forwardPerspective,
                                         velocityX, velocityY, rotationalRate, deadband, rotationalDeadband,
                                         centerOfRotationX, centerOfRotationY);
                   });
}

void c_kyvo_vireon6_swerve_drivetrain_set_control_robot_centric(int32_t id, int32_t driveRequest,
                                                                int32_t steerRequest, bool desaturateWheelSpeeds,
                                                                double velocityX, double velocityY,
                                                                double rotationalRate, double deadband,
                                                                double rotationalDeadband, double centerOfRotationX,
                                                                double centerOfRotationY) {
  SetControl(__func__, id, RequestArguments(driveRequest, steerRequest), [&](uint64_t) {
    return RobotCentric(driveRequest, steerRequest, desaturateWheelSpeeds, velocityX, velocityY, rotationalRate,
                        deadband, rotationalDeadband, centerOfRotationX, centerOfRotationY);
  });
}

int32_t c_kyvo_vireon6_swerve_request_apply_robot_centric(int32_t id, int32_t driveRequest, int32_t steerRequest,
                                                          bool desaturateWheelSpeeds, double velocityX,
                                                          double velocityY, double rotationalRate, double deadband,
                                                          double rotationalDeadband, double centerOfRotationX,
                                                          double centerOfRotationY) {
  return ApplyOnce(__func__, id, RequestArguments(driveRequest, steerRequest), [&](uint64_t) {
    return RobotCentric(driveRequest, steerRequest, desaturateWheelSpeeds, velocityX, velocityY, rotationalRate,
                        deadband, rotationalDeadband, centerOfRotationX, centerOfRotationY);
  });
}

void c_kyvo_vireon6_swerve_drivetrain_set_control_point_wheels_at(int32_t id, int32_t driveRequest,
                                                                  int32_t steerRequest, double moduleDirection) {
  SetControl(__func__, id, RequestArguments(driveRequest, steerRequest),
             [&](uint64_t) { return PointWheels(driveRequest, steerRequest, moduleDirection); });
}

int32_t c_kyvo_vireon6_swerve_request_apply_point_wheels_at(int32_t id, int32_t driveRequest, int32_t steerRequest,
                                                            double moduleDirection) {
  return ApplyOnce(__func__, id, RequestArguments(driveRequest, steerRequest),
                   [&](uint64_t) { return PointWheels(driveRequest, steerRequest, moduleDirection); });
}

void c_kyvo_vireon6_swerve_drivetrain_set_control_apply_robot_speeds(
    int32_t id, const double* fx, uint64_t nx, const double* fy, uint64_t ny, int32_t driveRequest,
    int32_t steerRequest, bool desaturateWheelSpeeds, double vx, double vy, double omega, double centerOfRotationX,
    double centerOfRotationY) {
  SetControl(__func__, id, RequestArguments(driveRequest, steerRequest).Forces(fx, nx).Forces(fy, ny),
             [&](uint64_t modules) {
               return Speeds<requests::ApplyRobotSpeeds>(modules, fx, nx, fy, ny, driveRequest, steerRequest,
                                                         desaturateWheelSpeeds, vx, vy, omega, centerOfRotationX,
                                                         centerOfRotationY);
             });
}

int32_t c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(
    int32_t id, const double* fx, uint64_t nx, const double* fy, uint64_t ny, int32_t driveRequest,
    int32_t steerRequest, bool desaturateWheelSpeeds, double vx, double vy, double omega, double centerOfRotationX,
    double centerOfRotationY) {
  return ApplyOnce(__func__, id, RequestArguments(driveRequest, steerRequest).Forces(fx, nx).Forces(fy, ny),
                   [&](uint64_t modules) {
                     return Speeds<requests::ApplyRobotSpeeds>(modules, fx, nx, fy, ny, driveRequest, steerRequest,
                                                               desaturateWheelSpeeds, vx, vy, omega,
                                                               centerOfRotationX, centerOfRotationY);
                   });
}

void c_kyvo_vireon6_swerve_drivetrain_set_control_apply_field_speeds(
    int32_t id, const double* fx, uint64_t nx, const double* fy, uint64_t ny, int32_t driveRequest,
    int32_t steerRequest, bool desaturateWheelSpeeds, double vx, double vy, double omega, double centerOfRotationX,
    double centerOfRotationY, int32_t forwardPerspective) {
  SetControl(__func__, id,
             RequestArguments(driveRequest, steerRequest).Perspective(forwardPerspective).Forces(fx, nx).Forces(fy, ny),
             [&](uint64_t modules) {
               return FieldSpeeds(modules, fx, nx, fy, ny, driveRequest, steerRequest, desaturateWheelSpeeds, vx, vy,
                                  omega, centerOfRotationX, centerOfRotationY, forwardPerspective);
             });
}

int32_t c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(
    int32_t id, const double* fx, uint64_t nx, const double* fy, uint64_t ny, int32_t driveRequest,
    int32_t steerRequest, bool desaturateWheelSpeeds, double vx, double vy, double omega, double centerOfRotationX,
    double centerOfRotationY, int32_t forwardPerspective) {
  return ApplyOnce(
      __func__, id,
      RequestArguments(driveRequest, steerRequest).Perspective(forwardPerspective).Forces(fx, nx).Forces(fy, ny),
      [&](uint64_t modules) {
        return FieldSpeeds(modules, fx, nx, fy, ny, driveRequest, steerRequest, desaturateWheelSpeeds, vx, vy, omega,
                           centerOfRotationX, centerOfRotationY, forwardPerspective);
      });
}
