#include "standin_device.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "capi/control_catalogue.h"
#include "capi/default_frame_periods.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "platform/status_code.h"
#include "platform/time_source.h"
#include "differential_reader.h"
#include "feedback_sensor.h"
#include "follower.h"
#include "service_codes.h"

namespace kyvo::simdevices::standins {

namespace nw = vireon6::networking;
using vireon::StatusCode;

namespace {

constexpr uint32_t kResetFlagsFrame = 2;
// API fields (low 9 bits) of configuration requests: the normal pair and the alternate one.
constexpr uint32_t kConfigRequestApi = 496;
constexpr uint32_t kConfigRequestApiAlternate = 484;
constexpr uint32_t kControlApiBase = 112;
// The context bit of an id: the diagnostics back end's requests carry it. In that context the
// alternate configuration ids address a device by its dynamic id (the self-test goes there),
// not by its number.
constexpr uint32_t kDiagnosticsContext = 0x8000;
// The reply goes out on the next API field.
constexpr uint32_t kReplyIdStep = 1u << 6;

// Configuration messages.
constexpr uint8_t kModeRead = 2;
constexpr uint8_t kModeFull = 3;
constexpr uint8_t kModePartial = 6;
constexpr size_t kHeader = 6;
constexpr size_t kRecord = 6;
constexpr size_t kMaxRecords = (IsoTpEndpoint::kMaxMessage - kHeader) / kRecord;
constexpr uint8_t kSignalNotSupported = 0xEE;
constexpr uint8_t kVersionNotCompatible = 0xEF;

// Control modes the device reports.
constexpr double kModeDisabledOutput = 0;
// The device's state (System_StateValue).
constexpr uint16_t kSystemState = 615;
constexpr double kControlDisabled = 9;
constexpr double kControlEnabled = 10;

// The differential configuration and what a motor controller reports of a differential pair.
constexpr int32_t kSourceOtherMotorController = 1;  // half the difference of the pair's sensors
constexpr uint16_t kDifferentialOutput = 1833;      // triple, picked by the differential mode
constexpr uint16_t kDifferentialControlMode = 1838;
constexpr uint16_t kDifferentialAverageVelocity = 1846;
constexpr uint16_t kDifferentialAveragePosition = 1847;
constexpr uint16_t kDifferentialDifferenceVelocity = 1850;
constexpr uint16_t kDifferentialDifferencePosition = 1851;
constexpr uint16_t kFaultMissingDifferential = 10055;
constexpr uint16_t kStickyFaultMissingDifferential = 10056;
constexpr uint16_t kFaultRemoteSensorDataInvalid = 10085;
constexpr uint16_t kStickyFaultRemoteSensorDataInvalid = 10086;
// A device counts as gone once it has been silent for this many milliseconds of the listener. A
// stalled engine thread is no silence: its late step runs every device through its milliseconds,
// the device heard among them.
constexpr uint32_t kSilentMs = 100;

// A frame's time since it was last sent, for a frame that goes out at the next step whatever
// its period; from then on it goes out every period.
constexpr uint32_t kFrameDue = UINT32_MAX / 2;
// How far back a late step sends the frames a schedule owes.
constexpr uint32_t kCatchUpMs = 20;

// A value the signal's range holds; NaN and the infinities are outside every range.
bool InRange(const nw::SpnTableRow& row, double value) { return value >= row.minimum && value <= row.maximum; }

// The sticky-fault clears: one clears every sticky fault of the device, each of the others the
// sticky fault whose signal comes just before its own.
constexpr uint16_t kClearStickyFaults = 1962;
bool IsStickyFaultClear(const char* name) { return std::string_view(name).starts_with("ClearStickyFault_"); }
bool IsStickyFault(const char* name) { return std::string_view(name).starts_with("StickyFault"); }

// The age at the end of a part of a frame the device keeps taking (the enable frame, the music
// player's tone): grown by the part's length, unless the frame was taken since the last update
// (`fresh`), which counts it from the update's end. Held just past `timeoutMs` once lapsed.
uint32_t AgeAfterPart(uint32_t ageMs, bool fresh, uint16_t partMs, uint32_t timeoutMs) {
  if (fresh) return ageMs;
  return ageMs > timeoutMs ? ageMs : std::min(ageMs + partMs, timeoutMs + 1);
}

// Sensor rotations per rotation of the differential axis; 1 when not set to a number.
double DifferentialRatio(const MotorConfig& config) {
  const double ratio = config.sensorToDifferentialRatio;
  return std::isfinite(ratio) && ratio != 0.0 ? ratio : 1.0;
}

}  // namespace

StandinDevice::StandinDevice(const ModelTraits& traits, uint32_t deviceNumber, uint32_t instance)
    : traits_(&traits),
      number_(deviceNumber & 0x3F),
      createdNumber_(number_),
      deviceType_(traits.modelCode & 0xFFu),
      instance_(instance),
      dynId_(deviceType_, number_, instance) {
  // Room for as many held frames as there can be (those not yet taken, and as many taken before
  // they are dropped): a frame the program sends while the engine is behind is held on the
  // program's thread, which would otherwise allocate whenever a longer stall than any before
  // came. A real device takes the frame from the bus; the program's send allocates nothing.
  held_.reserve(2 * kMaxHeldFrames);
  Start();
}

void StandinDevice::Start() {
  signals_.Clear();
  for (const SignalDefault& d : traits_->defaults) signals_.Set(d.spn, d.value);
  signals_.Set(kSpnVersion, kFirmwareVersion);
  signals_.Set(kSpnVersionMajor, kFirmwareVersion >> 24);
  signals_.Set(kSpnVersionMinor, (kFirmwareVersion >> 16) & 0xFF);
  signals_.Set(kSpnVersionBugfix, (kFirmwareVersion >> 8) & 0xFF);
  signals_.Set(kSpnVersionBuild, kFirmwareVersion & 0xFF);
  signals_.Set(kSpnCompliancy, kCompliancy);
  signals_.Set(kSpnResetFlags, kPowerOnReset);

  DefaultFramePeriods();
  configs_.clear();
  offsets_.clear();
  positionOffset_ = 0.0;
  endpoints_.clear();
  number_ = createdNumber_;
  dynId_.SetNumber(number_);
  dynId_.Start();
  blinks_ = 0;
  name_.clear();
  lastStepNs_ = vireon6::utils::GetTimeNs();
  diagEndpoints_.clear();
  diagEndpointsFor_ = DynIdClient::kNoDynamicId;
  // The bootloader starts the application the device holds; without one it stays.
  boot_.inBootloader = !HoldsApplication();
  boot_.applicationStartDue = false;
  resetFramePending_ = true;
  held_.clear();
  heldTaken_ = 0;
  robotEnabled_ = false;
  enableAgeMs_ = kEnableTimeoutMs + 1;
  enableFresh_ = false;
  heldBackMs_ = 0;
  control_ = AppliedControl{};
  orchestraTone_ = false;
  toneAgeMs_ = kToneTimeoutMs + 1;
  toneFresh_ = false;
  partnerWatch_ = PeerWatch{};
  otherPartnerWatch_ = PeerWatch{};
  leaderWatch_ = PeerWatch{};
  otherLeaderWatch_ = PeerWatch{};
  forwardLimitWatch_ = {};
  reverseLimitWatch_ = {};
  partner_ = nullptr;
  leader_ = nullptr;
  feedbackSource_ = FeedbackSource{};
  remoteWatch_ = PeerWatch{};
  remoteKind_ = 0;
  remote_ = nullptr;
  feedback_ = FeedbackState{};
  differentialSource_ = FeedbackSource{};
  differentialRemoteWatch_ = PeerWatch{};
  differentialRemoteKind_ = 0;
  differentialRemote_ = nullptr;
  differentialHeld_ = Axis{};
  followerDrive_ = Drive{};
  appliedDrive_ = Drive{};
  leds_ = LedControllerState{};
  motorConfig_ = ReadMotorConfig(configs_);
  rotor_ = Rotor{};
  outputStage_ = OutputStageState{};
  limits_ = LimitsState{};
  averageLoop_ = LoopState{};
  differentialLoop_ = LoopState{};
  averageProfile_ = ProfileState{};
  differentialProfile_ = ProfileState{};
  sensor_ = SensorState{};
  DeriveSensorSignals(0);
}

void StandinDevice::ConfigurationChanged() {
  if (traits_->motor) {
    motorConfig_ = ReadMotorConfig(configs_);
    StepMotor(0, 0);
  }
  DeriveSensorSignals(0);
}

void StandinDevice::DefaultFramePeriods() {
  schedules_.clear();
  for (const nw::DefaultFramePeriodRow& row : nw::DefaultFramePeriodRows()) {
    if (row.modelCode != traits_->modelCode) continue;
    const StatusFrameLayout* layout = FindStatusFrameLayout(row.frameIndex);
    if (layout == nullptr) continue;  // a CAN 2.0 frame; on CAN FD its signals travel in another
    schedules_.push_back({layout, row.periodMs, false, kFrameDue});
  }
}

uint16_t StandinDevice::FramePeriod(uint32_t frameIndex) const noexcept {
  for (const Schedule& s : schedules_) {
    if (s.layout->frameIndex == frameIndex) return s.periodMs;
  }
  return 0;
}

double StandinDevice::Offset(uint16_t spn) const {
  if (traits_->motor && spn == motor::kPosition) return positionOffset_;
  const auto it = offsets_.find(spn);
  return it == offsets_.end() ? 0.0 : it->second;
}

void StandinDevice::SetOffset(uint16_t spn, double offset) {
  if (traits_->motor && spn == motor::kPosition) {
    positionOffset_ = offset;
  } else {
    offsets_[spn] = offset;
  }
}

StandinDevice::Schedule* StandinDevice::ScheduleOf(uint32_t frameIndex) noexcept {
  for (Schedule& s : schedules_) {
    if (s.layout->frameIndex == frameIndex) return &s;
  }
  return nullptr;
}

bool StandinDevice::SendStatusFrame(const StatusFrameLayout& layout, SendFn send, int64_t takenNs) {
  const uint16_t stamp = nw::FrameTimestampSpn(layout.frameIndex);
  // A device stamps its frames on the robot's time base (it keeps its clock in step with
  // the robot's), so readers can tell when the values were taken: in the simulation, the
  // engine's time of the part of its step the values stand for (its step's time less the
  // milliseconds of the step after the part), on the time base of the frame's receive stamp. A
  // frame made up in a part of a late step is stamped as the device would have stamped it on
  // time; stamped with the clock read at its send, it would run ahead of its values while the
  // engine catches up, and the next frame of its id would be stamped earlier. The device's clock
  // counts whole ticks of the stamp's resolution, so the stamp is the tick its time falls in,
  // never the next one: a stamp rounded up would tell a reader that the frame was sent later than
  // it was, after values it does not carry yet. Nor does a frame's stamp ever go back.
  if (stamp != 0) {
    const nw::SpnTableRow* row = nw::FindSpnTableRow(stamp);
    const int64_t tickNs = row != nullptr ? std::llround(row->scale * 1e9) : 0;
    const int64_t intoTickNs = tickNs > 0 ? (takenNs % tickNs + tickNs) % tickNs : 0;
    int64_t stampNs = takenNs - intoTickNs;
    Schedule* schedule = ScheduleOf(layout.frameIndex);
    if (schedule != nullptr) {
      stampNs = std::max(stampNs, schedule->lastStampNs);
      schedule->lastStampNs = stampNs;
    }
    signals_.Set(stamp, static_cast<double>(stampNs) / 1e9);
  }
  uint8_t data[64];
  const uint8_t length = EncodeStatusFrame(layout, signals_, data);
  const uint32_t id = nw::FrameArbitrationId(layout.frameIndex, traits_->modelCode, number_);
  return send(id, length, data, 3) == 0;  // CAN FD with bit-rate switching
}

void StandinDevice::Update(StepPart part, SendFn send) {
  const uint16_t dtMs = part.ms;
  if (boot_.applicationStartDue) StartApplication();
  enableAgeMs_ = AgeAfterPart(enableAgeMs_, enableFresh_, part.ms, kEnableTimeoutMs);
  toneAgeMs_ = AgeAfterPart(toneAgeMs_, toneFresh_, part.ms, kToneTimeoutMs);
  // What the robot sent while the engine was behind takes effect in the part it came in.
  enableFresh_ = false;
  toneFresh_ = false;
  TakeHeldFrames(part);
  // Once the player's tones stop (the music paused or stopped), the tone ends.
  if (orchestraTone_ && toneAgeMs_ > kToneTimeoutMs) {
    orchestraTone_ = false;
    control_ = AppliedControl{};
  }
  // A device in its bootloader sends nothing the others hear.
  if (!boot_.inBootloader) ++steps_;
  if (traits_->motor) {
    // The pair's partner and the device followed are heard while they send; a partner that
    // goes silent is a missing differential motor controller.
    const int32_t partner = DifferentialPartner();
    partner_ = HearMotorController(partnerWatch_, otherPartnerWatch_, partner, dtMs);
    leader_ = HearLeader(dtMs);
    const bool missing = partner >= 0 && partner_ == nullptr;
    signals_.Set(kFaultMissingDifferential, missing ? 1.0 : 0.0);
    if (missing) signals_.Set(kStickyFaultMissingDifferential, 1.0);
    // The device's loops and its motor run every millisecond: once for each millisecond the
    // update covers (a part of a late step is one while the machine keeps up; the engine runs
    // every device through each part in turn, so the others heard here have made their progress),
    // so a loop's gains, a profile's course and the motor's motion are the same as on time. An
    // update of several (a device stepped on its own, or the longer parts of a late step that an
    // overloaded machine merges) runs them at most kMaxMotorRuns times, over equal parts of it,
    // so an engine already behind (many devices on a slow machine) does not fall further behind
    // for the work it owes. The sensors and switches of other devices are heard once, for the
    // whole update: they have not stepped meanwhile.
    const uint16_t runs = std::clamp<uint16_t>(dtMs, 1, kMaxMotorRuns);
    for (uint16_t run = 0; run < runs; ++run) {
      const auto ms = static_cast<uint16_t>(dtMs / runs + (run < dtMs % runs ? 1 : 0));
      StepMotor(ms, run == 0 ? dtMs : 0);
    }
  }
  DeriveSensorSignals(dtMs);
  lastStepNs_ = vireon6::utils::GetTimeNs();
  if (send != nullptr) SendDueFrames(part, send);
}

void StandinDevice::SendDueFrames(StepPart part, SendFn send) {
  // A late step makes up the status frames of its last kCatchUpMs: a stalled engine sends no
  // burst of stale frames. A step in parts sends in each part what fell due in it, with the
  // values of its end; the parts that end before the step's last kCatchUpMs send none, their
  // time counted with the first part that reaches into them, which sends only what fell due
  // there.
  const bool whole = part.IsWhole();
  const bool lastPart = part.EndMs() >= part.stepMs;
  const uint16_t windowStart = part.stepMs > kCatchUpMs ? static_cast<uint16_t>(part.stepMs - kCatchUpMs) : 0;
  const bool beforeWindow = !whole && part.EndMs() <= windowStart;
  if (part.doneMs == 0) heldBackMs_ = 0;
  dynId_.Timer(part.ms, send);
  // Answers longer than one frame go on at the bus's pace, as many frames in a step that came in
  // parts as in the whole step.
  const IsoTpEndpoint::SendFrame sendClassic = [send](uint32_t id, const uint8_t* bytes) {
    return send(id, 8, bytes, 0) == 0;
  };
  const bool sameStep = part.doneMs > 0;
  for (IsoTpEndpoint& e : diagEndpoints_) e.Tick(part.ms, sendClassic, sameStep);
  // The bootloader sends no status frames and runs no configuration transfer.
  if (boot_.inBootloader) return;
  for (IsoTpEndpoint& e : endpoints_) e.Tick(part.ms, sendClassic, sameStep);
  SendStartFrame(send, part.endNs != 0 ? std::optional<int64_t>(part.endNs) : std::nullopt);
  if (beforeWindow) {
    heldBackMs_ = static_cast<uint16_t>(heldBackMs_ + part.ms);
    return;
  }
  const uint32_t ms = part.ms + heldBackMs_;
  heldBackMs_ = 0;
  // The time the part's values stand for: the engine's, else the clock's, read once.
  const int64_t takenNs = part.endNs != 0 ? part.endNs
                                          : vireon6::utils::GetTimeNs() -
                                                int64_t{part.stepMs - part.EndMs()} * 1'000'000;
  const bool acrossWindowStart = !whole && part.EndMs() - ms < windowStart;
  for (Schedule& s : schedules_) {
    if (s.periodMs == 0) continue;
    if (s.elapsedMs >= kFrameDue) {
      // The period runs from this frame; one the bus did not take stays due.
      if (SendStatusFrame(*s.layout, send, takenNs)) s.elapsedMs = 0;
      s.missed = false;
      continue;
    }
    s.elapsedMs += ms;
    if (s.elapsedMs < s.periodMs && !s.missed) continue;
    uint32_t ended = s.elapsedMs / s.periodMs;
    // Periods that ended before the step's last kCatchUpMs are dropped, their phase kept; should
    // none end later in the step, one frame still goes out at its end.
    if (acrossWindowStart) {
      const uint32_t sinceLatest = s.elapsedMs % s.periodMs;
      const uint32_t latestEnd = part.EndMs() - std::min<uint32_t>(sinceLatest, part.EndMs());
      const uint32_t inWindow =
          latestEnd <= windowStart ? 0 : (latestEnd - windowStart + s.periodMs - 1) / s.periodMs;
      if (inWindow < ended) {
        s.missed = true;
        s.elapsedMs = sinceLatest + inWindow * s.periodMs;
        ended = inWindow;
      }
    }
    if (ended == 0 && !(s.missed && lastPart)) continue;
    s.missed = false;
    // Every period that ended owes a frame, so a step the engine took late (by a few
    // milliseconds of a busy machine) keeps the rate. Only those of its last kCatchUpMs go
    // out, at least one. The time since the latest period ended stays, so the frames keep their
    // phase; frames the bus did not take stay due for the next step.
    const uint32_t owed = std::clamp(ended, 1u, std::max(1u, kCatchUpMs / s.periodMs));
    uint32_t sent = 0;
    while (sent < owed && SendStatusFrame(*s.layout, send, takenNs)) ++sent;
    s.elapsedMs = s.elapsedMs % s.periodMs + (owed - sent) * s.periodMs;
  }
}

void StandinDevice::SendStartFrame(SendFn send) { SendStartFrame(send, std::nullopt); }

void StandinDevice::SendStartFrame(SendFn send, std::optional<int64_t> takenNs) {
  if (!resetFramePending_ || send == nullptr || boot_.inBootloader) return;
  if (const StatusFrameLayout* layout = FindStatusFrameLayout(kResetFlagsFrame)) {
    resetFramePending_ = !SendStatusFrame(*layout, send, takenNs.value_or(vireon6::utils::GetTimeNs()));
  }
}

struct StandinDevice::LoopSignals {
  uint16_t kind;        // selects the reference and error pair
  uint16_t slopeKind;   // selects the slope pair
  uint16_t outputKind;  // selects the term triples
  uint16_t slot;
  uint16_t reference;
  uint16_t error;
  uint16_t slope;
  uint16_t proportional;
  uint16_t integrated;
  uint16_t derivative;
  uint16_t feedForward;
  uint16_t output;
};

const StandinDevice* StandinDevice::Hear(PeerWatch& watch, int32_t kind, int32_t number, uint16_t dtMs) const {
  if (number < 0 || number > 0x3F || peers_ == nullptr) {
    watch = PeerWatch{};
    return nullptr;
  }
  // A device newly watched counts as heard until it has had time to be silent.
  if (watch.number != number) watch = PeerWatch{number};
  const StandinDevice* peer = peers_(kind, static_cast<uint32_t>(number));
  if (peer == this) peer = nullptr;
  if (peer != nullptr && peer->steps_ != watch.steps) {
    watch.steps = peer->steps_;
    watch.quietMs = 0;
  } else {
    // Silence is counted in milliseconds, however the engine's steps cut them: a device gone
    // within a stall is taken for gone when it would be on time.
    watch.quietMs = watch.quietMs < kSilentMs ? watch.quietMs + dtMs : kSilentMs;
  }
  return watch.quietMs >= kSilentMs ? nullptr : peer;
}

const StandinDevice* StandinDevice::HearMotorController(PeerWatch& own, PeerWatch& other, int32_t number,
                                                       uint16_t dtMs) const {
  const StandinDevice* same = Hear(own, traits_->kind, number, dtMs);
  const StandinDevice* otherModel = Hear(other, OtherMotorControllerKind(traits_->kind), number, dtMs);
  return same != nullptr ? same : otherModel;
}

const StandinDevice* StandinDevice::HearLeader(uint16_t dtMs) {
  const int32_t number = control_.follows != Follows::None ? control_.leader : -1;
  return HearMotorController(leaderWatch_, otherLeaderWatch_, number, dtMs);
}

LimitSwitches StandinDevice::ReadLimitSwitches(uint16_t dtMs) {
  const auto read = [&](const HardLimitConfig& config, bool forward, bool pin, std::array<PeerWatch, 2>& watches) {
    const LimitRemote remote = LimitRemoteOf(config);
    const StandinDevice* device = Hear(watches[0], remote.kind, remote.number, dtMs);
    const StandinDevice* other = Hear(watches[1], remote.otherKind, remote.otherKind >= 0 ? remote.number : -1, dtMs);
    if (device == nullptr) device = other;
    return ReadLimitSwitch(config, forward, pin, device != nullptr ? &device->signals_ : nullptr);
  };
  return {read(motorConfig_.forwardLimit, true, limits_.forwardPin, forwardLimitWatch_),
          read(motorConfig_.reverseLimit, false, limits_.reversePin, reverseLimitWatch_)};
}

int32_t StandinDevice::DifferentialPartner() const {
  if (motorConfig_.differentialSensorSource != kSourceOtherMotorController) return -1;
  return motorConfig_.differentialFerrikQSensorId;
}

void StandinDevice::HearDifferentialSensor(uint16_t dtMs) {
  const FeedbackSource source = DifferentialSourceOf(motorConfig_);
  // Another source starts with nothing heard of it.
  if (source != differentialSource_) differentialHeld_ = Axis{};
  differentialSource_ = source;
  if (dtMs > 0 || differentialRemoteKind_ != source.remoteKind ||
      differentialRemoteWatch_.number != source.remoteNumber) {
    if (differentialRemoteKind_ != source.remoteKind) differentialRemoteWatch_ = PeerWatch{};
    differentialRemoteKind_ = source.remoteKind;
    differentialRemote_ = Hear(differentialRemoteWatch_, source.remoteKind, source.remoteNumber, dtMs);
  }
}

StandinDevice::Axes StandinDevice::MeasureAxes(uint16_t dtMs) {
  // The remote feedback sensor is heard once a step; a look within the step (a configuration
  // or physics input) only starts watching a device newly named.
  feedbackSource_ = FeedbackSourceOf(traits_->kind, motorConfig_);
  const FeedbackSource& source = feedbackSource_;
  if (dtMs > 0 || remoteKind_ != source.remoteKind || remoteWatch_.number != source.remoteNumber) {
    if (remoteKind_ != source.remoteKind) remoteWatch_ = PeerWatch{};
    remoteKind_ = source.remoteKind;
    remote_ = Hear(remoteWatch_, source.remoteKind, source.remoteNumber, dtMs);
  }
  HearDifferentialSensor(dtMs);
  Axes axes;
  const FeedbackReading own = MeasureOwn(0.0);
  axes.own = own.mechanism;
  axes.held = own.held;
  // The feedback sensor's remote and the differential one alike.
  const bool differentialRemote = differentialSource_.remoteNumber >= 0;
  const SignalStore* differentialSignals = differentialRemote_ != nullptr ? &differentialRemote_->signals_ : nullptr;
  axes.differenceHeld = differentialRemote && !RemoteDataValid(differentialSource_, differentialSignals);
  const bool remoteInvalid = own.remoteInvalid || axes.differenceHeld;
  signals_.Set(kFaultRemoteSensorDataInvalid, remoteInvalid ? 1.0 : 0.0);
  if (remoteInvalid) signals_.Set(kStickyFaultRemoteSensorDataInvalid, 1.0);
  const double toDifferential = DifferentialRatio(motorConfig_);
  if (differentialRemote) {
    // A remote differential sensor measures the difference; the average is the motor's own axis.
    const Axis sensor = MeasureRemote(differentialSource_, differentialSignals, differentialHeld_);
    axes.average = axes.own;
    axes.difference = {sensor.position / toDifferential, sensor.velocity / toDifferential};
    return axes;
  }
  if (partner_ == nullptr) {
    // Without a partner heard the average is the motor's own axis, with no difference.
    axes.average = axes.own;
    return axes;
  }
  // The partner's position and velocity as its status frames carry them.
  const Axis other{partner_->signals_.Get(motor::kPosition), partner_->signals_.Get(motor::kVelocity)};
  axes.average = {(axes.own.position + other.position) / 2.0, (axes.own.velocity + other.velocity) / 2.0};
  axes.difference = {(axes.own.position - other.position) / 2.0 / toDifferential,
                     (axes.own.velocity - other.velocity) / 2.0 / toDifferential};
  return axes;
}

FeedbackReading StandinDevice::MeasureOwn(double dt) {
  const RotorMotion rotor{Polarity() * rotor_.position, Polarity() * rotor_.velocity, Polarity() * rotor_.acceleration};
  return MeasureFeedback(feedbackSource_, motorConfig_, rotor, remote_ != nullptr ? &remote_->signals_ : nullptr,
                         signals_, positionOffset_, feedback_, dt);
}

StandinDevice::Requested StandinDevice::Request(const Axes& axes, bool enabled, const LimitState& held, double dt) {
  const AppliedControl& c = control_;
  Requested q;
  q.drive = {c.request, c.output};
  double difference = c.differential;
  const bool follows = c.follows != Follows::None;
  // The loops rest, rather than chase a position that no longer moves, while the motor's own axis
  // is held where its remote sensor was last valid.
  const bool loops = enabled && !follows && !axes.held;
  q.averageRuns = loops && c.request == OutputRequest::ClosedLoop && c.loop.kind != LoopKind::None;
  q.differentialRuns = loops && !axes.differenceHeld && c.differentialLoop.kind != LoopKind::None;
  // A loop knows what its output can apply, the supply included.
  const double supply = std::max(signals_.Get(motor::kSupplyVoltage), 0.0);
  // Both loops drive this motor's output in their own direction (the difference adds to it).
  const HeldDirections directions{held.forward, held.reverse};
  if (q.averageRuns) {
    // A differential request holds the pair's average, a single one the motor's own axis.
    const Axis& measured = c.differentialPair ? axes.average : axes.own;
    q.average = StepProfile(c.loop, measured, motorConfig_, LoopAxis::Single, averageProfile_, supply, dt);
    q.averageTerms =
        ClosedLoopStep(q.average, measured, motorConfig_, LoopAxis::Single, supply, averageLoop_, dt, directions);
    q.drive = {c.loop.output, q.averageTerms.output};
  } else {
    averageLoop_.kind = LoopKind::None;
    EndProfile(averageProfile_);
  }
  if (q.differentialRuns) {
    q.differential = StepProfile(c.differentialLoop, axes.difference, motorConfig_, LoopAxis::Differential,
                                 differentialProfile_, supply, dt);
    q.differentialTerms = ClosedLoopStep(q.differential, axes.difference, motorConfig_, LoopAxis::Differential, supply,
                                         differentialLoop_, dt, directions);
    difference = q.differentialTerms.output;
    if (!Drives(q.drive.request)) q.drive = {c.differentialLoop.output, 0.0};
  } else {
    differentialLoop_.kind = LoopKind::None;
    EndProfile(differentialProfile_);
  }
  if (follows) {
    // A follower drives its leader's output, or what its leader reports as its differential
    // output, in the follower's own direction; nothing once the leader is no longer heard.
    q.drive = Drive{};
    if (leader_ != nullptr) {
      const Drive& led = c.follows == Follows::Output ? leader_->appliedDrive_ : leader_->followerDrive_;
      q.drive = FollowerDrive(led, leader_->Polarity(), Polarity(), c.opposed, c.strict);
    }
    difference = 0.0;
  }
  q.difference = LimitDifference(difference, q.drive.request, motorConfig_);
  q.drive.output += q.difference;
  return q;
}

void StandinDevice::StepMotor(uint16_t dtMs, uint16_t heardMs) {
  static constexpr LoopSignals kAverageLoop{motor::kClosedLoopKind,         motor::kClosedLoopSlopeKind,
                                            motor::kClosedLoopOutputKind,   motor::kClosedLoopSlot,
                                            motor::kClosedLoopReference,    motor::kClosedLoopError,
                                            motor::kClosedLoopReferenceSlope, motor::kClosedLoopProportional,
                                            motor::kClosedLoopIntegrated,   motor::kClosedLoopDerivative,
                                            motor::kClosedLoopFeedForward,  motor::kClosedLoopOutput};
  static constexpr LoopSignals kDifferentialLoop{1857, 1872, 1859, 1869, 1853, 1855,
                                                 1870, 1860, 1839, 1863, 1842, 1866};
  const double dt = dtMs / 1000.0;
  const double supply = std::max(signals_.Get(motor::kSupplyVoltage), 0.0);
  // Music plays while the robot is disabled too when the configuration allows it.
  const bool enabled =
      Enabled() || (control_.request == OutputRequest::MusicTone && motorConfig_.allowMusicDurDisable);
  // A motor controller that selects its motor drives none until its arrangement names one: it
  // cannot commute a motor it does not know. Its loops rest meanwhile, as while disabled.
  const int32_t connected = traits_->selectsMotor ? ArrangedMotor(motorConfig_) : 0;
  const bool drives = enabled && (!traits_->selectsMotor || connected != 0);
  // Where the mechanism is, by its feedback sensor (and the pair's axes).
  Axes axes = MeasureAxes(heardMs);
  // Which directions the limit switches and soft limits hold back; a switch that has just
  // asserted sets the position, as a position write does.
  if (heardMs > 0 || dtMs == 0) heardSwitches_ = ReadLimitSwitches(heardMs);
  const LimitState limits = StepLimits(motorConfig_, control_.flags, heardSwitches_, axes.own, limits_);
  if (limits_.report.autoset) {
    const double by = limits_.report.autosetPosition - axes.own.position;
    positionOffset_ += by;
    // The loops of this step already run on the position as set, with their profiles.
    MoveProfiles(by, &axes);
  }
  ReportLimits(limits_.report, signals_);
  // What the request asks: a loop's output, an open-loop output, a leader's output.
  const Requested q = Request(axes, drives, limits, dt);
  ReportClosedLoop(kAverageLoop, q.averageRuns ? &q.average : nullptr, q.averageTerms);
  ReportClosedLoop(kDifferentialLoop, q.differentialRuns ? &q.differential : nullptr, q.differentialTerms);
  // The profile's status: the average (or single) loop's, else the differential loop's.
  const ProfileState& profile = averageProfile_.kind != ProfileKind::None ? averageProfile_ : differentialProfile_;
  signals_.Set(motor::kKinetraIsRunning, profile.running ? 1.0 : 0.0);
  signals_.Set(motor::kKinetraAtTarget, profile.atTarget ? 1.0 : 0.0);
  if (traits_->selectsMotor) {
    signals_.Set(motor::kConnectedMotor, connected);
    signals_.Set(motor::kFaultMotorArrangementNotSelected, connected == 0 ? 1.0 : 0.0);
    if (connected == 0) signals_.Set(motor::kStickyFaultMotorArrangementNotSelected, 1.0);
  }
  // What the output stage applies of the request, and how the motor turns.
  const DriveOptions options = OptionsOf(control_, q.averageRuns || q.differentialRuns);
  const AppliedOutput out =
      ApplyOutput(q.drive, options, limits, motorConfig_, drives, supply, RotorAxis().velocity, outputStage_, dt);
  appliedDrive_ = {q.drive.request, out.output};
  followerDrive_ = DifferentialFollowerDrive(q.drive.request, q.difference, outputStage_);
  StepRotor(rotor_, out, Polarity(), dt);

  const Axis rotor = RotorAxis();
  // A sensor that reports no acceleration changes its velocity between the steps that hear it:
  // over the whole step then, over no time in the step's further runs.
  const FeedbackReading measured = MeasureOwn(heardMs / 1000.0);
  const Axis& mechanism = measured.mechanism;
  signals_.Set(motor::kMotorVoltage, out.volts);
  signals_.Set(motor::kDutyCycle, out.dutyCycle);
  signals_.Set(motor::kTorqueCurrent, out.statorCurrent);
  signals_.Set(motor::kStatorCurrent, out.statorCurrent);
  signals_.Set(motor::kSupplyCurrent, out.supplyCurrent);
  signals_.Set(motor::kRotorVelocity, rotor.velocity);
  signals_.Set(motor::kRotorPosition, rotor.position);
  signals_.Set(motor::kVelocity, mechanism.velocity);
  signals_.Set(motor::kPosition, mechanism.position);
  signals_.Set(motor::kAcceleration, measured.acceleration);
  signals_.Set(motor::kControlMode, enabled ? control_.controlMode : kModeDisabledOutput);
  signals_.Set(motor::kRobotEnable, Enabled() ? 1.0 : 0.0);
  signals_.Set(motor::kDeviceEnable, enabled ? 1.0 : 0.0);
  signals_.Set(motor::kMotorOutputStatus, static_cast<double>(out.status));
  // A follower drives with its leader's commutation and, unless strict, the polarity its
  // leader drives with (reversed when opposed); any other request with the device's own.
  const bool followsLeader = control_.follows != Follows::None && leader_ != nullptr;
  const bool foc = followsLeader ? leader_->control_.foc : control_.foc;
  signals_.Set(motor::kBridgeOutput, static_cast<double>(BridgeOf(out, q.drive.request, foc)));
  bool clockwise = motorConfig_.inverted;
  if (followsLeader && !control_.strict) {
    clockwise = (leader_->signals_.Get(motor::kAppliedRotorPolarity) != 0.0) != control_.opposed;
  }
  signals_.Set(motor::kAppliedRotorPolarity, clockwise ? 1.0 : 0.0);
  signals_.Set(motor::kFaultStatorCurrLimit, out.statorLimited ? 1.0 : 0.0);
  signals_.Set(motor::kFaultSupplyCurrLimit, out.supplyLimited ? 1.0 : 0.0);
  if (out.statorLimited) signals_.Set(motor::kStickyFaultStatorCurrLimit, 1.0);
  if (out.supplyLimited) signals_.Set(motor::kStickyFaultSupplyCurrLimit, 1.0);
  // The differential signals: the pair's axes and the output a differential follower takes,
  // under the mode of the differential half (the request's own mode for a single request).
  const AppliedControl& c = control_;
  signals_.Set(kDifferentialAveragePosition, axes.average.position);
  signals_.Set(kDifferentialAverageVelocity, axes.average.velocity);
  signals_.Set(kDifferentialDifferencePosition, axes.difference.position);
  signals_.Set(kDifferentialDifferenceVelocity, axes.difference.velocity);
  signals_.Set(kDifferentialControlMode,
               enabled ? DifferentialFieldMode(c.differentialPair ? c.differentialMode : c.controlMode)
                       : kModeDisabledOutput);
  for (uint16_t i = 0; i < 3; ++i) signals_.Set(kDifferentialOutput + i, drives ? followerDrive_.output : 0.0);
}

void StandinDevice::MoveProfiles(double by, Axes* axes) {
  // The pair's average moves by half the motor's position, its difference by half over the
  // ratio; without a partner the average is the motor's own axis and there is no difference.
  const bool paired = partner_ != nullptr;
  const double average = paired ? by / 2.0 : by;
  const double difference = paired ? by / 2.0 / DifferentialRatio(motorConfig_) : 0.0;
  MoveProfile(averageProfile_, control_.differentialPair ? average : by);
  if (paired) MoveProfile(differentialProfile_, difference);
  if (axes != nullptr) {
    axes->own.position += by;
    axes->average.position += average;
    axes->difference.position += difference;
  }
}

void StandinDevice::ReportClosedLoop(const LoopSignals& spns, const ClosedLoop* r, const LoopTerms& t) {
  const int loop = r != nullptr && r->kind == LoopKind::Velocity ? 1 : 0;
  int kind = 0;
  if (r != nullptr && r->output == OutputRequest::Voltage) kind = 1;
  if (r != nullptr && r->output == OutputRequest::TorqueCurrent) kind = 2;
  // A frame carries the member its selector picks; the others read 0 should the selector move.
  const auto member = [this](uint16_t first, int count, int pick, double value) {
    for (int i = 0; i < count; ++i) signals_.Set(static_cast<uint16_t>(first + i), i == pick ? value : 0.0);
  };
  signals_.Set(spns.kind, loop);
  signals_.Set(spns.slopeKind, loop);
  signals_.Set(spns.outputKind, kind);
  signals_.Set(spns.slot, r != nullptr ? std::clamp(r->slot, 0, 2) : 0);
  member(spns.reference, 2, loop, t.reference);
  member(spns.error, 2, loop, t.error);
  member(spns.slope, 2, loop, t.referenceSlope);
  member(spns.proportional, 3, kind, t.proportional);
  member(spns.integrated, 3, kind, t.integrated);
  member(spns.derivative, 3, kind, t.derivative);
  member(spns.feedForward, 3, kind, t.feedForward);
  member(spns.output, 3, kind, t.output);
}

IsoTpEndpoint* StandinDevice::EndpointFor(uint32_t requestId) {
  for (IsoTpEndpoint& e : endpoints_) {
    if (e.RequestId() == requestId) return &e;
  }
  endpoints_.emplace_back(requestId, requestId + kReplyIdStep);
  return &endpoints_.back();
}

StandinDevice::Driving StandinDevice::DrivingKind(uint32_t arbId) const noexcept {
  if (arbId == kEnableFrameId) return Driving::Enable;
  if (((arbId >> 16) & 0xFFu) != kManufacturer || ((arbId >> 24) & 0x1Fu) != deviceType_) return Driving::No;
  if (arbId == kToneFrameId) return traits_->motor ? Driving::Tone : Driving::No;
  if ((arbId & 0x3Fu) != number_) return Driving::No;
  const uint32_t api = (arbId >> 6) & 0x1FFu;  // without the context bit
  if (api == kConfigRequestApi || api == kConfigRequestApiAlternate) return Driving::No;
  // The control requests of a motor controller, the LED requests of the LED controller.
  return traits_->controlModel != 0 && api >= kControlApiBase ? Driving::Request : Driving::No;
}

void StandinDevice::RobotFrame(uint32_t arbId, uint32_t length, const uint8_t* data, SendFn send, uint16_t arrivalMs) {
  if (data == nullptr && length > 0) return;
  if (arbId == kEnableFrameId) {
    ArriveDriving(Driving::Enable, arbId, length, data, arrivalMs);
    return;
  }
  // Unplugged: not stepped for longer than the engine's thread waits for a processor on a
  // loaded machine; it answers nothing. A request it ignores while merely late would be lost
  // for good (the dynamic-id server's information request is sent once a cycle).
  const bool powered = Stepped(vireon6::utils::GetTimeNs());
  if (powered && (dynId_.OnFrame(arbId, length, data, send) || DiagnosticFrame(arbId, length, data, send))) {
    return;
  }
  // Only the application takes the program's frames.
  if (boot_.inBootloader) return;
  const uint32_t api = (arbId >> 6) & 0x1FFu;  // without the context bit
  if (((arbId >> 16) & 0xFFu) != kManufacturer || ((arbId >> 24) & 0x1Fu) != deviceType_) return;
  if (arbId == kToneFrameId) {
    if (traits_->motor) ArriveDriving(Driving::Tone, arbId, length, data, arrivalMs);
    return;
  }
  if ((arbId & 0x3Fu) != number_) return;
  // A diagnostics request to the device whose dynamic id equals this device's number: not a
  // configuration request for this one, which answers nothing there (an answer on the same
  // reply id would reach the back end beside the other device's).
  if ((arbId & kDiagnosticsContext) != 0 && api == kConfigRequestApiAlternate) return;
  if (api == kConfigRequestApi || api == kConfigRequestApiAlternate) {
    if (send == nullptr || !powered) return;
    const IsoTpEndpoint::SendFrame sendClassic = [send](uint32_t id, const uint8_t* bytes) {
      return send(id, 8, bytes, 0) == 0;
    };
    EndpointFor(arbId)->OnFrame(
        data, length,
        [this, arrivalMs](const IsoTpEndpoint::Bytes& request) { return ConfigMessageFromProgram(request, arrivalMs); },
        sendClassic);
    return;
  }
  // The control requests of a motor controller, the LED requests of the LED controller.
  if (traits_->controlModel != 0 && api >= kControlApiBase) {
    ArriveDriving(Driving::Request, arbId, length, data, arrivalMs);
  }
}

void StandinDevice::ArriveDriving(Driving kind, uint32_t arbId, uint32_t length, const uint8_t* data,
                                  uint16_t arrivalMs) {
  // Frames of one stall keep their order: a later one waits behind those held.
  if (!Holds(arrivalMs)) {
    TakeDriving(kind, arbId, length, data);
    return;
  }
  HeldFrame& f = HoldFrame(arrivalMs);
  f.length = static_cast<uint8_t>(std::min<uint32_t>(length, f.data.size()));
  f.arbId = arbId;
  if (f.length > 0) std::memcpy(f.data.data(), data, f.length);
}

StandinDevice::HeldFrame& StandinDevice::HoldFrame(uint16_t arrivalMs) {
  if (held_.size() - heldTaken_ >= kMaxHeldFrames) {
    const HeldFrame oldest = std::move(held_[heldTaken_++]);
    TakeHeld(oldest, 0);
    // A device the engine does not step for long keeps no more than the frames it holds.
    if (heldTaken_ >= kMaxHeldFrames) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldTaken_));
      heldTaken_ = 0;
    }
  }
  HeldFrame& f = held_.emplace_back();
  f.arrivalMs = arrivalMs;
  f.length = 0;
  f.arbId = 0;
  f.message.clear();
  f.input = {};
  return f;
}

void StandinDevice::TakeHeld(const HeldFrame& f, uint32_t ageMs) {
  // Checked as it came; what the device holds now may still refuse it.
  if (!f.input.empty()) {
    (void)SetPhysicsInput(f.input, f.value);
    return;
  }
  if (!f.message.empty()) {
    // The bootloader takes no configuration; the write was checked as it came.
    if (!boot_.inBootloader) ApplyConfigWrite(f.message);
    return;
  }
  // What the frame is to the device now (a renumbered device no longer takes its old number's).
  const Driving kind = DrivingKind(f.arbId);
  if (kind != Driving::No) TakeDriving(kind, f.arbId, f.length, f.data.data(), ageMs);
}

void StandinDevice::TakeHeldFramesBefore(StepPart part) {
  if (heldTaken_ == held_.size()) return;
  const uint32_t enables = enableTakes_;
  const uint32_t tones = toneTakes_;
  TakeHeldFrames(part);
  // An enable or tone taken here is as old as it will be at the part's end: the part's update
  // does not age it again.
  if (enableTakes_ != enables) enableFresh_ = true;
  if (toneTakes_ != tones) toneFresh_ = true;
}

void StandinDevice::TakeHeldFrames(StepPart part) {
  const bool last = part.EndMs() >= part.stepMs;
  for (; heldTaken_ < held_.size(); ++heldTaken_) {
    const HeldFrame& f = held_[heldTaken_];
    if (!last && f.arrivalMs >= part.EndMs()) return;
    // It came within millisecond arrivalMs + 1 of the step: that old at the end of the part.
    TakeHeld(f, part.EndMs() > f.arrivalMs ? part.EndMs() - f.arrivalMs - 1u : 0u);
  }
  held_.clear();
  heldTaken_ = 0;
}

void StandinDevice::TakeDriving(Driving kind, uint32_t arbId, uint32_t length, const uint8_t* data,
                                std::optional<uint32_t> ageMs) {
  // The bootloader runs no output: it reads neither the enable frame nor a request.
  if (boot_.inBootloader) return;
  switch (kind) {
    case Driving::No:
      return;
    case Driving::Enable:
      if (length >= 1) {
        robotEnabled_ = (data[0] & 1u) != 0;
        enableAgeMs_ = std::min(ageMs.value_or(0), kEnableTimeoutMs + 1);
        enableFresh_ = !ageMs.has_value();
        ++enableTakes_;
      }
      return;
    case Driving::Tone:
      // A tone for this device plays as a MusicTone request does, until the tones stop.
      if (ReadToneFrame(data, length, number_, traits_->controlModel, control_)) {
        orchestraTone_ = true;
        toneAgeMs_ = std::min(ageMs.value_or(0), kToneTimeoutMs + 1);
        toneFresh_ = !ageMs.has_value();
        ++toneTakes_;
      }
      return;
    case Driving::Request: {
      const uint32_t api = ((arbId >> 6) & 0x1FFu) - kControlApiBase;
      if (traits_->controlModel == vireon6::capi::ControlModel::Glowen) {
        if (ReadLedFrame(api, data, length, leds_)) DeriveSensorSignals(0);
        return;
      }
      if (ReadControlFrame(api, data, length, traits_->controlModel, control_)) {
        orchestraTone_ = false;  // the program's own request replaces the player's tone
      }
      return;
    }
  }
}

StandinDevice::Reach StandinDevice::ReachOf(const ModelTraits& traits, uint32_t arbId) noexcept {
  // Every frame a device takes carries the maker's code: the enable frame, the dynamic-id
  // exchange, the diagnostic requests and presence probe, its own frames and its leader's.
  if (((arbId >> 16) & 0xFFu) != kManufacturer) return Reach::None;
  const uint32_t type = (arbId >> 24) & 0x1Fu;
  if (type == 0) return Reach::Every;
  if (type != (traits.modelCode & 0x1Fu)) return Reach::None;
  return (arbId & 0x3Fu) == 0x3Fu ? Reach::Every : Reach::ByField;
}

StandinDevice::ListenFields StandinDevice::Listening() const noexcept {
  ListenFields f;
  if (number_ <= 0x3F) f.number = static_cast<int32_t>(number_);
  f.dynamicId = dynId_.DynamicId();
  return f;
}

int32_t StandinDevice::RefusePhysicsInput(std::string_view name, double value) const {
  // What a row would hold after taking the value.
  const auto result = [&](const PhysicsName& p) {
    switch (p.op) {
      case PhysicsOp::Set:
      case PhysicsOp::SetGet: return value * p.scale + Offset(p.spn);
      case PhysicsOp::Add: return signals_.Get(p.spn) + value * p.scale;
      case PhysicsOp::AddRotorPosition: return rotor_.position + value;
      case PhysicsOp::Input: return value * p.scale;
      case PhysicsOp::AddInput:
        return p.spn < SensorState::kInputs ? sensor_.inputs[p.spn] + value * p.scale : value;
      default: return value;
    }
  };
  for (const PhysicsName& p : traits_->physics) {
    if (p.name != name || p.op == PhysicsOp::Get || p.op == PhysicsOp::GetMounted) continue;
    if (!p.accepts.Takes(value) || !WithinReach(result(p))) return StatusCode::InvalidParamValue;
  }
  return StatusCode::OK;
}

int32_t StandinDevice::SetPhysicsInput(std::string_view name, double value, uint16_t arrivalMs) {
  if (!Holds(arrivalMs)) return SetPhysicsInput(name, value);
  const auto row = std::find_if(traits_->physics.begin(), traits_->physics.end(), [name](const PhysicsName& p) {
    return p.name == name && p.op != PhysicsOp::Get && p.op != PhysicsOp::GetMounted;
  });
  if (row == traits_->physics.end()) return StatusCode::SimPhysicsTypeNotSupported;
  if (const int32_t refused = RefusePhysicsInput(name, value); refused != 0) return refused;
  HeldFrame& f = HoldFrame(arrivalMs);
  f.input = row->name;
  f.value = value;
  return StatusCode::OK;
}

int32_t StandinDevice::SetPhysicsInput(std::string_view name, double value) {
  // Every row of the name is checked before any takes the value: a value the world cannot give
  // the input, or one that would leave what it sets beyond reach, changes nothing.
  if (const int32_t refused = RefusePhysicsInput(name, value); refused != 0) return refused;
  bool taken = false;
  for (const PhysicsName& p : traits_->physics) {
    if (p.name != name) continue;
    switch (p.op) {
      case PhysicsOp::Get:
      case PhysicsOp::GetMounted:
        continue;
      case PhysicsOp::Set:
      case PhysicsOp::SetGet:
        signals_.Set(p.spn, value * p.scale + Offset(p.spn));
        break;
      case PhysicsOp::Add:
        signals_.Add(p.spn, value * p.scale);
        break;
      case PhysicsOp::Keep:
        break;
      case PhysicsOp::LimitSwitch:
        (p.spn == motor::kForwardLimit ? limits_.forwardPin : limits_.reversePin) = value != 0.0;
        break;
      // The rotor's inputs are in the direction of its mounting.
      case PhysicsOp::RotorPosition:
        // The first position given is where the rotor has been, not a motion of it.
        if (!rotor_.positionGiven) PlaceRotor(feedback_, Polarity() * value);
        rotor_.external = true;
        rotor_.positionGiven = true;
        rotor_.position = value;
        break;
      case PhysicsOp::AddRotorPosition:
        rotor_.external = true;
        rotor_.positionGiven = true;
        rotor_.position += value;
        break;
      case PhysicsOp::RotorVelocity:
        GiveRotorVelocity(rotor_, value, vireon6::utils::GetTimeNs());
        break;
      case PhysicsOp::RotorAcceleration:
        rotor_.external = true;
        rotor_.accelerationGiven = true;
        rotor_.acceleration = value;
        break;
      case PhysicsOp::Input:
        if (p.spn < SensorState::kInputs) sensor_.inputs[p.spn] = value * p.scale;
        break;
      case PhysicsOp::AddInput:
        if (p.spn < SensorState::kInputs) sensor_.inputs[p.spn] += value * p.scale;
        break;
    }
    taken = true;
  }
  // The reported values follow at once.
  if (taken && traits_->motor) StepMotor(0, 0);
  if (taken) DeriveSensorSignals(0);
  return taken ? StatusCode::OK : StatusCode::SimPhysicsTypeNotSupported;
}

int32_t StandinDevice::GetPhysicsValue(std::string_view name, double* value) const {
  for (const PhysicsName& p : traits_->physics) {
    if (p.name != name) continue;
    if (p.op != PhysicsOp::Get && p.op != PhysicsOp::SetGet && p.op != PhysicsOp::GetMounted) continue;
    const double direction = p.op == PhysicsOp::GetMounted ? Polarity() : 1.0;
    if (value != nullptr) *value = direction * signals_.Get(p.spn) / p.scale;
    return StatusCode::OK;
  }
  return StatusCode::SimPhysicsTypeNotSupported;
}

std::vector<uint8_t> StandinDevice::ConfigReadAnswer(const std::map<uint16_t, int32_t>& configs,
                                                     const std::map<uint32_t, uint16_t>& periods) const {
  std::vector<uint8_t> answer{kPositiveAnswer, kModeRead, kFormatVersion, 0, 0, 0};
  auto put = [&answer](uint16_t spn, uint32_t raw) {
    if ((answer.size() - kHeader) / kRecord >= kMaxRecords) return;
    answer.push_back(static_cast<uint8_t>(spn));
    answer.push_back(static_cast<uint8_t>(spn >> 8));
    for (int i = 0; i < 4; ++i) answer.push_back(static_cast<uint8_t>(raw >> (8 * i)));
  };
  // Every configuration value the device holds: as written, else its factory value; and the
  // settings written beside them.
  for (const uint16_t spn : ModelConfigs(traits_->kind)) {
    const auto it = configs.find(spn);
    put(spn, static_cast<uint32_t>(it != configs.end() ? it->second : FactoryRaw(spn)));
  }
  for (const auto& [spn, raw] : configs) {
    if (IsDeviceSetting(spn)) put(spn, static_cast<uint32_t>(raw));
  }
  // The frame periods the device holds are part of its configuration.
  for (const Schedule& s : schedules_) {
    const auto it = periods.find(s.layout->frameIndex);
    const uint16_t period = it != periods.end() ? it->second : s.periodMs;
    put(kSpnFramePeriod, s.layout->frameIndex | uint32_t{period} << 16);
  }
  return answer;
}

std::vector<uint8_t> StandinDevice::RefuseConfigWrite(const std::vector<uint8_t>& request) const {
  const uint8_t mode = request[1];
  if (mode != kModeFull && mode != kModePartial) return {kNegativeAnswer, kConfigService, kModeNotSupported};
  if (request.size() < kHeader || (request.size() - kHeader) % kRecord != 0) {
    return {kNegativeAnswer, kConfigService, kBadLength};
  }
  const uint32_t version = request[2] | request[3] << 8 | request[4] << 16 | static_cast<uint32_t>(request[5]) << 24;
  if (version != kFormatVersion) return {kNegativeAnswer, kConfigService, kVersionNotCompatible};
  const size_t count = (request.size() - kHeader) / kRecord;
  // Every value is checked before any is taken: a value outside its range refuses the whole
  // message, whichever way it came (a program's apply, the desktop tool's upload or one-value
  // write), so the device never runs on one. So does a message of which the device would keep
  // nothing (only status signals or another model's numbers): answered as taken, it told the
  // sender a write had been made.
  bool keepsAny = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = request.data() + kHeader + i * kRecord;
    const auto spn = static_cast<uint16_t>(r[0] | r[1] << 8);
    const nw::SpnTableRow* row = nw::FindSpnTableRow(spn);
    if (row == nullptr) return {kNegativeAnswer, kConfigService, kSignalNotSupported};
    keepsAny = keepsAny || Keeps(spn, row->name);
    const auto raw = static_cast<uint32_t>(r[2] | r[3] << 8 | r[4] << 16 | static_cast<uint32_t>(r[5]) << 24);
    if (IsOneValueWrite(spn) && !InRange(*row, std::bit_cast<float>(raw))) {
      return {kNegativeAnswer, kConfigService, kValueOutOfRange};
    }
    if (IsModelConfig(traits_->kind, spn) && !ConfigValueTaken(spn, static_cast<int32_t>(raw))) {
      return {kNegativeAnswer, kConfigService, kValueOutOfRange};
    }
  }
  if (count > 0 && !keepsAny) return {kNegativeAnswer, kConfigService, kValueOutOfRange};
  return {};
}

void StandinDevice::ApplyConfigWrite(const std::vector<uint8_t>& request) {
  if (request[1] == kModeFull) configs_.clear();  // a whole configuration: what it leaves out is back to default
  const size_t count = (request.size() - kHeader) / kRecord;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = request.data() + kHeader + i * kRecord;
    const auto spn = static_cast<uint16_t>(r[0] | r[1] << 8);
    const auto raw = static_cast<int32_t>(r[2] | r[3] << 8 | r[4] << 16 | static_cast<uint32_t>(r[5]) << 24);
    ApplyConfigValue(spn, raw);
  }
  ConfigurationChanged();
}

std::vector<uint8_t> StandinDevice::HandleConfigMessage(const std::vector<uint8_t>& request) {
  if (request.empty()) return {};
  if (request[0] != kConfigService) return {kNegativeAnswer, request[0], kServiceNotSupported};
  if (request.size() < 2) return {kNegativeAnswer, kConfigService, kBadLength};
  if (request[1] == kModeRead) return ConfigReadAnswer(configs_, {});
  std::vector<uint8_t> refused = RefuseConfigWrite(request);
  if (!refused.empty()) return refused;
  ApplyConfigWrite(request);
  return {kPositiveAnswer, request[1]};
}

std::vector<uint8_t> StandinDevice::ConfigMessageFromProgram(const std::vector<uint8_t>& request,
                                                             uint16_t arrivalMs) {
  if (!Holds(arrivalMs) || request.size() < 2 || request[0] != kConfigService) return HandleConfigMessage(request);
  if (request[1] == kModeRead) {
    // The values as the writes held so far will leave them, as a read sent after them on time
    // finds them.
    std::map<uint16_t, int32_t> configs = configs_;
    std::map<uint32_t, uint16_t> periods;
    for (size_t i = heldTaken_; i < held_.size(); ++i) {
      const std::vector<uint8_t>& w = held_[i].message;
      if (w.empty()) continue;
      if (w[1] == kModeFull) configs.clear();
      for (size_t at = kHeader; at + kRecord <= w.size(); at += kRecord) {
        const auto spn = static_cast<uint16_t>(w[at] | w[at + 1] << 8);
        const auto raw =
            static_cast<int32_t>(w[at + 2] | w[at + 3] << 8 | w[at + 4] << 16 | static_cast<uint32_t>(w[at + 5]) << 24);
        if (spn == kSpnFramePeriod) {
          periods[static_cast<uint32_t>(raw) & 0xFFFFu] = static_cast<uint16_t>(static_cast<uint32_t>(raw) >> 16);
        } else if (IsModelConfig(traits_->kind, spn) || IsDeviceSetting(spn)) {
          configs[spn] = raw;
        }
      }
    }
    return ConfigReadAnswer(configs, periods);
  }
  // A write that came while the engine was behind takes effect in the millisecond it came, as on
  // time: checked and answered now, taken in the part of the step that holds that millisecond.
  std::vector<uint8_t> refused = RefuseConfigWrite(request);
  if (!refused.empty()) return refused;
  HeldFrame& f = HoldFrame(arrivalMs);
  f.message = request;
  return {kPositiveAnswer, request[1]};
}

void StandinDevice::DeriveSensorSignals(uint16_t dtMs) {
  const SensorSources sources{traits_->kind, configs_, offsets_, Enabled(), leds_};
  standins::DeriveSensorSignals(sources, sensor_, signals_, dtMs / 1000.0);
  // Every model's state: under control while the robot enables it.
  signals_.Set(kSystemState, Enabled() ? kControlEnabled : kControlDisabled);
}

bool StandinDevice::IsOneValueWrite(uint16_t spn) const noexcept {
  return std::any_of(traits_->oneValueWrites.begin(), traits_->oneValueWrites.end(),
                     [spn](const OneValueWrite& w) { return w.writeSpn == spn; });
}

bool StandinDevice::Keeps(uint16_t spn, const char* name) const {
  return spn == kSpnFramePeriod || IsOneValueWrite(spn) || spn == kClearStickyFaults ||
         IsStickyFaultClear(name) || IsModelConfig(traits_->kind, spn) || IsDeviceSetting(spn);
}

void StandinDevice::ApplyConfigValue(uint16_t spn, int32_t raw) {
  if (spn == kSpnFramePeriod) {
    const uint32_t frame = static_cast<uint32_t>(raw) & 0xFFFFu;
    const auto period = static_cast<uint16_t>(static_cast<uint32_t>(raw) >> 16);
    for (Schedule& s : schedules_) {
      if (s.layout->frameIndex != frame) continue;
      s.periodMs = period;
      s.elapsedMs = kFrameDue;
    }
    return;
  }
  for (const OneValueWrite& w : traits_->oneValueWrites) {
    if (w.writeSpn != spn) continue;
    // In range: checked with the message.
    const double value = std::bit_cast<float>(raw);
    const double by = value - signals_.Get(w.targetSpn);
    SetOffset(w.targetSpn, Offset(w.targetSpn) + by);
    signals_.Set(w.targetSpn, value);
    if (traits_->motor && w.targetSpn == motor::kPosition) MoveProfiles(by);
    return;
  }
  const nw::SpnTableRow* row = nw::FindSpnTableRow(spn);
  // A sticky fault whose fault still holds is set again at the next step.
  if (spn == kClearStickyFaults) {
    ClearStickyFaults();
    return;
  }
  if (row != nullptr && IsStickyFaultClear(row->name)) {
    signals_.Set(static_cast<uint16_t>(spn - 1), 0.0);
    return;
  }
  // Another model's configuration value, or a status signal, is no value this device holds:
  // refused and not kept, while the message's other values are taken.
  if (!IsModelConfig(traits_->kind, spn) && !IsDeviceSetting(spn)) return;
  configs_[spn] = raw;
}

void StandinDevice::ClearStickyFaults() {
  for (const Schedule& s : schedules_) {
    for (const StatusFrameLayout::Field& f : s.layout->fields) {
      if (IsStickyFault(f.row->name)) signals_.Set(f.row->spn, 0.0);
    }
  }
}

void StandinDevice::ClearEndedStickyFaults() {
  // Each sticky fault's signal comes just after its fault's.
  for (const Schedule& s : schedules_) {
    for (const StatusFrameLayout::Field& f : s.layout->fields) {
      if (!IsStickyFault(f.row->name)) continue;
      const auto fault = static_cast<uint16_t>(f.row->spn - 1);
      const nw::SpnTableRow* row = nw::FindSpnTableRow(fault);
      const bool holds =
          row != nullptr && std::string_view(row->name).starts_with("Fault_") && signals_.Get(fault) != 0.0;
      if (!holds) signals_.Set(f.row->spn, 0.0);
    }
  }
}

}  // namespace kyvo::simdevices::standins
