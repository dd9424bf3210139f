#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/yarl_reader.h"
#include "log/yarl_writer.h"
#include "support/temp_dir.h"

namespace kyvo::test {

using vireon6::yarl::YarlWriter;
using vireon6::yarl::YarlWriterEnvironment;
using Bytes = std::vector<uint8_t>;

// A disk whose writes the test can have refused, as a full quota does (ENOSPC while free
// space is still reported). Its files are buffered by the C library like any other, so a
// refused write loses what the library held, as it does on a real disk.
struct RefusingDisk {
  std::atomic<bool> refuseAll{false};
  std::atomic<int> refuseCall{-1};  // the index of one write call to refuse
  std::atomic<int> calls{0};        // write calls that reached the disk so far
  // Bytes the disk still takes, as a full file system does: a write beyond them is cut short
  // and the next one refused. Negative: no limit.
  std::atomic<int64_t> freeBytes{-1};

  std::FILE* Open(const std::string& path, bool exclusive) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0644);
    if (fd < 0) return nullptr;
    auto* cookie = new Cookie{this, fd};
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* data, std::size_t size) -> ssize_t {
      auto* k = static_cast<Cookie*>(c);
      const int call = k->disk->calls.fetch_add(1);
      if (k->disk->refuseAll.load() || call == k->disk->refuseCall.load()) {
        errno = ENOSPC;
        return -1;
      }
      std::size_t take = size;
      if (const int64_t free = k->disk->freeBytes.load(); free >= 0) {
        take = std::min<std::size_t>(size, static_cast<std::size_t>(free));
        k->disk->freeBytes.fetch_sub(static_cast<int64_t>(take));
        if (take == 0) {
          errno = ENOSPC;
          return -1;
        }
      }
      std::size_t done = 0;
      while (done < take) {
        const ssize_t n = ::write(k->fd, data + done, take - done);
        if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<std::size_t>(n);
      }
      return static_cast<ssize_t>(take);
    };
    io.close = [](void* c) {
      auto* k = static_cast<Cookie*>(c);
      const int closed = ::close(k->fd);
      delete k;
      return closed;
    };
    std::FILE* file = fopencookie(cookie, "w", io);
    if (file == nullptr) io.close(cookie);
    return file;
  }

 private:
  struct Cookie {
    RefusingDisk* disk;
    int fd;
  };
};

// The outside world of a writer, set by the test: free space, clocks and the reports made.
struct WriterWorld {
  std::optional<uint64_t> available = uint64_t{500'000'000'000};
  uint64_t ms = NextClockBase();
  std::time_t wall = LocalTime(2026, 1, 31, 14, 7, 44);
  std::vector<std::pair<bool, std::string>> reports;
  RefusingDisk* disk = nullptr;  // files go to the real disk unless set

  // Each world's clock starts far from every other's, so process-wide rate limits of one
  // test never swallow the reports of the next.
  static uint64_t NextClockBase() {
    static std::atomic<uint64_t> next{1'000'000'000};
    return next.fetch_add(1'000'000'000);
  }
  static std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }

  YarlWriterEnvironment Environment() {
    YarlWriterEnvironment env;
    env.availableBytes = [this](const std::string&) { return available; };
    env.steadyMs = [this] { return ms; };
    env.wallClock = [this] { return wall; };
    env.report = [this](bool isError, const std::string& text) { reports.emplace_back(isError, text); };
    if (disk != nullptr) {
      env.openFile = [d = disk](const std::string& path, bool exclusive) { return d->Open(path, exclusive); };
    }
    return env;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.second);
    return out;
  }
  bool Reported(const std::string& text) const {
    for (const auto& r : reports) {
      if (r.second == text) return true;
    }
    return false;
  }
  int CountReportsWith(const std::string& part) const {
    int n = 0;
    for (const auto& r : reports) n += r.second.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

inline vireon::platform::can::HavrelAdapterInfo Adapter(const char* name = "Havrel One", const char* version = "1.2.3") {
  vireon::platform::can::HavrelAdapterInfo info;
  std::strncpy(info.devName, name, sizeof info.devName - 1);
  std::strncpy(info.firmwareVersion, version, sizeof info.firmwareVersion - 1);
  return info;
}

inline vireon::platform::can::canframe_t Frame(uint32_t id, uint64_t us, std::initializer_list<uint8_t> data,
                                               uint32_t kind = 0) {
  vireon::platform::can::canframe_t f;
  f.arbId = id;
  f.hwTimestampUs = us;
  f.rxTimestampUs = us;
  f.kind = kind;
  f.len = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.data);
  return f;
}

template <typename T>
Bytes BytesOf(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// What a log file holds, decoded with the reader.
struct LogContents {
  struct Value {
    uint16_t id;
    uint8_t type;
    Bytes payload;  // exact length
    uint64_t offset;
  };
  std::vector<vireon6::yarl::YarlRecord> frames;
  std::map<uint16_t, std::string> signalNames, schemaNames, units;
  std::map<uint16_t, uint16_t> signalLinks, schemaLinks;
  std::map<uint16_t, uint8_t> definitionTypes;
  std::vector<Value> values;        // user-signal values in file order
  std::vector<Value> schemaValues;  // schema definitions' bytes
  bool complete = false;            // ended with the end code

  std::string NameOf(uint16_t id) const {
    auto it = signalNames.find(id);
    return it == signalNames.end() ? std::string() : it->second;
  }
  std::vector<Bytes> ValuesOf(const std::string& name) const {
    std::vector<Bytes> out;
    for (const auto& v : values) {
      if (NameOf(v.id) == name) out.push_back(v.payload);
    }
    return out;
  }
};

inline LogContents ReadLog(const std::filesystem::path& path) {
  using namespace vireon6::yarl;
  LogContents log;
  YarlReader reader;
  if (reader.Open(path.c_str()) != 0) return log;
  YarlRecord r;
  while (reader.ReadRecord(r) > 0) {
    if ((r.header.idWord & kYarlIdUserSignal) == 0) {
      log.frames.push_back(r);
      continue;
    }
    const auto f = YarlSplitUserIdentifier(r.header.idWord);
    const std::size_t length = f.lengthBits != 0 ? f.lengthBits : r.payload.size();
    const Bytes payload(r.payload.begin(), r.payload.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string text(payload.begin(), payload.end());
    const bool schema = f.dataType == 11;
    uint16_t link = 0;
    if (payload.size() == 2) std::memcpy(&link, payload.data(), 2);
    switch (f.kind) {
      case 0:
        (schema ? log.schemaValues : log.values).push_back({f.id, f.dataType, payload, YarlTimeOffset(r.header)});
        break;
      case 1:
        (schema ? log.schemaNames : log.signalNames)[f.id] = text;
        if (!schema) log.definitionTypes[f.id] = f.dataType;
        break;
      case 2:
        log.units[f.id] = text;
        break;
      case 3:
        (schema ? log.schemaLinks : log.signalLinks)[f.id] = link;
        break;
    }
  }
  log.complete = reader.stream().SawEndSymbol();
  return log;
}

// The user signals a set of log files holds: the values of the program's signals (and the
// kit's own, such as "CANBusIsUp"), and the sum of the writer's drop counter
// ("UserSignalsDropped" defined as an integer by the writer). `mixedKinds` counts values
// whose data type differs from their definition's; `incompleteFiles` the files without the
// end code.
struct UserSignalTally {
  uint64_t values = 0;
  uint64_t countedDropped = 0;
  uint64_t mixedKinds = 0;
  uint64_t incompleteFiles = 0;
  std::map<std::string, uint64_t> valuesByName;
};

inline UserSignalTally TallyUserSignals(const std::vector<std::filesystem::path>& files) {
  UserSignalTally tally;
  for (const auto& file : files) {
    const LogContents log = ReadLog(file);
    tally.incompleteFiles += log.complete ? 0 : 1;
    // The drop counter: the writer's integer definition of its name. A program's own signal
    // of that name in another kind has a definition of its own.
    std::vector<uint16_t> counters;
    for (const auto& [id, name] : log.signalNames) {
      if (name == YarlWriter::kUserSignalsDroppedName &&
          log.definitionTypes.at(id) == static_cast<uint8_t>(vireon6::yarl::UserDataType::Integer)) {
        counters.push_back(id);
      }
    }
    for (const auto& v : log.values) {
      const auto type = log.definitionTypes.find(v.id);
      if (type == log.definitionTypes.end() || type->second != v.type) ++tally.mixedKinds;
      if (std::find(counters.begin(), counters.end(), v.id) != counters.end() && v.payload.size() == 8) {
        int64_t n = 0;
        std::memcpy(&n, v.payload.data(), 8);
        tally.countedDropped += static_cast<uint64_t>(n);
      } else {
        ++tally.values;
        ++tally.valuesByName[log.NameOf(v.id)];
      }
    }
  }
  return tally;
}

// Every ".yarl" file below a directory.
inline std::vector<std::filesystem::path> LogFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() == ".yarl") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kyvo::test
