/*
 * Carries lines from the threads that append them to a file or a Redis stream, through a bounded
 * queue and one writer thread. Append and Reopen only change state under mu_ and notify wake_;
 * runOnWriterThread then takes one reopen request or one line at a time and calls the target with
 * mu_ released, so a slow write holds no Append up. HandLog::Open picks the target from the
 * setting. The counters are atomics and failing_ stays on the writer thread, so neither needs the
 * lock.
 */
#include "store/hand_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <hiredis/hiredis.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/logger.h"

namespace store {
namespace {

using platform::Fail;
using platform::Status;

constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kRedisSetting = "redis";

// O_APPEND has the kernel put each write at the file's current end, whoever else writes there, and
// O_CLOEXEC keeps the descriptor out of programs the process starts. The caller owns the
// descriptor.
platform::Result<int> openForAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(std::strerror(errno));
  return fd;
}

// Each line goes out in one write(), so that nothing else appending to the file (a second server given the
// same path by mistake) splits it.
class FileTarget final : public HandLog::Target {
 public:
  FileTarget(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~FileTarget() override { ::close(fd_); }
  FileTarget(const FileTarget&) = delete;
  FileTarget& operator=(const FileTarget&) = delete;

  Status Write(const std::string& line) override {
    buffer_.clear();
    // A line cut short by a full disk is ended before the next one, so that it spoils no other record.
    if (torn_) buffer_ += '\n';
    buffer_ += line;
    buffer_ += '\n';
    size_t done = 0;
    // write() may take only part of the buffer: if 60 of 100 bytes went out, done is 60 and the
    // next call offers the other 40.
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A failure after some bytes leaves a broken line. One before any byte changes nothing in
        // the file, so an older tear stays marked and its newline is still owed.
        torn_ = done > 0 || torn_;
        return Fail(
            fmt::format("cannot write to {}: {}", path_, n < 0 ? std::strerror(errno) : "nothing written"));
      }
      done += static_cast<size_t>(n);
    }
    torn_ = false;
    return {};
  }

  // The new file is opened before the old one is closed: when it cannot be, the lines keep going to the
  // file that was renamed rather than nowhere.
  Status Reopen() override {
    platform::Result<int> fd = openForAppend(path_);
    if (!fd.ok())
      return Fail(
          fmt::format("cannot open {} again ({}), the lines go on to the file it was", path_, fd.error()));
    ::close(std::exchange(fd_, *fd));
    torn_ = false;
    return {};
  }

  std::string Name() const override { return path_; }

 private:
  const std::string path_;
  int fd_;
  bool torn_ = false;  // The last write stopped within its line.
  std::string buffer_;
};

class RedisTarget final : public HandLog::Target {
 public:
  RedisTarget(RedisEndpoint endpoint, int64_t maxLen)
      : endpoint_(std::move(endpoint)), maxLen_(std::to_string(maxLen)) {}

  Status Write(const std::string& line) override {
    if (!connection_) {
      const auto now = std::chrono::steady_clock::now();
      // Answers with the stored failure during the wait, so that queued lines are not each held up
      // by a connect of their own.
      if (now < nextConnect_) return Fail(connectError_);
      platform::Result<RedisConnection> made = ConnectRedis(endpoint_, HandLog::kRedisTimeout);
      if (!made.ok()) {
        nextConnect_ = now + HandLog::kReconnectWait;
        connectError_ = fmt::format("cannot write to {}: {}", Name(), made.error());
        return Fail(connectError_);
      }
      connection_ = std::move(made).value();
    }
    // "~" lets Redis trim whole nodes only, which is cheaper than an exact cap, and "*" has it
    // choose the entry's ID. The line is one argument of its own, so spaces in it split nothing.
    RedisReply reply = RedisCommand(connection_.get(), {"XADD", std::string(HandLog::kStreamKey), "MAXLEN",
                                                        "~", maxLen_, "*", "record", line});
    if (!reply) {
      // The connection is unusable; the next line makes another at once, which a restarted Redis answers.
      const std::string why = connection_->err != 0 ? connection_->errstr : "no reply";
      // why was copied first: errstr lies inside the context that is freed here.
      connection_.reset();
      return Fail(fmt::format("cannot write to {}: {}", Name(), why));
    }
    // An error reply leaves the connection in step, so it is kept for the next line.
    if (reply->type == REDIS_REPLY_ERROR)
      return Fail(fmt::format("cannot write to {}: {}", Name(), std::string(reply->str, reply->len)));
    return {};
  }

  Status Reopen() override { return {}; }

  std::string Name() const override { return fmt::format("the Redis stream {}", HandLog::kStreamKey); }

 private:
  const RedisEndpoint endpoint_;
  const std::string maxLen_;
  RedisConnection connection_;
  std::chrono::steady_clock::time_point nextConnect_;
  std::string connectError_;
};

}  // namespace

platform::Result<std::unique_ptr<HandLog>> HandLog::Open(const std::string& setting, const std::string& root,
                                                         const std::optional<RedisEndpoint>& redis,
                                                         int64_t streamMaxLen, size_t queueLimit) {
  if (setting.empty()) return std::unique_ptr<HandLog>();
  if (setting.starts_with(kFilePrefix)) {
    std::filesystem::path path = setting.substr(kFilePrefix.size());
    if (path.empty()) return Fail(fmt::format("HandHistory \"{}\" names no file", setting));
    // With root "/srv", "file:hands.log" becomes /srv/hands.log, while "file:/var/hands.log" stays
    // as it is.
    if (path.is_relative()) path = std::filesystem::path(root) / path;
    platform::Result<int> fd = openForAppend(path.string());
    if (!fd.ok()) return Fail(fmt::format("cannot open the hand history {}: {}", path.string(), fd.error()));
    return std::make_unique<HandLog>(std::make_unique<FileTarget>(path.string(), *fd), queueLimit);
  }
  if (setting == kRedisSetting) {
    if (!redis) return Fail("HandHistory \"redis\" needs the Redis store");
    if (streamMaxLen <= 0)
      return Fail(fmt::format("the hand history's stream length {} is not positive", streamMaxLen));
    return std::make_unique<HandLog>(std::make_unique<RedisTarget>(*redis, streamMaxLen), queueLimit);
  }
  return Fail(fmt::format("unknown HandHistory \"{}\" (expected \"file:PATH\" or \"redis\")", setting));
}

HandLog::HandLog(std::unique_ptr<Target> target, size_t queueLimit)
    : target_(std::move(target)), queueLimit_(queueLimit), writer_([this] { runOnWriterThread(); }) {}

// stopping_ is set under mu_ so that the writer cannot miss it between testing its condition and
// going to sleep. The time limit is looked at between lines only, so a Write under way is waited
// for.
HandLog::~HandLog() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stopAt_ = std::chrono::steady_clock::now();
  }
  wake_.notify_one();
  writer_.join();
}

void HandLog::Append(std::string line) {
  bool full = false;
  bool roomAgain = false;
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= queueLimit_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      // The exchange gives the old value, so only the first refusal of a full spell logs: with a
      // limit of 3, a fourth waiting line logs and a fifth is dropped silently. The next line that
      // fits ends the spell.
      full = !std::exchange(queueFull_, true);
    } else {
      roomAgain = std::exchange(queueFull_, false);
      queue_.push_back(std::move(line));
    }
  }
  if (full) {
    platform::log::Error("hand history: queue full, records are dropped");
    return;
  }
  wake_.notify_one();
  if (roomAgain) platform::log::Release("hand history: the queue has room again");
}

void HandLog::Reopen() {
  {
    std::lock_guard lock(mu_);
    reopenAsked_ = true;
  }
  wake_.notify_one();
}

// A line the writer has already taken out is no longer counted, though it may not be written yet.
size_t HandLog::Queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void HandLog::runOnWriterThread() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || reopenAsked_ || !queue_.empty(); });
    // The request is cleared before the lock goes, so one that arrives during the reopening is
    // kept for another round. It comes before the queue, so lines still waiting go to the new
    // file.
    if (std::exchange(reopenAsked_, false)) {
      lock.unlock();
      reopenOnWriterThread();
      lock.lock();
      continue;
    }
    if (queue_.empty()) return;  // Stopping, and everything is written.
    if (stopping_ && failing_ && std::chrono::steady_clock::now() - stopAt_ >= kStopFlushLimit) {
      platform::log::Error("hand history: stopped with {} records unwritten", queue_.size());
      dropped_.fetch_add(queue_.size(), std::memory_order_relaxed);
      queue_.clear();
      return;
    }
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    writeOnWriterThread(line);
    lock.lock();
  }
}

void HandLog::writeOnWriterThread(const std::string& line) {
  const Status written = target_->Write(line);
  if (!written.ok()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    if (!std::exchange(failing_, true))
      platform::log::Error("hand history: {}, records are dropped until it recovers", written.error());
    return;
  }
  written_.fetch_add(1, std::memory_order_relaxed);
  if (std::exchange(failing_, false))
    platform::log::Release("hand history: writing to {} again", target_->Name());
}

void HandLog::reopenOnWriterThread() {
  // Not an outage: no line is lost, they only miss logrotate's new file.
  if (const Status reopened = target_->Reopen(); !reopened.ok())
    platform::log::Error("hand history: {}", reopened.error());
}

}  // namespace store
