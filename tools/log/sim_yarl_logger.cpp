// The signal logger of the simulation build (the hardware build's is in yarl_logger.cpp).
#if defined(KYVO_FLAVOUR_SIM)

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "log/yarl_logger.h"
#include "platform/threading/thread_name.h"

namespace kyvo::vireon::platform::can {

void ReportLoggerThreadFailure(const char* what);
uint64_t CloseWriter(std::unique_ptr<vireon6::yarl::YarlWriter>& writer) noexcept;

namespace {

// The identity the file carries for the simulated bus.
HavrelAdapterInfo SimulationIdentity() {
  HavrelAdapterInfo info{};
  std::strncpy(info.devName, "Simulation", sizeof info.devName - 1);
  return info;
}

}  // namespace

YarlLogger::YarlLogger() = default;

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
  startedEvent.WaitForSignal(kStartWaitMs);
  return StatusCode::OK;
}

StatusCode YarlLogger::Stop() {
  std::lock_guard<kyvo::recursive_pi_mutex> run(runLock);
  stopEvent.Signal();
  if (thread.joinable()) thread.join();
  // The writer's last records and the file's close happen outside the writer lock, so a
  // user signal logged meanwhile never waits for file output: it is refused as logged while
  // stopped, never answered OK without a writer.
  std::unique_ptr<vireon6::yarl::YarlWriter> closing;
  NetworkListener tap;
  {
    std::lock_guard<kyvo::pi_mutex> lock(writerLock);
    running.store(false, std::memory_order_release);
    closing.swap(writer);
    tap = std::exchange(listener, NetworkListener{});
  }
  const uint64_t dropped = CloseWriter(closing);
  {
    std::lock_guard<kyvo::pi_mutex> lock(writerLock);
    droppedByClosedWriters += dropped;
  }
  if (tap.id != 0) SimDeregisterNetworkListener(std::move(tap));
  return StatusCode::OK;
}

bool YarlLogger::IsRunning() { return running.load(std::memory_order_acquire); }

StatusCode YarlLogger::LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                                     vireon6::yarl::UserSchemaType schemaType, vireon6::yarl::UserDataType dataType,
                                     const uint8_t* data, uint32_t size, double timestampSeconds) {
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  std::lock_guard<kyvo::pi_mutex> lock(writerLock);
  if (!IsRunning()) return StatusCode::LoggerNotRunning;  // stopped meanwhile
  if (!writer) {
    // The thread has not installed its writer yet: answered OK, and counted in its file.
    ++droppedWithoutWriter;
    return StatusCode::OK;
  }
  return writer->LogUserSignal(name, units, schemaName, schemaType, dataType, data, size, timestampSeconds);
}

StatusCode YarlLogger::AddUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType,
                                     const uint8_t* data, uint32_t size) {
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  std::lock_guard<kyvo::pi_mutex> lock(writerLock);
  if (!IsRunning()) return StatusCode::LoggerNotRunning;
  const StatusCode kept = schemas.Add(schemaName, schemaType, data, size);
  if (kept == StatusCode::OK && writer) writer->KeepSchemas(schemas.InOrder());
  return kept;
}

bool YarlLogger::HasUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType) {
  std::lock_guard<kyvo::pi_mutex> lock(writerLock);
  return schemas.Has(schemaName, schemaType);
}

int64_t YarlLogger::ListenerId() {
  std::lock_guard<kyvo::pi_mutex> lock(writerLock);
  return listener.id;
}

void YarlLogger::Run() {
  threading::SetCurrentThreadName("KYVO:Logger");
  try {
    auto fresh = std::make_unique<vireon6::yarl::YarlWriter>(LogDirectoryForWriters(), kBusName,
                                                              SimulationIdentity());
    vireon6::yarl::YarlWriter* const w = fresh.get();
    std::unique_ptr<vireon6::yarl::YarlWriter> left;
    NetworkListener leftTap;
    // Every schema accepted so far, before this run too: the new file holds them all. Handed
    // over mostly outside the lock robot threads take; under it, only those added meanwhile.
    vireon6::yarl::AcceptedSchemas::Kept kept;
    {
      std::lock_guard<kyvo::pi_mutex> lock(writerLock);
      kept = schemas.InOrder();
    }
    fresh->KeepSchemas(kept);
    {
      std::lock_guard<kyvo::pi_mutex> lock(writerLock);
      fresh->CarryDroppedUserSignals(std::exchange(droppedByClosedWriters, 0), true);
      fresh->CarryDroppedUserSignals(std::exchange(droppedWithoutWriter, 0), false);
      fresh->KeepSchemas(schemas.InOrder());
      left = std::exchange(writer, std::move(fresh));
      leftTap = std::exchange(listener, NetworkListener{});
    }
    // A writer left by a thread that ended without a stop.
    w->CarryDroppedUserSignals(CloseWriter(left), true);
    if (leftTap.id != 0) SimDeregisterNetworkListener(std::move(leftTap));

    // Only this thread changes the listener while it runs; it keeps a copy to read with.
    NetworkListener tap = SimRegisterNetworkListener();
    {
      std::lock_guard<kyvo::pi_mutex> lock(writerLock);
      listener = tap;
    }
    startedEvent.Signal();

    std::vector<canframe_t> buffer(kBatchSize);
    for (;;) {
      // A stop ends the loop after one more pass: every frame on the bus before Stop was called
      // is already in the listener's queue (the robot side gets a frame after the listeners),
      // so the file holds every frame the program received.
      const bool stopping = stopEvent.WaitForSignal(kCycleWaitMs);
      if (tap.id == 0 && !stopping) {
        tap = SimRegisterNetworkListener();
        std::lock_guard<kyvo::pi_mutex> lock(writerLock);
        listener = tap;
      }
      // A pass takes what the queue holds when it begins, without waiting for more: reads
      // that do not wait, until one comes back short of a full buffer. The queue holds no
      // more than a buffer, so that is one read unless it was full. Frames that arrive
      // meanwhile wait for the next pass, so a bus that never pauses cannot keep a pass (and
      // a Stop waiting for it) going; one writer queue's worth per pass at most.
      std::size_t taken = 0;
      while (tap.receive != nullptr && taken < vireon6::yarl::YarlWriter::kMaxPendingFrames) {
        uint32_t received = 0;
        tap.receive(tap.id, buffer.data(), kBatchSize, &received, 0);
        received = std::min<uint32_t>(received, kBatchSize);
        if (received != 0) w->WriteFrames(buffer.data(), received);
        taken += received;
        if (received < static_cast<uint32_t>(kBatchSize)) break;
      }
      w->Flush();
      passes.fetch_add(1, std::memory_order_acq_rel);
      if (stopping) break;
    }
  } catch (const std::exception& e) {
    startedEvent.Signal();
    ReportLoggerThreadFailure(e.what());
  } catch (...) {
    startedEvent.Signal();
    ReportLoggerThreadFailure("unknown failure");
  }
}

}  // namespace kyvo::vireon::platform::can

#endif  // KYVO_FLAVOUR_SIM
