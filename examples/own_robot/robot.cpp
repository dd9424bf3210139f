// A small robot program of your own, built against the installed kit with find_package. It
// drives an integrated motor controller (a FerrikQ, device number 1 on the default bus) at half
// duty cycle through the device interface library and reads its position, velocity and supply
// voltage. On the simulation build the device object creates its simulated twin. It exits with
// 0 when the controller answered (in the simulation build: with the rotor turning forward),
// else with 1.
#include <chrono>
#include <cstdio>
#include <thread>

#include "hardware/ferrik_q.h"
#include "platform/c_platform_exports.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"

namespace {

using namespace units::literals;
using kyvo::vireon::StatusCode;

constexpr int kMotorId = 1;

// Runs the robot loop for `ms` milliseconds: 20 ms cycles, feeding enable (outputs stay off
// without it).
void RunFor(int ms) {
  for (int t = 0; t < ms; t += 20) {
    c_kyvo_vireon6_unmanaged_feed_enable(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main() {
  const bool simulation = c_kyvo_vireon6_is_simulation();
  kyvo::vireon6::hardware::FerrikQ motor{kMotorId, ""};

  // Waits for fresh frames for up to five seconds: a device starts sending after it powers up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool connected = false;
  while (!(connected = motor.IsConnected(0.5_s)) && std::chrono::steady_clock::now() < deadline) {
    motor.GetSupplyVoltage(false).WaitForUpdate(0.1_s, false);
  }

  const StatusCode sent = motor.SetControl(kyvo::vireon6::controls::DutyCycleOut{0.5});
  RunFor(1000);
  auto& position = motor.GetPosition().WaitForUpdate(1_s);
  auto& velocity = motor.GetVelocity().WaitForUpdate(1_s);
  auto& supply = motor.GetSupplyVoltage().WaitForUpdate(1_s);
  std::printf("motor %s: connected %d, duty cycle 0.5 sent (status %d)\n",
              motor.GetDeviceIdentifier().ToString().c_str(), connected ? 1 : 0, static_cast<int>(sent));
  std::printf("position %.3f %s, velocity %.3f %s, supply %.2f %s\n", position.GetValue().value(),
              position.GetUnits().c_str(), velocity.GetValue().value(), velocity.GetUnits().c_str(),
              supply.GetValue().value(), supply.GetUnits().c_str());
  motor.SetControl(kyvo::vireon6::controls::NeutralOut{});

  bool ok = connected && sent == StatusCode::OK && position.GetStatus() == StatusCode::OK &&
            velocity.GetStatus() == StatusCode::OK && supply.GetStatus() == StatusCode::OK;
  if (simulation) ok = ok && velocity.GetValue().value() > 0.0 && position.GetValue().value() > 0.0;
  return ok ? 0 : 1;
}
