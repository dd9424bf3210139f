// Signal-log codec: encode and decode throughput on a fixed-seed bus mix, and the bytes per
// frame of a log file against zstd and gzip of the same records flushed at the same 20 ms
// cadence as the logger thread.
//
// Traffic (10 s, fixed seeds): four motor controllers, one encoder and one IMU.
//   classic  CAN 2.0, 8-byte frames: per motor a 250 Hz position/velocity frame, a 100 Hz
//            current/voltage/temperature frame and a 4 Hz fault frame (mostly constant); the
//            encoder at 100 Hz; the IMU with two 100 Hz frames. About 1,700 frames/s.
//   fd       CAN FD: the same signals packed per device into 32-byte frames at 250 Hz, 64-byte
//            frames at 10 Hz and a 48-byte IMU frame at 100 Hz. About 1,140 frames/s.
//   random   the classic timing with uniformly random payloads: the worst case of the code.
//   motors   60 s of 62 stand-in motor controllers (device numbers 1-62) of the simulation, enabled
//            and driven by a duty cycle that each motor's robot program changes every 10 ms: the
//            status frames exactly as the models send them, stamped with their millisecond.
// Signals vary slowly with a little noise; hardware stamps jitter by up to +-50 us.
//
// The general-purpose compressors get the plain record stream (10-byte record header and
// padded payload, no delta coding), flushed every 20 ms (zstd: ZSTD_e_flush; gzip:
// Z_SYNC_FLUSH), as a streaming logger would have to.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "log/yarl_bit_stream.h"
#include "log/yarl_format.h"
#include "log/yarl_reader.h"
#include "platform/time_source.h"
#include "standin_device.h"

namespace {

using namespace kyvo::vireon6::yarl;
using kyvo::vireon::platform::can::canframe_t;

enum class Mix { Classic, Fd, Random, Motors };

constexpr uint64_t kDurationUs = 10'000'000;
constexpr uint64_t kCadenceUs = 20'000;  // the logger thread's write cadence
constexpr uint64_t kStartUs = 1'234'567'890;

template <typename T>
void Put(uint8_t* data, std::size_t at, T v) {
  std::memcpy(data + at, &v, sizeof v);
}

struct Stream {
  uint32_t id;
  uint64_t periodUs;
  uint8_t len;
  uint32_t kind;
  int device;
  int shape;  // which payload layout
};

// A slowly varying signal with a little noise.
struct Signal {
  double phase, speed, amplitude;
  int32_t Value(uint64_t t, std::mt19937& rng, int noise) const {
    const double s = amplitude * std::sin(phase + speed * static_cast<double>(t) * 1e-6);
    return static_cast<int32_t>(s) + (noise > 0 ? static_cast<int32_t>(rng() % (2 * noise + 1)) - noise : 0);
  }
};

std::vector<canframe_t> MakeTraffic(Mix mix) {
  std::mt19937 rng(mix == Mix::Fd ? 2024 : 2023);
  std::vector<Stream> streams;
  const bool fd = mix == Mix::Fd;
  for (int m = 0; m < 4; ++m) {
    const uint32_t base = 0x02040000u | static_cast<uint32_t>(m + 1);
    if (fd) {
      streams.push_back({base | 0x1000, 4000, 32, 1, m, 3});
      streams.push_back({base | 0x2000, 100'000, 64, 1, m, 4});
    } else {
      streams.push_back({base | 0x1000, 4000, 8, 0, m, 0});
      streams.push_back({base | 0x2000, 10'000, 8, 0, m, 1});
      streams.push_back({base | 0x3000, 250'000, 8, 0, m, 2});
    }
  }
  streams.push_back({0x02150005, 10'000, fd ? uint8_t{32} : uint8_t{8}, fd ? 1u : 0u, 4, fd ? 3 : 0});
  if (fd) {
    streams.push_back({0x02160006, 10'000, 48, 1, 5, 5});
  } else {
    streams.push_back({0x02160006, 10'000, 8, 0, 5, 5});
    streams.push_back({0x02161006, 10'000, 8, 0, 5, 5});
  }
  std::vector<Signal> signals(6 * 8);
  for (auto& s : signals) s = {static_cast<double>(rng() % 628) / 100.0, 0.2 + (rng() % 100) / 100.0, 2000.0 + rng() % 20000};

  std::vector<canframe_t> frames;
  std::vector<int64_t> position(6, 0);
  for (const Stream& s : streams) {
    for (uint64_t t = rng() % s.periodUs; t < kDurationUs; t += s.periodUs) {
      canframe_t f;
      f.arbId = s.id;
      f.kind = s.kind;
      f.len = s.len;
      f.hwTimestampUs = kStartUs + t + rng() % 100 - 50;
      f.rxTimestampUs = f.hwTimestampUs + 120;
      const Signal* sig = &signals[static_cast<std::size_t>(s.device) * 8];
      if (mix == Mix::Random) {
        for (int i = 0; i < s.len; ++i) f.data[i] = static_cast<uint8_t>(rng());
      } else {
        const int32_t velocity = sig[0].Value(t, rng, 2);
        position[static_cast<std::size_t>(s.device)] += velocity / 16;
        const auto pos = static_cast<int32_t>(position[static_cast<std::size_t>(s.device)]);
        switch (s.shape) {
          case 0:  // position, velocity, acceleration
            Put(f.data, 0, pos);
            Put(f.data, 4, static_cast<int16_t>(velocity));
            Put(f.data, 6, static_cast<int16_t>(sig[1].Value(t, rng, 3) / 8));
            break;
          case 1:  // supply voltage, stator current, temperature, duty cycle
            Put(f.data, 0, static_cast<uint16_t>(12000 + sig[2].Value(t, rng, 4) / 100));
            Put(f.data, 2, static_cast<int16_t>(sig[3].Value(t, rng, 6) / 10));
            f.data[4] = static_cast<uint8_t>(35 + t / 1'000'000);
            Put(f.data, 5, static_cast<int16_t>(sig[4].Value(t, rng, 0) / 4));
            f.data[7] = 0x01;
            break;
          case 2:  // faults, mostly clear
            f.data[0] = (rng() % 50 == 0) ? 0x04 : 0;
            f.data[6] = 0x13;
            break;
          case 3:  // FD status: position, velocity, currents, voltage, temperature
            Put(f.data, 0, pos);
            Put(f.data, 4, velocity);
            Put(f.data, 8, sig[1].Value(t, rng, 3));
            Put(f.data, 12, static_cast<int16_t>(sig[3].Value(t, rng, 6) / 10));
            Put(f.data, 14, static_cast<int16_t>(sig[4].Value(t, rng, 6) / 10));
            Put(f.data, 16, static_cast<uint16_t>(12000 + sig[2].Value(t, rng, 4) / 100));
            f.data[18] = static_cast<uint8_t>(35 + t / 1'000'000);
            Put(f.data, 20, static_cast<uint32_t>(t / 1000));
            break;
          case 4:  // FD slow block: configuration echo and faults, constant but for a counter
            for (int i = 0; i < 64; ++i) f.data[i] = static_cast<uint8_t>(i * 7);
            Put(f.data, 60, static_cast<uint32_t>(t / 100'000));
            break;
          case 5:  // IMU: yaw, pitch, roll (and in FD quaternion and acceleration)
            for (int i = 0; i < s.len / 4; ++i) Put(f.data, static_cast<std::size_t>(i) * 4, sig[i % 8].Value(t, rng, 20));
            break;
        }
      }
      frames.push_back(f);
    }
  }
  std::stable_sort(frames.begin(), frames.end(),
                   [](const canframe_t& a, const canframe_t& b) { return a.hwTimestampUs < b.hwTimestampUs; });
  return frames;
}

// The frames the stand-in motors send, as the simulation hands them to the robot side.
std::vector<canframe_t>* g_motorFrames = nullptr;
uint64_t g_motorNowUs = 0;

// The models stamp their frames with the time source: the simulated clock, so every run
// builds the same frames.
int64_t MotorNowNs() { return static_cast<int64_t>(g_motorNowUs) * 1000; }

int32_t CollectMotorFrame(uint32_t arbId, uint32_t length, const void* data, uint32_t flags) {
  canframe_t f;
  f.arbId = arbId;
  f.kind = flags & 1U;
  f.len = static_cast<uint8_t>(std::min<uint32_t>(length, sizeof f.data));
  std::memcpy(f.data, data, f.len);
  f.hwTimestampUs = g_motorNowUs;
  f.rxTimestampUs = g_motorNowUs + 120;
  g_motorFrames->push_back(f);
  return 0;
}

std::vector<canframe_t> MakeMotorTraffic() {
  using kyvo::simdevices::standins::FindModelTraits;
  using kyvo::simdevices::standins::StandinDevice;
  constexpr uint32_t kMotors = 62;
  constexpr uint64_t kMotorDurationMs = 60'000;
  constexpr uint32_t kDutyCycleControl = 0x02041D40;  // control frame of device number 0
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  std::vector<canframe_t> frames;
  g_motorFrames = &frames;
  g_motorNowUs = kStartUs;
  kyvo::vireon6::utils::SetTimeSource(&MotorNowNs);
  std::vector<StandinDevice> motors;
  motors.reserve(kMotors);
  for (uint32_t n = 1; n <= kMotors; ++n) motors.emplace_back(*FindModelTraits(4), n);
  for (uint64_t ms = 0; ms < kMotorDurationMs; ++ms) {
    g_motorNowUs = kStartUs + ms * 1000;
    for (uint32_t n = 1; n <= kMotors; ++n) {
      StandinDevice& motor = motors[n - 1];
      if (ms % 10 == 0) {
        motor.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &CollectMotorFrame);
        // Duty cycle (1/16384 per unit, bits 12-31) on a slow wave of the motor's own period,
        // field-oriented (bit 9).
        const double duty = 0.8 * std::sin(static_cast<double>(ms) * 1e-3 * (0.3 + 0.01 * n) + n);
        const uint32_t word = static_cast<uint32_t>(static_cast<int32_t>(duty * 16384.0)) << 12 | 1U << 9;
        uint8_t control[8] = {};
        std::memcpy(control, &word, sizeof word);
        motor.RobotFrame(kDutyCycleControl | n, 8, control, &CollectMotorFrame);
      }
      motor.Update(1, &CollectMotorFrame);
    }
  }
  kyvo::vireon6::utils::SetTimeSource(nullptr);
  g_motorFrames = nullptr;
  return frames;
}

const std::vector<canframe_t>& Traffic(Mix mix) {
  static std::map<Mix, std::vector<canframe_t>> cache;
  auto it = cache.find(mix);
  if (it == cache.end()) it = cache.emplace(mix, mix == Mix::Motors ? MakeMotorTraffic() : MakeTraffic(mix)).first;
  return it->second;
}

// Frames grouped by the logger's write passes: [begin, end) index ranges of 20 ms each.
std::vector<std::pair<std::size_t, std::size_t>> Passes(const std::vector<canframe_t>& frames) {
  std::vector<std::pair<std::size_t, std::size_t>> passes;
  std::size_t begin = 0;
  for (uint64_t end = kStartUs + kCadenceUs; begin < frames.size(); end += kCadenceUs) {
    std::size_t stop = begin;
    while (stop < frames.size() && frames[stop].hwTimestampUs < end) ++stop;
    passes.emplace_back(begin, stop);
    begin = stop;
  }
  return passes;
}

// Writes a log file of the traffic to `file` (taken over) and closes it.
void WriteLog(FILE* file, const std::vector<canframe_t>& frames) {
  YarlBitWriter writer;
  YarlRecordEncoder encoder;
  writer.Attach(file);
  writer.SelectTable(&YarlCodeTables().at(kYarlCodeTableId));
  const YarlFileHeader header = MakeYarlFileHeader("bench adapter", "1.0.0", 1'790'000'000);
  writer.Write(&header, sizeof header, 1);
  writer.SetCoded(true);
  for (const auto& f : frames) encoder.WriteFrame(writer, f);
  writer.Close();
}

std::filesystem::path LogPath(Mix mix) {
  return std::filesystem::temp_directory_path() / ("kyvo_bench_log_codec_" + std::to_string(static_cast<int>(mix)) + ".yarl");
}

// The file of the traffic, written once and checked: every frame decodes back.
const std::filesystem::path& CheckedLog(Mix mix) {
  static std::map<Mix, std::filesystem::path> written;
  if (auto it = written.find(mix); it != written.end()) return it->second;
  const auto path = LogPath(mix);
  WriteLog(std::fopen(path.c_str(), "wb"), Traffic(mix));
  YarlReader reader;
  if (reader.Open(path.c_str()) != 0) throw std::runtime_error("cannot read the log back");
  YarlRecord r;
  for (const auto& f : Traffic(mix)) {
    if (reader.ReadRecord(r) <= 0 || (r.header.idWord & kYarlIdMask) != f.arbId ||
        std::memcmp(r.payload.data(), f.data, f.len) != 0) {
      throw std::runtime_error("the log does not decode to the traffic");
    }
  }
  if (reader.ReadRecord(r) != 0) throw std::runtime_error("extra records");
  return written.emplace(mix, path).first->second;
}

// The plain record stream of the traffic (header and padded payload, no delta coding).
std::vector<uint8_t> PlainRecords(const canframe_t& f, uint64_t base) {
  YarlRecordHeader h{};
  h.idWord = (f.arbId & kYarlIdMask) | kYarlIdAlwaysSet | ((f.kind & 1) != 0 ? kYarlIdFd : 0);
  const uint64_t offset = f.hwTimestampUs > base ? f.hwTimestampUs - base : 0;
  h.timeLow = static_cast<uint32_t>(offset);
  h.control = static_cast<uint16_t>(YarlLengthCode(f.len) << 12 | (offset >> 32 & 0xFF));
  std::vector<uint8_t> out(sizeof h + YarlLengthCodeSize(YarlLengthCode(f.len)), 0);
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, f.data, f.len);
  return out;
}

std::vector<std::vector<uint8_t>> PlainPasses(Mix mix) {
  const auto& frames = Traffic(mix);
  const uint64_t base = frames.front().hwTimestampUs / 1'000'000 * 1'000'000;
  std::vector<std::vector<uint8_t>> passes;
  for (auto [b, e] : Passes(frames)) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = b; i < e; ++i) {
      const auto rec = PlainRecords(frames[i], base);
      bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    passes.push_back(std::move(bytes));
  }
  return passes;
}

// Bytes of the plain record stream of the traffic: the frame data every coder is given.
std::size_t PlainBytes(Mix mix) {
  static std::map<Mix, std::size_t> cache;
  auto it = cache.find(mix);
  if (it == cache.end()) {
    std::size_t total = 0;
    for (const auto& p : PlainPasses(mix)) total += p.size();
    it = cache.emplace(mix, total).first;
  }
  return it->second;
}

// Frames, and bytes of frame data (the plain records), per second of CPU time.
void SetFrameCounters(benchmark::State& state, Mix mix, std::size_t outputBytes) {
  const double frames = static_cast<double>(Traffic(mix).size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Traffic(mix).size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * PlainBytes(mix)));
  state.counters["frames"] = frames;
  state.counters["bytes_per_frame"] = static_cast<double>(outputBytes) / frames;
}

// FNV-1a of the file: equal digests in two builds show that they write the same bytes.
uint32_t FileDigest(const std::filesystem::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  uint32_t h = 2166136261U;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) h = (h ^ static_cast<uint32_t>(c)) * 16777619U;
  std::fclose(f);
  return h;
}

void BM_YarlEncode(benchmark::State& state, Mix mix) {
  const auto& frames = Traffic(mix);
  const auto passes = Passes(frames);
  CheckedLog(mix);
  for (auto _ : state) {
    // Each pass is written as the logger thread writes it; the output goes nowhere.
    YarlBitWriter writer;
    YarlRecordEncoder encoder;
    writer.Attach(std::fopen("/dev/null", "wb"));
    writer.SelectTable(&YarlCodeTables().at(kYarlCodeTableId));
    const YarlFileHeader header = MakeYarlFileHeader("bench adapter", "1.0.0", 1'790'000'000);
    writer.Write(&header, sizeof header, 1);
    writer.SetCoded(true);
    for (auto [b, e] : passes) {
      for (std::size_t i = b; i < e; ++i) encoder.WriteFrame(writer, frames[i]);
    }
    writer.Close();
  }
  SetFrameCounters(state, mix, std::filesystem::file_size(CheckedLog(mix)));
  // Split in two halves: a counter is a double, exact up to 2^53.
  const uint32_t digest = FileDigest(CheckedLog(mix));
  state.counters["digest_hi"] = static_cast<double>(digest >> 16);
  state.counters["digest_lo"] = static_cast<double>(digest & 0xFFFF);
}
BENCHMARK_CAPTURE(BM_YarlEncode, classic, Mix::Classic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YarlEncode, fd, Mix::Fd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YarlEncode, random, Mix::Random)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YarlEncode, motors, Mix::Motors)->Unit(benchmark::kMillisecond);

void BM_YarlDecode(benchmark::State& state, Mix mix) {
  const auto& path = CheckedLog(mix);
  YarlRecord r;
  for (auto _ : state) {
    YarlReader reader;
    reader.Open(path.c_str());
    int64_t n = 0;
    while (reader.ReadRecord(r) > 0) ++n;
    benchmark::DoNotOptimize(n);
  }
  SetFrameCounters(state, mix, std::filesystem::file_size(path));
}
BENCHMARK_CAPTURE(BM_YarlDecode, classic, Mix::Classic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YarlDecode, fd, Mix::Fd)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YarlDecode, random, Mix::Random)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_YarlDecode, motors, Mix::Motors)->Unit(benchmark::kMillisecond);

void BM_Zstd(benchmark::State& state, Mix mix, int level) {
  const auto passes = PlainPasses(mix);
  std::vector<uint8_t> out(ZSTD_CStreamOutSize() * 4);
  std::size_t total = 0;
  for (auto _ : state) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
    total = 0;
    for (std::size_t p = 0; p < passes.size(); ++p) {
      ZSTD_inBuffer in{passes[p].data(), passes[p].size(), 0};
      const ZSTD_EndDirective mode = p + 1 == passes.size() ? ZSTD_e_end : ZSTD_e_flush;
      std::size_t left = 0;
      do {
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        left = ZSTD_compressStream2(ctx, &o, &in, mode);
        if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
        total += o.pos;
      } while (left != 0 || in.pos < in.size);
    }
    ZSTD_freeCCtx(ctx);
  }
  SetFrameCounters(state, mix, total);
}
BENCHMARK_CAPTURE(BM_Zstd, classic_level1, Mix::Classic, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zstd, classic_level3, Mix::Classic, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zstd, fd_level1, Mix::Fd, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zstd, fd_level3, Mix::Fd, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zstd, random_level3, Mix::Random, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zstd, motors_level1, Mix::Motors, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zstd, motors_level3, Mix::Motors, 3)->Unit(benchmark::kMillisecond);

void BM_Gzip(benchmark::State& state, Mix mix, int level) {
  const auto passes = PlainPasses(mix);
  std::vector<uint8_t> out(1 << 16);
  std::size_t total = 0;
  for (auto _ : state) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    total = 0;
    for (std::size_t p = 0; p < passes.size(); ++p) {
      z.next_in = const_cast<Bytef*>(passes[p].data());
      z.avail_in = static_cast<uInt>(passes[p].size());
      const int flush = p + 1 == passes.size() ? Z_FINISH : Z_SYNC_FLUSH;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        total += out.size() - z.avail_out;
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
  }
  SetFrameCounters(state, mix, total);
}
BENCHMARK_CAPTURE(BM_Gzip, classic_level1, Mix::Classic, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gzip, classic_level6, Mix::Classic, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gzip, fd_level1, Mix::Fd, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gzip, fd_level6, Mix::Fd, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Gzip, random_level6, Mix::Random, 6)->Unit(benchmark::kMillisecond);

// The plain record stream itself, for scale.
void BM_PlainRecords(benchmark::State& state, Mix mix) {
  std::size_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const auto& p : PlainPasses(mix)) total += p.size();
  }
  SetFrameCounters(state, mix, total);
}
BENCHMARK_CAPTURE(BM_PlainRecords, classic, Mix::Classic)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PlainRecords, fd, Mix::Fd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PlainRecords, random, Mix::Random)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PlainRecords, motors, Mix::Motors)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
