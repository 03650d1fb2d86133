/*
 * Passes items from many senders to one writer under mu_. A pop that finds nothing leaves a waker,
 * and the next change takes it out and calls it once, so the writer must pop again to wait again.
 */
#include "remote_control/outbox.hpp"

namespace pvq::remote_control {

void Outbox::wake(std::unique_lock<std::mutex>& lk) {
  // The waker runs after the unlock because it may call pop, and mu_ is not recursive.
  auto w = std::move(waker_);
  waker_ = nullptr;
  lk.unlock();
  if (w) w();
}

void Outbox::push(RemoteOutgoing item) {
  std::unique_lock lk(mu_);
  if (receiver_closed_ || failed_) return;
  // Reaching the cap exactly is allowed: with a cap of 10 and 6 queued, 4 more fit and 5 fail.
  if (bytes_ + item.text.size() > cap_) {
    // A phone that does not read: its queue is given up instead of growing without bound.
    failed_ = true;
    q_.clear();
    bytes_ = 0;
  } else {
    bytes_ += item.text.size();
    q_.push_back(std::move(item));
  }
  wake(lk);
}

Outbox::State Outbox::pop(RemoteOutgoing& out, std::function<void()> waker) {
  std::lock_guard lk(mu_);
  if (failed_) return State::Failed;
  if (!q_.empty()) {
    out = std::move(q_.front());
    q_.pop_front();
    bytes_ -= out.text.size();
    return State::Item;
  }
  // Checked after the queue, so items sent before the last sender went still leave.
  if (senders_closed_ || receiver_closed_) return State::Closed;
  waker_ = std::move(waker);
  return State::Empty;
}

void Outbox::close_receiver() {
  std::unique_lock lk(mu_);
  receiver_closed_ = true;
  q_.clear();
  bytes_ = 0;
  wake(lk);
}

void Outbox::senders_gone() {
  std::unique_lock lk(mu_);
  senders_closed_ = true;
  wake(lk);
}

std::size_t Outbox::queued_bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

OutboxSender::OutboxSender(std::shared_ptr<Outbox> box) : token_(std::make_shared<Token>(std::move(box))) {}

void OutboxSender::send(RemoteOutgoing item) const {
  if (token_) token_->box->push(std::move(item));
}

}  // namespace pvq::remote_control
