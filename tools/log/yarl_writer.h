#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "log/yarl_bit_stream.h"
#include "log/yarl_files.h"
#include "log/yarl_format.h"
#include "log/yarl_ring.h"
#include "log/yarl_user_types.h"
#include "platform/can/can_frame.h"
#include "platform/can/havrel/havrel_adapter_list.h"
#include "platform/status_code.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon6::yarl {

using vireon::StatusCode;

// What a writer needs of the outside world; tests replace any of it.
struct YarlWriterEnvironment {
  // Bytes available to an unprivileged process on the file system of a path; empty when it
  // cannot be measured.
  std::function<std::optional<uint64_t>(const std::string& path)> availableBytes;
  // Milliseconds on the kit's time source (rate limits, pruning spacing).
  std::function<uint64_t()> steadyMs;
  // Wall clock: file names (local time) and the header's creation time.
  std::function<std::time_t()> wallClock;
  YarlReportFn report;
  // Opens a log file for writing: `exclusive` refuses a file that exists. Null on failure.
  std::function<std::FILE*(const std::string& path, bool exclusive)> openFile;

  static YarlWriterEnvironment Default();
};

// The schemas a logger or a writer accepted, in the order they were first added. A program adds
// each schema once, so they are kept for the life of their holder, and every file it opens
// afterwards holds them all. A schema added again keeps its first definition: a file holds one.
// A schema is never changed once kept: a logger and its writers share each one, so handing
// thousands of large schemas to a new writer copies pointers, not bytes.
class AcceptedSchemas {
 public:
  struct Schema {
    uint16_t type;
    std::string name;
    std::vector<uint8_t> data;
    uint64_t addedUs;  // when it was first added, on the kit's time source
  };
  using Kept = std::vector<std::shared_ptr<const Schema>>;

  // OK (for a schema kept already too), MissingSchema for an empty name, InvalidParamValue for a
  // name and data beyond the bound of queued user bytes, UserSignalLimitExceeded past the ids.
  StatusCode Add(std::string_view name, UserSchemaType schemaType, const uint8_t* data, uint32_t length);
  // Keeps the schemas of `all` past the number kept here: `all` is the list of a holder whose
  // first schemas this one holds already (its own writer's), so each call adds only the new ones.
  void KeepTail(const Kept& all);
  // The schema's number in every file (1 for the first added); 0 for one never added.
  uint16_t IdOf(std::string_view name, UserSchemaType schemaType) const;
  bool Has(std::string_view name, UserSchemaType schemaType) const { return IdOf(name, schemaType) != 0; }
  // Numbered from 1 in this order.
  const Kept& InOrder() const noexcept { return schemas_; }

 private:
  void Keep(std::shared_ptr<const Schema> schema);

  Kept schemas_;
  std::map<std::pair<uint16_t, std::string>, uint16_t> ids_;
};

// One queued user signal or schema definition.
struct YarlUserSignalEntry {
  std::string name;
  std::string units;
  uint8_t dataType = 0;
  uint16_t link = 0;
  uint16_t id = 0;
  uint64_t timestampUs = 0;
  std::vector<uint8_t> payload;
  // The writer's own drop counter: the count of dropped user signals this entry carries.
  uint64_t dropCount = 0;
};

// The writer of one bus's signal-log files. The logger thread hands it the bus's frames and
// calls Flush once per cycle; robot-program threads queue user signals and add schemas at any
// time. Producers never wait for file output: the logger thread takes everything pending by
// swapping rings under the lock and encodes afterwards.
class YarlWriter {
 public:
  static constexpr std::size_t kMaxPendingFrames = 32768;
  static constexpr std::size_t kMaxPendingUserSignals = 4096;
  // Bytes of queued user payloads (and texts) held at most; the oldest entries go first.
  static constexpr std::size_t kMaxPendingUserBytes = 16u << 20;

  YarlWriter(std::string logDirectory, std::string busName, const vireon::platform::can::HavrelAdapterInfo& adapter,
             YarlWriterEnvironment environment = YarlWriterEnvironment::Default());
  ~YarlWriter();
  YarlWriter(const YarlWriter&) = delete;
  YarlWriter& operator=(const YarlWriter&) = delete;

  // ---- producers (any thread) ----
  void WriteFrames(const vireon::platform::can::canframe_t* frames, std::size_t count);
  StatusCode LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                           UserSchemaType schemaType, UserDataType dataType, const uint8_t* data, uint32_t length,
                           double timestampSeconds);
  StatusCode AddUserSchema(std::string_view name, UserSchemaType schemaType, const uint8_t* data, uint32_t length);
  bool HasUserSchema(std::string_view name, UserSchemaType schemaType);
  // Keeps the schemas of a logger's list that this writer does not hold yet (see
  // AcceptedSchemas::KeepTail): the next file holds them.
  void KeepSchemas(const AcceptedSchemas::Kept& all);

  // ---- logger thread ----
  // The per-cycle entry: disk guard, start when needed, write everything pending, report
  // what was lost.
  int Flush();
  // After a file was given up for a failed write, no new one is opened for this long; the
  // pause doubles, up to the longest, while given-up files keep holding no record.
  static constexpr uint64_t kReopenDelayMs = 1000;
  static constexpr uint64_t kLongestReopenDelayMs = 32000;
  // The user signal by which a file tells how many user signals were dropped before it
  // (queue full, no file open, a file closed or cut short by the disk): an integer, the count
  // since its last record. It has an id of its own: a program's own signal of that name gets
  // another one, so that no definition holds values of two kinds.
  static constexpr std::string_view kUserSignalsDroppedName = "UserSignalsDropped";

  // ---- the logger service, between writers of one bus ----
  // Takes the count of dropped user signals that no file holds yet, for the next writer of
  // the bus to carry; called once the writer has stopped.
  uint64_t TakeDroppedNotInFile();
  // Adds user signals dropped outside this writer (before it existed) to the count its next
  // file carries; `reported`: a report has told them already.
  void CarryDroppedUserSignals(uint64_t n, bool reported);

  // Opens a new file when none is open: 0, or -1.
  int Start();
  // Closes the file, withdraws its stem and reports.
  void Stop();
  // 0 while logging may go on; -1 when the writer stopped for lack of space.
  int CheckDiskSpace();
  // Writes everything pending into the open file: 0, or -1.
  int WriteAll();
  // Opens `path` and writes the header: 0, or -1. `exclusive` refuses a file that exists.
  int OpenFile(const std::string& path, std::string_view adapterText, std::string_view adapterVersionText,
               bool exclusive = false);
  // Ends the file and forgets everything about it (signal ids, pending values); the schemas
  // stay, and the next file holds them all.
  void CloseFile();

  bool IsFileOpen() const noexcept { return bitWriter.IsOpen(); }
  // Path of the open (or last opened) file.
  const std::string& FilePath() const noexcept { return filePath; }
  const std::string& FileStem() const noexcept { return fileStem; }
  const std::string& LogDirectory() const noexcept { return logDirectory; }
  std::size_t PendingFrameCount();
  std::size_t PendingUserSignalCount();
  const YarlBitWriter& BitWriter() const noexcept { return bitWriter; }

 private:
  int FlushCycle();
  int WriteFrameRecords();
  int WriteUserSignalRecords();
  void WithdrawStem();
  // Counts an entry's bytes against kMaxPendingUserBytes, dropping the oldest entries to
  // make room; under userSignalsLock.
  void QueueUserEntry(YarlUserSignalEntry entry);
  // Drops the queued values, counting them; the schemas stay. Under userSignalsLock.
  void DropPendingValues();
  // The schemas the open file does not hold yet, marked as handed to it, and the number of the
  // first of them; under userSignalsLock. Only pointers: the definitions are made unlocked.
  std::pair<uint16_t, AcceptedSchemas::Kept> TakeSchemasNotInFile();
  // Counts user signals that were accepted and then dropped unwritten; under userSignalsLock.
  void CountDroppedUserSignals(std::size_t n) noexcept {
    droppedUnreported += n;
    droppedSinceFileRecord += n;
  }
  // The record that tells the file how many user signals were dropped before it, when any
  // were; under userSignalsLock.
  std::optional<YarlUserSignalEntry> TakeDroppedCountEntry();
  // True when the open file has no name left on disk (its folder or the file was deleted).
  bool FileWasDeleted() const;
  // Forgets the user-signal records the C library has passed on to the file.
  void ConfirmPassedOn();
  // The size of the file at filePath, when it is still the one this writer wrote.
  std::optional<uint64_t> WrittenFileSize() const;
  // After a close that lost bytes: removes the file when none of its records reached the
  // disk, reports, and pauses before the next file.
  void GiveUpFailedFile();
  // Reports losses not yet reported, at most once per interval unless `final`.
  void ReportLosses(bool final);
  std::string Network() const { return " (Network: " + busName + ")"; }

  YarlBitWriter bitWriter;
  YarlRecordEncoder records;  // the previous payloads and the time base of the open file
  YarlRing<vireon::platform::can::canframe_t> pendingFrames;
  pi_mutex framesLock;
  YarlRing<YarlUserSignalEntry> pendingUserSignals;
  std::size_t pendingUserBytes = 0;
  std::unordered_map<std::string, uint16_t> signalIds;
  uint16_t signalIdsGiven = 0;              // to names and to the drop counter, in this file
  std::optional<uint16_t> droppedCounterId;  // the drop counter's id in this file
  AcceptedSchemas schemas;
  std::size_t schemasInFile = 0;  // the first ones of `schemas`, handed to the open file
  pi_mutex userSignalsLock;
  YarlRing<vireon::platform::can::canframe_t> outgoingFrames;
  YarlRing<YarlUserSignalEntry> outgoingUserSignals;
  std::unordered_set<uint16_t> signalIdsInFile;
  std::unordered_set<uint16_t> schemaIdsInFile;
  // User-signal value records of the open file that the C library may still hold, in file
  // order: where each ends in the stream (bits), and the count a drop-counter record carries
  // (0 for any other). A write the disk refuses loses them; they are then counted dropped.
  struct UnconfirmedValue {
    uint64_t endBit;
    uint64_t dropCount;
  };
  std::deque<UnconfirmedValue> unconfirmed;
  std::string adapterText;
  std::string adapterVersionText;
  bool defaultDirectory;  // logging to "./logs": no directory was given
  std::string logDirectory;
  std::string busName;
  std::string runFolder;
  std::string fileStem;
  std::string registeredStem;  // the stem this writer holds in the registry, if any
  std::string filePath;
  std::string openFailure;  // the system's reason of the last open that failed
  // The open file as the disk knows it: its descriptor (-1 when the stream has none), its
  // device and inode when they could be read, whether this writer created it, and what was
  // written into it.
  int fileDescriptor = -1;
  std::optional<std::pair<uint64_t, uint64_t>> fileIdentity;
  bool fileCreatedHere = false;
  uint64_t framesInFile = 0;
  uint64_t fileOpenedUs = 0;  // on the kit's time source
  uint64_t userSignalsInFile = 0;
  uint64_t lastPruneMs = 0;
  uint64_t lastStartFailureReportMs = 0;
  uint64_t lastStopReportMs = 0;
  uint64_t lastWriteFailureReportMs = 0;
  uint64_t reopenNotBeforeMs = 0;
  uint64_t reopenDelayMs = kReopenDelayMs;
  // Losses waiting for their rate-limited report: user signals dropped (under
  // userSignalsLock), and files deleted while they were written.
  uint64_t droppedUnreported = 0;
  uint64_t droppedSinceFileRecord = 0;
  uint64_t lastDroppedReportMs = 0;
  struct DeletedFiles {
    uint64_t frames = 0;
    uint64_t userSignals = 0;
    std::string lastPath;  // empty while nothing waits for a report
  } deletedUnreported;
  uint64_t lastDeletedReportMs = 0;
  YarlWriterEnvironment env;
};

}  // namespace kyvo::vireon6::yarl
