#include "platform/can/signal_plans.h"

#include <array>
#include <map>

#include "kyvo/vireon6/networking/spn_table.h"

namespace kyvo::vireon6::networking {
namespace {

using kyvo::vireon::StatusCode;

using SignalPlanSlots = std::array<uint16_t, kSpnTableSize>;

// Each number's row in the descriptor table; the number of rows for a number without one.
const SignalPlanSlots& SignalPlanRowSlots() {
  static const SignalPlanSlots slots = [] {
    SignalPlanSlots made;
    const auto rows = SpnTableRows();
    made.fill(static_cast<uint16_t>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) made[rows[i].spn] = static_cast<uint16_t>(i);
    return made;
  }();
  return slots;
}

// Every number to the one plan of a network type the lookups refuse.
constexpr SignalPlanSlots kSignalPlanRefusalSlots{};

SignalPlan MakeSignalPlan(uint16_t spn, int32_t networkType) {
  SignalPlan plan;
  SignalValue info{};
  FillSpnDescriptor(plan.descriptor, spn, networkType, &info, nullptr);
  plan.descriptor.valueRecord = nullptr;
  plan.units = info.units;
  return plan;
}

}  // namespace

const SignalPlans& SignalPlans::For(int32_t networkType) {
  // Made once each and never freed, so a read during process exit still finds them.
  switch (networkType) {
    case 0: {
      static const SignalPlans* const none = new SignalPlans(0);
      return *none;
    }
    case kNetworkTypeCan20: {
      static const SignalPlans* const can20 = new SignalPlans(kNetworkTypeCan20);
      return *can20;
    }
    case kNetworkTypeCanFD: {
      static const SignalPlans* const canFd = new SignalPlans(kNetworkTypeCanFD);
      return *canFd;
    }
    case kNetworkTypeBoth: {
      static const SignalPlans* const both = new SignalPlans(kNetworkTypeBoth);
      return *both;
    }
    default: {
      static const SignalPlans* const refused = new SignalPlans(-1);
      return *refused;
    }
  }
}

SignalPlans::SignalPlans(int32_t networkType) {
  if (networkType < 0 || networkType > kNetworkTypeBoth) {
    slots_ = kSignalPlanRefusalSlots.data();
    plans_.push_back(MakeSignalPlan(0, networkType));
    return;
  }
  slots_ = SignalPlanRowSlots().data();
  const auto rows = SpnTableRows();
  plans_.reserve(rows.size() + 1);
  for (const SpnTableRow& row : rows) plans_.push_back(MakeSignalPlan(row.spn, networkType));
  plans_.push_back(MakeSignalPlan(static_cast<uint16_t>(kSpnTableSize), networkType));

  // A frame's timestamp is read from the frame only when the timestamp signal sits in it.
  stamps_.reserve(SpnFrameTimestamps().size());
  std::map<uint32_t, const SpnDescriptor*> stampOfFrame;
  const auto stampOf = [&](uint32_t frameIndex) -> const SpnDescriptor* {
    const auto known = stampOfFrame.find(frameIndex);
    if (known != stampOfFrame.end()) return known->second;
    SpnDescriptor stamp;
    FillFrameTimestampDescriptor(stamp, frameIndex, networkType);
    const SpnDescriptor* made = nullptr;
    if (stamp.status == StatusCode::OK && stamp.frameIndex == frameIndex) made = &stamps_.emplace_back(stamp);
    stampOfFrame.emplace(frameIndex, made);
    return made;
  };
  for (SignalPlan& plan : plans_) {
    plan.stamp = stampOf(plan.descriptor.frameIndex);
    if (const SpnVariantGroup* group = FindSpnVariantGroup(plan.descriptor.spn)) {
      plan.selector = &Of(group->selector).descriptor;
    }
  }
}

}  // namespace kyvo::vireon6::networking
