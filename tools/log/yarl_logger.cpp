#include "log/yarl_logger.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/report.h"
#include "platform/threading/thread_name.h"
#include "platform/time_source.h"

namespace kyvo::vireon::platform::can {

namespace {

std::atomic<YarlLogger*> g_instance{nullptr};
bool g_disposed = false;  // the library's exit step ran (under CreationMutex)

std::mutex& CreationMutex() {
  static auto* m = new std::mutex();  // never destroyed: the exit step takes it
  return *m;
}

YarlLogger* MakeLogger() {
#if defined(KYVO_FLAVOUR_SIM)
  return new YarlLogger();
#else
  return new YarlLogger(YarlLogger::Options{});
#endif
}

}  // namespace

BaseYarlLogger* YarlLogger::GetInstance() {
  YarlLogger* logger = g_instance.load(std::memory_order_acquire);
  if (logger != nullptr) return logger;
  std::lock_guard<std::mutex> lock(CreationMutex());
  logger = g_instance.load(std::memory_order_relaxed);
  if (logger == nullptr) {
    // Never freed: a late call after the exit hook finds a stopped logger, not a freed one.
    logger = MakeLogger();
    // One first made after the exit step is disposed as the step would have done.
    if (g_disposed) logger->Dispose();
    g_instance.store(logger, std::memory_order_release);
  }
  return logger;
}

void YarlLogger::DisposeInstance() {
  YarlLogger* logger = nullptr;
  {
    // Under the creation lock: a logger made from now on finds the flag set.
    std::lock_guard<std::mutex> lock(CreationMutex());
    g_disposed = true;
    logger = g_instance.load(std::memory_order_acquire);
  }
  if (logger != nullptr) logger->Dispose();
}

// An exception leaving the logger thread would end the whole robot program; the thread ends
// with a report instead, and the files it wrote are closed by the next Stop.
void ReportLoggerThreadFailure(const char* what) {
  ReportError(1, static_cast<int>(StatusCode::GeneralError), 0, what, "kyvo::vireon::platform::can::YarlLogger",
              "");
}

// Writes what is pending, closes the file with the writer's own "Stopped" report, and drops
// the writer. A logger stopped before its thread's first pass has no file open yet: the flush
// opens it, so user signals logged in that first moment are not lost. Returns the user
// signals the writer dropped and no file of it counts (no file could be opened, or the last
// one lost its end to the disk), for the bus's next writer to carry.
uint64_t CloseWriter(std::unique_ptr<vireon6::yarl::YarlWriter>& writer) noexcept {
  if (!writer) return 0;
  uint64_t dropped = 0;
  try {
    writer->Flush();
    writer->Stop();
    dropped = writer->TakeDroppedNotInFile();
  } catch (...) {
  }
  writer.reset();
  return dropped;
}

#if !defined(KYVO_FLAVOUR_SIM)

YarlLogger::Entry::Entry() = default;
YarlLogger::Entry::Entry(Entry&&) noexcept = default;
YarlLogger::Entry::~Entry() {
  CloseWriter(writer);
  bus.reset();
}

void YarlLogger::DropCarry::HandTo(vireon6::yarl::YarlWriter& writer, const std::string& busName) {
  if (const auto left = closedWriters.find(busName); left != closedWriters.end()) {
    writer.CarryDroppedUserSignals(left->second, true);
    closedWriters.erase(left);
  }
  writer.CarryDroppedUserSignals(withoutWriter, false);
}

YarlLogger::YarlLogger(Options opts) : options(std::move(opts)) {}

YarlLogger::~YarlLogger() {
  try {
    Stop();
  } catch (...) {
  }
}

void YarlLogger::Dispose() {
  {
    std::lock_guard<kyvo::recursive_pi_mutex> run(runLock);
    disposed = true;
  }
  Stop();
}

void YarlLogger::Report(const std::string& text) {
  if (options.writerEnvironment.report) {
    options.writerEnvironment.report(true, text);
  } else {
    BaseYarlLogger::Report(text);
  }
}

HavrelEngine& YarlLogger::Engine() {
  return options.engine != nullptr ? *options.engine : HavrelEngine::GetInstance();
}

StatusCode YarlLogger::Start() {
  std::lock_guard<kyvo::recursive_pi_mutex> run(runLock);
  if (disposed) return StatusCode::AppIsTerminating;
  if (thread.joinable()) return StatusCode::OK;
  stopEvent.Clear();
  startedEvent.Clear();
  passes.store(0, std::memory_order_release);
  running.store(true, std::memory_order_release);
  try {
    thread = std::thread(&YarlLogger::Run, this);
  } catch (...) {
    running.store(false, std::memory_order_release);
    return StatusCode::GeneralError;
  }
  // Gives the first refresh the chance to find the buses; the outcome does not matter.
  startedEvent.WaitForSignal(kStartWaitMs);
  return StatusCode::OK;
}

StatusCode YarlLogger::Stop() {
  std::lock_guard<kyvo::recursive_pi_mutex> run(runLock);
  stopEvent.Signal();
  if (thread.joinable()) thread.join();
  // The entries leave the map under its lock, and their writers write their last records and
  // close their files after it is released: a user signal logged meanwhile (the heartbeat's
  // enable state) never waits for file output. It is refused as logged while stopped, never
  // answered OK without a writer.
  std::map<std::string, Entry> closing;
  {
    std::lock_guard<kyvo::pi_mutex> lock(busesLock);
    running.store(false, std::memory_order_release);
    closing.swap(buses);
  }
  std::map<std::string, uint64_t> left;
  for (auto& [busName, entry] : closing) left[busName] = CloseWriter(entry.writer);
  closing.clear();
  std::lock_guard<kyvo::pi_mutex> lock(busesLock);
  for (const auto& [busName, n] : left) {
    if (n != 0) dropCarry.closedWriters[busName] += n;
  }
  return StatusCode::OK;
}

bool YarlLogger::IsRunning() { return running.load(std::memory_order_acquire); }

StatusCode YarlLogger::LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                                     vireon6::yarl::UserSchemaType schemaType, vireon6::yarl::UserDataType dataType,
                                     const uint8_t* data, uint32_t size, double timestampSeconds) {
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  std::lock_guard<kyvo::pi_mutex> lock(busesLock);
  if (!IsRunning()) return StatusCode::LoggerNotRunning;  // stopped meanwhile
  if (buses.empty()) {
    // Running, but no bus found yet: answered OK, and counted in the first files.
    ++dropCarry.withoutWriter;
    return StatusCode::OK;
  }
  StatusCode first = StatusCode::OK;
  for (auto& [busName, entry] : buses) {
    const StatusCode s =
        entry.writer->LogUserSignal(name, units, schemaName, schemaType, dataType, data, size, timestampSeconds);
    if (first == StatusCode::OK && s != StatusCode::OK) first = s;
  }
  return first;
}

StatusCode YarlLogger::AddUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType,
                                     const uint8_t* data, uint32_t size) {
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  std::lock_guard<kyvo::pi_mutex> lock(busesLock);
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  const StatusCode kept = schemas.Add(schemaName, schemaType, data, size);
  if (kept != StatusCode::OK) return kept;
  for (auto& [busName, entry] : buses) entry.writer->KeepSchemas(schemas.InOrder());
  return kept;
}

bool YarlLogger::HasUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType) {
  std::lock_guard<kyvo::pi_mutex> lock(busesLock);
  return schemas.Has(schemaName, schemaType);
}

std::vector<std::string> YarlLogger::LoggedBuses() {
  std::lock_guard<kyvo::pi_mutex> lock(busesLock);
  std::vector<std::string> names;
  for (const auto& [busName, entry] : buses) names.push_back(busName);
  return names;
}

void YarlLogger::Run() {
  threading::SetCurrentThreadName("KYVO:Logger");
  // The poll list points at the entries' sockets, in creation order; it owns nothing.
  std::vector<SocketCANBus*> pollList;
  try {
    RunPasses(pollList);
  } catch (const std::exception& e) {
    ReportLoggerThreadFailure(e.what());
  } catch (...) {
    ReportLoggerThreadFailure("unknown failure");
  }
}

void YarlLogger::RunPasses(std::vector<SocketCANBus*>& pollList) {
  CANDriver& driver = CANDriver::GetInstance();
  const uint32_t batch = driver.GetReceiveBatchSize();
  std::vector<canframe_t> buffer(batch);
  bool refreshed = false;
  int64_t lastRefreshMs = 0;
  for (;;) {
    const int64_t nowMs = vireon6::utils::GetTimeNs() / 1000000;
    if (!refreshed || nowMs - lastRefreshMs > kRefreshPeriodMs) {
      RefreshBuses(pollList);
      if (!buses.empty()) startedEvent.Signal();
      lastRefreshMs = nowMs;
      refreshed = true;
    }
    if (SocketCANBus::PollReadable(kPollTimeoutMs, pollList.data(), pollList.size()) == 0) {
      ReadEveryBus(driver, buffer);
    }
    passes.fetch_add(1, std::memory_order_acq_rel);
    if (stopEvent.WaitForSignal(kCycleWaitMs)) break;
  }
  // The frames that came since the last pass: every frame on a bus before Stop was called is
  // already queued on the logger's socket, as on the program's own, so this last read puts
  // every frame the program received into the files.
  ReadEveryBus(driver, buffer);
}

void YarlLogger::ReadEveryBus(CANDriver& driver, std::vector<canframe_t>& buffer) {
  const auto batch = static_cast<uint32_t>(buffer.size());
  // Only this thread changes the map while it runs, so it reads it without the lock.
  for (auto& [busName, entry] : buses) {
    // Reads that do not wait take what the socket holds and end when it is empty: a bus
    // delivers frames far more slowly than they are read. One writer queue's worth per pass
    // at most all the same, the rest next pass, so that nothing can keep a pass (and a Stop
    // waiting for it) going.
    std::size_t taken = 0;
    while (taken < kMaxFramesPerPass) {
      uint32_t count = 0;
      driver.ReceiveFrames(buffer.data(), batch, &count, 0, entry.bus.get());
      if (count == 0) break;
      count = std::min(count, batch);
      entry.writer->WriteFrames(buffer.data(), count);
      taken += count;
    }
    entry.writer->Flush();
  }
}

void YarlLogger::RefreshBuses(std::vector<SocketCANBus*>& pollList) {
  HavrelEngine& engine = Engine();
  const std::vector<std::string> names = options.busList ? options.busList() : engine.GetCANbusList();
  HavrelAdapterList& adapters = engine.Adapters();
  // The buses new in this refresh go into the map together: a user signal reaches all of
  // them or, logged before, is counted in each of their files.
  std::vector<std::pair<std::string, Entry>> added;
  for (const std::string& name : names) {
    auto found = buses.find(name);
    if (found != buses.end()) {
      Entry& entry = found->second;
      const bool up = entry.bus->IsInterfacePresent();
      const double t = static_cast<double>(vireon6::utils::GetTimeNs() / 1000) / 1000000.0;
      if (!up) entry.bus->Connect(adapters);
      const uint8_t value = up ? 1 : 0;
      entry.writer->LogUserSignal("CANBusIsUp", "", "", vireon6::yarl::UserSchemaType{0},
                                  vireon6::yarl::UserDataType::Boolean, &value, 1, t);
      continue;
    }
    if (std::any_of(added.begin(), added.end(), [&](const auto& a) { return a.first == name; })) continue;
    // A new bus: a socket that prints nothing, kept and retried even when it cannot open.
    Entry entry;
    entry.bus = std::make_unique<SocketCANBus>(name, false);
    entry.bus->Connect(adapters);
    HavrelAdapterInfo identity{};
    if (const std::optional<HavrelAdapterInfo> info = adapters.FindInfo(name)) identity = *info;
    entry.writer = std::make_unique<vireon6::yarl::YarlWriter>(LogDirectoryForWriters(), name, identity,
                                                                options.writerEnvironment);
    pollList.push_back(entry.bus.get());
    added.emplace_back(name, std::move(entry));
  }
  if (added.empty()) return;
  // Every schema accepted so far, whenever the bus was found: its file holds them all. Handed
  // over mostly outside the lock robot threads take; under it, only those added meanwhile.
  vireon6::yarl::AcceptedSchemas::Kept kept;
  {
    std::lock_guard<kyvo::pi_mutex> lock(busesLock);
    kept = schemas.InOrder();
  }
  for (auto& [name, entry] : added) entry.writer->KeepSchemas(kept);
  std::lock_guard<kyvo::pi_mutex> lock(busesLock);
  for (auto& [name, entry] : added) {
    dropCarry.HandTo(*entry.writer, name);
    entry.writer->KeepSchemas(schemas.InOrder());
    buses.emplace(name, std::move(entry));
  }
  dropCarry.withoutWriter = 0;
}

#endif  // !KYVO_FLAVOUR_SIM

}  // namespace kyvo::vireon::platform::can
