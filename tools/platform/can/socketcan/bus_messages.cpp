/*
 * Hands each bus message to the selected sink, or to an error report when none is set.
 */
#include "platform/can/socketcan/bus_messages.h"

#include <atomic>

#include "platform/report.h"

namespace kyvo::vireon::platform::can {
namespace {

void ToErrorReport(bool isError, const std::string& line) {
  ReportError(isError ? 1 : 0, 0, 0, line.c_str(), "", "");
}

std::atomic<BusMessageSink> g_sink{nullptr};

}  // namespace

void ReportBusMessage(bool isError, const std::string& line) {
  // Loaded once, so the null test and the call see the same pointer.
  const BusMessageSink sink = g_sink.load(std::memory_order_acquire);
  (sink != nullptr ? sink : ToErrorReport)(isError, line);
}

void SetBusMessageSink(BusMessageSink sink) { g_sink.store(sink, std::memory_order_release); }

}  // namespace kyvo::vireon::platform::can
