#pragma once
// The plotter behind "plot": it follows one legacy motor controller at a time through one
// stream session, decodes fixed channels from six of its status frames as they arrive, and
// keeps the records in a bounded ring that every poll returns whole. It goes idle after about
// 5 s without a poll.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/server/http_request.h"
#include "platform/can/can_frame.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::legacy::diagnostics {

struct LegacyPlotRecord {
  int32_t ordinal = 0;
  double time = 0.0;  // seconds
  const char* names[5] = {};
  double values[5] = {};
  int32_t count = 0;
};

class KYVO_EXPORT LegacyPlotRing {
 public:
  // Appends, dropping the oldest record when the bound is reached.
  void Push(const LegacyPlotRecord& record);
  // A negative bound keeps everything; a smaller bound drops the oldest records at once.
  void SetBound(int32_t bound);
  int32_t Bound();
  void Clear();
  // "Points" (oldest first) and "Count".
  void Write(nlohmann::json& reply);
  // "Points" and "Count" of no records.
  static void WriteEmpty(nlohmann::json& reply);

 private:
  std::mutex mutex_;
  std::deque<LegacyPlotRecord> records_;
  int32_t bound_ = 50;
};

class KYVO_EXPORT Plotter {
 public:
  static constexpr uint32_t kSessionMask = 0x1FFF003F;
  static constexpr uint32_t kSessionDepth = 100;
  static constexpr uint32_t kIdleLimit = 5000;

  Plotter();
  ~Plotter();
  Plotter(const Plotter&) = delete;
  Plotter& operator=(const Plotter&) = delete;

  // One poll: follows the device with the mask of "Channels" and writes the mask in force
  // before the poll and the device's records into the reply; the records of a device followed
  // before are dropped when another is named. -125, with no records, for a device that is not
  // a legacy motor controller.
  StatusCode ProcessRequest(const vireon::diagnostics::DeviceDescriptor& device,
                            const vireon::diagnostics::RequestParams& params, nlohmann::json& reply);
  void Stop();
  // One pass of the worker on the calling thread (for tests).
  void TickOnce();

 private:
  void WorkerMain();
  void OpenSession();   // data mutex held
  void CloseSession();  // data mutex held
  void ReadAndDecode();  // data mutex held
  void Decode(const platform::can::canframe_t& frame);

  std::mutex dataMutex_;
  uint32_t idleTime_ = 0xFFFF;
  uint32_t session_ = 0;
  std::string busName_;
  int32_t deviceKey_ = -1;
  uint32_t channelMask_ = 3;
  int32_t channelCount_ = 2;
  int32_t errorFormat_ = -1;
  LegacyPlotRing ring_;
  std::vector<platform::can::canframe_t> frames_ = std::vector<platform::can::canframe_t>(64);
  std::mutex stopMutex_;
  threading::ManualEvent stopEvent_;
  threading::ManualEvent activation_;
  std::thread worker_;
};

}  // namespace kyvo::vireon::legacy::diagnostics
