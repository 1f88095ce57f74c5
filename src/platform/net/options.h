// Settings of one listener (WebSocket or TCP), filled by the gate from the server configuration.
//
// Thread safety: a plain value; a server copies it when it is built.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::net {

// Used when a setting is below its floor; see ApplyFallbacks.
inline constexpr int kDefaultMaxConnNum = 100;
inline constexpr int kDefaultPendingWriteNum = 100;
inline constexpr uint32_t kDefaultMaxMsgLen = 4096;
inline constexpr std::chrono::seconds kDefaultHTTPTimeout{10};

struct ListenerOptions {
  std::string addr;                        // host:port; an empty host listens on every interface.
  int maxConnNum = kDefaultMaxConnNum;     // Connections the listener holds at once.
  int pendingWriteNum = 2000;              // Capacity of each connection's outgoing queue.
  uint32_t maxMsgLen = kDefaultMaxMsgLen;  // Largest message (id and body) in either direction.
  std::chrono::nanoseconds httpTimeout =
      kDefaultHTTPTimeout;  // WebSocket only: request and handshake time-out.
  std::string certFile;     // WebSocket only: TLS when this or keyFile is non-empty.
  std::string keyFile;
};

// Replaces out-of-range settings by their defaults, writing one release line per replaced setting
// ("invalid MaxConnNum, reset to 100"). The TCP listener checks only the connection limit and the queue.
void ApplyFallbacks(ListenerOptions* options, bool webSocket);

// A duration as the log lines print it: "5ms", "1s", "1.5s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace platform::net
