// An in-memory agent for tests: records every message sent to it (as a copy) and whether it was closed.
//
// Thread safety: safe to use from any thread.
#pragma once

#include <google/protobuf/message.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/agent.h"

namespace testing_support {

class FakeAgent final : public platform::Agent {
 public:
  // `shard`: the shard that owns the connection (0 unless a test spreads connections).
  explicit FakeAgent(size_t shard = 0) : platform::Agent(shard) {}

  void Send(const google::protobuf::Message& message) override;
  void Close() override;
  void Destroy() override;
  void CloseFor(platform::CloseReason reason) override;
  [[nodiscard]] std::string RemoteAddr() const override { return "fake"; }
  [[nodiscard]] bool IsClosed() const override;

  // Messages sent so far, in order.
  [[nodiscard]] std::vector<std::shared_ptr<google::protobuf::Message>> Sent() const;
  // The sent messages of one type, in order.
  template <typename M>
  [[nodiscard]] std::vector<M> SentOf() const {
    std::vector<M> out;
    for (const auto& m : Sent()) {
      if (m->GetDescriptor() == M::descriptor()) out.push_back(static_cast<const M&>(*m));
    }
    return out;
  }
  // Type names of the sent messages, in order ("ReqRound", ...).
  [[nodiscard]] std::vector<std::string> SentTypes() const;
  void Clear();
  [[nodiscard]] int CloseCount() const;
  // The reason of the first CloseFor; Normal when there was none.
  [[nodiscard]] platform::CloseReason CloseReasonGiven() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<google::protobuf::Message>> sent_;
  bool closed_ = false;
  int closeCount_ = 0;
  platform::CloseReason reason_ = platform::CloseReason::Normal;
  bool reasonGiven_ = false;
};

// Captures log lines while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  [[nodiscard]] std::vector<std::string> Lines() const;
  // True when some line contains `text`.
  [[nodiscard]] bool Contains(const std::string& text) const;
  [[nodiscard]] int Count(const std::string& text) const;
  void Clear();
  void Append(std::string_view line);  // Called by the logger's test sink.

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
