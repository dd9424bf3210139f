// A device that starts with the device type and number of devices already running (a motor
// controller of the other model given the same number, a program's object made after the
// desktop tool renumbered a device to that number) takes their frames until their next step;
// they answer again from then on, wherever the engine steps them among the others. A device of
// another number never stops answering.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capi/control_encoders.h"
#include "standin_lookup.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {
namespace {

struct NumberedMotor {
  vireon::platform::DeviceType kind;
  int id;  // also its device number
};

std::string MotorName(const NumberedMotor& d) {
  return (d.kind == vireon::platform::DeviceType::FerrikQ ? "FerrikQ " : "FerrikQE ") + std::to_string(d.id);
}

class YieldedNumberTest : public SteppedEngineTest {
 protected:
  // A duty-cycle request of `output` to every motor controller with that device number.
  static void AskDutyCycle(int number, double output) {
    uint8_t data[8];
    uint8_t length = 0;
    ASSERT_EQ(vireon6::capi::EncodeDutyCycleOut(data, 8, &length, true, false, false, false, false, false, output,
                                                false),
              0);
    ASSERT_EQ(Engine().SendFrame(0x02041D40u | static_cast<uint32_t>(number), data, length), 0);
  }
  static void Enable() {
    const uint8_t frame[8] = {0x35, 0x00, 0x80};
    ASSERT_EQ(Engine().SendFrame(0x401BF, frame, 8), 0);
  }
  // Asks every device of `devices` for a request of its own, with the enable, right now: the
  // ones that did not take both, with what they hold.
  static std::string Unanswered(const std::vector<NumberedMotor>& devices, double base) {
    Enable();
    for (const NumberedMotor& d : devices) AskDutyCycle(d.id, base + 0.01 * d.id);
    std::string missed;
    for (const NumberedMotor& d : devices) {
      const auto* device = simdevices::standins::FindStandinDevice(static_cast<int32_t>(d.kind), d.id);
      if (device == nullptr) return "no " + MotorName(d);
      // The request carries the duty cycle in steps of about 1/32768.
      if (!device->Enabled() || std::fabs(device->Control().output - (base + 0.01 * d.id)) > 0.001) {
        missed += MotorName(d) + " (enabled " + std::to_string(device->Enabled()) + ", output " +
                  std::to_string(device->Control().output) + "); ";
      }
    }
    return missed;
  }
};

TEST_F(YieldedNumberTest, AYieldedDeviceAnswersAgainAfterItsNextStepWhereverTheEngineStepsIt) {
  using DeviceType = vireon::platform::DeviceType;
  const struct {
    const char* name;
    std::vector<NumberedMotor> running;  // the engine steps them by model, then by number
    NumberedMotor newcomer;              // started with the number of one of them, destroyed later
  } cases[] = {
      {"the yielded device first of several", {{DeviceType::FerrikQ, 1}, {DeviceType::FerrikQ, 5}},
       {DeviceType::FerrikQE, 1}},
      {"the yielded device first, the newcomer the only other", {{DeviceType::FerrikQ, 1}}, {DeviceType::FerrikQE, 1}},
      {"the yielded device between others",
       {{DeviceType::FerrikQ, 1}, {DeviceType::FerrikQ, 5}, {DeviceType::FerrikQE, 9}},
       {DeviceType::FerrikQE, 5}},
      {"the yielded device last", {{DeviceType::FerrikQ, 5}, {DeviceType::FerrikQE, 1}}, {DeviceType::FerrikQ, 1}},
      {"the yielded device alone once the newcomer left", {{DeviceType::FerrikQE, 3}}, {DeviceType::FerrikQ, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A clear lets the engine's thread start again; this test steps the engine itself.
    Engine().Clear();
    Engine().SetThreadEnabled(false);
    for (const NumberedMotor& d : c.running) ASSERT_EQ(Engine().CreateDevice(d.kind, d.id), 0) << MotorName(d);
    Run(5, false);
    ASSERT_EQ(Unanswered(c.running, 0.1), "") << "before the newcomer";

    ASSERT_EQ(Engine().CreateDevice(c.newcomer.kind, c.newcomer.id), 0);
    std::vector<NumberedMotor> otherNumbers;
    for (const NumberedMotor& d : c.running) {
      if (d.id != c.newcomer.id) otherNumbers.push_back(d);
    }
    // Started since the last step, the newcomer answers at once; devices of other numbers
    // never stopped.
    EXPECT_EQ(Unanswered(otherNumbers, 0.2), "") << "right after the newcomer's start";
    EXPECT_EQ(Unanswered({c.newcomer}, 0.2), "") << "the newcomer, right after its start";
    Run(1, false);
    // Both devices of the shared number answer, as two devices of one number on a bus do.
    EXPECT_EQ(Unanswered(c.running, 0.3), "") << "a step after the newcomer's start";
    Run(50, false);
    EXPECT_EQ(Unanswered(c.running, 0.4), "") << "while the newcomer runs";

    ASSERT_EQ(Engine().DestroyDevice(c.newcomer.kind, static_cast<uint32_t>(c.newcomer.id)), 0);
    Run(1, false);
    EXPECT_EQ(Unanswered(c.running, 0.5), "") << "a step after the newcomer left";
    Run(100, false);
    EXPECT_EQ(Unanswered(c.running, 0.6), "") << "long after the newcomer left";
  }
}

}  // namespace
}  // namespace kyvo::test
