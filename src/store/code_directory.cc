/*
 * Publishes this server's table codes in Redis and looks up those of other servers. Hold, Drop and
 * Find queue a task; one thread runs the tasks in order, so held_ and connection_ need no lock,
 * and it rewrites the held keys when the renewal time comes with the queue empty. Tasks reach
 * Redis through command, which connects on demand and drops the connection on a failure.
 */
#include "store/code_directory.h"

#include <hiredis/hiredis.h>

#include <random>
#include <utility>

#include "platform/logger.h"

namespace store {
namespace {

constexpr std::chrono::milliseconds kCommandTimeout{1000};

// A name for this process among the servers on one Redis, so that a server tells its own codes from
// another's even behind one public address.
std::string newServerId() {
  // Two numbers in decimal digits hold no space, so Find can split a stored value at its first
  // one.
  std::random_device os;
  return std::to_string(os()) + std::to_string(os());
}

}  // namespace

std::string CodeKey(const std::string& code) { return "tp:table:" + code; }

CodeDirectory::CodeDirectory(RedisEndpoint endpoint, std::string publicUrl, std::chrono::seconds expiry,
                             std::chrono::milliseconds renewal)
    : endpoint_(std::move(endpoint)),
      publicUrl_(std::move(publicUrl)),
      serverId_(newServerId()),
      expiry_(expiry),
      renewal_(renewal),
      thread_([this] { run(); }) {}

CodeDirectory::~CodeDirectory() {
  // The deletes are queued because held_ belongs to the thread. run empties the queue before it
  // obeys stopping_, so they have been tried by the time join returns.
  post([this] {
    for (const std::string& code : held_) (void)command({"DEL", CodeKey(code)});
    held_.clear();
  });
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CodeDirectory::Hold(const std::string& code) {
  post([this, code] {
    // Recorded before Redis is asked, so a code that cannot be written now is written by a later
    // renewal or on the next connection.
    held_.insert(code);
    (void)command({"SET", CodeKey(code), value(), "EX", std::to_string(expiry_.count())});
  });
}

void CodeDirectory::Drop(const std::string& code) {
  post([this, code] {
    held_.erase(code);
    // Only our own key goes: a code that expired here may be another server's by now.
    RedisReply reply;
    if (command({"GET", CodeKey(code)}, &reply) && reply->type == REDIS_REPLY_STRING &&
        std::string(reply->str, reply->len) == value()) {
      (void)command({"DEL", CodeKey(code)});
    }
  });
}

void CodeDirectory::Find(const std::string& code, std::function<void(std::optional<std::string>)> answer) {
  post([this, code, answer = std::move(answer)] {
    RedisReply reply;
    std::optional<std::string> url;
    if (command({"GET", CodeKey(code)}, &reply) && reply->type == REDIS_REPLY_STRING) {
      const std::string holder(reply->str, reply->len);
      const size_t space = holder.find(' ');
      if (space != std::string::npos && holder.substr(0, space) != serverId_) url = holder.substr(space + 1);
    }
    answer(std::move(url));
  });
}

void CodeDirectory::post(Task task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void CodeDirectory::run() {
  auto renewAt = std::chrono::steady_clock::now() + renewal_;
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      // Ends with a task, with a stop, or at renewAt with neither; the last leaves task empty and
      // leads to the renewal.
      wake_.wait_until(lock, renewAt, [this] { return stopping_ || !tasks_.empty(); });
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      } else if (stopping_) {
        return;
      }
    }
    if (task) {
      task();
      continue;
    }
    renewAll();
    renewAt = std::chrono::steady_clock::now() + renewal_;
  }
}

void CodeDirectory::renewAll() {
  for (const std::string& code : held_) {
    // Stops at the first failure: command has dropped the connection, and making the next one
    // starts the whole set again.
    if (!command({"SET", CodeKey(code), value(), "EX", std::to_string(expiry_.count())})) return;
  }
}

redisContext* CodeDirectory::connection() {
  if (connection_) return connection_.get();
  platform::Result<RedisConnection> made = ConnectRedis(endpoint_, kCommandTimeout);
  if (!made.ok()) {
    platform::log::Error("table codes: {}", made.error());
    return nullptr;
  }
  // Stored before renewAll, whose commands call connection() again: they find it here and do not
  // connect a second time.
  connection_ = std::move(made).value();
  // Codes held while Redis was away are written again.
  renewAll();
  return connection_.get();
}

bool CodeDirectory::command(const std::vector<std::string>& args, RedisReply* reply) {
  redisContext* c = connection();
  if (c == nullptr) return false;
  RedisReply r = RedisCommand(c, args);
  if (!r || r->type == REDIS_REPLY_ERROR) {
    if (r) platform::log::Error("table codes: {}", std::string(r->str, r->len));
    connection_.reset();
    return false;
  }
  if (reply != nullptr) *reply = std::move(r);
  return true;
}

}  // namespace store
