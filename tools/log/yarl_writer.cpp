#include "log/yarl_writer.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/time_source.h"

namespace kyvo::vireon6::yarl {

namespace fs = std::filesystem;
using vireon::platform::can::canframe_t;

namespace {

// Collisions of one-second file names get "_1", "_2", ...; a bus cannot start this often
// within one second.
constexpr int kMaxNameSuffix = 100;

// The low-space warning's time slot, shared by every writer of the process.
pi_mutex& LowSpaceWarningLock() {
  static pi_mutex* lock = new pi_mutex();  // never destroyed: writers may outlive statics
  return *lock;
}
uint64_t g_lowSpaceWarningTime = 0;

std::size_t EntryBytes(const YarlUserSignalEntry& e) { return e.name.size() + e.units.size() + e.payload.size(); }

uint64_t TimestampUs(double seconds) {
  if (!(seconds >= 0)) return 0;  // negative, or not a number
  const double us = seconds * 1'000'000.0;
  if (us >= 18'446'744'073'709'551'615.0) return UINT64_MAX;
  return static_cast<uint64_t>(us);
}

}  // namespace

YarlWriterEnvironment YarlWriterEnvironment::Default() {
  YarlWriterEnvironment env;
  env.availableBytes = [](const std::string& path) -> std::optional<uint64_t> {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  };
  env.steadyMs = [] { return static_cast<uint64_t>(utils::GetTimeNs() / 1'000'000); };
  env.wallClock = [] { return std::time(nullptr); };
  env.report = YarlDefaultReport;
  env.openFile = [](const std::string& path, bool exclusive) {
    return std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
  };
  return env;
}

YarlWriter::YarlWriter(std::string logDirectory_, std::string busName_,
                       const vireon::platform::can::HavrelAdapterInfo& adapter, YarlWriterEnvironment environment)
    : adapterText(adapter.devName, strnlen(adapter.devName, sizeof adapter.devName)),
      adapterVersionText(adapter.firmwareVersion, strnlen(adapter.firmwareVersion, sizeof adapter.firmwareVersion)),
      defaultDirectory(logDirectory_.empty()),
      logDirectory(NormalizeLogDirectory(std::move(logDirectory_))),
      busName(std::move(busName_)),
      env(std::move(environment)) {
  const YarlWriterEnvironment defaults = YarlWriterEnvironment::Default();
  if (!env.availableBytes) env.availableBytes = defaults.availableBytes;
  if (!env.steadyMs) env.steadyMs = defaults.steadyMs;
  if (!env.wallClock) env.wallClock = defaults.wallClock;
  if (!env.report) env.report = defaults.report;
  if (!env.openFile) env.openFile = defaults.openFile;
}

YarlWriter::~YarlWriter() {
  try {
    WriteAll();
    CloseFile();
    // Losses the rate limit held back would otherwise go unreported with the writer.
    ReportLosses(true);
  } catch (...) {
    // Destruction must not throw; what could not be written is lost with the writer.
  }
}

// ---- producers ------------------------------------------------------------------------------

void YarlWriter::WriteFrames(const canframe_t* frames, std::size_t count) {
  if (frames == nullptr || count == 0) return;
  if (count > kMaxPendingFrames) {
    frames += count - kMaxPendingFrames;
    count = kMaxPendingFrames;
  }
  std::lock_guard<pi_mutex> lock(framesLock);
  const std::size_t held = pendingFrames.size();
  if (held + count > kMaxPendingFrames) pendingFrames.DropFront(held + count - kMaxPendingFrames);
  pendingFrames.Reserve(pendingFrames.size() + count);
  for (std::size_t i = 0; i < count; ++i) pendingFrames.PushBack(frames[i]);
}

void YarlWriter::DropPendingValues() {
  CountDroppedUserSignals(pendingUserSignals.size());
  pendingUserSignals.Clear();
  pendingUserBytes = 0;
}

std::pair<uint16_t, AcceptedSchemas::Kept> YarlWriter::TakeSchemasNotInFile() {
  const AcceptedSchemas::Kept& all = schemas.InOrder();
  const auto firstId = static_cast<uint16_t>(schemasInFile + 1);
  AcceptedSchemas::Kept taken(all.begin() + static_cast<std::ptrdiff_t>(schemasInFile), all.end());
  schemasInFile = all.size();
  return {firstId, std::move(taken)};
}

void YarlWriter::QueueUserEntry(YarlUserSignalEntry entry) {
  const std::size_t bytes = EntryBytes(entry);
  if (pendingUserSignals.size() >= kMaxPendingUserSignals) {
    pendingUserBytes -= EntryBytes(pendingUserSignals[0]);
    pendingUserSignals.DropFront(1);
    CountDroppedUserSignals(1);
  }
  while (!pendingUserSignals.empty() && pendingUserBytes + bytes > kMaxPendingUserBytes) {
    pendingUserBytes -= EntryBytes(pendingUserSignals[0]);
    pendingUserSignals.DropFront(1);
    CountDroppedUserSignals(1);
  }
  pendingUserBytes += bytes;
  pendingUserSignals.PushBack(std::move(entry));
}

StatusCode YarlWriter::LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                                     UserSchemaType schemaType, UserDataType dataType, const uint8_t* data,
                                     uint32_t length, double timestampSeconds) {
  // Queued bytes are bounded; one value larger than the bound is refused before it is copied.
  if (data != nullptr && name.size() + units.size() + length > kMaxPendingUserBytes) {
    return StatusCode::InvalidParamValue;
  }
  YarlUserSignalEntry entry;
  entry.name = std::string(name);
  entry.units = std::string(units);
  entry.dataType = static_cast<uint8_t>(dataType);
  entry.timestampUs = TimestampUs(timestampSeconds);
  if (data != nullptr && length != 0) entry.payload.assign(data, data + length);

  std::lock_guard<pi_mutex> lock(userSignalsLock);
  if (dataType == UserDataType::SchemaValue) {
    if (schemaName.empty()) return StatusCode::MissingSchema;
    entry.link = schemas.IdOf(schemaName, schemaType);
    if (entry.link == 0) return StatusCode::MissingSchema;
  }
  auto id = signalIds.find(entry.name);
  if (id == signalIds.end()) {
    if (signalIdsGiven >= kYarlMaxUserId) return StatusCode::UserSignalLimitExceeded;
    id = signalIds.emplace(entry.name, ++signalIdsGiven).first;
  }
  entry.id = id->second;
  QueueUserEntry(std::move(entry));
  return StatusCode::OK;
}

StatusCode YarlWriter::AddUserSchema(std::string_view name, UserSchemaType schemaType, const uint8_t* data,
                                     uint32_t length) {
  // Kept rather than queued: every file from now on holds it, written ahead of the values.
  std::lock_guard<pi_mutex> lock(userSignalsLock);
  return schemas.Add(name, schemaType, data, length);
}

bool YarlWriter::HasUserSchema(std::string_view name, UserSchemaType schemaType) {
  std::lock_guard<pi_mutex> lock(userSignalsLock);
  return schemas.Has(name, schemaType);
}

void YarlWriter::KeepSchemas(const AcceptedSchemas::Kept& all) {
  std::lock_guard<pi_mutex> lock(userSignalsLock);
  schemas.KeepTail(all);
}

uint64_t YarlWriter::TakeDroppedNotInFile() {
  std::lock_guard<pi_mutex> lock(userSignalsLock);
  return std::exchange(droppedSinceFileRecord, 0);
}

void YarlWriter::CarryDroppedUserSignals(uint64_t n, bool reported) {
  std::lock_guard<pi_mutex> lock(userSignalsLock);
  droppedSinceFileRecord += n;
  if (!reported) droppedUnreported += n;
}

std::size_t YarlWriter::PendingFrameCount() {
  std::lock_guard<pi_mutex> lock(framesLock);
  return pendingFrames.size();
}

std::size_t YarlWriter::PendingUserSignalCount() {
  std::lock_guard<pi_mutex> lock(userSignalsLock);
  return pendingUserSignals.size();
}

// ---- records --------------------------------------------------------------------------------

int YarlWriter::WriteAll() {
  if (!IsFileOpen()) return -1;
  {
    std::lock_guard<pi_mutex> lock(framesLock);
    pendingFrames.swap(outgoingFrames);
  }
  const int frames = WriteFrameRecords();
  outgoingFrames.Clear();
  if (frames != 0) return -1;
  std::optional<YarlUserSignalEntry> droppedCount;
  std::pair<uint16_t, AcceptedSchemas::Kept> notInFile;
  {
    std::lock_guard<pi_mutex> lock(userSignalsLock);
    pendingUserSignals.swap(outgoingUserSignals);
    pendingUserBytes = 0;
    notInFile = TakeSchemasNotInFile();
    droppedCount = TakeDroppedCountEntry();
  }
  // Made here, not under the lock robot threads take: a new file may hold thousands of schemas.
  std::vector<YarlUserSignalEntry> definitions;
  definitions.reserve(notInFile.second.size());
  for (std::size_t i = 0; i < notInFile.second.size(); ++i) {
    const AcceptedSchemas::Schema& schema = *notInFile.second[i];
    YarlUserSignalEntry entry;
    entry.name = schema.name;
    entry.dataType = static_cast<uint8_t>(UserDataType::SchemaDefinition);
    entry.link = schema.type;
    entry.id = static_cast<uint16_t>(notInFile.first + i);
    // A schema kept from before the file is stamped with its opening at the latest.
    entry.timestampUs = std::max(schema.addedUs, fileOpenedUs);
    entry.payload = schema.data;
    definitions.push_back(std::move(entry));
  }
  // The first record of a file sets its time base (the whole second of its stamp), and a value
  // stamped before the base is written at it: what goes ahead of the values is stamped no later
  // than the earliest of them, so that each keeps its own time.
  uint64_t earliestUs = UINT64_MAX;
  for (std::size_t i = 0; i < outgoingUserSignals.size(); ++i) {
    earliestUs = std::min(earliestUs, outgoingUserSignals[i].timestampUs);
  }
  for (YarlUserSignalEntry& definition : definitions) definition.timestampUs = std::min(definition.timestampUs, earliestUs);
  if (droppedCount) droppedCount->timestampUs = std::min(droppedCount->timestampUs, earliestUs);
  // The schemas go ahead of the values that name them, and the count ahead of the entries that
  // outlived the drops.
  outgoingUserSignals.PushFront(definitions.begin(), definitions.end());
  if (droppedCount) outgoingUserSignals.PushFront(&*droppedCount, &*droppedCount + 1);
  const int users = WriteUserSignalRecords();
  outgoingUserSignals.Clear();
  if (users != 0) return -1;
  ConfirmPassedOn();
  return 0;
}

void YarlWriter::ConfirmPassedOn() {
  const uint64_t passedOnBits = 8 * bitWriter.BytesPassedOn();
  while (!unconfirmed.empty() && unconfirmed.front().endBit <= passedOnBits) unconfirmed.pop_front();
}

std::optional<YarlUserSignalEntry> YarlWriter::TakeDroppedCountEntry() {
  if (droppedSinceFileRecord == 0) return std::nullopt;
  if (!droppedCounterId) {
    if (signalIdsGiven >= kYarlMaxUserId) return std::nullopt;  // the report still tells
    droppedCounterId = ++signalIdsGiven;
  }
  YarlUserSignalEntry entry;
  entry.name = std::string(kUserSignalsDroppedName);
  entry.dataType = static_cast<uint8_t>(UserDataType::Integer);
  entry.id = *droppedCounterId;
  entry.timestampUs = static_cast<uint64_t>(utils::GetTimeNs() / 1000);
  const uint64_t count = std::min<uint64_t>(droppedSinceFileRecord, INT64_MAX);
  const auto value = static_cast<int64_t>(count);
  entry.payload.resize(sizeof value);
  std::memcpy(entry.payload.data(), &value, sizeof value);  // little-endian, as the format is
  entry.dropCount = count;
  droppedSinceFileRecord -= count;
  return entry;
}

int YarlWriter::WriteFrameRecords() {
  for (std::size_t i = 0; i < outgoingFrames.size(); ++i) {
    records.WriteFrame(bitWriter, outgoingFrames[i]);
    ++framesInFile;
    // Bad: the stream is unusable. Fail: the disk refused a write and the C library lost
    // what it held, so nothing more may go into this file.
    if ((bitWriter.state() & (kYarlBad | kYarlFail)) == 0) continue;
    CloseFile();
    // The frames after the failing one go back in front of the pending ones, within the bound.
    std::lock_guard<pi_mutex> lock(framesLock);
    const std::size_t held = pendingFrames.size();
    if (held >= kMaxPendingFrames) return -1;
    const std::size_t rest = outgoingFrames.size() - i - 1;
    const std::size_t keep = std::min(rest, kMaxPendingFrames - held);
    std::vector<canframe_t> back;
    for (std::size_t j = outgoingFrames.size() - keep; j < outgoingFrames.size(); ++j) back.push_back(outgoingFrames[j]);
    pendingFrames.PushFront(back.begin(), back.end());
    return -1;
  }
  return 0;
}

int YarlWriter::WriteUserSignalRecords() {
  for (std::size_t i = 0; i < outgoingUserSignals.size(); ++i) {
    const YarlUserSignalEntry& e = outgoingUserSignals[i];
    const bool schema = e.dataType == static_cast<uint8_t>(UserDataType::SchemaDefinition);
    auto& inFile = schema ? schemaIdsInFile : signalIdsInFile;
    if (inFile.insert(e.id).second) {
      auto text = [](const std::string& s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
      };
      records.WriteDefinition(bitWriter, e.id, e.dataType, YarlRecordKind::Name, text(e.name));
      if (!e.units.empty()) records.WriteDefinition(bitWriter, e.id, e.dataType, YarlRecordKind::Units, text(e.units));
      if (schema || e.link != 0) {
        const uint8_t link[2] = {static_cast<uint8_t>(e.link), static_cast<uint8_t>(e.link >> 8)};
        records.WriteDefinition(bitWriter, e.id, e.dataType, YarlRecordKind::SchemaLink, link);
      }
    } else if (schema) {
      continue;  // a schema is defined once per file
    }
    records.WriteUserValue(bitWriter, e.id, e.dataType, e.payload, e.timestampUs);
    // A schema is no user signal of the program's: one lost with a file is written again into
    // the next.
    if (!schema) {
      ++userSignalsInFile;
      // Not in the file until the C library has passed it on: a refused write loses it there.
      unconfirmed.push_back({bitWriter.BitsProduced(), e.dropCount});
    }
    if ((bitWriter.state() & (kYarlBad | kYarlFail)) != 0) {
      CloseFile();
      // The values left carry ids of the closed file; in the next file those ids may name
      // other signals, so they are dropped rather than filed under the wrong names.
      std::size_t values = 0;
      for (std::size_t j = i + 1; j < outgoingUserSignals.size(); ++j) {
        if (outgoingUserSignals[j].dataType != static_cast<uint8_t>(UserDataType::SchemaDefinition)) ++values;
      }
      std::lock_guard<pi_mutex> lock(userSignalsLock);
      CountDroppedUserSignals(values);
      return -1;
    }
  }
  return 0;
}

// ---- file life ------------------------------------------------------------------------------

int YarlWriter::OpenFile(const std::string& path, std::string_view adapter, std::string_view adapterVersion,
                         bool exclusive) {
  if (IsFileOpen()) return 0;
  const YarlFileHeader header = MakeYarlFileHeader(adapter, adapterVersion, static_cast<int64_t>(env.wallClock()));
  const auto& tables = YarlCodeTables();
  const auto table = tables.find(kYarlCodeTableId);
  if (table == tables.end()) {
    openFailure = "the format's code table is missing";
    return -1;
  }
  errno = 0;
  std::FILE* file = env.openFile(path, exclusive);
  if (file == nullptr) {
    const int error = errno;
    openFailure = error != 0 ? std::generic_category().message(error) : std::string("no reason given");
    bitWriter.SetState(kYarlFail);
    CloseFile();
    return -1;
  }
  bitWriter.Attach(file);
  filePath = path;
  fileDescriptor = fileno(file);  // -1 for a stream without one
  struct stat st {};
  fileIdentity.reset();
  if (::stat(path.c_str(), &st) == 0) fileIdentity = std::make_pair(uint64_t{st.st_dev}, uint64_t{st.st_ino});
  fileCreatedHere = exclusive;
  framesInFile = 0;
  userSignalsInFile = 0;
  fileOpenedUs = static_cast<uint64_t>(utils::GetTimeNs() / 1000);
  bitWriter.SelectTable(&table->second);
  bitWriter.Write(&header, sizeof header, 1);
  bitWriter.SetCoded(true);
  return 0;
}

void YarlWriter::CloseFile() {
  const bool wasOpen = IsFileOpen();
  const bool lostBytes = bitWriter.Close() != 0 && wasOpen;
  fileDescriptor = -1;
  records.Reset();
  // A file the disk cut short keeps the records that end within what reached it; the others
  // were lost with the C library's buffer (or with the file, when it is removed below).
  uint64_t lostValues = 0;
  uint64_t lostCounts = 0;
  if (lostBytes) {
    const uint64_t keptBits = 8 * WrittenFileSize().value_or(0);
    for (const UnconfirmedValue& v : unconfirmed) {
      if (v.endBit <= keptBits) continue;
      if (v.dropCount != 0) {
        lostCounts += v.dropCount;
      } else {
        ++lostValues;
      }
    }
  }
  unconfirmed.clear();
  {
    std::lock_guard<pi_mutex> lock(userSignalsLock);
    CountDroppedUserSignals(lostValues);
    // A lost drop-counter record's count was reported already; the next file carries it.
    droppedSinceFileRecord += lostCounts;
    // A program adds each schema once: every schema is written again into the next file.
    DropPendingValues();
    schemasInFile = 0;
    signalIds.clear();
    signalIdsGiven = 0;
    droppedCounterId.reset();
  }
  signalIdsInFile.clear();
  schemaIdsInFile.clear();
  // A closed file may be pruned whichever way it was closed.
  WithdrawStem();
  if (lostBytes) {
    GiveUpFailedFile();
  } else if (wasOpen) {
    reopenDelayMs = kReopenDelayMs;
  }
}

void YarlWriter::GiveUpFailedFile() {
  // A file of no more than its header holds no record: removing it keeps a disk that keeps
  // refusing writes from collecting empty files. Only a file this writer created and that
  // is still the one it wrote is removed.
  bool removed = false;
  if (const std::optional<uint64_t> size = WrittenFileSize(); fileCreatedHere && size && *size <= kYarlFileHeaderSize) {
    removed = ::unlink(filePath.c_str()) == 0;
  }
  const std::string what = removed ? "the file was removed, none of its records had reached the disk: "
                                   : "the file was closed where the disk stopped taking it: ";
  ReportRateLimited(env.report, true, "[vireon] Signal Logger: writing the log file failed, " + what + filePath + Network(),
                    lastWriteFailureReportMs, kYarlReportIntervalMs, env.steadyMs());
  reopenNotBeforeMs = env.steadyMs() + reopenDelayMs;
  // A disk that takes nothing is tried less and less often; one that took records is tried
  // again soon.
  reopenDelayMs = removed ? std::min(2 * reopenDelayMs, kLongestReopenDelayMs) : kReopenDelayMs;
}

std::optional<uint64_t> YarlWriter::WrittenFileSize() const {
  struct stat st {};
  if (!fileIdentity || ::stat(filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      std::make_pair(uint64_t{st.st_dev}, uint64_t{st.st_ino}) != *fileIdentity) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

bool YarlWriter::FileWasDeleted() const {
  struct stat st {};
  return fileDescriptor >= 0 && ::fstat(fileDescriptor, &st) == 0 && st.st_nlink == 0;
}

void YarlWriter::ReportLosses(bool final) {
  const uint64_t now = env.steadyMs();
  auto due = [&](uint64_t last) { return final || now - last > kYarlReportIntervalMs; };
  if (!deletedUnreported.lastPath.empty() && due(lastDeletedReportMs)) {
    lastDeletedReportMs = now;
    env.report(true, "[vireon] Signal Logger: log file deleted while it was written (" + deletedUnreported.lastPath +
                         "); lost with it: frames " + std::to_string(deletedUnreported.frames) + ", user signals " +
                         std::to_string(deletedUnreported.userSignals) + Network());
    deletedUnreported = {};
  }
  if (due(lastDroppedReportMs)) {
    uint64_t dropped = 0;
    {
      std::lock_guard<pi_mutex> lock(userSignalsLock);
      std::swap(dropped, droppedUnreported);
    }
    if (dropped != 0) {
      lastDroppedReportMs = now;
      env.report(true, "[vireon] Signal Logger: user signals dropped before they reached the log file: " +
                           std::to_string(dropped) + Network());
    }
  }
}

void YarlWriter::WithdrawStem() {
  if (registeredStem.empty()) return;
  YarlFileRegistry().Lock()->erase(registeredStem);
  registeredStem.clear();
}

int YarlWriter::Start() {
  if (IsFileOpen()) return 0;
  if (env.steadyMs() < reopenNotBeforeMs) return -1;  // pausing after a failed file
  const std::string stem = MakeYarlFileStem(busName, env.wallClock());
  runFolder = YarlRunFolder();
  const std::string folder = logDirectory + runFolder;
  // Why no file could be opened, for the report: the system's reason, and where.
  std::string failure;
  std::error_code made;
  fs::create_directory(folder, made);
  if (made && defaultDirectory && !DefaultLogDirCreated().load()) {
    // "./logs" could not be made when the writer was built (a working folder the process may
    // not write): it is made as soon as it can be.
    if (const std::error_code top = CreateDefaultLogDirectory()) {
      failure = "could not create the log folder " + FolderForReport(logDirectory) + ": " + top.message();
    } else {
      made.clear();
      fs::create_directory(folder, made);
    }
  }
  if (made && failure.empty()) {
    failure = "could not create its folder " + FolderForReport(folder) + ": " + made.message();
  }
  int result = -1;
  for (int n = 0; n < kMaxNameSuffix; ++n) {
    const std::string candidate = n == 0 ? stem : stem + "_" + std::to_string(n);
    const std::string path = folder + candidate + ".yarl";
    std::error_code sec;
    if (fs::exists(fs::symlink_status(path, sec))) continue;  // an earlier file of this second
    fileStem = candidate;
    registeredStem = candidate;
    YarlFileRegistry().Lock()->insert(candidate);
    // Never over an existing file: a file of the same name is an earlier log. Tried also when
    // the folder could not be made, so that a failed start drops what waited for the file
    // whatever the cause.
    result = OpenFile(path, adapterText, adapterVersionText, true);
    if (result != 0 && failure.empty()) failure = "could not open " + FolderForReport(path) + ": " + openFailure;
    break;
  }
  if (result != 0) {
    if (failure.empty()) failure = "no free file name in " + FolderForReport(folder);
    ReportRateLimited(env.report, true, "[vireon] Signal Logger Failed to Start" + Network() + ": " + failure,
                      lastStartFailureReportMs, kYarlReportIntervalMs, env.steadyMs());
    return -1;
  }
  env.report(false, "[vireon] Signal Logger Started" + Network());
  lastStartFailureReportMs = 0;
  return 0;
}

void YarlWriter::Stop() {
  const bool wasOpen = IsFileOpen();
  CloseFile();
  if (!fileStem.empty()) {
    WithdrawStem();
    fileStem.clear();
  }
  if (wasOpen) env.report(false, "[vireon] Signal Logger Stopped" + Network());
}

int YarlWriter::CheckDiskSpace() {
  const std::optional<uint64_t> measured = env.availableBytes(logDirectory);
  if (!measured) return 0;
  uint64_t available = *measured;
  if (available >= kYarlWarnBelowBytes) return 0;
  if (available >= kYarlPruneBelowBytes) {
    std::lock_guard<pi_mutex> lock(LowSpaceWarningLock());
    ReportRateLimited(env.report, false,
                      "[vireon] Signal Logger: Available disk space (" + std::to_string(available / 1'000'000) +
                          " MB) is low; at " + "50" + " MB, old yarl logs will be deleted." +
                          " Use Dialset X to download and delete yarl logs.",
                      g_lowSpaceWarningTime, kYarlReportIntervalMs, env.steadyMs());
    return 0;
  }
  const uint64_t now = env.steadyMs();
  const uint64_t elapsed = now - lastPruneMs;
  bool prune = false;
  if (IsFileOpen()) {
    if (available >= kYarlStopBelowBytes && elapsed <= 999) return 0;
    prune = true;
  } else {
    prune = elapsed >= 1000;
  }
  if (prune) {
    available = PruneYarlFiles(logDirectory, available, env.report);
    lastPruneMs = env.steadyMs();
  }
  if (available >= kYarlStopBelowBytes) return 0;
  ReportRateLimited(env.report, true,
                    "[vireon] Signal Logger: Available disk space (" + std::to_string(available / 1'000'000) +
                        " MB) below " + "10" + " MB" + (IsFileOpen() ? ", stopping log" : ", could not start log") +
                        Network(),
                    lastStopReportMs, kYarlReportIntervalMs, env.steadyMs());
  Stop();
  return -1;
}

int YarlWriter::Flush() {
  int result = -1;
  try {
    result = FlushCycle();
    ReportLosses(false);
  } catch (const std::exception& e) {
    // The logger thread must survive whatever a file system or an allocation throws.
    env.report(true, std::string("[vireon] Signal Logger: ") + e.what() + Network());
  } catch (...) {
    env.report(true, "[vireon] Signal Logger: unexpected failure" + Network());
  }
  return result;
}

int YarlWriter::FlushCycle() {
  if (CheckDiskSpace() == -1) {
    {
      std::lock_guard<pi_mutex> lock(framesLock);
      pendingFrames.Clear();
    }
    std::lock_guard<pi_mutex> lock(userSignalsLock);
    DropPendingValues();
    return -1;
  }
  // Writing on into a file whose folder was deleted would lose everything to come with it:
  // the loss so far is reported and the next file takes over.
  if (IsFileOpen() && FileWasDeleted()) {
    deletedUnreported.frames += framesInFile;
    deletedUnreported.userSignals += userSignalsInFile;
    deletedUnreported.lastPath = filePath;
    CloseFile();
  }
  if (!IsFileOpen()) {
    const int started = Start();
    if (started < 0) return started;
  }
  const int written = WriteAll();
  if (written >= 0) return written;
  const int restarted = Start();
  if (restarted != 0) return restarted;
  return WriteAll();
}

StatusCode AcceptedSchemas::Add(std::string_view name, UserSchemaType schemaType, const uint8_t* data,
                                uint32_t length) {
  if (name.empty()) return StatusCode::MissingSchema;
  if (data != nullptr && name.size() + length > YarlWriter::kMaxPendingUserBytes) return StatusCode::InvalidParamValue;
  if (Has(name, schemaType)) return StatusCode::OK;
  if (schemas_.size() >= kYarlMaxUserId) return StatusCode::UserSignalLimitExceeded;
  auto schema = std::make_shared<Schema>(Schema{static_cast<uint16_t>(schemaType), std::string(name), {},
                                                static_cast<uint64_t>(utils::GetTimeNs() / 1000)});
  if (data != nullptr && length != 0) schema->data.assign(data, data + length);
  Keep(std::move(schema));
  return StatusCode::OK;
}

void AcceptedSchemas::KeepTail(const Kept& all) {
  for (std::size_t i = schemas_.size(); i < all.size(); ++i) {
    if (schemas_.size() >= kYarlMaxUserId) return;
    if (!Has(all[i]->name, UserSchemaType{all[i]->type})) Keep(all[i]);
  }
}

void AcceptedSchemas::Keep(std::shared_ptr<const Schema> schema) {
  ids_.emplace(std::make_pair(schema->type, schema->name), static_cast<uint16_t>(schemas_.size() + 1));
  schemas_.push_back(std::move(schema));
}

uint16_t AcceptedSchemas::IdOf(std::string_view name, UserSchemaType schemaType) const {
  const auto found = ids_.find({static_cast<uint16_t>(schemaType), std::string(name)});
  return found == ids_.end() ? 0 : found->second;
}

}  // namespace kyvo::vireon6::yarl
