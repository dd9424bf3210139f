// Every tool action that waits on a device, cut by the program's end at each frame it sends, answers
// -800 (the program is ending), never what a silent device would earn (-128 "no configs", -102
// "not present", -1003 "not received", ...); run to its end it answers its own result. The end
// comes as the library's exit step begins it: the server's stop event, signalled here on the
// request's own thread as it sends the frame, which is not sent, so the device never answers it.
// The back end's operations give up at once; the writes through the robot program's paths (update
// frequencies, a generic signal) end their short waits and answer the end too. The firmware update
// and the legacy self-test give up at the end as well and have tests of their own. Over HTTP on the
// loopback address, with a stand-in motor controller and the legacy one.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "schema_documents.h"
#include "sim_server_fixture.h"
#include "support/forwarding_dispatcher.h"

namespace kyvo::test {
namespace program_end_actions {

namespace can = vireon::platform::can;
using vireon::StatusCode;
using vireon::platform::DeviceType;
using vireon::threading::ManualEvent;
using nlohmann::json;

constexpr int kEnding = -800;
constexpr int kMotorNumber = 9;
// The legacy plug-in keeps a device for the whole program and refuses its number again.
constexpr int kLegacyNumber = 50;
const std::string kMotor = "model=Ferrik+Q&canbus=&id=9";
const std::string kLegacy = "model=Ferrik+B&canbus=&id=50";

// The frames the server's request threads send are counted once armed; the armed one is not
// sent, and the end comes in its place. Every other bus call goes to the simulation.
class CuttingDispatcher : public ForwardingDispatcher {
 public:
  using ForwardingDispatcher::ForwardingDispatcher;

  void Arm(int frame, ManualEvent* end) {
    std::lock_guard<std::mutex> lock(mutex_);
    cutAt_ = frame;
    sent_ = 0;
    sentAfterCut_ = 0;
    cut_ = false;
    end_ = end;
  }
  // The frames the request threads sent after the cut, while armed.
  int SentAfterCut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sentAfterCut_;
  }
  // Whether the armed frame came (and was cut); disarms.
  bool Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    end_ = nullptr;
    return cut_;
  }

  StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                              bool announce) override {
    if (OnDiagnosticsRequestThread()) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (end_ != nullptr && cut_) ++sentAfterCut_;
      if (end_ != nullptr && !cut_ && ++sent_ == cutAt_) {
        cut_ = true;
        end_->Signal();
        return StatusCode::OK;
      }
    }
    return next_.CANbus_SendFrame(arbId, data, length, name, announce);
  }

 private:
  std::mutex mutex_;
  int cutAt_ = 0;
  int sent_ = 0;
  int sentAfterCut_ = 0;
  bool cut_ = false;
  ManualEvent* end_ = nullptr;
};

class ProgramEndActionsSimTest : public DiagnosticsSimTest {
 protected:
  void SetUp() override {
    DiagnosticsSimTest::SetUp();
    simulation_ = &can::Dispatcher();
    // Never destroyed: a thread of the simulation may still be in one of its calls as a test ends.
    static CuttingDispatcher* const cutting = new CuttingDispatcher(*simulation_);
    cutting_ = cutting;
    can::InstallDispatcher(cutting_);
  }
  void TearDown() override {
    DiagnosticsSimTest::TearDown();
    can::InstallDispatcher(simulation_);
  }

  can::BaseCANbusDispatcher* simulation_ = nullptr;
  CuttingDispatcher* cutting_ = nullptr;
};

TEST_F(ProgramEndActionsSimTest, EachActionThatWaitsOnADeviceAnswersThatTheProgramEndsWhereverTheEndCutsIt) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, kMotorNumber), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, kLegacyNumber), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", kMotorNumber).is_null());
  ASSERT_FALSE(WaitListed("Ferrik B", kLegacyNumber).is_null());
  // The legacy upload writes back what the device holds.
  const json legacyHeld = HeldConfig(kLegacy);
  ASSERT_TRUE(legacyHeld.contains("Configs")) << legacyHeld.dump();
  constexpr uint16_t kSlot0kP = 1877;

  const struct {
    const char* model;
    int number;
    std::string request;
    bool writesEachFrame = false;  // a write a frame, each up to its time-out: none follows the cut
  } actions[] = {
      {"Ferrik Q", kMotorNumber, "GET /?action=getconfigv2&" + kMotor + " HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber,
       Post("action=setconfigv2&" + kMotor, Upload(std::map<uint16_t, double>{{kSlot0kP, 0.5}}).dump())},
      {"Ferrik Q", kMotorNumber, "GET /?action=decoratedselftest&" + kMotor + " HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber, "GET /?action=deviceinformation&" + kMotor + " HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber, "GET /?action=blink&" + kMotor + " HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber, "GET /?action=setid&" + kMotor + "&newid=9 HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber, "GET /?action=setname&" + kMotor + "&newname=Arm HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber, "GET /?action=factorydef&" + kMotor + " HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber,
       "GET /?action=setupdatefrequency&" + kMotor + "&signal=1790&frequencyhz=50 HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber, "GET /?action=setgenericsignal&" + kMotor + "&signal=1877&value=0.5 HTTP/1.1\r\n\r\n"},
      {"Ferrik Q", kMotorNumber, "GET /?action=forceresetupdatefreq&" + kMotor + " HTTP/1.1\r\n\r\n", true},
      {"Ferrik B", kLegacyNumber, "GET /?action=getconfig&" + kLegacy + " HTTP/1.1\r\n\r\n"},
      {"Ferrik B", kLegacyNumber, Post("action=setconfig&" + kLegacy, legacyHeld.dump())},
      {"Ferrik B", kLegacyNumber, "GET /?action=blink&" + kLegacy + " HTTP/1.1\r\n\r\n"},
  };
  ManualEvent& end = server_->GetJsonServer().GetStopEvent();
  for (const auto& action : actions) {
    const std::string name = action.request.substr(0, action.request.find('&'));
    SCOPED_TRACE(name);
    int cuts = 0;
    json finished;
    // The frame cut moves on by one each time the action met the end, until the action runs to
    // its end before that frame. A run that met no end and failed was held back by a loaded
    // machine past a device's answer (or found the device not listed again yet after a
    // renumbering): it is asked again once the device is listed.
    for (int frame = 1, failures = 0; frame < 2000 && failures < 5;) {
      cutting_->Arm(frame, &end);
      const json reply = Ask(action.request);
      const int sentAfterCut = cutting_->SentAfterCut();
      const bool cut = cutting_->Disarm();
      end.Clear();
      ASSERT_TRUE(reply.is_object()) << "no answer, frame " << frame;
      const json& error = reply["GeneralReturn"]["Error"];
      if (cut) {
        EXPECT_EQ(error, kEnding) << "cut at frame " << frame << ": " << reply.dump();
        EXPECT_EQ(reply["GeneralReturn"]["ErrorMessage"], std::string(StatusCode(kEnding).GetDescription()));
        // Each write waits for the device up to its time-out: one begun after the end would hold
        // the program's exit that long again.
        if (action.writesEachFrame) EXPECT_EQ(sentAfterCut, 0) << "cut at frame " << frame;
        ++cuts;
        ++frame;
        failures = 0;
      } else if (error == 0) {
        finished = reply;
        break;
      } else {
        ++failures;
        finished = reply;
        ASSERT_FALSE(WaitListed(action.model, action.number).is_null());
      }
    }
    EXPECT_GE(cuts, 1) << "the action sent nothing to cut";
    EXPECT_EQ(finished["GeneralReturn"]["Error"], 0) << "run to its end: " << finished.dump();
  }
}

}  // namespace program_end_actions
}  // namespace kyvo::test
