#include "capi/control_dispatch.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "capi/control_tx.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/canbus_exports.h"
#include "platform/device_hash.h"
#include "platform/threading/insert_only_map.h"

namespace kyvo::vireon6::capi {

namespace {

// ---- Exclusive request groups (stored order is data: it is what the conflict query shows)
constexpr ControlId kFerrikQGroup[] = {5,  7,  6,  8,  9,  10, 11, 12, 13, 14, 15, 16, 24, 25, 26, 27, 28, 29, 30,
                                       31, 32, 33, 34, 35, 23, 3,  4,  40, 17, 19, 18, 20, 21, 22, 36, 37, 38};
constexpr ControlId kFerrikQEGroup[] = {5,  6,  8,  9,  11, 12, 14, 15, 24, 25, 26, 27, 28, 29, 30,
                                        31, 32, 33, 34, 35, 23, 3,  4,  17, 18, 20, 21, 36, 37};
constexpr ControlId kGlowenIds[] = {174, 175, 176, 177, 178, 179, 180, 181, 182, 183};

constexpr ControlGroup kFerrikQGroups[] = {ControlGroup(kFerrikQGroup)};
constexpr ControlGroup kFerrikQEGroups[] = {ControlGroup(kFerrikQEGroup)};
constexpr ControlGroup kGlowenGroups[] = {
    ControlGroup(kGlowenIds + 0, 1), ControlGroup(kGlowenIds + 1, 1), ControlGroup(kGlowenIds + 2, 1),
    ControlGroup(kGlowenIds + 3, 1), ControlGroup(kGlowenIds + 4, 1), ControlGroup(kGlowenIds + 5, 1),
    ControlGroup(kGlowenIds + 6, 1), ControlGroup(kGlowenIds + 7, 1), ControlGroup(kGlowenIds + 8, 1),
    ControlGroup(kGlowenIds + 9, 1)};

// Model code of a device hash (bits 6-21).
uint16_t ModelCodeOf(uint32_t hash) {
  uint32_t number = 0;
  uint16_t model = 0;
  int32_t context = 0;
  networking::DecodeDeviceHash(hash, &number, &model, &context);
  return model;
}

bool Contains(ControlGroup group, ControlId id) { return std::find(group.begin(), group.end(), id) != group.end(); }

ControlGroup FirstGroupWith(std::span<const ControlGroup> groups, ControlId id) {
  for (const ControlGroup& g : groups) {
    if (Contains(g, id)) return g;
  }
  return {};
}

bool InAnyGroup(std::span<const ControlGroup> groups, ControlId id) { return !FirstGroupWith(groups, id).empty(); }

// ---- Registry of active requests: (device hash, network) -> set. Entries live until unload.
// Found without a lock: robot threads that each drive their own devices never wait for
// each other here.
struct RegistryKey {
  uint32_t hash;
  std::string network;
};
struct RegistryKeyView {
  uint32_t hash;
  std::string_view network;
};
struct RegistryHash {
  template <class K>
  size_t operator()(const K& key) const noexcept {
    // The device number sits in the low bits: devices of one network spread over buckets.
    return key.hash ^ (key.hash >> 6) ^ std::hash<std::string_view>{}(key.network);
  }
};
struct RegistryEqual {
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return a.hash == b.hash && std::string_view(a.network) == std::string_view(b.network);
  }
};

using Registry = kyvo::InsertOnlyMap<RegistryKey, ActiveRequestSet, RegistryHash, RegistryEqual, 256>;

Registry& TheRegistry() {
  // Never destroyed: robot threads, which no exit step stops, may still use it during exit.
  static Registry* const registry = new Registry();
  return *registry;
}

}  // namespace

uint32_t ControlArbitrationId(uint32_t hash, ControlId id) {
  uint32_t number = 0;
  uint16_t model = 0;
  int32_t context = 0;
  networking::DecodeDeviceHash(hash, &number, &model, &context);
  const uint32_t type = model & 0xFFu;
  const uint32_t api = static_cast<uint32_t>(context) << 9 | ((id + 112u) & 0x1FFu);
  return number | 0x40000u | api << 6 | type << 24;
}

int32_t ControlPeriodMs(double hz) {
  if (!(hz >= kMinUpdateFreqHz)) hz = kMinUpdateFreqHz;  // below the range, and -inf
  if (hz > kMaxUpdateFreqHz) hz = kMaxUpdateFreqHz;
  return static_cast<int32_t>((1.0 / hz) * 1000.0);
}

std::span<const ControlGroup> ExclusiveGroups(uint16_t modelCode) {
  switch (modelCode) {
    case kModelFerrikQ: return kFerrikQGroups;
    case kModelFerrikQE: return kFerrikQEGroups;
    case kModelGlowen: return kGlowenGroups;
    default: return {};
  }
}

ControlGroup ConflictingRequests(uint32_t deviceHash, ControlId id) {
  return FirstGroupWith(ExclusiveGroups(ModelCodeOf(deviceHash)), id);
}

ActiveRequestSet* GetActiveRequestSet(uint32_t deviceHash, std::string_view network) {
  // The empty name is the default bus, as everywhere below: one device, one set.
  network = vireon::platform::can::DefaultedNetworkName(network);
  const RegistryKeyView key{deviceHash, network};
  Registry& registry = TheRegistry();
  if (ActiveRequestSet* found = registry.Find(key)) return found;
  return &registry.FindOrAdd(RegistryKey{deviceHash, std::string(network)});
}

StatusCode StopControlFrame(const std::string& network, uint32_t deviceHash, ControlId id) {
  return tx::StopPeriodic(network, ControlArbitrationId(deviceHash, id));
}

void MarkActiveRequest(ActiveRequestIds& ids, const std::string& network, uint32_t deviceHash, ControlId id) {
  if (ids.contains(id)) return;
  const std::span<const ControlGroup> groups = ExclusiveGroups(ModelCodeOf(deviceHash));
  for (ControlId member : FirstGroupWith(groups, id)) {
    (void)StopControlFrame(network, deviceHash, member);
    ids.erase(member);
  }
  // On a model with groups one control stream drives the device: a running control that is
  // in no group gives way to any new one as well.
  if (!groups.empty()) {
    for (auto it = ids.begin(); it != ids.end();) {
      if (InAnyGroup(groups, *it)) {
        ++it;
        continue;
      }
      (void)StopControlFrame(network, deviceHash, *it);
      it = ids.erase(it);
    }
  }
  ids.insert(id);
}

StatusCode SendControlFrame(const char* network, uint32_t deviceHash, ControlId id, const canframe_t& frame,
                            StatusCode encoded, double updateFreqHz) {
  const std::string name(network);
  ActiveRequestSet* const set = GetActiveRequestSet(deviceHash, name);
  const auto ids = set->Lock();
  MarkActiveRequest(*ids, name, deviceHash, id);
  if (encoded != StatusCode::OK) return encoded;
  if (std::isnan(updateFreqHz)) return StatusCode::InvalidParamValue;
  if (updateFreqHz == 0.0) return tx::SendOnce(name, frame);
  if (frame.len > vireon::platform::can::kMaxClassicPayload &&
      vireon::platform::can::CANbus_GetNetworkType(network) != 2) {
    return kPayloadNeedsCanFd;
  }
  return tx::SendPeriodic(name, frame, ControlPeriodMs(updateFreqHz));
}

void CancelControls(const char* network, uint32_t deviceHash) {
  const std::string name(network);
  ActiveRequestSet* const set = GetActiveRequestSet(deviceHash, name);
  const auto ids = set->Lock();
  if (ids->empty()) return;
  const std::span<const ControlGroup> groups = ExclusiveGroups(ModelCodeOf(deviceHash));
  for (const ControlGroup& group : groups) {
    for (ControlId member : group) (void)StopControlFrame(name, deviceHash, member);
  }
  // Controls outside every group have periodic frames too; they stop as well.
  std::vector<ControlId> rest;
  for (ControlId id : *ids) {
    if (!InAnyGroup(groups, id)) rest.push_back(id);
  }
  std::sort(rest.begin(), rest.end());
  for (ControlId id : rest) (void)StopControlFrame(name, deviceHash, id);
  ids->clear();
}

}  // namespace kyvo::vireon6::capi

std::span<const _EVFrameIndex_t> c_kyvo_vireon6_GetConflictingRequests(uint32_t deviceHash,
                                                                      _EVFrameIndex_t controlId) {
  return kyvo::vireon6::capi::ConflictingRequests(deviceHash, controlId);
}
