#include "log/yarl_dump.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

#include "log/yarl_reader.h"

namespace kyvo::vireon6::yarl {

namespace {

constexpr const char* kDataTypeNames[] = {
    "raw",          "boolean",     "integer",      "float",        "double",
    "string",       "boolean[]",   "integer[]",    "float[]",      "double[]",
    "string[]",     "schema",      "schema-value",
};
constexpr const char* kKindNames[] = {"value", "name", "units", "schema-link"};

std::string DataTypeName(unsigned type) {
  if (type < std::size(kDataTypeNames)) return kDataTypeNames[type];
  return "type" + std::to_string(type);
}

std::string Hex(uint64_t v, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && v != 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
  return s;
}

std::string HexBytes(std::string_view bytes) {
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) s.push_back(' ');
    s += Hex(static_cast<uint8_t>(bytes[i]), 2);
  }
  return s;
}

// A quoted text with every byte outside printable ASCII, quotes and backslashes escaped.
std::string Quoted(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s.push_back('\\');
      s.push_back(c);
    } else if (u < 0x20 || u >= 0x7F) {
      s += "\\x" + Hex(u, 2);
    } else {
      s.push_back(c);
    }
  }
  s.push_back('"');
  return s;
}

// Shortest text that reads back as the same value, independent of the locale.
template <typename T>
std::string Number(T value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

template <typename T>
T Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The value of a payload in its data type's form.
std::string ValueText(unsigned type, std::string_view v) {
  auto array = [&](std::size_t width, auto format) {
    if (v.size() % width != 0) return "raw " + HexBytes(v);
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); i += width) {
      if (i != 0) s += ", ";
      s += format(v.data() + i);
    }
    return s + "]";
  };
  auto boolean = [](const char* p) { return std::string(*p != 0 ? "true" : "false"); };
  auto integer = [](const char* p) { return Number(Load<int64_t>(p)); };
  auto real32 = [](const char* p) { return Number(Load<float>(p)); };
  auto real64 = [](const char* p) { return Number(Load<double>(p)); };
  switch (type) {
    case 1:
      return v.size() == 1 ? boolean(v.data()) : "raw " + HexBytes(v);
    case 2:
      return v.size() == 8 ? integer(v.data()) : "raw " + HexBytes(v);
    case 3:
      return v.size() == 4 ? real32(v.data()) : "raw " + HexBytes(v);
    case 4:
      return v.size() == 8 ? real64(v.data()) : "raw " + HexBytes(v);
    case 5:
      return Quoted(v);
    case 6:
      return array(1, boolean);
    case 7:
      return array(8, integer);
    case 8:
      return array(4, real32);
    case 9:
      return array(8, real64);
    case 10: {
      std::string s = "[";
      std::size_t i = 0;
      while (i + 4 <= v.size()) {
        const uint32_t n = Load<uint32_t>(v.data() + i);
        if (n > v.size() - i - 4) break;
        if (s.size() > 1) s += ", ";
        s += Quoted(v.substr(i + 4, n));
        i += 4 + n;
      }
      return i == v.size() ? s + "]" : "raw " + HexBytes(v);
    }
    default:
      return "bytes " + HexBytes(v);
  }
}

std::string UtcText(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "?";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string OffsetText(uint64_t us) {
  return "+" + std::to_string(us / 1'000'000) + "." + std::string(6 - std::to_string(us % 1'000'000).size(), '0') +
         std::to_string(us % 1'000'000);
}

std::string_view FieldText(const char* field, std::size_t size) {
  return std::string_view(field, strnlen(field, size));
}

// Exact length of a user-signal payload: the length bits, the explicit length or the code size.
std::size_t UserPayloadLength(const YarlRecord& record) {
  const auto fields = YarlSplitUserIdentifier(record.header.idWord);
  if (fields.lengthBits != 0) return std::min<std::size_t>(fields.lengthBits, record.payload.size());
  return record.payload.size();
}

// Whether a record is formed as a writer forms every record: bit 29 of every id word set,
// control bits 8-10 clear, and in a user-signal record bit 30 set and the lengths in agreement
// (the length bits name the length code, an explicit length is longer than 64 bytes). A record
// that is not comes from a damaged byte or from a stream decoded out of step.
bool WellFormed(const YarlRecord& record) {
  constexpr uint16_t kUnusedControlBits = 0x0700;
  const YarlRecordHeader& h = record.header;
  if ((h.idWord & kYarlIdAlwaysSet) == 0 || (h.control & kUnusedControlBits) != 0) return false;
  if ((h.idWord & kYarlIdUserSignal) == 0) return true;
  if ((h.idWord & kYarlIdFd) == 0) return false;
  if ((h.control & kYarlExplicitLength) != 0) return record.payload.size() > kYarlMaxCodedLength;
  const unsigned lengthBits = YarlSplitUserIdentifier(h.idWord).lengthBits;
  const unsigned code = h.control >> 12;
  // No length bits: an empty payload (code 0) or one of exactly 64 bytes (code 15).
  return lengthBits != 0 ? YarlLengthCode(lengthBits) == code : (code == 0 || code == 15);
}

// Why a file has no usable header, and the dump's status for it; the text says "damaged" for
// status 2 and "cannot" for status 1. A file that ends inside its header, or whose first bytes
// are no header of this format (a writer that lost them), is damaged, named with what it holds
// rather than taken for a log of another code table. A file that cannot be opened or read, and
// a log of a code table this dump does not have, are files it cannot read.
struct HeaderProblem {
  std::string text;
  int status;
};

HeaderProblem HeaderError(const char* path, int opened, const YarlFileHeader& h) {
  if (opened == 1) {
    if (h.version != kYarlFormatVersion) {
      return {"error: damaged, no signal-log header (format version " + std::to_string(h.version) + ", code table " +
                  std::to_string(h.codeTableId) + ")",
              2};
    }
    return {"error: cannot read, unknown code table " + std::to_string(h.codeTableId), 1};
  }
  struct stat st {};
  if (path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size < static_cast<off_t>(kYarlFileHeaderSize)) {
    return {"error: damaged, header cut short (" + std::to_string(st.st_size) + " of " +
                std::to_string(kYarlFileHeaderSize) + " bytes), no record",
            2};
  }
  return {"error: cannot open or read the file", 1};
}

}  // namespace

int DumpYarlFile(const char* path, std::ostream& out) {
  YarlReader reader;
  errno = 0;
  const int opened = reader.Open(path);
  out << "file " << (path != nullptr ? path : "") << "\n";
  if (opened != 0) {
    const HeaderProblem problem = HeaderError(path, opened, reader.header());
    out << problem.text << "\n";
    return problem.status;
  }
  const YarlFileHeader& h = reader.header();
  out << "size " << std::to_string(reader.size()) << " bytes\n";
  out << "adapter " << Quoted(FieldText(h.adapterText, sizeof h.adapterText)) << "\n";
  out << "adapter-version " << Quoted(FieldText(h.adapterVersionText, sizeof h.adapterVersionText)) << "\n";
  out << "format-version " << std::to_string(h.version) << "\n";
  out << "code-table " << std::to_string(h.codeTableId) << "\n";
  out << "created " << std::to_string(h.creationTime) << " (" << UtcText(h.creationTime) << ")\n";

  // Per-file names so that value lines can say whose value they carry.
  std::map<uint16_t, std::string> signalNames;
  std::map<uint16_t, std::string> schemaNames;
  YarlRecord record;
  uint64_t count = 0;
  uint64_t malformed = 0;
  int64_t result = 0;
  while ((result = reader.ReadRecord(record)) > 0) {
    malformed += WellFormed(record) ? 0 : 1;
    const uint32_t id = record.header.idWord;
    const uint64_t offset = YarlTimeOffset(record.header);
    std::string line = "#" + std::to_string(count++) + " ";
    if ((id & kYarlIdUserSignal) == 0) {
      const std::size_t n = record.payload.size();
      line += std::string((id & kYarlIdFd) != 0 ? "fd-frame" : "frame") + " id=0x" + Hex(id & kYarlIdMask, 8) +
              " t=" + OffsetText(offset) + " len=" + std::to_string(n) +
              " data=" + HexBytes(std::string_view(reinterpret_cast<const char*>(record.payload.data()), n));
    } else {
      const auto f = YarlSplitUserIdentifier(id);
      const std::string_view payload(reinterpret_cast<const char*>(record.payload.data()),
                                     UserPayloadLength(record));
      const bool schema = f.dataType == static_cast<uint8_t>(UserDataType::SchemaDefinition);
      auto& names = schema ? schemaNames : signalNames;
      line += std::string(f.kind < std::size(kKindNames) ? kKindNames[f.kind] : "kind" + std::to_string(f.kind));
      line += std::string(schema ? " schema=" : " signal=") + std::to_string(f.id) + " type=" + DataTypeName(f.dataType);
      switch (f.kind) {
        case 0: {
          if (auto it = names.find(f.id); it != names.end()) line += " name=" + Quoted(it->second);
          line += " t=" + OffsetText(offset) + " len=" + std::to_string(payload.size()) + " " +
                  ValueText(f.dataType, payload);
          break;
        }
        case 1:
          names[f.id] = std::string(payload);
          line += " " + Quoted(payload);
          break;
        case 2:
          line += " " + Quoted(payload);
          break;
        case 3:
          line += " link=" + (payload.size() == 2 ? std::to_string(Load<uint16_t>(payload.data())) : HexBytes(payload));
          break;
        default:
          line += " " + HexBytes(payload);
          break;
      }
    }
    out << line << "\n";
  }
  const uint32_t state = reader.state();
  out << "records " << std::to_string(count) << "\n";
  if (result < 0) {
    out << "end: record cut short\n";
    return 2;
  }
  if ((state & kYarlBad) != 0) {
    out << "end: invalid code\n";
    return 2;
  }
  if ((state & kYarlFail) != 0) {
    out << "end: read error\n";
    return 2;
  }
  if (malformed != 0) {
    out << "end: records not formed as the format fixes them: " << std::to_string(malformed) << "\n";
    return 2;
  }
  if (reader.stream().SawEndSymbol()) {
    if (!reader.OnlyPaddingFollows()) {
      out << "end: data after the end code\n";
      return 2;
    }
    out << "end: end code\n";
    return 0;
  }
  out << "end: no end code (file cut short)\n";
  return 2;
}

}  // namespace kyvo::vireon6::yarl
