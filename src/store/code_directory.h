// The private tables' codes of every server on one Redis: which server holds a code, told by that server's
// public WebSocket address, so that a join by a code another server holds can send the client there. Each
// code is the key "tp:table:CODE" holding "SERVER_ID URL", written with an expiry that the holder renews
// while the table lives, so that the codes of a server that crashed go by themselves.
//
// Thread safety: every operation is safe to call from any thread. The Redis work runs on the directory's own
// thread, in the order asked; a Redis that cannot be reached makes Find answer "nobody" and is tried again
// at the next operation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "store/redis_endpoint.h"

namespace store {

class CodeDirectory {
 public:
  // The expiry of a code's key, and how often the holder writes it again.
  static constexpr std::chrono::seconds kCodeExpiry{60};
  static constexpr std::chrono::seconds kCodeRenewal{20};

  // `publicUrl` is what clients are told to reach this server at.
  CodeDirectory(RedisEndpoint endpoint, std::string publicUrl, std::chrono::seconds expiry = kCodeExpiry,
                std::chrono::milliseconds renewal = kCodeRenewal);
  // Removes the codes still held, then stops.
  ~CodeDirectory();
  CodeDirectory(const CodeDirectory&) = delete;
  CodeDirectory& operator=(const CodeDirectory&) = delete;

  // The code is held here from now on, until Drop.
  void Hold(const std::string& code);
  void Drop(const std::string& code);
  // Runs `answer` on the directory's thread with the address of the other server that holds the code, or
  // nothing (no server does, this one does, or Redis could not be asked).
  void Find(const std::string& code, std::function<void(std::optional<std::string> url)> answer);

 private:
  using Task = std::function<void()>;
  void post(Task task);
  void run();
  // The connection, made again when the last one failed; null when Redis cannot be reached now.
  redisContext* connection();
  // One command; false (and the connection dropped) when it failed.
  bool command(const std::vector<std::string>& args, RedisReply* reply = nullptr);
  void renewAll();
  [[nodiscard]] std::string value() const { return serverId_ + " " + publicUrl_; }

  const RedisEndpoint endpoint_;
  const std::string publicUrl_;
  const std::string serverId_;
  const std::chrono::seconds expiry_;
  const std::chrono::milliseconds renewal_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;  // Guarded by mu_.
  bool stopping_ = false;   // Guarded by mu_.

  // The directory's thread only.
  RedisConnection connection_;
  std::set<std::string> held_;

  std::thread thread_;  // Last: starts once everything above is made.
};

// The key of a code in Redis.
[[nodiscard]] std::string CodeKey(const std::string& code);

}  // namespace store
