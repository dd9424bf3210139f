#pragma once
#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "log/yarl_code_tables.h"

// The coded bit streams of signal-log files: a writer that passes the raw header through and
// then codes every byte with the fixed prefix code, and the matching reader. The reader carries
// its pending bits in a ring of one bit per byte; the writer packs its codes eight bits to a
// byte as they are appended, the layout they have in the file.
namespace kyvo::vireon6::yarl {

// State bits of both streams. They accumulate until the owner opens the next file.
enum YarlStreamState : uint32_t {
  kYarlGood = 0,
  kYarlBad = 1,   // the stream is unusable: an invalid symbol or code, or a failed seek
  kYarlEnd = 2,   // reader only: the end symbol was decoded or the file ended
  kYarlFail = 4,  // a short read or write, a failed flush or open, no tree selected
};

// The reader's pending bits, one per byte. Slots outside the pending range always hold 0.
class YarlBitRing {
 public:
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t count() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

  // Makes room for k more bits: the next power of two (at least 8) not below count + k.
  void Reserve(std::size_t k);
  void Push(uint8_t bit) noexcept {
    storage_[tail_] = bit != 0 ? 1 : 0;
    tail_ = (tail_ + 1) & (capacity_ - 1);
    ++count_;
  }
  // Appends `n` whole bits; room must have been reserved.
  void PushBits(const uint8_t* bits, std::size_t n) noexcept;
  uint8_t Pop() noexcept {
    const uint8_t bit = storage_[head_];
    storage_[head_] = 0;
    head_ = (head_ + 1) & (capacity_ - 1);
    --count_;
    return bit;
  }
  // Packs the oldest 8n bits into n bytes, the first bit into bit 0 of the first byte.
  void Peek(uint8_t* out, std::size_t n) const noexcept;
  // Consumes the oldest n bits (clearing their slots).
  void Drop(std::size_t n) noexcept;
  // Drops every pending bit; the storage stays.
  void Clear() noexcept { Drop(count_); head_ = tail_ = 0; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::size_t count_ = 0;
};

// A code of at most kYarlPackedCodeBits bits, its first bit in bit 0 of `bits`.
struct YarlPackedCode {
  uint64_t bits = 0;
  uint8_t length = 0;
};
inline constexpr unsigned kYarlPackedCodeBits = 56;

// The writer's pending bits, packed as they go to the file: bit j of pending byte i is the
// (8i + j)-th pending bit. Whole bytes wait in the storage; the last 0-7 bits wait in a word.
// Capacity counts bit slots, as the reader's ring does: a power of two (at least 8) that grows
// when an append needs it, never shrinks and survives from one file to the next.
class YarlPackedBits {
 public:
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t count() const noexcept { return 8 * (tail_ - head_) + fill_; }

  // True when k more bits fit behind the pending ones as they lie. Storage is taken even for
  // no bits: every append stores its word whole at the tail.
  bool Holds(std::size_t k) const noexcept { return storage_ != nullptr && 8 * tail_ + fill_ + k <= capacity_; }
  // Makes room for k more bits: the next power of two (at least 8) not below count + k, or
  // the pending bytes moved to the front when that capacity already holds them.
  void Reserve(std::size_t k);
  // Appends the low n bits of `bits` (n at most kYarlPackedCodeBits, the bits above n clear);
  // room must have been reserved.
  void Append(uint64_t bits, unsigned n) noexcept;
  // Appends the codes of n bytes, none longer than `longest` bits; room must have been reserved.
  void AppendCodes(const uint8_t* bytes, std::size_t n, const YarlPackedCode* codes, std::size_t longest) noexcept;
  // The whole pending bytes, oldest first.
  const uint8_t* WholeBytes() const noexcept { return storage_.get() + head_; }
  std::size_t WholeByteCount() const noexcept { return tail_ - head_; }
  // Consumes the oldest n whole bytes.
  void DropBytes(std::size_t n) noexcept {
    head_ += n;
    if (head_ == tail_) head_ = tail_ = 0;
  }
  // Drops every pending bit; the storage stays.
  void Clear() noexcept {
    head_ = tail_ = 0;
    acc_ = 0;
    fill_ = 0;
  }

 private:
  // capacity_ / 8 bytes and 8 more, so the word can always be stored whole at the tail.
  std::unique_ptr<uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;  // first pending whole byte
  std::size_t tail_ = 0;  // where the next whole byte goes
  uint64_t acc_ = 0;      // the fill_ bits after the whole bytes, first bit in bit 0
  unsigned fill_ = 0;
};

// The encoding stream. The owner opens a file, writes the 80-byte header raw, selects a code
// table and switches to coded mode; Close ends the stream with the end code and padding.
class YarlBitWriter {
 public:
  YarlBitWriter() = default;
  ~YarlBitWriter();
  YarlBitWriter(const YarlBitWriter&) = delete;
  YarlBitWriter& operator=(const YarlBitWriter&) = delete;

  // Opens `path` with `mode` ("wb", or "wbx" to refuse an existing file). On success the
  // state is cleared and the stream is raw; on failure the fail bit is set and -1 returned.
  // A file that is still open is closed first.
  int Open(const char* path, const char* mode = "wb");
  // Takes ownership of an open stdio file (memory streams, benchmarks) as Open does.
  void Attach(FILE* file);

  // fwrite-shaped: `count` elements of `size` bytes. 0 without effect when there is no file,
  // the bad or fail bit is set, or size or count is 0. Raw: fwrite's result. Coded: codes and
  // writes about 8192 input bytes per chunk and returns count; a short write shows in the fail
  // bit and ends the writing: the C library loses what it held with a refused write, so
  // nothing more goes into that file.
  std::size_t Write(const void* data, std::size_t size, std::size_t count);
  // Appends the code of one symbol (0-255, or -1 for the end) to the pending bits; anything else
  // sets the bad bit and returns -1.
  int PutSymbol(int16_t symbol);
  // Appends the codes of size * count bytes to the pending bits; returns count. Room is made
  // for the table's longest code per byte, so the bytes are read once.
  std::size_t EncodeElements(const void* data, std::size_t size, std::size_t count);
  // Writes every whole byte of pending bits to the file; nothing once the fail bit is set.
  void FlushBytes();
  // Coded mode: appends the end code and zero padding and flushes. Then drops what could
  // not be written, flushes and closes the file. In the fail state nothing more is written:
  // the end code is left out and what the C library still holds is dropped, so the file
  // ends where the disk stopped taking it. Returns fclose's result, or EOF when the stream
  // ended in the fail state (bits lost or the final flush refused), or 0 without file.
  int Close();

  // Selects the code table (not owned) and packs its codes for the coding loop.
  void SelectTable(const YarlCodeTable* table) noexcept;
  void SetCoded(bool coded) noexcept { coded_ = coded; }
  bool coded() const noexcept { return coded_; }
  bool IsOpen() const noexcept { return file_ != nullptr; }
  uint32_t state() const noexcept { return state_; }
  void SetState(uint32_t bits) noexcept { state_ |= bits; }
  void ClearState() noexcept { state_ = kYarlGood; }
  // Coded bits not yet written to the file.
  std::size_t PendingBits() const noexcept { return bits_.count(); }
  // Where the stream stands since the file was opened, in bits: every byte handed to the C
  // library, then the pending bits. A record written in full ends at this position.
  uint64_t BitsProduced() const noexcept { return 8 * handed_ + bits_.count(); }
  // Bytes the C library has passed on to the file: those handed to it less those it still
  // buffers. What lies below it is in the file unless a later write of the library fails.
  uint64_t BytesPassedOn() const noexcept;
  // Bit slots of the pending-bit storage (see YarlPackedBits).
  std::size_t RingCapacity() const noexcept { return bits_.capacity(); }

 private:
  // Appends one code of the table, of any length.
  void AppendCode(const std::vector<uint8_t>& code) noexcept;

  FILE* file_ = nullptr;
  YarlPackedBits bits_;
  uint64_t handed_ = 0;  // bytes handed to the C library since the file was opened
  uint32_t state_ = kYarlGood;
  bool coded_ = false;
  const YarlCodeTable* table_ = nullptr;
  // The selected table's codes, packed; valid for every symbol when codesPacked_ is set (no
  // code longer than kYarlPackedCodeBits). longestCode_ bounds the bits a byte can add.
  std::array<YarlPackedCode, kYarlSymbolCount> packedCodes_{};
  bool codesPacked_ = false;
  std::size_t longestCode_ = 0;
};

// The decoding stream. The owner opens a file, reads the raw header, selects a decode tree
// and switches to coded mode.
class YarlBitReader {
 public:
  YarlBitReader() = default;
  ~YarlBitReader();
  YarlBitReader(const YarlBitReader&) = delete;
  YarlBitReader& operator=(const YarlBitReader&) = delete;

  // Opens `path` for binary reading (closing an open file first); null on failure.
  FILE* Open(const char* path);
  void Attach(FILE* file);
  FILE* file() const noexcept { return file_; }

  // fread-shaped. 0 without effect when there is no file, the bad bit is set, or size or
  // count is 0. Raw: fread's result; coded: what DecodeElements returns.
  std::size_t Read(void* buffer, std::size_t size, std::size_t count);
  // Decodes whole elements, refilling the ring from the file 1024 bytes at a time; returns
  // the number of complete elements.
  std::size_t DecodeElements(void* buffer, std::size_t size, std::size_t count);
  // Appends the bits of n file bytes to the ring, bit 0 of each byte first.
  void AppendBytes(const uint8_t* bytes, std::size_t n);
  // Decodes only what the ring holds; 0, or -1 on an invalid code, the end symbol or no tree.
  int DecodeBuffered(uint8_t* out, std::size_t capacity, std::size_t* produced);
  // Drops pending bits and closes the file; fclose's result, or 0 without file.
  int Close();

  // Selects a tree by its registry slot and puts the walk at its root.
  void SelectTree(const std::shared_ptr<YarlTreeNode>* root) noexcept;
  void SetCoded(bool coded) noexcept { coded_ = coded; }
  bool coded() const noexcept { return coded_; }
  uint32_t state() const noexcept { return state_; }
  void SetState(uint32_t bits) noexcept { state_ |= bits; }
  void ClearState() noexcept {
    state_ = kYarlGood;
    sawEndSymbol_ = false;
  }
  std::size_t PendingBits() const noexcept { return ring_.count(); }
  // True once the end symbol was decoded: the end bit then marks a complete stream, not a
  // file that stopped early.
  bool SawEndSymbol() const noexcept { return sawEndSymbol_; }
  // After the end symbol: true when only zero bits up to the byte boundary follow it, as a
  // writer leaves them; more bytes or set bits mean a damaged stream. Consumes what follows.
  bool OnlyPaddingFollows();

 private:
  enum class Step { Continue, Symbol, Invalid };
  // Takes one bit and moves the walk; on a leaf stores its symbol and returns to the root.
  Step TakeBit(int16_t& symbol) noexcept;

  FILE* file_ = nullptr;
  YarlBitRing ring_;
  uint32_t state_ = kYarlGood;
  bool coded_ = false;
  const std::shared_ptr<YarlTreeNode>* root_ = nullptr;
  const YarlTreeNode* current_ = nullptr;
  bool sawEndSymbol_ = false;
};

}  // namespace kyvo::vireon6::yarl
