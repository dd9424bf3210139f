// Records of the file format: length codes, identifiers, time offsets and delta coding, as
// the encoder writes them and the reader restores them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "log/yarl_format.h"
#include "log/yarl_reader.h"
#include "support/temp_dir.h"
#include "yarl_test_files.h"

namespace {

using namespace kyvo::vireon6::yarl;
using kyvo::test::Bytes;
using kyvo::vireon::platform::can::canframe_t;

// Drives YarlRecordEncoder with frames, user values and definitions, and compares what lands in
// the file with values worked out by hand or by a second model. EncodedFile runs a test's writes
// in its constructor, closes the writer and reads the file back; tests look at the restored
// records or, through Plain, at the stored deltas. The encoder carries a time base and the last
// payload of each key from call to call, so the order of writes decides the bytes. The random test
// therefore feeds one sequence, in one order, to both the encoder and Model.
canframe_t Frame(uint32_t id, uint64_t hwUs, const Bytes& data, uint32_t kind = 0) {
  canframe_t f;
  f.arbId = id;
  f.hwTimestampUs = hwUs;
  // Differs from the hardware stamp so that a record built on the wrong one shows: a frame at
  // 7'000'001 must give offset 1, where this stamp would give 4.
  f.rxTimestampUs = hwUs + 3;
  f.kind = kind;
  f.len = static_cast<uint8_t>(data.size());
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 64), f.data);
  return f;
}

// A file written through the encoder by `fill`, read back whole.
class EncodedFile {
 public:
  // `fill` runs inside the constructor, so a test's lambda may capture its locals by reference. It
  // gets a writer that is already past the file header.
  template <typename Fill>
  explicit EncodedFile(Fill fill) {
    path_ = dir_.path() / "f.yarl";
    YarlBitWriter writer;
    kyvo::test::OpenCodedFile(writer, path_, kyvo::test::TestHeader());
    fill(writer, encoder_);
    // Close writes the end code and the last partial byte; before it the file would read as cut.
    EXPECT_EQ(writer.Close(), 0);
    YarlReader reader;
    EXPECT_EQ(reader.Open(path_.c_str()), 0);
    YarlRecord r;
    while (reader.ReadRecord(r) > 0) records_.push_back(r);
    EXPECT_TRUE(reader.stream().SawEndSymbol());
  }
  const std::vector<YarlRecord>& records() const { return records_; }
  // The body as stored (delta-coded, uncompressed).
  Bytes Plain() const {
    YarlBitReader reader;
    reader.Open(path_.c_str());
    YarlFileHeader h{};
    reader.Read(&h, sizeof h, 1);
    // The header is stored uncoded, so it is read before the tree is selected and coded mode
    // switched on. Tree 1 matches the code table id in the test header.
    reader.SelectTree(&YarlDecodeTrees().at(1));
    reader.SetCoded(true);
    Bytes out;
    uint8_t b = 0;
    while (reader.Read(&b, 1, 1) == 1) out.push_back(b);
    return out;
  }
  const YarlRecordEncoder& encoder() const { return encoder_; }

 private:
  kyvo::test::TempDir dir_;
  std::filesystem::path path_;
  YarlRecordEncoder encoder_;
  std::vector<YarlRecord> records_;
};

// The code sits in the top 4 bits of the control word. It gives the stored size only while the
// explicit flag is clear: code 15 means 64 bytes, but with the flag it also goes with 65 or 70.
unsigned LengthCodeOf(const YarlRecord& r) { return r.header.control >> 12; }
bool ExplicitOf(const YarlRecord& r) { return (r.header.control & kYarlExplicitLength) != 0; }

TEST(YarlLengthCode, SmallestCodeThatHoldsTheLength) {
  // The code follows the low byte of the length: 300 leaves 44, which needs the 48-byte code 14,
  // and 256 leaves 0. A low byte above 64, as with 65, gives 15.
  const std::pair<std::size_t, unsigned> cases[] = {{0, 0},   {8, 8},   {9, 9},   {12, 9},  {13, 10}, {16, 10},
                                                    {17, 11}, {20, 11}, {21, 12}, {24, 12}, {25, 13}, {32, 13},
                                                    {33, 14}, {48, 14}, {49, 15}, {64, 15}, {65, 15}, {300, 14},
                                                    {256, 0}, {264, 8}};
  for (auto [length, code] : cases) EXPECT_EQ(YarlLengthCode(length), code) << length;
  const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  for (unsigned c = 0; c < 16; ++c) EXPECT_EQ(YarlLengthCodeSize(c), sizes[c]);
}

TEST(YarlRecordEncoder, LengthsIdentifiersAndPadding) {
  struct Case {
    const char* what;
    std::size_t length;
    YarlRecordKind kind;
    unsigned code;
    bool explicitLength;
    // For a padded name this is the length before padding: 30 bytes are stored as 32 and keep 30
    // here. From 64 bytes on it is 0, so 70 gives 0 and not 70 - 64 = 6.
    unsigned lengthBits;
    std::size_t stored;
  } cases[] = {
      {"empty value", 0, YarlRecordKind::Value, 0, false, 0, 0},
      {"64-byte value", 64, YarlRecordKind::Value, 15, false, 0, 64},
      {"65-byte value", 65, YarlRecordKind::Value, 15, true, 0, 65},
      {"300-byte value", 300, YarlRecordKind::Value, 14, true, 0, 300},
      {"5-byte name", 5, YarlRecordKind::Name, 5, false, 5, 5},
      {"30-byte name", 30, YarlRecordKind::Name, 13, false, 30, 32},
      {"63-byte name", 63, YarlRecordKind::Name, 15, false, 63, 64},
      {"64-byte name", 64, YarlRecordKind::Name, 15, false, 0, 64},
      {"70-byte units", 70, YarlRecordKind::Units, 15, true, 0, 70},
  };
  uint16_t id = 1;
  for (const auto& c : cases) {
    Bytes payload(c.length);
    // Counts from 1 so that no byte of a short payload is 0 and zero padding cannot be taken for
    // data.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
    const uint16_t thisId = id++;
    EncodedFile file([&](YarlBitWriter& w, YarlRecordEncoder& e) {
      if (c.kind == YarlRecordKind::Value) {
        e.WriteUserValue(w, thisId, 4, payload, 2'000'000);
      } else {
        e.WriteDefinition(w, thisId, 4, c.kind, payload);
      }
    });
    ASSERT_EQ(file.records().size(), 1u) << c.what;
    const YarlRecord& r = file.records()[0];
    EXPECT_EQ(LengthCodeOf(r), c.code) << c.what;
    EXPECT_EQ(ExplicitOf(r), c.explicitLength) << c.what;
    const auto fields = YarlSplitUserIdentifier(r.header.idWord);
    EXPECT_EQ(fields.lengthBits, c.lengthBits) << c.what;
    EXPECT_EQ(fields.id, thisId) << c.what;
    EXPECT_EQ(fields.dataType, 4u) << c.what;
    EXPECT_EQ(fields.kind, static_cast<unsigned>(c.kind)) << c.what;
    // The shift binds before the mask: this tests bits 29 to 31 of the id word, all set in user
    // records. A frame leaves bit 31 clear.
    EXPECT_EQ(r.header.idWord >> 24 & 0xE0, 0xE0u) << c.what;
    ASSERT_EQ(r.payload.size(), c.stored) << c.what;
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), r.payload.begin())) << c.what;
    for (std::size_t i = c.length; i < c.stored; ++i) EXPECT_EQ(r.payload[i], 0) << c.what;
    // Definitions carry offset 0 whatever the time base.
    if (c.kind != YarlRecordKind::Value) {
      EXPECT_EQ(YarlTimeOffset(r.header), 0u) << c.what;
    }
  }
}

TEST(YarlRecordEncoder, FrameRecords) {
  struct Case {
    const char* what;
    uint32_t id;
    uint32_t kind;
    std::size_t length;
    unsigned code;
    std::size_t stored;
  } cases[] = {
      {"classic 8 bytes", 0x123, 0, 8, 8, 8},
      {"CAN FD 48 bytes", 0x1ABCDEF0, 1, 48, 14, 48},
      {"CAN FD with bit-rate switch, 10 bytes", 0x7FF, 3, 10, 9, 12},
      {"empty classic frame", 0x5, 0, 0, 0, 0},
      {"flag bits of the id are not stored", 0xE0000042, 0, 1, 1, 1},
  };
  for (const auto& c : cases) {
    Bytes data(c.length, 0x5A);
    EncodedFile file([&](YarlBitWriter& w, YarlRecordEncoder& e) { e.WriteFrame(w, Frame(c.id, 7'000'001, data, c.kind)); });
    ASSERT_EQ(file.records().size(), 1u) << c.what;
    const YarlRecord& r = file.records()[0];
    // Only bit 0 of the kind sets the FD flag, so kinds 1 and 3 store the same id word. The id
    // 0xE0000042 with kind 0 becomes 0x20000042; a bit 31 let through would make the frame look
    // like a user record.
    const uint32_t expectedId = (c.id & kYarlIdMask) | kYarlIdAlwaysSet | ((c.kind & 1) != 0 ? kYarlIdFd : 0);
    EXPECT_EQ(r.header.idWord, expectedId) << c.what;
    EXPECT_EQ(LengthCodeOf(r), c.code) << c.what;
    EXPECT_FALSE(ExplicitOf(r)) << c.what;
    EXPECT_EQ(r.payload.size(), c.stored) << c.what;
    EXPECT_EQ(YarlTimeOffset(r.header), 1u) << c.what;
  }
}

TEST(YarlRecordEncoder, AFrameClaimingMoreThan64BytesIsStoredWith64) {
  canframe_t f = Frame(0x10, 1, Bytes(64, 0x11), 1);
  f.len = 200;  // a faulty driver; the frame holds 64 bytes at most
  EncodedFile file([&](YarlBitWriter& w, YarlRecordEncoder& e) { e.WriteFrame(w, f); });
  ASSERT_EQ(file.records().size(), 1u);
  EXPECT_EQ(LengthCodeOf(file.records()[0]), 15u);
  // The length must be capped before the copy, or the encoder would read 136 bytes past the
  // frame's data.
  EXPECT_EQ(file.records()[0].payload, Bytes(64, 0x11));
}

TEST(YarlRecordEncoder, TimeBaseIsTheFirstStampRoundedDownAndOffsetsClampAndWrap) {
  const uint64_t base = 1'234'000'000;
  EncodedFile file([&](YarlBitWriter& w, YarlRecordEncoder& e) {
    e.WriteDefinition(w, 1, 4, YarlRecordKind::Name, Bytes{'x'});  // sets no time base
    EXPECT_FALSE(e.HasTimeBase());
    e.WriteFrame(w, Frame(0x1, base + 456'789, {1}));
    EXPECT_EQ(e.TimeBaseUs(), base);
    e.WriteUserValue(w, 1, 4, Bytes(8, 0), base - 10);                       // earlier than the base
    // Offsets have 40 bits, so 2^40 + 77 leaves 77.
    e.WriteFrame(w, Frame(0x1, base + (uint64_t{1} << 40) + 77, {1}));    // wraps past 40 bits
    e.WriteUserValue(w, 1, 4, Bytes(8, 0), base + (uint64_t{1} << 40) - 1);  // largest offset
  });
  ASSERT_EQ(file.records().size(), 5u);
  // The leading 0 is the definition. The other 0 is the value stamped 10 us before the base, held
  // at 0 where a plain subtraction would wrap to a huge offset.
  const uint64_t expected[] = {0, 456'789, 0, 77, (uint64_t{1} << 40) - 1};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(YarlTimeOffset(file.records()[i].header), expected[i]) << i;
}

TEST(YarlRecordEncoder, DeltaKeys) {
  // Bytes of the stored (delta-coded) payloads, read from the plain body.
  EncodedFile file([&](YarlBitWriter& w, YarlRecordEncoder& e) {
    e.WriteFrame(w, Frame(0x42, 10, {0x10, 0x20, 0x30}));        // key 0x42, first
    e.WriteFrame(w, Frame(0x42, 11, {0x11, 0x1F, 0x30}, 1));     // CAN FD, same key
    e.WriteUserValue(w, 0x42, 0, Bytes{0x10, 0x20, 0x30}, 12);   // low id bits differ (user bits), own key
    e.WriteFrame(w, Frame(0x42, 13, {0x12}));                    // shorter: one byte coded
    e.WriteFrame(w, Frame(0x42, 14, {0x13, 0x05}));              // against the 1-byte payload
  });
  const Bytes plain = file.Plain();
  // The second record holds 0x11 - 0x10 = 0x01, 0x1F - 0x20 = 0xFF modulo 256 and 0x30 - 0x30 =
  // 0x00. The last frame finds only 0x12 remembered, so 0x13 becomes 0x01, and 0x05, with nothing
  // to subtract, stays as it is.
  const Bytes expected = kyvo::test::Concat({
      kyvo::test::StoredRecord(0x20000042, 10, 3, {0x10, 0x20, 0x30}),
      kyvo::test::StoredRecord(0x60000042, 11, 3, {0x01, 0xFF, 0x00}),
      kyvo::test::StoredRecord(0xE0000000 | YarlUserIdentifier(0x42, 3, 0, YarlRecordKind::Value), 12, 3,
                               {0x10, 0x20, 0x30}),
      kyvo::test::StoredRecord(0x20000042, 13, 1, {0x01}),
      kyvo::test::StoredRecord(0x20000042, 14, 2, {0x01, 0x05}),
  });
  EXPECT_EQ(plain, expected);
  // The reader restores every payload.
  const std::vector<Bytes> restored = {{0x10, 0x20, 0x30}, {0x11, 0x1F, 0x30}, {0x10, 0x20, 0x30}, {0x12}, {0x13, 0x05}};
  ASSERT_EQ(file.records().size(), restored.size());
  for (std::size_t i = 0; i < restored.size(); ++i) EXPECT_EQ(file.records()[i].payload, restored[i]) << i;
}

TEST(YarlRecordEncoder, ResetStartsANewFileWithoutHistory) {
  kyvo::test::TempDir dir;
  YarlRecordEncoder encoder;
  Bytes plains[2];
  for (int n = 0; n < 2; ++n) {
    const auto path = dir.path() / ("f" + std::to_string(n) + ".yarl");
    YarlBitWriter writer;
    kyvo::test::OpenCodedFile(writer, path, kyvo::test::TestHeader());
    // Must come before the first record of each file. Without it the second file would keep the
    // base 5'000'000 and store the payload 9, 9 as the deltas 0, 0.
    encoder.Reset();
    encoder.WriteFrame(writer, Frame(0x7, 5'500'000 + n * 3'000'000, {9, 9}));
    // 8'500'000 gives base 8'000'000 for the second file; the offset is 500'000 in both, which
    // lets the coded bodies match.
    EXPECT_EQ(encoder.TimeBaseUs(), 5'000'000u + n * 3'000'000u);
    writer.Close();
    const Bytes all = kyvo::test::ReadFileBytes(path);
    plains[n] = Bytes(all.begin() + 80, all.end());
  }
  EXPECT_EQ(plains[0], plains[1]) << "the second file's first record is stored uncoded too";
}

// ---- randomised round trip ------------------------------------------------------------------

// Reference model of the stored bytes, written from the format rules independently of the
// encoder: it checks the encoder and gives the reader its expected records.
struct Model {
  // Last payload of each key, whole and padded, not the deltas that were stored.
  std::map<uint32_t, Bytes> previous;
  bool hasBase = false;
  uint64_t base = 0;
  Bytes plain;
  std::vector<YarlRecord> records;

  // The first call fixes the base, so calls must follow the order of the encoder's timed writes,
  // and definitions must not come here.
  uint64_t Offset(uint64_t t) {
    if (!hasBase) {
      hasBase = true;
      base = t / 1'000'000 * 1'000'000;
    }
    // Earlier stamps are held at 0 first, then the difference is cut to 40 bits; the mask alone
    // would turn a stamp before the base into a large offset.
    return (t > base ? t - base : 0) & ((uint64_t{1} << 40) - 1);
  }
  // Takes the payload by value because it pads it. `delta` is false for definitions, which neither
  // use nor replace the remembered payloads.
  void Add(uint32_t idWord, uint64_t offset, Bytes payload, bool delta) {
    const bool explicitLength = payload.size() > 64;
    const unsigned code = YarlLengthCode(payload.size());
    // Padding goes on before the subtraction, so the zeros take part in the delta and are
    // remembered, as they are in the payload the reader restores.
    if (!explicitLength) payload.resize(YarlLengthCodeSize(code), 0);
    Bytes stored = payload;
    if (delta) {
      // Bits 29 and 30 drop out and bit 31 moves to bit 29: 0x20000042 and 0x60000042 share key
      // 0x42, while 0xA0000042 gets 0x20000042. Classic and FD frames of one id thus share their
      // history, and user records stay apart.
      const uint32_t key = (idWord & 0x1FFFFFFF) | (idWord >> 31) << 29;
      if (auto it = previous.find(key); it != previous.end()) {
        // Subtracts modulo 256; bytes past the end of the earlier payload stay as they are.
        for (std::size_t i = 0; i < std::min(stored.size(), it->second.size()); ++i) stored[i] -= it->second[i];
      }
      previous[key] = payload;
    }
    const Bytes rec = kyvo::test::StoredRecord(idWord, offset, code, stored, explicitLength);
    plain.insert(plain.end(), rec.begin(), rec.end());
    YarlRecord r;
    std::memcpy(&r.header, rec.data(), sizeof r.header);
    r.payload = payload;
    records.push_back(r);
  }
};

TEST(YarlRoundTrip, RandomRecordSequencesDecodeBackExactly) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    Model model;
    kyvo::test::TempDir dir;
    const auto path = dir.path() / "rt.yarl";
    YarlBitWriter writer;
    YarlRecordEncoder encoder;
    kyvo::test::OpenCodedFile(writer, path, kyvo::test::TestHeader());
    uint64_t t = 1'000'000ull * (rng() % 100000) + rng() % 1'000'000;
    const int records = 300 + static_cast<int>(rng() % 300);
    for (int i = 0; i < records; ++i) {
      // Few ids, so keys repeat; frames and user signals share low id bits.
      const uint16_t id = static_cast<uint16_t>(1 + rng() % 6);
      t += rng() % 5000;
      if (rng() % 40 == 0) t += uint64_t{1} << 40;  // past the 40-bit offset range
      const uint64_t stamp = rng() % 30 == 0 ? t - 2'000'000 : t;  // now and then before the base
      const int what = static_cast<int>(rng() % 10);
      if (what < 5) {
        Bytes data(rng() % 65);
        // Three bytes in four or more equal the id, so successive frames of one id often give zero
        // deltas.
        for (auto& b : data) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : id);
        const uint32_t kind = rng() % 3 == 0 ? 0 : (rng() % 2 != 0 ? 1 : 3);
        encoder.WriteFrame(writer, Frame(id, stamp, data, kind));
        // Offset is called once for each timed record, right behind the encoder's own write, so
        // that both take the base from the same first stamp.
        model.Add(id | kYarlIdAlwaysSet | ((kind & 1) != 0 ? kYarlIdFd : 0), model.Offset(stamp), data, true);
      } else if (what < 9) {
        // Lengths 0 to 300: coded lengths and the explicit-length form.
        const std::size_t length = rng() % 4 == 0 ? 65 + rng() % 236 : rng() % 65;
        Bytes data(length);
        for (auto& b : data) b = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
        const uint8_t type = static_cast<uint8_t>(rng() % 13);
        encoder.WriteUserValue(writer, id, type, data, stamp);
        model.Add(YarlUserIdentifier(id, length, type, YarlRecordKind::Value) | 0xE0000000u, model.Offset(stamp), data,
                  true);
      } else {
        const auto kind = static_cast<YarlRecordKind>(1 + rng() % 3);
        Bytes text(rng() % 80, 'n');
        const uint8_t type = static_cast<uint8_t>(rng() % 13);
        // Each definition has an id of its own, as the writer gives them once per file.
        const uint16_t defId = static_cast<uint16_t>(100 + i);
        encoder.WriteDefinition(writer, defId, type, kind, text);
        // Offset 0 is passed directly: a call to Offset could set the base from a record that
        // carries no time.
        model.Add(YarlUserIdentifier(defId, text.size(), type, kind) | 0xE0000000u, 0, text, false);
      }
    }
    ASSERT_EQ(writer.Close(), 0);

    // The coded body decodes to the model's stored bytes.
    {
      YarlBitReader reader;
      ASSERT_NE(reader.Open(path.c_str()), nullptr);
      YarlFileHeader h{};
      reader.Read(&h, sizeof h, 1);
      reader.SelectTree(&YarlDecodeTrees().at(1));
      reader.SetCoded(true);
      Bytes body(model.plain.size());
      std::size_t done = 0;
      while (done < body.size()) {
        // Pieces of random size let a call end in the middle of a coded byte, so bits left over
        // from one Read must serve the next.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 700, body.size() - done);
        ASSERT_EQ(reader.Read(body.data() + done, 1, n), n);
        done += n;
      }
      ASSERT_EQ(body, model.plain) << "seed " << seed;
      uint8_t extra = 0;
      // The body has been read to its last byte; one more is asked for to bring the reader onto
      // the end code.
      EXPECT_EQ(reader.Read(&extra, 1, 1), 0u);
      EXPECT_TRUE(reader.SawEndSymbol());
    }
    // The reader gives back every record with its payload restored.
    YarlReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), 0);
    YarlRecord r;
    for (std::size_t i = 0; i < model.records.size(); ++i) {
      const int64_t n = reader.ReadRecord(r);
      // The one-byte and the empty payload both report 1, so the payload comparison below is what
      // tells them apart.
      ASSERT_EQ(n, r.payload.empty() ? 1 : static_cast<int64_t>(r.payload.size())) << "seed " << seed << " #" << i;
      ASSERT_EQ(std::memcmp(&r.header, &model.records[i].header, sizeof r.header), 0) << "seed " << seed << " #" << i;
      ASSERT_EQ(r.payload, model.records[i].payload) << "seed " << seed << " #" << i;
    }
    EXPECT_EQ(reader.ReadRecord(r), 0);
    EXPECT_EQ(reader.state() & kYarlEnd, kYarlEnd);
  }
}

}  // namespace
