// Settings of one listener (WebSocket or TCP), filled by the gate from the server configuration (the limits
// themselves are conf's; this layer only knows what to fall back to when one is out of range).
//
// Thread safety: a plain value; a server copies it when it is built.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::net {

// What a setting below its floor is replaced by (ApplyFallbacks). A default-constructed ListenerOptions holds
// these values too.
inline constexpr int kFallbackMaxConnNum = 100;
inline constexpr int kFallbackPendingWriteNum = 100;
inline constexpr uint32_t kFallbackMaxMsgLen = 4096;
inline constexpr std::chrono::seconds kFallbackHTTPTimeout{10};
// A connection whose pending writes make no progress this long is destroyed ("close conn: write stalled").
inline constexpr std::chrono::seconds kWriteStallTimeout{60};
// The most bytes of encoded messages a connection's outgoing queue holds, besides the item being written and
// what the socket has taken of the write in flight; a send beyond it destroys the connection like a full
// queue ("close conn: channel full"). PendingWriteNum counts messages only, which let a client that never
// reads hold 2,000 large answers.
inline constexpr size_t kMaxPendingWriteBytes = 256 * 1024;
// The most queued messages one write gathers: many small messages leave in one system call.
inline constexpr size_t kWriteBatch = 64;
// glibc keeps the heap a burst of queued answers freed; a connection whose queue held more than this gives it
// back to the system when it is gone, in trims at most one interval apart (a trim walks the whole heap).
inline constexpr size_t kTrimAfterPendingBytes = 64 * 1024;
inline constexpr std::chrono::seconds kMemoryTrimInterval{1};
// The bytes of a WebSocket message read into the connection object itself: most messages are shorter, and
// only a longer one takes a buffer from the heap while it is read.
inline constexpr size_t kWsMessageHead = 128;

struct ListenerOptions {
  std::string addr;                                // host:port; an empty host listens on every interface.
  int maxConnNum = kFallbackMaxConnNum;            // Connections the listener holds at once.
  int pendingWriteNum = kFallbackPendingWriteNum;  // Capacity of each connection's outgoing queue.
  uint32_t maxMsgLen = kFallbackMaxMsgLen;         // Largest message (id and body) in either direction.
  std::chrono::nanoseconds httpTimeout = kFallbackHTTPTimeout;  // WebSocket only: request and handshake.
  std::string certFile;  // WebSocket only: TLS when this or keyFile is non-empty.
  std::string keyFile;
  // Protections that are off at 0 (or below): the sockets one peer address may hold open at once, counted
  // from acceptance (the request and handshake included); the messages a connection may send a second, as
  // many at once and then at that rate, WebSocket pings and pongs included, more closing it ("close conn: too
  // many messages").
  int maxConnPerIP = 0;
  int maxMsgPerSec = 0;
  std::chrono::nanoseconds writeStallTimeout = kWriteStallTimeout;  // Shortened by tests only.
};

// Replaces out-of-range settings by their defaults, writing one release line per replaced setting
// ("invalid MaxConnNum, reset to 100"). The TCP listener checks only the connection limit and the queue.
void ApplyFallbacks(ListenerOptions* options, bool webSocket);

// A duration as the log lines print it: "5ms", "1s", "1.5s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace platform::net
