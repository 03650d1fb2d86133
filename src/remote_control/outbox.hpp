#pragma once
// One phone's outgoing queue: many senders, one writer. Sending never waits; items leave in the
// order sent. The queue closes for the writer once every sender is gone, and drops what is sent
// after the writer has ended. Past its byte cap the queue fails, as a failed send would.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pvq::remote_control {

struct RemoteOutgoing {
  enum class Kind { Text, Close };
  Kind kind = Kind::Text;
  std::string text;  // the message text, or the close reason
  static RemoteOutgoing Text(std::string t) { return {Kind::Text, std::move(t)}; }
  static RemoteOutgoing Close(std::string reason) { return {Kind::Close, std::move(reason)}; }
};

inline constexpr std::size_t kOutboxCapBytes = 4u << 20;

class Outbox {
 public:
  explicit Outbox(std::size_t cap_bytes = kOutboxCapBytes) : cap_(cap_bytes) {}

  void push(RemoteOutgoing item);

  enum class State { Item, Empty, Closed, Failed };
  // The next item; with nothing queued, `waker` is kept and called once something changes.
  State pop(RemoteOutgoing& out, std::function<void()> waker);
  // The writer has ended: later items are dropped.
  void close_receiver();
  void senders_gone();
  std::size_t queued_bytes() const;

 private:
  void wake(std::unique_lock<std::mutex>& lk);
  mutable std::mutex mu_;
  std::deque<RemoteOutgoing> q_;
  std::size_t bytes_ = 0;
  std::size_t cap_;
  bool receiver_closed_ = false;
  bool senders_closed_ = false;
  bool failed_ = false;
  std::function<void()> waker_;
};

// A sender handle; copies share one registration, and the queue closes when the last copy goes.
class OutboxSender {
 public:
  OutboxSender() = default;
  explicit OutboxSender(std::shared_ptr<Outbox> box);
  void send(RemoteOutgoing item) const;
  void text(std::string t) const { send(RemoteOutgoing::Text(std::move(t))); }
  void close(std::string reason) const { send(RemoteOutgoing::Close(std::move(reason))); }
  explicit operator bool() const { return static_cast<bool>(token_); }
  void reset() { token_.reset(); }

 private:
  struct Token {
    explicit Token(std::shared_ptr<Outbox> b) : box(std::move(b)) {}
    Token(const Token&) = delete;
    ~Token() {
      if (box) box->senders_gone();
    }
    std::shared_ptr<Outbox> box;
  };
  std::shared_ptr<Token> token_;
};

}  // namespace pvq::remote_control
