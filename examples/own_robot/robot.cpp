// A small robot program of your own, built against the installed kit with find_package. It
// reads an absolute encoder (a Rotalis, device number 1 on the default bus) through the device
// interface library: its supply voltage and its position. On the simulation build it first
// creates the simulated encoder and sets its position. It exits with 0 when the encoder
// answered (in the simulation build: with the position set), else with 1.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "hardware/parent_device.h"
#include "platform/c_platform_exports.h"
#include "platform/time_source.h"

namespace {

using namespace units::literals;

// A device class for the encoder: the device base with the two signals this program reads
// (signal numbers of the device's status frames).
class Encoder final : public kyvo::vireon6::hardware::ParentDevice {
 public:
  explicit Encoder(int deviceId, kyvo::vireon6::CANBus bus = "") : ParentDevice(deviceId, "rotalis", bus) {}

  kyvo::vireon6::StatusSignal<units::angle::turn_t>& GetPosition() {
    return LookupStatusSignal<units::angle::turn_t>(1953, "Position", true, true);
  }
  kyvo::vireon6::StatusSignal<units::voltage::volt_t>& GetSupplyVoltage() {
    return LookupStatusSignal<units::voltage::volt_t>(1958, "SupplyVoltage", true, true);
  }
};

constexpr int kEncoderId = 1;
constexpr double kSetPosition = 2.5;  // rotations

}  // namespace

int main() {
  const bool simulation = c_kyvo_vireon6_is_simulation();
  // Device kind 5 is the Rotalis; a device that exists already answers 1202, a warning.
  if (simulation && (c_kyvo_vireon6_platform_sim_create(5, kEncoderId) < 0 ||
                     c_kyvo_vireon6_platform_sim_set_physics_input(5, kEncoderId, "RawPosition", kSetPosition) != 0)) {
    std::puts("could not create the simulated encoder");
    return 1;
  }

  Encoder encoder{kEncoderId};
  // Waits for fresh frames for up to five seconds: a device starts sending after it powers up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool connected = false;
  while (!(connected = encoder.IsConnected(0.5_s)) && std::chrono::steady_clock::now() < deadline) {
    encoder.GetSupplyVoltage().WaitForUpdate(0.1_s, false);
  }
  auto& supply = encoder.GetSupplyVoltage().WaitForUpdate(1_s);
  auto& position = encoder.GetPosition().WaitForUpdate(1_s);
  std::printf("encoder %s: connected %d, supply %.2f V (status %d), position %.3f %s (status %d)\n",
              encoder.GetDeviceIdentifier().ToString().c_str(), connected ? 1 : 0, supply.GetValue().value(),
              static_cast<int>(supply.GetStatus()), position.GetValue().value(), position.GetUnits().c_str(),
              static_cast<int>(position.GetStatus()));

  using kyvo::vireon::StatusCode;
  bool ok = connected && supply.GetStatus() == StatusCode::OK && position.GetStatus() == StatusCode::OK;
  if (simulation) ok = ok && std::fabs(position.GetValue().value() - kSetPosition) < 1e-6;
  return ok ? 0 : 1;
}
