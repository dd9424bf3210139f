#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log/base_yarl_logger.h"
#include "log/yarl_writer.h"
#include "platform/sim_platform.h"
#include "platform/threading/manual_event.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::platform::can {

class CANDriver;
class HavrelEngine;
class SocketCANBus;

#if !defined(KYVO_FLAVOUR_SIM)

// The signal logger of the hardware build: one log writer and one raw socket of its own per
// bus, and one thread that finds the buses, reads the sockets and hands the frames to the
// writers. Robot-program threads only queue user signals and schemas into the writers; the
// logger thread does every encoding and file write.
class YarlLogger final : public BaseYarlLogger {
 public:
  // What the logger needs of the bus layer; tests put a virtual network's engine here.
  struct Options {
    // The adapter engine whose buses are logged; null: the process's.
    HavrelEngine* engine = nullptr;
    // The names of the buses that are up; empty function: the engine's list.
    std::function<std::vector<std::string>()> busList;
    vireon6::yarl::YarlWriterEnvironment writerEnvironment = vireon6::yarl::YarlWriterEnvironment::Default();
  };

  // The singleton, created on the first call.
  static BaseYarlLogger* GetInstance();
  // Stops the singleton when it exists; creates nothing. The object stays.
  static void DisposeInstance();

  // A logger of its own (tests, benchmarks); the process's goes through GetInstance.
  explicit YarlLogger(Options options);
  ~YarlLogger() override;
  YarlLogger(const YarlLogger&) = delete;
  YarlLogger& operator=(const YarlLogger&) = delete;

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

  // Milliseconds that pass between two refreshes of the bus list (at least this plus one).
  static constexpr int64_t kRefreshPeriodMs = 99;
  static constexpr int kPollTimeoutMs = 10;
  static constexpr int kCycleWaitMs = 20;
  static constexpr int kStartWaitMs = 100;
  // Frames read from one bus in one pass at most: what its writer queues between flushes.
  static constexpr std::size_t kMaxFramesPerPass = vireon6::yarl::YarlWriter::kMaxPendingFrames;

  // The buses that have a writer, in name order (tests).
  std::vector<std::string> LoggedBuses();
  // Completed passes of the logger thread since the start (tests wait on it).
  uint64_t PassCount() const { return passes.load(std::memory_order_acquire); }
  // The logger thread while it runs (benchmarks read its CPU clock); call between Start and Stop.
  std::thread::native_handle_type NativeHandle() { return thread.native_handle(); }

 private:
  struct Entry {
    std::unique_ptr<SocketCANBus> bus;
    std::unique_ptr<vireon6::yarl::YarlWriter> writer;
    Entry();
    Entry(Entry&&) noexcept;
    // The writer closes its file before the socket goes.
    ~Entry();
  };
  // User signals answered OK that no file counts yet, for the next writers to carry into
  // their files: those logged while no bus had a writer, and those each bus's writer had
  // dropped when it closed without a file to count them in.
  struct DropCarry {
    uint64_t withoutWriter = 0;
    std::map<std::string, uint64_t> closedWriters;
    // Gives a new writer of `busName` its bus's count and those logged without a writer.
    void HandTo(vireon6::yarl::YarlWriter& writer, const std::string& busName);
  };

  // Through the writers' report, so a test sees the logger's reports with theirs.
  void Report(const std::string& text) override;

  void Run();
  void RunPasses(std::vector<SocketCANBus*>& pollList);
  // Reads what every bus's socket holds into its writer, and flushes the writers.
  void ReadEveryBus(CANDriver& driver, std::vector<canframe_t>& buffer);
  void RefreshBuses(std::vector<SocketCANBus*>& pollList);
  HavrelEngine& Engine();

  Options options;
  // Byte-wise order of the names.
  std::map<std::string, Entry> buses;
  DropCarry dropCarry;  // guarded by busesLock
  // Every schema accepted since the logger was made, for every writer of every bus, those made
  // after a change of directory, a restart or a bus found later included (guarded by busesLock).
  vireon6::yarl::AcceptedSchemas schemas;
  kyvo::pi_mutex busesLock;
  threading::ManualEvent stopEvent{false};
  threading::ManualEvent startedEvent{false};
  std::thread thread;
  // Whether the thread exists, for readers on any thread.
  std::atomic<bool> running{false};
  std::atomic<uint64_t> passes{0};
};

#else  // KYVO_FLAVOUR_SIM

// The signal logger of the simulation build: one writer for the simulated bus "sim", fed by
// a listener on the simulated network.
class YarlLogger final : public BaseYarlLogger {
 public:
  static BaseYarlLogger* GetInstance();
  static void DisposeInstance();

  YarlLogger();
  ~YarlLogger() override;
  YarlLogger(const YarlLogger&) = delete;
  YarlLogger& operator=(const YarlLogger&) = delete;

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

  static constexpr const char* kBusName = "sim";
  static constexpr int kCycleWaitMs = 20;
  static constexpr int kStartWaitMs = 100;
  // Frames per read: as many as a listener's queue holds, so one read takes what it holds.
  static constexpr int32_t kBatchSize = 10000;

  // The id of the registered listener, 0 without one (tests).
  int64_t ListenerId();
  uint64_t PassCount() const { return passes.load(std::memory_order_acquire); }

 private:
  void Run();

  threading::ManualEvent stopEvent{false};
  threading::ManualEvent startedEvent{false};
  kyvo::pi_mutex writerLock;
  std::unique_ptr<vireon6::yarl::YarlWriter> writer;
  NetworkListener listener;  // guarded by writerLock
  // User signals answered OK that no file counts yet (guarded by writerLock): those logged
  // while the thread had not installed its writer, and those a closed writer dropped without
  // a file to count them in. The next writer carries them into its file.
  uint64_t droppedWithoutWriter = 0;
  uint64_t droppedByClosedWriters = 0;
  // Every schema accepted since the logger was made, for every writer it makes (guarded by
  // writerLock).
  vireon6::yarl::AcceptedSchemas schemas;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<uint64_t> passes{0};
};

#endif  // KYVO_FLAVOUR_SIM

}  // namespace kyvo::vireon::platform::can
