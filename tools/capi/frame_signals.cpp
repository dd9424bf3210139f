#include "capi/frame_signals.h"

#include <map>
#include <unordered_map>

namespace kyvo::vireon6::networking {

namespace {

// One item of the table: a frame that opens a list, or signals that extend it.
struct Item {
  enum Kind : uint8_t { Frame, Signal, Run, Faults } kind;
  int32_t a;
  int32_t b;
};

constexpr Item kItems[] = {
#define KYVO_FRAME(model, frame) {Item::Frame, model, frame},
#define KYVO_SIG(n) {Item::Signal, n, n},
#define KYVO_RUN(a, b) {Item::Run, a, b},
#define KYVO_FAULTS(k0, k1) {Item::Faults, k0, k1},
#include "capi/frame_signals_table.def"
#undef KYVO_FRAME
#undef KYVO_SIG
#undef KYVO_RUN
#undef KYVO_FAULTS
};

// Fault signals come in triples from 10001: live bit, sticky bit, clearing value.
constexpr int32_t kFirstFaultSpn = 10001;
constexpr int32_t kFaultStride = 3;

using FrameMap = std::unordered_map<uint32_t, std::vector<int32_t>>;
using FrameSignalsByModel = std::map<_device_hash_t, FrameMap>;

FrameSignalsByModel BuildFrameSignals() {
  FrameSignalsByModel table;
  std::vector<int32_t>* list = nullptr;
  for (const Item& item : kItems) {
    switch (item.kind) {
      case Item::Frame:
        list = &table[static_cast<_device_hash_t>(item.a)][static_cast<uint32_t>(item.b)];
        break;
      case Item::Signal:
      case Item::Run:
        for (int32_t n = item.a; n <= item.b; ++n) list->push_back(n);
        break;
      case Item::Faults:
        for (int32_t k = item.a; k <= item.b; ++k) {
          list->push_back(kFirstFaultSpn + kFaultStride * k);
          list->push_back(kFirstFaultSpn + 1 + kFaultStride * k);
        }
        break;
    }
  }
  return table;
}

}  // namespace

const std::vector<int32_t>& GetFrameSignals(_device_hash_t modelCode, uint32_t frameIndex) {
  // Never destroyed: robot threads, which no exit step stops, optimise the bus use while the
  // process's static objects are destroyed.
  static const std::vector<int32_t>* const kNone = new std::vector<int32_t>();
  static const FrameSignalsByModel* const table = new FrameSignalsByModel(BuildFrameSignals());
  const auto model = table->find(modelCode);
  if (model == table->end()) return *kNone;
  const auto frame = model->second.find(frameIndex);
  return frame == model->second.end() ? *kNone : frame->second;
}

}  // namespace kyvo::vireon6::networking
