#pragma once
// The diagnostics server beside a running robot program: the program's device classes drive
// the stand-ins while the desktop tool's requests reach them. Each test is a fresh program: the
// tools library knows no value applied before (a device started afresh holds none of them, so a
// value left out as already applied would never reach it). A program that fed enable leaves the
// tools library sending the enable frame for good; each test takes that back at its end, so the
// server's tests after it see an idle program, as they expect. The program feeds enable with
// support/enable_feed.h.
#include "capi/config_transfer.h"
#include "platform/runtime_state.h"
#include "sim_server_fixture.h"
#include "support/enable_feed.h"

namespace kyvo::test {

class RobotProgramSimTest : public DiagnosticsSimTest {
 protected:
  void SetUp() override {
    DiagnosticsSimTest::SetUp();
    vireon6::networking::ClearAppliedConfigCache();
  }
  void TearDown() override {
    DiagnosticsSimTest::TearDown();
    vireon::unmanaged::detail::ResetEnableFeedForTest();
  }
};

}  // namespace kyvo::test
