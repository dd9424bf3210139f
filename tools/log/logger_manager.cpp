#include "log/logger_manager.h"

namespace kyvo::vireon::platform::can {

LoggerManager::LoggerManager() = default;

LoggerManager::~LoggerManager() { Dispose(); }

void LoggerManager::Dispose() {}

StatusCode LoggerManager::EnableAutoLogging(bool) { return StatusCode::FeatureNotSupported; }

void LoggerManager::ProcessAutoLogging(bool) {}

}  // namespace kyvo::vireon::platform::can
