#pragma once
// Names a bus and asks the tools library about it. The object keeps its own copy of the name,
// so one built from a temporary text stays valid.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/status_code.h"

namespace kyvo::vireon6 {

// Counters of one bus as the tools library reports them.
struct CANBusStatus {
  vireon::StatusCode status = vireon::StatusCode::StatusCodeNotInitialized;
  float busUtilization = 0.0f;  // fraction of the bus capacity
  uint32_t busOffCount = 0;
  uint32_t txFullCount = 0;
  uint32_t rec = 0;  // receive error counter
  uint32_t tec = 0;  // transmit error counter
};

class CANBus {
 public:
  CANBus() = default;
  CANBus(std::string name) : name_(std::move(name)) {}  // NOLINT: a bus is named by its text
  CANBus(std::string_view name) : name_(name) {}        // NOLINT
  CANBus(const char* name) : name_(name) {}             // NOLINT

  // "" designates the default bus.
  std::string_view GetName() const noexcept { return name_; }

  // True exactly when the tools library reports a CAN FD bus.
  bool IsNetworkFD() const;
  // One query of the bus's counters; status 0, or InvalidNetwork when the query failed
  // (the counters keep what the tools library wrote). Nothing is reported.
  CANBusStatus GetStatus() const;

 private:
  std::string name_;
};

// Writes the name alone.
std::ostream& operator<<(std::ostream& os, const CANBus& bus);

}  // namespace kyvo::vireon6
