/*
 * Records what a fake connection is sent and what the logger writes, so that tests can inspect
 * both afterwards. Each object guards its state with its own mutex, and the list accessors return
 * copies, so a caller can walk a list while other threads add to it.
 */
#include "testing/fake_agent.h"

#include "platform/logger.h"

namespace testing_support {

void FakeAgent::Send(const google::protobuf::Message& message) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  // New() makes an empty message of the same concrete type; the copy stays valid after the
  // caller's message is gone.
  std::shared_ptr<google::protobuf::Message> copy(message.New());
  copy->CopyFrom(message);
  sent_.push_back(std::move(copy));
}

void FakeAgent::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  ++closeCount_;
}

void FakeAgent::Destroy() { Close(); }

void FakeAgent::CloseFor(platform::CloseReason reason) {
  {
    std::lock_guard lock(mu_);
    // The first reason wins. The separate flag is needed because Normal is both the initial value
    // and a possible reason.
    if (!reasonGiven_) reason_ = reason;
    reasonGiven_ = true;
  }
  // Close() locks the same non-recursive mutex, so the block above must release it first.
  Close();
}

platform::CloseReason FakeAgent::CloseReasonGiven() const {
  std::lock_guard lock(mu_);
  return reason_;
}

bool FakeAgent::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::vector<std::shared_ptr<google::protobuf::Message>> FakeAgent::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::vector<std::string> FakeAgent::SentTypes() const {
  std::vector<std::string> out;
  for (const auto& m : Sent()) out.push_back(m->GetDescriptor()->name());
  return out;
}

void FakeAgent::Clear() {
  std::lock_guard lock(mu_);
  sent_.clear();
}

int FakeAgent::CloseCount() const {
  std::lock_guard lock(mu_);
  return closeCount_;
}

namespace {
void captureSink(platform::log::Level, std::string_view line, void* self) {
  static_cast<LogCapture*>(self)->Append(line);
}
}  // namespace

LogCapture::LogCapture() { platform::log::SetTestSink(&captureSink, this); }
// Clears the sink instead of restoring an earlier one, so captures must not overlap.
LogCapture::~LogCapture() { platform::log::SetTestSink(nullptr, nullptr); }

void LogCapture::Append(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

int LogCapture::Count(const std::string& text) const {
  std::lock_guard lock(mu_);
  int n = 0;
  // Counts matching lines; a text found twice in one line counts once.
  for (const auto& l : lines_) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

void LogCapture::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

}  // namespace testing_support
