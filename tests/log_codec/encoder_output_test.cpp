// The bytes the encoder writes: against a bit-by-bit reference coder built from the code
// table, over many ways of cutting the same input into calls, and against the digest of a
// realistic stream's file taken from the encoder that wrote the files already in the field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "log/yarl_bit_stream.h"
#include "log/yarl_format.h"
#include "support/temp_dir.h"
#include "yarl_test_files.h"

namespace {

using namespace kyvo::vireon6::yarl;
using kyvo::test::Bytes;
using kyvo::vireon::platform::can::canframe_t;

const YarlCodeTable& CodeTableOne() { return YarlCodeTables().at(kYarlCodeTableId); }

// The body a coded stream of `symbols` must have: every code's bits in order, packed first bit
// into bit 0, then the end code and zero padding to the byte.
Bytes ReferenceBody(const Bytes& symbols) {
  std::vector<uint8_t> bits;
  for (uint8_t s : symbols) bits.insert(bits.end(), CodeTableOne()[s].begin(), CodeTableOne()[s].end());
  bits.insert(bits.end(), CodeTableOne()[kYarlEndIndex].begin(), CodeTableOne()[kYarlEndIndex].end());
  Bytes body((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) body[i / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
  return body;
}

// The body that `write` gives in coded mode on table 1, written to a memory stream.
template <typename Write>
Bytes CodedBody(Write&& write) {
  char* buffer = nullptr;
  std::size_t size = 0;
  FILE* memory = open_memstream(&buffer, &size);
  {
    YarlBitWriter writer;
    writer.Attach(memory);
    writer.SelectTable(&CodeTableOne());
    writer.SetCoded(true);
    write(writer);
    EXPECT_EQ(writer.Close(), 0);
  }
  Bytes body(buffer, buffer + size);
  std::free(buffer);
  return body;
}

TEST(YarlEncoderOutput, EveryCodeAloneMatchesTheReference) {
  for (int s = 0; s < 256; ++s) {
    const Bytes one = {static_cast<uint8_t>(s)};
    EXPECT_EQ(CodedBody([&](YarlBitWriter& w) { w.Write(one.data(), 1, 1); }), ReferenceBody(one)) << "symbol " << s;
  }
}

TEST(YarlEncoderOutput, AnyCuttingIntoCallsGivesTheReferenceBody) {
  // Skewed bytes (mostly zeros and small deltas, as delta-coded records are) and uniform ones;
  // each input written whole, in random pieces through Write, EncodeElements and PutSymbol
  // with flushes between them, and byte by byte.
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    Bytes data(round == 0 ? 0 : 1 + rng() % 30000);
    for (auto& b : data) {
      b = round % 2 == 0 ? static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 3) : static_cast<uint8_t>(rng());
    }
    const Bytes expected = ReferenceBody(data);
    for (int cutting = 0; cutting < 3; ++cutting) {
      const Bytes body = CodedBody([&](YarlBitWriter& writer) {
      for (std::size_t at = 0; at < data.size();) {
        std::size_t n = cutting == 0 ? data.size() : cutting == 1 ? 1 + rng() % 300 : 1;
        n = std::min(n, data.size() - at);
        switch (cutting == 1 ? rng() % 3 : 0) {
          case 0:
            EXPECT_EQ(writer.Write(data.data() + at, 1, n), n);
            break;
          case 1:
            EXPECT_EQ(writer.EncodeElements(data.data() + at, 1, n), n);
            if (rng() % 2 == 0) writer.FlushBytes();
            break;
          default:
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(writer.PutSymbol(data[at + i]), 0);
            break;
        }
        at += n;
      }
      });
      EXPECT_EQ(body, expected) << "round " << round << ", cutting " << cutting;
    }
  }
}

TEST(YarlPackedBits, BytesLeftPendingByAShortWriteStayInFrontOfLaterCodes) {
  // As after short writes: only part of the whole bytes is taken at a time, so later appends
  // move the rest to the front or grow the storage; what is taken must still be the bits in
  // order, with codes of 0 to 56 bits.
  std::mt19937 rng(17);
  YarlPackedBits bits;
  std::vector<uint8_t> expectedBits;
  Bytes taken;
  for (int i = 0; i < 20000; ++i) {
    const unsigned n = i % 500 == 0 ? 56 : rng() % 12;
    const uint64_t value = (uint64_t{rng()} << 32 | rng()) & ((uint64_t{1} << n) - 1);
    for (unsigned j = 0; j < n; ++j) expectedBits.push_back(static_cast<uint8_t>(value >> j & 1));
    bits.Reserve(n);
    ASSERT_GE(bits.capacity(), bits.count() + n);
    bits.Append(value, n);
    ASSERT_EQ(bits.count(), expectedBits.size() - 8 * taken.size());
    if (rng() % 7 == 0) {
      const std::size_t take = rng() % (bits.WholeByteCount() + 1);
      taken.insert(taken.end(), bits.WholeBytes(), bits.WholeBytes() + take);
      bits.DropBytes(take);
    }
  }
  taken.insert(taken.end(), bits.WholeBytes(), bits.WholeBytes() + bits.WholeByteCount());
  bits.DropBytes(bits.WholeByteCount());
  EXPECT_LT(bits.count(), 8u);
  expectedBits.resize(8 * taken.size());
  Bytes expected(taken.size(), 0);
  for (std::size_t i = 0; i < expectedBits.size(); ++i) expected[i / 8] |= static_cast<uint8_t>(expectedBits[i] << (i % 8));
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(bits.capacity() & (bits.capacity() - 1), 0u);
}

TEST(YarlEncoderOutput, PendingBitsCountEveryCodeBitNotYetWritten) {
  kyvo::test::TempDir dir;
  YarlBitWriter writer;
  ASSERT_EQ(kyvo::test::OpenCodedFile(writer, dir.path() / "p.yarl", kyvo::test::TestHeader()), 0);
  EXPECT_EQ(writer.PendingBits(), 0u);
  std::size_t bits = 0;
  std::mt19937 rng(5);
  for (int i = 0; i < 500; ++i) {
    const auto s = static_cast<uint8_t>(rng());
    ASSERT_EQ(writer.PutSymbol(s), 0);
    bits += CodeTableOne()[s].size();
    ASSERT_EQ(writer.PendingBits(), bits);
    if (i % 37 == 0) {
      writer.FlushBytes();
      bits %= 8;
      ASSERT_EQ(writer.PendingBits(), bits);
    }
  }
  EXPECT_EQ(writer.Close(), 0);
}

// 2 s of a robot's bus as the log writer sees it: 62 motor controllers, each with a 64-byte CAN
// FD status frame at 100 Hz (position and velocity integrating a slowly changing output,
// currents and voltage with noise, temperature creeping up, a sequence counter, steady
// configuration bytes) and an 8-byte classic frame at 4 Hz, plus one user signal value per
// 20 ms. Integer arithmetic only, so every platform builds the same stream.
struct RealisticStream {
  YarlFileHeader header = kyvo::test::TestHeader();
  std::vector<canframe_t> frames;
};

RealisticStream MakeRealisticStream() {
  RealisticStream s;
  std::mt19937 rng(62);
  constexpr int kMotors = 62;
  std::vector<int32_t> position(kMotors, 0), velocity(kMotors, 0);
  for (uint64_t ms = 0; ms < 2000; ++ms) {
    for (int m = 0; m < kMotors; ++m) {
      if ((ms + static_cast<uint64_t>(m)) % 10 != 0) continue;
      // The output follows a triangle wave of a period of its own.
      const auto period = static_cast<int64_t>(400 + 37 * m);
      const auto phase = static_cast<int64_t>(ms) % period;
      const int32_t target = static_cast<int32_t>((phase < period / 2 ? phase : period - phase) * 4000 / period) - 1000;
      velocity[m] += (target - velocity[m]) / 8;
      position[m] += velocity[m] / 10;
      canframe_t f{};
      f.arbId = 0x02041000U | static_cast<uint32_t>(m + 1);
      f.kind = 1;
      f.len = 64;
      f.hwTimestampUs = 1'790'000'123'456ULL + ms * 1000 + rng() % 40;
      f.rxTimestampUs = f.hwTimestampUs + 90;
      auto put = [&f](std::size_t at, auto v) { std::memcpy(f.data + at, &v, sizeof v); };
      put(0, position[m]);
      put(4, static_cast<int16_t>(velocity[m]));
      put(6, static_cast<int16_t>(velocity[m] / 3 + static_cast<int>(rng() % 7) - 3));
      put(8, static_cast<uint16_t>(12000 + rng() % 9));
      f.data[10] = static_cast<uint8_t>(30 + ms / 500);
      put(12, static_cast<uint32_t>(ms / 10));
      for (int i = 16; i < 64; ++i) f.data[i] = static_cast<uint8_t>(i * 5 + m);
      s.frames.push_back(f);
      if (ms % 250 == static_cast<uint64_t>(m) % 250 / 10 * 10) {
        canframe_t faults{};
        faults.arbId = 0x02043000U | static_cast<uint32_t>(m + 1);
        faults.len = 8;
        faults.hwTimestampUs = f.hwTimestampUs + 3;
        faults.data[0] = rng() % 40 == 0 ? 0x04 : 0;
        faults.data[6] = 0x13;
        s.frames.push_back(faults);
      }
    }
  }
  return s;
}

// Writes the stream as a per-bus writer does, with a user value and a definition every 20 ms.
void WriteRealisticStream(const RealisticStream& s, const std::filesystem::path& path) {
  YarlBitWriter writer;
  YarlRecordEncoder records;
  ASSERT_EQ(kyvo::test::OpenCodedFile(writer, path, s.header), 0);
  const std::string name = "drivetrain/heading";
  records.WriteDefinition(writer, 1, 5, YarlRecordKind::Name,
                          std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  uint64_t nextValueUs = 0;
  for (const auto& f : s.frames) {
    records.WriteFrame(writer, f);
    if (f.hwTimestampUs >= nextValueUs) {
      nextValueUs = f.hwTimestampUs + 20'000;
      const double heading = static_cast<double>(f.hwTimestampUs % 3'600'000) / 10'000.0;
      records.WriteUserValue(writer, 1, 5, std::span(reinterpret_cast<const uint8_t*>(&heading), sizeof heading),
                             f.hwTimestampUs);
    }
  }
  ASSERT_EQ(writer.Close(), 0);
}

uint64_t Fnv1a64(const Bytes& bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

TEST(YarlEncoderOutput, ARealisticStreamGivesTheFileOfEarlierReleases) {
  // Size and digest of the file as the encoder of the files already written wrote it: a
  // changed byte anywhere means readers of older files and of new ones would disagree.
  constexpr std::size_t kFileSize = 267647;
  constexpr uint64_t kFileDigest = 0xfd4beddd9a3afd62;
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "motors.yarl";
  const RealisticStream stream = MakeRealisticStream();
  ASSERT_EQ(stream.frames.size(), 12456u);
  WriteRealisticStream(stream, path);
  const Bytes file = kyvo::test::ReadFileBytes(path);
  EXPECT_EQ(file.size(), kFileSize);
  EXPECT_EQ(Fnv1a64(file), kFileDigest) << std::hex << Fnv1a64(file);
}

}  // namespace
