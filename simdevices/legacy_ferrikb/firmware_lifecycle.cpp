// The spine of the firmware model: selection of the device, boot, start and the fixed order
// of one pass.
#include "legacy_firmware/firmware_identity.h"
#include "firmware_services.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

SimDeviceState* g_current = nullptr;

// The build record and version word; every boot writes the same constant bytes, so the
// devices of one build share one. The motor controller's is its own build's whichever device
// comes first: taken from the first device's build, a follower created first made every motor
// controller of a program that links both plug-ins answer as a follower.
legacy::FirmwareIdentity& Identity() {
  static legacy::FirmwareIdentity motorController(MotorControllerVariant().model);
  static legacy::FirmwareIdentity follower(legacy::LegacyModel::GandelB);
  return Variant().model == legacy::LegacyModel::GandelB ? follower : motorController;
}

void DrainReceivedFrames() {
  SimDeviceState& s = Current();
  while (RxCount() != 0) {
    const legacy::FwRxRecord& record = RxHead();
    for (size_t i = 0; i < s.listenIds.size(); ++i) {
      if (record.frame.arbId == s.listenIds[i]) {
        HandleListenedFrame(static_cast<int>(i) + 1, record);
        break;
      }
    }
    const uint8_t kind = ClassifyFrame(record);
    if (kind != legacy::kFrameNotForUs) {
      RouteFrame(record, kind);
      EndpointReceive(record);
      if (kind == legacy::kFrameBroadcast) s.renumber.OnFrame(record.frame, s.tx, Variant().model);
    }
    RxPop();
    if (EndpointRequestComplete()) {
      RunDiagnosticServices();
      ReleaseEndpointRequest();
    }
  }
}

}  // namespace

void SelectInstance(SimDeviceState* block) { g_current = block; }

const FirmwareVariant& Variant() {
  const FirmwareVariant* build = Current().variant;
  return build != nullptr ? *build : MotorControllerVariant();
}

uint32_t OwnId(uint32_t id) { return (id & ~0x1F000000u) | static_cast<uint32_t>(Variant().deviceType) << 24; }

SimDeviceState& Current() { return *g_current; }

uint16_t FirmwareVersionWord() { return *Identity().VersionWord(); }

const uint8_t* BuildRecord() { return Identity().Record().data(); }

int32_t Boot() {
  SimDeviceState& s = Current();
  const FirmwareVariant& build = Variant();
  Identity().Write();
  ClearLedPatterns();
  ClearServoPulse();
  SelectCanControl();
  // A device without a sensor port has no analog start value and no pulse-width defaults.
  s.sensorSelect.noSensorPort = build.sensorPort ? 0 : 1;
  if (build.sensorPort) {
    InitAnalog();
    s.sensorSelect.PulseWidthDefaults();
    InitPulseWidthMeasurement();
  }
  s.profilePoints.Clear();
  LoadSettings();
  s.renumber.deviceId = s.deviceNumber;
  s.renumber.Init();
  InitParamStore();
  if (build.sensorPort) InitLinkSettings();
  const bool storedValid = CheckCalibrationRecord(s.isoTp.rxBuffer.data(), IsoTpEndpoint::kRequestSize);
  LoadCurrentCalibration(storedValid, s.isoTp.rxBuffer.data());
  if (build.loadBusCalibration != nullptr) build.loadBusCalibration(storedValid, s.isoTp.rxBuffer.data());
  SetupIsoTpEndpoints();
  SetTxDeviceNumber(s.deviceNumber);
  DefaultAdcSamples();
  InitDiagnosticContext();
  InitOutputWords();
  if (BrakeModeStored()) s.output.outputFlags |= OutputWords::kBrakeMode;
  PumpCan();
  PumpCan();
  // The device gives up after 300 of its millisecond ticks; here the store is ready after its
  // erase sequence, and the bound keeps a store that never gets ready from hanging the boot.
  for (int poll = 0; poll < kBootStorePolls && (s.paramStore.paramStoreFlags & ParamStore::kReady) == 0; ++poll) {
    ParamStoreStep();
  }
  ResetFaultRecord();
  if (build.sensorPort) ResetImuReceiver();
  RegisterPositionHook();
  InitOutputRampAndLimiter();
  InitProfileGenerator();
  ClearQuad();
  LoadRemoteSensors();
  return 0;
}

void Start(uint16_t deviceNumber) {
  SimDeviceState& s = Current();
  s.deviceNumber = deviceNumber;
  s.renumber.deviceId = deviceNumber;
  SetupIsoTpEndpoints();
  SetTxDeviceNumber(deviceNumber);
}

void Tick(uint16_t dtMs) {
  SimDeviceState& s = Current();
  PumpCan();
  ServeEndpoint();
  DrainReceivedFrames();
  PassChecks();
  const bool sensorPort = Variant().sensorPort;
  if (sensorPort) ImuReceiverStep();
  s.renumber.Step(s.tx, Variant().model);
  ParamStoreStep();
  if (dtMs == 0) return;

  PumpCan();
  s.timed.passMs = dtMs;
  EndpointTimers(dtMs);
  DiagnosticCountdowns(dtMs);
  MillisecondService(dtMs);
  IdentityService();
  AccumulateOutput();
  for (uint16_t ms = 0; ms < dtMs; ++ms) OutputStep();
  ParamStoreCounters();
  s.renumber.Timer(dtMs, s.tx, Variant().model);
  if (sensorPort) SampleQuadVelocity(dtMs);
  AgeRemoteSensors(dtMs);
  if (!sensorPort) return;  // the sensor port's and the attached IMU's services
  PulseWidthAverage();
  SampleAnalogVelocity(dtMs);
  ImuReceiverTimeout();
  RefreshLinkSettings();
}

void IdentityService() {
  SimDeviceState& s = Current();
  ServePendingNumberRequest();
  StepLedPatterns();
  CountBootTicks();
  if (s.renumber.TakeEvents()) SetupIsoTpEndpoints();
  if (s.renumber.ApplyCommit()) {
    AdoptDeviceNumber(s.renumber.deviceId);
    SetupIsoTpEndpoints();
    SetTxDeviceNumber(s.deviceNumber);
  }
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
