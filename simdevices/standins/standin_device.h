#pragma once
// One simulated current-generation device, the same class for every model: it keeps a value
// per signal number, sends the model's status frames at their periods, reads the enable frame
// and the control frames meant for it, answers configuration messages over ISO 15765-2, and
// runs the model's small physics step. It starts no thread and never blocks; every call comes
// from the plug-in's entry points under the simulation engine's lock.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "closed_loop.h"
#include "control_reader.h"
#include "dyn_id_client.h"
#include "feedback_sensor.h"
#include "iso_tp_endpoint.h"
#include "led_state.h"
#include "model_traits.h"
#include "motion_profile.h"
#include "motor_config.h"
#include "motor_limits.h"
#include "motor_output.h"
#include "sensor_models.h"
#include "status_frames.h"

namespace kyvo::simdevices::standins {

class StandinDevice {
 public:
  // The host's frame sender: 0 when the frame was taken.
  using SendFn = int32_t (*)(uint32_t arbId, uint32_t length, const void* data, uint32_t flags);
  // The device of simulation device kind `kind` (4..10) and device number `number` that the
  // plug-ins hold, or null: how a device hears the status frames of another (a motor
  // controller's differential partner, the device whose output it follows, a remote sensor).
  using PeerFn = const StandinDevice* (*)(int32_t kind, uint32_t number);

  // Broadcast enable frame of the robot controller.
  static constexpr uint32_t kEnableFrameId = 0x000401BF;
  // The device drops its output when no enable frame came for this long.
  static constexpr uint32_t kEnableTimeoutMs = 100;
  // The most runs of a motor controller's loops and motor in one step of the engine.
  static constexpr uint16_t kMaxMotorRuns = 20;
  // Version the devices report (major.minor.bugfix.build) and the interface compliancy.
  static constexpr uint32_t kFirmwareVersion = 26u << 24 | 1u << 16;
  static constexpr uint32_t kCompliancy = 19;
  // Reset flags reported after a start: a power-on reset.
  static constexpr uint32_t kPowerOnReset = 0x1;
  // The music player's tone frame, to every motor controller of the device type (device field
  // 63); its payload names the device each tone is for.
  static constexpr uint32_t kToneFrameId = 0x020425FF;
  // A motor controller plays the player's tones while they keep coming: this long after the
  // last tone frame that named it, it returns to neutral.
  static constexpr uint32_t kToneTimeoutMs = 100;

  // `instance` tells apart devices of one model that share a device number (as several
  // real devices on one bus may): their serial numbers and dynamic-id tokens differ.
  StandinDevice(const ModelTraits& traits, uint32_t deviceNumber, uint32_t instance = 0);

  const ModelTraits& Traits() const noexcept { return *traits_; }
  uint32_t DeviceNumber() const noexcept { return number_; }

  void SetPeerLookup(PeerFn peers) noexcept { peers_ = peers; }

  // Back to the state after power-on: start values, default frame periods, no enable, neutral
  // output, no configuration written, reset flags set; the application running unless the
  // device holds none (then it stays in its bootloader).
  void Start();
  // Sends the reset flags of the last start unless they went out already (a device says it
  // started as it starts; a bus that refuses the frame gets it again at the next step).
  void SendStartFrame(SendFn send);

  // Where an update falls in a step of the engine: the step's milliseconds, those of it already
  // stepped and this update's. A late step may come in parts, every device stepped through each
  // part in turn, so that devices hearing one another hear each other's progress in the step.
  struct StepPart {
    uint16_t stepMs = 0;
    uint16_t doneMs = 0;
    uint16_t ms = 0;
    // The engine's time of the part's end, which the frames made up in it are stamped with; 0
    // when the caller has none (the clock is then read once for the update).
    int64_t endNs = 0;
    static constexpr StepPart Whole(uint16_t dtMs) noexcept { return {dtMs, 0, dtMs}; }
    constexpr bool IsWhole() const noexcept { return ms == stepMs; }
    constexpr uint16_t EndMs() const noexcept { return static_cast<uint16_t>(doneMs + ms); }
  };
  // One step of dtMs milliseconds: physics, then every frame that is due. The device runs its
  // loops and motor every millisecond of the step (a step longer than kMaxMotorRuns over that
  // many equal parts of it), hearing the other devices once, at the step's start.
  void Update(uint16_t dtMs, SendFn send) { Update(StepPart::Whole(dtMs), send); }
  // One part of a step: the robot frames that came in its milliseconds take effect, then its
  // milliseconds run (once each, up to kMaxMotorRuns), with the other devices heard as they are
  // now; the frames of the step go out as for the whole step.
  void Update(StepPart part, SendFn send);
  // A frame from the robot side; frames for other devices are ignored. `arrivalMs`: the whole
  // milliseconds from the engine's last step to the frame's arrival (SimEngine::ArrivalMsOf; 0 on
  // time). A frame that changes what the device drives (the enable, a control request, the music
  // player's tone, an LED request) and a configuration write take effect in the part of the next
  // step that holds that millisecond, as they would have on time while the engine was held back;
  // the exchanges (a configuration read, the diagnostic and dynamic-id exchanges, and the answer to
  // a configuration write) are answered at once.
  void RobotFrame(uint32_t arbId, uint32_t length, const uint8_t* data, SendFn send, uint16_t arrivalMs = 0);
  // Before any device runs a part of an engine step: the robot frames this device held for the
  // part take effect, so that a device that runs before it in the part hears what they changed
  // (a position set, a gain), as every device did on time before the next step.
  void TakeHeldFramesBefore(StepPart part);

  // Which devices of a model a robot frame can concern, so a holder of many devices hands
  // each frame only to those: none (another maker or device type), every device (the
  // broadcast device type 0: enable, dynamic-id and presence probe; the broadcast device
  // number 63: the dynamic-id exchange, the music player's tones), or those that listen on the
  // frame's device field (id & 0x3F, see ListenFields).
  enum class Reach : uint8_t { None, Every, ByField };
  static Reach ReachOf(const ModelTraits& traits, uint32_t arbId) noexcept;
  // The device fields a frame of Reach::ByField may carry to concern this device, -1 where
  // there is none: its number and its dynamic id (its diagnostic requests). Any call into the
  // device may change them.
  struct ListenFields {
    int32_t number = -1;
    int32_t dynamicId = -1;
    bool operator==(const ListenFields&) const = default;
  };
  ListenFields Listening() const noexcept;

  // Physics names of the model: 0, or 1201 for a name the model does not take that way.
  int32_t SetPhysicsInput(std::string_view name, double value);
  // The same for an input set `arrivalMs` after the engine's last step (SimEngine::ArrivalMsOf):
  // one set while the engine was behind is checked and answered at once, and held for the part of
  // the step it came in, as a robot frame is.
  int32_t SetPhysicsInput(std::string_view name, double value, uint16_t arrivalMs);
  int32_t GetPhysicsValue(std::string_view name, double* value) const;

  // For tests and the plug-in's last error.
  const SignalStore& Signals() const noexcept { return signals_; }
  bool Enabled() const noexcept { return robotEnabled_ && enableAgeMs_ <= kEnableTimeoutMs; }
  const AppliedControl& Control() const noexcept { return control_; }
  // What an LED controller was told, per slot.
  const LedControllerState& Leds() const noexcept { return leds_; }
  // Current period of a frame the model sends (0 when not sent or unknown).
  uint16_t FramePeriod(uint32_t frameIndex) const noexcept;
  // The answer to one configuration message (the ISO 15765-2 payload).
  std::vector<uint8_t> HandleConfigMessage(const std::vector<uint8_t>& request);
  // The answer to one diagnostic message of the diagnostics back end (presence, device
  // information, status, bootloader information, stored name, configuration).
  std::vector<uint8_t> HandleDiagMessage(const std::vector<uint8_t>& request);
  // The answer to a self-test request (C5 07): the values of every signal its model's self-test
  // page shows and of the configuration written to it, as {signal number, raw value} records.
  std::vector<uint8_t> HandleSelfTestMessage(const std::vector<uint8_t>& request) const;
  // The answer to an identity message of the diagnostics back end (id commands, blink,
  // factory default, name, configuration block write), or empty for any other message.
  std::vector<uint8_t> HandleIdentityMessage(const std::vector<uint8_t>& request);
  // Blink requests since the start, and the name stored (empty until one is set).
  uint32_t Blinks() const noexcept { return blinks_; }
  const std::string& Name() const noexcept { return name_; }
  // The answer to a bootloader message of a firmware update (enter bootloader, status, version
  // query and validation, erase, sector, run application), or empty for a message the
  // application handles. In its bootloader the device answers nothing else, drives nothing,
  // takes no enable, control or configuration frame and sends no status frame (the devices
  // that listen to it no longer hear it); its application comes back through a start, at the
  // step after the run-application answer, keeping what the device stores.
  std::vector<uint8_t> HandleBootloaderMessage(const std::vector<uint8_t>& request);
  // Firmware state: in the bootloader, restarts since creation (into the bootloader and back),
  // erases, and the sectors written since the last erase by target address.
  bool InBootloader() const noexcept { return boot_.inBootloader; }
  uint32_t Restarts() const noexcept { return boot_.restarts; }
  uint32_t Erases() const noexcept { return boot_.erases; }
  const std::map<uint32_t, std::vector<uint8_t>>& FlashedSectors() const noexcept { return boot_.sectors; }
  // The dynamic id the bus's dynamic-id server gave the device, or -1.
  int32_t DynamicId() const noexcept { return dynId_.DynamicId(); }
  // Whether the engine steps the device at time `nowNs`: a device it destroyed (unplugged) keeps
  // its state in the plug-in but is off the bus. A step later than the engine's thread waits
  // for a processor on a loaded machine still counts.
  static constexpr int64_t kPoweredNs = 500'000'000;
  bool Stepped(int64_t nowNs) const noexcept { return nowNs - lastStepNs_ <= kPoweredNs; }
  // Model text the device reports ("Ferrik Q", ...).
  static const char* ModelText(int32_t kind) noexcept;

 private:
  struct Schedule {
    const StatusFrameLayout* layout;
    uint16_t periodMs;
    // A period ended in the parts of a late step before its last kCatchUpMs (its frame dropped).
    bool missed;
    uint32_t elapsedMs;
    // The stamp of the frame's latest send: the next one is never stamped earlier.
    int64_t lastStampNs = INT64_MIN;
  };

  // Sends a status frame with the values it holds now, stamped with `takenNs` (the time they
  // stand for), never earlier than the frame's latest stamp.
  bool SendStatusFrame(const StatusFrameLayout& layout, SendFn send, int64_t takenNs);
  // The schedule of a frame, or null.
  Schedule* ScheduleOf(uint32_t frameIndex) noexcept;
  // The start frame, stamped with `takenNs` (the clock's time when absent).
  void SendStartFrame(SendFn send, std::optional<int64_t> takenNs);
  // The status frames due by the end of `part`, with the ISO 15765-2 answers and the dynamic-id
  // exchange.
  void SendDueFrames(StepPart part, SendFn send);

  // The motor's own axis (its mechanism), and the average and difference of a differential pair;
  // whether the own axis, or the difference a remote differential sensor measures, is held where
  // its remote sensor was last valid (no loop chases it).
  struct Axes {
    Axis own;
    Axis average;
    Axis difference;
    bool held = false;
    bool differenceHeld = false;
  };
  // A device heard on the bus: the one watched, the step count it had when last heard and how
  // long (milliseconds of this device) it has been silent since.
  struct PeerWatch {
    int32_t number = -1;
    uint64_t steps = 0;
    uint32_t quietMs = 0;
  };
  // Device `number` (-1: none) of kind `kind` while it is heard; one step of dtMs on the watch.
  const StandinDevice* Hear(PeerWatch& watch, int32_t kind, int32_t number, uint16_t dtMs) const;
  // The motor controller of number `number` (-1: none) while heard: the one of this model, else
  // the one of the other motor-controller model (watched by `own` and `other`).
  const StandinDevice* HearMotorController(PeerWatch& own, PeerWatch& other, int32_t number, uint16_t dtMs) const;
  // The motor controller a follower follows while heard.
  const StandinDevice* HearLeader(uint16_t dtMs);
  // The limit switches of this step: the device's own pins, or the remote devices their sources
  // name while heard.
  LimitSwitches ReadLimitSwitches(uint16_t dtMs);
  // The motor controller whose sensor the differential axis takes (the differential sensor
  // source naming the other motor controller), or -1.
  int32_t DifferentialPartner() const;
  // The remote sensor the differential axis takes while heard (a look within the step, dtMs 0,
  // only starts watching one newly named), with its source in differentialSource_.
  void HearDifferentialSensor(uint16_t dtMs);
  // The axes at the start of a step of dtMs (0: a look within the step), with the remote
  // feedback sensor heard for it and its fault reported.
  Axes MeasureAxes(uint16_t dtMs);
  // The motor's own axis by its feedback sensor (the source MeasureAxes took for the step); dt
  // as MeasureFeedback takes it.
  FeedbackReading MeasureOwn(double dt);
  // One step of the motor controller: where its mechanism is, what its request asks, what its
  // output stage applies, how the motor turns, and what it reports. The other devices it takes
  // sensors and switches from are heard for `heardMs` (0 within a step: those already heard,
  // and the switches read with them, unless the step is a look of dtMs 0).
  void StepMotor(uint16_t dtMs, uint16_t heardMs);
  // What the request asks of the output stage in one step, in the motor's own direction (with
  // the difference it adds to the average, within the differential peaks), and the closed loops
  // that ran for it: the average (or single) loop and the differential loop, each with the
  // reference its profile gave and its terms.
  struct Requested {
    Drive drive;
    double difference = 0.0;
    bool averageRuns = false;
    bool differentialRuns = false;
    ClosedLoop average;
    ClosedLoop differential;
    LoopTerms averageTerms;
    LoopTerms differentialTerms;
  };
  // `held`: the directions the limits hold the output back in this step.
  Requested Request(const Axes& axes, bool enabled, const LimitState& held, double dt);
  // The motor's position was set `by` rotations on (a position write, an autoset): the profiles
  // move with the axes they run on, and so do the step's `axes` when given.
  void MoveProfiles(double by, Axes* axes = nullptr);
  // The rotor in the motor's own direction: -1 for a motor inverted to call clockwise positive.
  double Polarity() const noexcept { return motorConfig_.inverted ? -1.0 : 1.0; }
  Axis RotorAxis() const noexcept { return {Polarity() * rotor_.position, Polarity() * rotor_.velocity}; }
  // The signal numbers a loop reports in (the average loop's or the differential one's).
  struct LoopSignals;
  // The closed-loop signals: the terms of a running loop `r`, all 0 when no loop runs.
  void ReportClosedLoop(const LoopSignals& spns, const ClosedLoop* r, const LoopTerms& terms);
  // A position or yaw write: a value the device reports from then on, which it takes only when
  // its signal can carry it (within the write's range).
  bool IsOneValueWrite(uint16_t spn) const noexcept;
  void ApplyConfigValue(uint16_t spn, int32_t raw);
  // A configuration record (its number and signal name) that ApplyConfigValue keeps or acts on.
  bool Keeps(uint16_t spn, const char* name) const;
  // Every sticky fault the device's status frames carry back to 0.
  void ClearStickyFaults();
  // The sticky faults whose fault no longer holds back to 0 (what a blink clears).
  void ClearEndedStickyFaults();
  // After configuration values changed: the motor model reads its configuration again, and the
  // reported values follow at once.
  void ConfigurationChanged();
  // The signals a sensor or the LED controller derives from its inputs and configuration.
  void DeriveSensorSignals(uint16_t dtMs);
  // What one-value writes (and a motor's limit switches) added to signal `spn`, and setting it.
  double Offset(uint16_t spn) const;
  void SetOffset(uint16_t spn, double offset);
  IsoTpEndpoint* EndpointFor(uint32_t requestId);
  // A diagnostic request on the device's dynamic address or the back end's broadcast
  // probe; true when the frame was one.
  bool DiagnosticFrame(uint32_t arbId, uint32_t length, const uint8_t* data, SendFn send);

  // Frame periods of the model as the device starts with them.
  void DefaultFramePeriods();

  struct BootState {
    bool inBootloader = false;
    bool applicationStartDue = false;  // the application starts at the next step
    bool applicationValid = true;
    bool erased = false;  // erased since the bootloader was entered
    uint32_t restarts = 0;
    uint32_t erases = 0;
    std::map<uint32_t, std::vector<uint8_t>> sectors;
  };
  // Whether the device holds an application its bootloader can start.
  bool HoldsApplication() const noexcept;
  // A restart: the device forgets its dynamic id and asks for a new one. Into the bootloader
  // at once, the application at the next step (the answer goes out first).
  void Restart(bool intoBootloader);
  // The application's start after the bootloader: a start that keeps what the device stores
  // (its configuration with the LED and lock settings, the number it was given and its name).
  void StartApplication();

  const ModelTraits* traits_;
  BootState boot_;
  uint32_t number_;          // the device number it answers to; the diagnostics can change it
  uint32_t createdNumber_;   // the number it was made with, and has again after a start
  uint32_t deviceType_;  // the model code's low byte, as in the frames' ids
  uint32_t instance_;

  DynIdClient dynId_;
  // Time of the last step. A device the engine no longer steps (it was destroyed: unplugged)
  // keeps its state in the plug-in but no longer answers the diagnostics back end.
  int64_t lastStepNs_ = 0;
  std::vector<IsoTpEndpoint> diagEndpoints_;  // for the dynamic id in diagEndpointsFor_
  int32_t diagEndpointsFor_ = DynIdClient::kNoDynamicId;

  SignalStore signals_;
  std::vector<Schedule> schedules_;
  // Milliseconds of the current step whose status frames the schedules have yet to count (the
  // parts before the step's last kCatchUpMs).
  uint16_t heldBackMs_ = 0;
  std::map<uint16_t, int32_t> configs_;  // configuration values written, raw
  std::map<uint16_t, double> offsets_;   // what one-value writes added to a signal
  // A motor's position offset: kept apart from offsets_, so the step neither looks it up nor
  // allocates it.
  double positionOffset_ = 0.0;
  std::vector<IsoTpEndpoint> endpoints_;
  bool resetFramePending_ = false;
  uint32_t blinks_ = 0;
  std::string name_;

  // A robot frame that changes what the device drives, held from its arrival while the engine
  // was behind until the part of the step it came in.
  struct HeldFrame {
    uint16_t arrivalMs;
    uint8_t length;
    uint32_t arbId;
    std::array<uint8_t, 64> data;
    std::vector<uint8_t> message;  // a configuration write's
    std::string_view input;        // a physics input's name, from the model's table
    double value = 0.0;            // and its value
  };
  // Past this many held frames (a program sending far faster than a stalled engine steps), the
  // oldest takes effect at once.
  static constexpr size_t kMaxHeldFrames = 256;
  // Whether a frame the device takes changes what it drives (see RobotFrame).
  enum class Driving : uint8_t { No, Enable, Tone, Request };
  Driving DrivingKind(uint32_t arbId) const noexcept;
  // A driving frame now, or held for its part of the step.
  void ArriveDriving(Driving kind, uint32_t arbId, uint32_t length, const uint8_t* data, uint16_t arrivalMs);
  // A driving frame taking effect: an enable or tone frame `ageMs` old at the end of the part
  // it is taken in, or, at its arrival (`ageMs` absent), as old as the end of the next update.
  void TakeDriving(Driving kind, uint32_t arbId, uint32_t length, const uint8_t* data,
                   std::optional<uint32_t> ageMs = std::nullopt);
  // The held frames that came before the end of `part` (all of them in the step's last part).
  void TakeHeldFrames(StepPart part);
  // A held frame taking effect, `ageMs` old (see TakeDriving).
  void TakeHeld(const HeldFrame& f, uint32_t ageMs);
  // Room for one more held frame: past kMaxHeldFrames the oldest takes effect now.
  HeldFrame& HoldFrame(uint16_t arrivalMs);
  // Whether a frame that came `arrivalMs` after the engine's last step waits for its part: it came
  // while the engine was behind, or behind frames that wait.
  bool Holds(uint16_t arrivalMs) const noexcept { return arrivalMs != 0 || heldTaken_ != held_.size(); }
  // The answer to a configuration message from the program that came `arrivalMs` after the
  // engine's last step. A write that came while the engine was behind is checked and answered at
  // once, and held for the part of the step it came in; a read is answered at once with the
  // values as the writes held before it leave them.
  std::vector<uint8_t> ConfigMessageFromProgram(const std::vector<uint8_t>& request, uint16_t arrivalMs);
  // A physics input's refusal (InvalidParamValue) for a value the world cannot give it or one that
  // would leave what it sets beyond reach, else 0.
  int32_t RefusePhysicsInput(std::string_view name, double value) const;
  // A configuration write's refusal, or empty when the device takes it.
  std::vector<uint8_t> RefuseConfigWrite(const std::vector<uint8_t>& request) const;
  // Takes a configuration write that was not refused.
  void ApplyConfigWrite(const std::vector<uint8_t>& request);
  // The answer to a configuration read with the values `configs` and the frame periods `periods`.
  std::vector<uint8_t> ConfigReadAnswer(const std::map<uint16_t, int32_t>& configs,
                                        const std::map<uint32_t, uint16_t>& periods) const;
  std::vector<HeldFrame> held_;
  size_t heldTaken_ = 0;

  bool robotEnabled_ = false;
  uint32_t enableAgeMs_ = kEnableTimeoutMs + 1;
  // An enable (or tone) frame taken since the last update: it came within the update's
  // milliseconds, so its age at the update's end is 0, as for one held for its part.
  bool enableFresh_ = false;
  // Enable and tone frames taken so far (TakeHeldFramesBefore tells whether it took one).
  uint32_t enableTakes_ = 0;
  uint32_t toneTakes_ = 0;
  AppliedControl control_;
  // The request is the music player's tone (not the program's own MusicTone request), and how
  // long ago the last tone frame that named the device came.
  bool orchestraTone_ = false;
  uint32_t toneAgeMs_ = kToneTimeoutMs + 1;
  bool toneFresh_ = false;
  PeerFn peers_ = nullptr;
  uint64_t steps_ = 0;
  // The differential partner and the device followed, while heard (the plug-in keeps every
  // device it made, so the pointers stay valid).
  PeerWatch partnerWatch_;
  PeerWatch otherPartnerWatch_;  // the partner's number among the other motor-controller model
  PeerWatch leaderWatch_;
  PeerWatch otherLeaderWatch_;  // the leader's number among the other motor-controller model
  // The remote devices the forward and reverse limit switches are read from (a device of the
  // source's kind, and one of the kind that serves as well).
  std::array<PeerWatch, 2> forwardLimitWatch_;
  std::array<PeerWatch, 2> reverseLimitWatch_;
  const StandinDevice* partner_ = nullptr;
  const StandinDevice* leader_ = nullptr;
  // The feedback sensor's source in this step, its remote device (of kind remoteKind_) while
  // heard, and what the sensor keeps.
  FeedbackSource feedbackSource_;
  PeerWatch remoteWatch_;
  int32_t remoteKind_ = 0;
  const StandinDevice* remote_ = nullptr;
  FeedbackState feedback_;
  // The differential sensor source in this step, its remote sensor (of kind
  // differentialRemoteKind_) while heard, and the reading last heard of it.
  FeedbackSource differentialSource_;
  PeerWatch differentialRemoteWatch_;
  int32_t differentialRemoteKind_ = 0;
  const StandinDevice* differentialRemote_ = nullptr;
  Axis differentialHeld_;
  // What a differential follower of this device drives, in this device's own direction: what its
  // output stage applied in its last step less twice the difference it added.
  Drive followerDrive_;
  // What this device's output stage drove in its last step, in its own direction (its request's
  // kind, the output after the peaks and the ramp; 0 while it rested): what a follower of its
  // output drives.
  Drive appliedDrive_;
  LedControllerState leds_;

  // The physics inputs a sensor derives its signals from, and what it accumulates.
  SensorState sensor_;

  // Motor model state: the configuration it runs with (read again after each configuration
  // write), the rotor, the output stage, the limits, and the loops with their profiles: the
  // average (or single) loop and the differential loop.
  MotorConfig motorConfig_;
  Rotor rotor_;
  OutputStageState outputStage_;
  LimitsState limits_;
  LimitSwitches heardSwitches_{};  // as read the last time the step heard other devices
  LoopState averageLoop_;
  LoopState differentialLoop_;
  ProfileState averageProfile_;
  ProfileState differentialProfile_;
};

}  // namespace kyvo::simdevices::standins
