#pragma once
// The device side of ISO 15765-2 for tests: reassembles the messages the kit sends on the
// request id, answers through a handler, and segments long answers after the kit's flow
// control. It sees frames through OnFrame and puts its own frames out through `send`, so
// it can sit behind any test bus.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kyvo::test {

class IsoTpDevice {
 public:
  using Bytes = std::vector<uint8_t>;
  using Send = std::function<void(uint32_t id, const Bytes& data)>;
  // Returns the answer to a complete message, or nothing to stay silent.
  using Handler = std::function<std::optional<Bytes>(const Bytes& message)>;

  IsoTpDevice(uint32_t requestId, uint32_t replyId, Send send, Handler handler)
      : requestId_(requestId), replyId_(replyId), send_(std::move(send)), handler_(std::move(handler)) {}

  // Leave the kit's first frames unanswered (no flow control).
  bool withholdFlowControl = false;
  std::vector<Bytes> messages;  // every complete message received

  void OnFrame(uint32_t id, const Bytes& d) {
    if (id != requestId_ || d.empty()) return;
    const uint8_t type = d[0] >> 4;
    if (type == 0) {
      Finish(Bytes(d.begin() + 1, d.begin() + 1 + std::min<size_t>(d[0], d.size() - 1)));
    } else if (type == 1) {
      expected_ = ((d[0] & 0x0F) << 8) | d[1];
      rx_.assign(d.begin() + 2, d.end());
      if (!withholdFlowControl) send_(replyId_, {0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    } else if (type == 2 && expected_ > 0) {
      rx_.insert(rx_.end(), d.begin() + 1, d.end());
      if (rx_.size() >= expected_) {
        rx_.resize(expected_);
        expected_ = 0;
        Finish(rx_);
      }
    } else if (type == 3 && !pending_.empty()) {
      // The kit's flow control releases the rest of a long answer.
      uint8_t sn = 1;
      for (size_t at = 6; at < pending_.size(); at += 7, sn = (sn + 1) & 0x0F) {
        Bytes cf{static_cast<uint8_t>(0x20 | sn)};
        for (size_t i = at; i < at + 7; ++i) cf.push_back(i < pending_.size() ? pending_[i] : 0xAA);
        send_(replyId_, cf);
      }
      pending_.clear();
    }
  }

 private:
  void Finish(const Bytes& message) {
    messages.push_back(message);
    const std::optional<Bytes> answer = handler_(message);
    if (!answer) return;
    const Bytes& a = *answer;
    if (a.size() <= 7) {
      Bytes sf{static_cast<uint8_t>(a.size())};
      sf.insert(sf.end(), a.begin(), a.end());
      sf.resize(8, 0xAA);
      send_(replyId_, sf);
      return;
    }
    Bytes ff{static_cast<uint8_t>(0x10 | (a.size() >> 8)), static_cast<uint8_t>(a.size() & 0xFF)};
    ff.insert(ff.end(), a.begin(), a.begin() + 6);
    send_(replyId_, ff);
    pending_ = a;
  }

  uint32_t requestId_;
  uint32_t replyId_;
  Send send_;
  Handler handler_;
  size_t expected_ = 0;
  Bytes rx_;
  Bytes pending_;
};

}  // namespace kyvo::test
