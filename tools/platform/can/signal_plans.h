#pragma once
// The descriptors a signal read needs, looked up once per network type instead of on every
// read: for each signal number, the descriptor the lookup makes of a preset one, the units
// text it writes into the answer, the device timestamp of the signal's frame and the selector
// of its variant group.
#include <cstdint>
#include <vector>

#include "kyvo/vireon6/networking/spn_descriptor.h"

namespace kyvo::vireon6::networking {

struct SignalPlan {
  // As FillSpnDescriptor(preset, spn, networkType, info, nullptr) leaves it (valueRecord null).
  SpnDescriptor descriptor;
  // What that lookup writes into info->units; null when it writes nothing.
  const char* units = nullptr;
  // The device timestamp signal of the descriptor's frame, when it sits in that very frame.
  const SpnDescriptor* stamp = nullptr;
  // For a member of a variant group, the descriptor of the group's selector; else null.
  const SpnDescriptor* selector = nullptr;
};

class SignalPlans {
 public:
  // The plans of a network type, made on first use and kept for the process's lifetime; any
  // thread may ask at any time. A network type outside 0..3 gets the lookup's refusal
  // (status InvalidParamValue, no units) for every number.
  static const SignalPlans& For(int32_t networkType);

  const SignalPlan& Of(uint16_t spn) const noexcept {
    return spn < kSpnTableSize ? plans_[slots_[spn]] : plans_.back();
  }

  explicit SignalPlans(int32_t networkType);
  SignalPlans(const SignalPlans&) = delete;
  SignalPlans& operator=(const SignalPlans&) = delete;

 private:
  // Position of each number's plan in plans_ (kSpnTableSize entries).
  const uint16_t* slots_;
  // For a known network type one plan per table row, then the one of the numbers without a
  // row; otherwise the refusal alone.
  std::vector<SignalPlan> plans_;
  std::vector<SpnDescriptor> stamps_;
};

}  // namespace kyvo::vireon6::networking
