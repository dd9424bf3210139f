#include "log/yarl_logger.h"

#include <atomic>

namespace kyvo::vireon::platform::can {

namespace {

std::atomic<YarlLogger*> g_instance{nullptr};

std::mutex& CreationMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

BaseYarlLogger* YarlLogger::GetInstance() {
  YarlLogger* logger = g_instance.load(std::memory_order_acquire);
  if (logger != nullptr) return logger;
  std::lock_guard<std::mutex> lock(CreationMutex());
  logger = g_instance.load(std::memory_order_relaxed);
  if (logger == nullptr) {
    // Never freed: a late call after the exit hook finds a stopped logger, not a freed one.
    logger = new YarlLogger();
    g_instance.store(logger, std::memory_order_release);
  }
  return logger;
}

void YarlLogger::DisposeInstance() {
  YarlLogger* logger = g_instance.load(std::memory_order_acquire);
  if (logger != nullptr) logger->Dispose();
}

YarlLogger::~YarlLogger() { Stop(); }

void YarlLogger::Dispose() { Stop(); }

StatusCode YarlLogger::Start() {
  std::lock_guard<std::mutex> lock(runLock);
  running = true;
  return StatusCode::OK;
}

StatusCode YarlLogger::Stop() {
  std::lock_guard<std::mutex> lock(runLock);
  running = false;
  return StatusCode::OK;
}

bool YarlLogger::IsRunning() {
  std::lock_guard<std::mutex> lock(runLock);
  return running;
}

StatusCode YarlLogger::LogUserSignal(std::string_view, std::string_view, std::string_view,
                                     vireon6::yarl::UserSchemaType, vireon6::yarl::UserDataType, const uint8_t*,
                                     uint32_t, double) {
  // Every writer would get the record; with none, the first nonzero writer status is none.
  return IsRunning() ? StatusCode(StatusCode::OK) : StatusCode(StatusCode::LoggerNotRunning);
}

StatusCode YarlLogger::AddUserSchema(std::string_view, vireon6::yarl::UserSchemaType, const uint8_t*, uint32_t) {
  return IsRunning() ? StatusCode(StatusCode::OK) : StatusCode(StatusCode::LoggerNotRunning);
}

bool YarlLogger::HasUserSchema(std::string_view, vireon6::yarl::UserSchemaType) {
  // True only when every writer holds the schema, and false when there is no writer.
  return false;
}

}  // namespace kyvo::vireon::platform::can
