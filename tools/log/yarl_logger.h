#pragma once
#include <mutex>

#include "log/base_yarl_logger.h"

namespace kyvo::vireon::platform::can {

// The signal logger of the hardware build. This build has no per-bus log writers yet: the
// logger can be started and stopped and keeps its directory, and user signals and schemas
// sent while it runs are accepted with nothing to write them to.
class YarlLogger final : public BaseYarlLogger {
 public:
  // The singleton, created on the first call.
  static BaseYarlLogger* GetInstance();
  // Stops the singleton when it exists; creates nothing. The object stays.
  static void DisposeInstance();

  ~YarlLogger() override;

  void Dispose() override;
  StatusCode Start() override;
  StatusCode Stop() override;
  bool IsRunning() override;
  StatusCode LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                           vireon6::yarl::UserSchemaType schemaType, vireon6::yarl::UserDataType dataType,
                           const uint8_t* data, uint32_t size, double timestampSeconds) override;
  StatusCode AddUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType,
                           const uint8_t* data, uint32_t size) override;
  bool HasUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType) override;

 private:
  YarlLogger() = default;

  std::mutex runLock;
  bool running = false;
};

}  // namespace kyvo::vireon::platform::can
