#include "log/yarl_bit_stream.h"

#include <stdio_ext.h>

#include <array>
#include <bit>
#include <cstring>

namespace kyvo::vireon6::yarl {

namespace {

// Read refills take this many file bytes at a time, and only when the ring is empty.
constexpr std::size_t kRefillBytes = 1024;
// Coded writes are coded and flushed in chunks of about this many input bytes.
constexpr double kChunkBytes = 8192.0;

// The 8 bits of every byte value, bit 0 first.
constexpr std::array<std::array<uint8_t, 8>, 256> kByteBits = [] {
  std::array<std::array<uint8_t, 8>, 256> bits{};
  for (std::size_t v = 0; v < 256; ++v) {
    for (std::size_t j = 0; j < 8; ++j) bits[v][j] = static_cast<uint8_t>((v >> j) & 1U);
  }
  return bits;
}();

// The writer stores its bit word as it lies in memory: bit 0 is the file's first bit.
static_assert(std::endian::native == std::endian::little, "the bit word is stored little-endian");

// Stores the word whole at `out` and moves past its whole bytes; what is left are its 0-7 last
// bits. `fill` is at most 63, so the shift stays below 64.
inline void SettleWord(uint8_t*& out, uint64_t& acc, unsigned& fill) noexcept {
  std::memcpy(out, &acc, sizeof acc);
  const unsigned whole = fill >> 3;
  out += whole;
  acc >>= 8 * whole;
  fill &= 7;
}

}  // namespace

// ---- packed bits (writer) ---------------------------------------------------------------

void YarlPackedBits::Reserve(std::size_t k) {
  if (Holds(k)) return;
  const std::size_t pending = count();
  const std::size_t whole = tail_ - head_;
  if (storage_ != nullptr && pending + k <= capacity_) {  // room enough once the pending bytes move to the front
    std::memmove(storage_.get(), storage_.get() + head_, whole);
  } else {
    const std::size_t capacity = pending + k <= 8 ? 8 : std::bit_ceil(pending + k);
    auto storage = std::make_unique<uint8_t[]>(capacity / 8 + sizeof acc_);
    if (whole > 0) std::memcpy(storage.get(), storage_.get() + head_, whole);
    storage_ = std::move(storage);
    capacity_ = capacity;
  }
  head_ = 0;
  tail_ = whole;
}

void YarlPackedBits::Append(uint64_t bits, unsigned n) noexcept {
  uint8_t* out = storage_.get() + tail_;
  acc_ |= bits << fill_;
  fill_ += n;
  SettleWord(out, acc_, fill_);
  tail_ = static_cast<std::size_t>(out - storage_.get());
}

void YarlPackedBits::AppendCodes(const uint8_t* bytes, std::size_t n, const YarlPackedCode* codes,
                                 std::size_t longest) noexcept {
  // The word and the tail stay in registers for the whole run.
  uint8_t* out = storage_.get() + tail_;
  uint64_t acc = acc_;
  unsigned fill = fill_;
  std::size_t i = 0;
  // Four codes of up to 14 bits fit in the word behind 7 left-over bits: one store for four.
  if (longest <= 14) {
    for (; i + 4 <= n; i += 4) {
      for (std::size_t j = 0; j < 4; ++j) {
        const YarlPackedCode code = codes[bytes[i + j]];
        acc |= code.bits << fill;
        fill += code.length;
      }
      SettleWord(out, acc, fill);
    }
  }
  for (; i < n; ++i) {
    const YarlPackedCode code = codes[bytes[i]];
    acc |= code.bits << fill;
    fill += code.length;
    SettleWord(out, acc, fill);
  }
  acc_ = acc;
  fill_ = fill;
  tail_ = static_cast<std::size_t>(out - storage_.get());
}

// ---- ring -------------------------------------------------------------------------------

void YarlBitRing::Reserve(std::size_t k) {
  const std::size_t needed = count_ + k;
  if (needed <= capacity_) return;
  const std::size_t capacity = needed <= 8 ? 8 : std::bit_ceil(needed);
  auto storage = std::make_unique<uint8_t[]>(capacity);  // zero-filled
  if (count_ > 0) {
    const std::size_t first = std::min(count_, capacity_ - head_);
    std::memcpy(storage.get(), storage_.get() + head_, first);
    std::memcpy(storage.get() + first, storage_.get(), count_ - first);
  }
  storage_ = std::move(storage);
  capacity_ = capacity;
  head_ = 0;
  tail_ = count_ & (capacity_ - 1);
}

void YarlBitRing::PushBits(const uint8_t* bits, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) Push(bits[i]);
}

void YarlBitRing::Peek(uint8_t* out, std::size_t n) const noexcept {
  const std::size_t mask = capacity_ - 1;
  std::size_t slot = head_;
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t byte = 0;
    if (slot + 8 <= capacity_) {
      const uint8_t* s = storage_.get() + slot;
      byte = static_cast<uint8_t>(s[0] | s[1] << 1 | s[2] << 2 | s[3] << 3 | s[4] << 4 | s[5] << 5 | s[6] << 6 |
                                  s[7] << 7);
    } else {
      for (std::size_t j = 0; j < 8; ++j) byte |= static_cast<uint8_t>(storage_[(slot + j) & mask] << j);
    }
    out[i] = byte;
    slot = (slot + 8) & mask;
  }
}

void YarlBitRing::Drop(std::size_t n) noexcept {
  if (n == 0) return;
  const std::size_t first = std::min(n, capacity_ - head_);
  std::memset(storage_.get() + head_, 0, first);
  std::memset(storage_.get(), 0, n - first);
  head_ = (head_ + n) & (capacity_ - 1);
  count_ -= n;
}

// ---- writer -----------------------------------------------------------------------------

YarlBitWriter::~YarlBitWriter() { Close(); }

int YarlBitWriter::Open(const char* path, const char* mode) {
  if (file_ != nullptr) Close();
  FILE* file = path != nullptr && mode != nullptr ? std::fopen(path, mode) : nullptr;
  if (file == nullptr) {
    state_ |= kYarlFail;
    return -1;
  }
  Attach(file);
  return 0;
}

void YarlBitWriter::Attach(FILE* file) {
  if (file_ != nullptr) Close();
  file_ = file;
  handed_ = 0;
  state_ = kYarlGood;
  coded_ = false;
}

uint64_t YarlBitWriter::BytesPassedOn() const noexcept {
  if (file_ == nullptr) return handed_;
  const uint64_t buffered = __fpending(file_);
  return buffered < handed_ ? handed_ - buffered : 0;
}

std::size_t YarlBitWriter::Write(const void* data, std::size_t size, std::size_t count) {
  if (file_ == nullptr || (state_ & (kYarlBad | kYarlFail)) != 0 || size == 0 || count == 0) return 0;
  if (!coded_) {
    const std::size_t written = std::fwrite(data, size, count, file_);
    handed_ += written * size;
    return written;
  }
  auto perChunk = static_cast<std::size_t>(kChunkBytes / static_cast<double>(size) + 0.5);
  if (perChunk == 0) perChunk = 1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A refused write ends the stream: what the C library held is lost with it, so nothing
  // written after it could be read back in place.
  for (std::size_t done = 0; done < count && (state_ & kYarlFail) == 0;) {
    const std::size_t n = std::min(perChunk, count - done);
    EncodeElements(bytes + done * size, size, n);
    FlushBytes();
    done += n;
  }
  return count;
}

void YarlBitWriter::SelectTable(const YarlCodeTable* table) noexcept {
  table_ = table;
  codesPacked_ = table != nullptr;
  longestCode_ = 0;
  if (table == nullptr) return;
  for (std::size_t s = 0; s < kYarlSymbolCount; ++s) {
    const auto& code = (*table)[s];
    longestCode_ = std::max(longestCode_, code.size());
    YarlPackedCode packed;
    if (code.size() <= kYarlPackedCodeBits) {
      for (std::size_t j = 0; j < code.size(); ++j) packed.bits |= uint64_t{code[j] != 0 ? 1U : 0U} << j;
      packed.length = static_cast<uint8_t>(code.size());
    } else {
      codesPacked_ = false;
    }
    packedCodes_[s] = packed;
  }
}

void YarlBitWriter::AppendCode(const std::vector<uint8_t>& code) noexcept {
  for (std::size_t at = 0; at < code.size(); at += kYarlPackedCodeBits) {
    const std::size_t n = std::min<std::size_t>(kYarlPackedCodeBits, code.size() - at);
    uint64_t piece = 0;
    for (std::size_t j = 0; j < n; ++j) piece |= uint64_t{code[at + j] != 0 ? 1U : 0U} << j;
    bits_.Append(piece, static_cast<unsigned>(n));
  }
}

int YarlBitWriter::PutSymbol(int16_t symbol) {
  if (symbol < kYarlEndSymbol || symbol > 255 || table_ == nullptr) {
    state_ |= kYarlBad;
    return -1;
  }
  const std::size_t index = symbol == kYarlEndSymbol ? kYarlEndIndex : static_cast<std::size_t>(symbol);
  const auto& code = (*table_)[index];
  bits_.Reserve(code.size());
  AppendCode(code);
  return 0;
}

std::size_t YarlBitWriter::EncodeElements(const void* data, std::size_t size, std::size_t count) {
  if (table_ == nullptr) {
    state_ |= kYarlBad;
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  const std::size_t n = size * count;
  // Room for the longest code per byte: no pass over the bytes to count their codes' bits
  // first. A chunk of 8192 bytes asks for at most 11 KiB.
  bits_.Reserve(n * longestCode_);
  if (codesPacked_) {
    bits_.AppendCodes(bytes, n, packedCodes_.data(), longestCode_);
  } else {
    for (std::size_t i = 0; i < n; ++i) AppendCode((*table_)[bytes[i]]);
  }
  return count;
}

void YarlBitWriter::FlushBytes() {
  const std::size_t n = bits_.WholeByteCount();
  if (n == 0 || file_ == nullptr || (state_ & kYarlFail) != 0) return;
  const std::size_t written = std::fwrite(bits_.WholeBytes(), 1, n, file_);
  handed_ += written;
  bits_.DropBytes(written);
  if (written < n) state_ |= kYarlFail;  // the rest stays pending for the next flush
}

int YarlBitWriter::Close() {
  if (file_ == nullptr) return 0;
  if ((state_ & (kYarlBad | kYarlFail)) == 0 && coded_) {
    PutSymbol(kYarlEndSymbol);
    FlushBytes();
    if (const std::size_t rest = bits_.count() % 8; rest != 0) {
      bits_.Reserve(8 - rest);
      bits_.Append(0, static_cast<unsigned>(8 - rest));
      FlushBytes();
    }
  }
  bits_.Clear();
  // A file that lost bytes keeps only what reached the disk before the loss: the rest the C
  // library holds is dropped, not written behind the hole.
  if ((state_ & kYarlFail) != 0) {
    __fpurge(file_);
  } else if (std::fflush(file_) < 0) {
    state_ |= kYarlFail;
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  // A file that lost bits, or whose last flush was refused, is not reported as closed well.
  if (closed == 0 && (state_ & kYarlFail) != 0) return EOF;
  return closed;
}

// ---- reader -----------------------------------------------------------------------------

YarlBitReader::~YarlBitReader() { Close(); }

FILE* YarlBitReader::Open(const char* path) {
  if (file_ != nullptr) Close();
  if (path == nullptr) return nullptr;
  file_ = std::fopen(path, "rb");
  return file_;
}

void YarlBitReader::Attach(FILE* file) {
  if (file_ != nullptr) Close();
  file_ = file;
}

void YarlBitReader::SelectTree(const std::shared_ptr<YarlTreeNode>* root) noexcept {
  root_ = root;
  current_ = root != nullptr ? root->get() : nullptr;
}

std::size_t YarlBitReader::Read(void* buffer, std::size_t size, std::size_t count) {
  if (file_ == nullptr || (state_ & kYarlBad) != 0 || size == 0 || count == 0) return 0;
  if (!coded_) return std::fread(buffer, size, count, file_);
  return DecodeElements(buffer, size, count);
}

YarlBitReader::Step YarlBitReader::TakeBit(int16_t& symbol) noexcept {
  const uint8_t bit = ring_.Pop();
  const YarlTreeNode* next = current_->children[bit].get();
  if (next == nullptr) return Step::Invalid;
  if (!next->IsLeaf()) {
    current_ = next;
    return Step::Continue;
  }
  symbol = next->value;
  current_ = root_->get();
  return Step::Symbol;
}

std::size_t YarlBitReader::DecodeElements(void* buffer, std::size_t size, std::size_t count) {
  std::array<uint8_t, kRefillBytes> refill;
  auto* out = static_cast<uint8_t*>(buffer);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t filled = 0;
    while (filled < size) {
      if (ring_.empty()) {
        const std::size_t got = std::fread(refill.data(), 1, refill.size(), file_);
        if (got == 0) {
          state_ |= std::feof(file_) != 0 ? kYarlEnd : kYarlFail;
          return i;
        }
        AppendBytes(refill.data(), got);
      }
      // Decodes what the ring holds into the rest of this element.
      std::size_t stored = 0;
      const int decoded = DecodeBuffered(out + i * size + filled, size - filled, &stored);
      filled += stored;
      if (decoded != 0) return i;
    }
  }
  return count;
}

void YarlBitReader::AppendBytes(const uint8_t* bytes, std::size_t n) {
  ring_.Reserve(8 * n);
  for (std::size_t i = 0; i < n; ++i) ring_.PushBits(kByteBits[bytes[i]].data(), 8);
}

int YarlBitReader::DecodeBuffered(uint8_t* out, std::size_t capacity, std::size_t* produced) {
  if (current_ == nullptr || produced == nullptr) {
    state_ |= kYarlFail;
    return -1;
  }
  *produced = 0;
  while (!ring_.empty() && *produced < capacity) {
    int16_t symbol = 0;
    switch (TakeBit(symbol)) {
      case Step::Continue:
        break;
      case Step::Invalid:
        state_ |= kYarlBad;
        return -1;
      case Step::Symbol:
        if (symbol == kYarlEndSymbol) {
          state_ |= kYarlEnd;
          sawEndSymbol_ = true;
          return -1;
        }
        out[(*produced)++] = static_cast<uint8_t>(symbol);
        break;
    }
  }
  return 0;
}

bool YarlBitReader::OnlyPaddingFollows() {
  if (!sawEndSymbol_ || ring_.count() >= 8) return false;
  while (!ring_.empty()) {
    if (ring_.Pop() != 0) return false;
  }
  return file_ == nullptr || std::fgetc(file_) == EOF;
}

int YarlBitReader::Close() {
  if (file_ == nullptr) return 0;
  if (coded_ && root_ != nullptr) current_ = root_->get();
  ring_.Clear();
  const int closed = std::fclose(file_);
  file_ = nullptr;
  return closed;
}

}  // namespace kyvo::vireon6::yarl
