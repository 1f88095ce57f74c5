// The server configuration (server.json) and the sizes, limits and time-outs fixed at build time.
//
// Thread safety: loaded once on the main thread before any other thread exists; read-only afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/status.h"

namespace conf {

// One field per key of server.json. Keys match without regard to case (an exact match is preferred); unknown
// keys are ignored; an absent or null key keeps the default shown.
struct Server {
  std::string LogLevel;  // "" keeps the start-up logger (debug, standard output).
  std::string LogPath;   // "" writes to standard output.
  std::string WSAddr;    // "" opens no WebSocket server.
  std::string CertFile;  // Non-empty (or KeyFile non-empty): the WebSocket server speaks TLS.
  std::string KeyFile;
  std::string TCPAddr;      // "" opens no TCP server.
  int MaxConnNum = 0;       // Below 1: 100, when a listener starts.
  int ConsolePort = 0;      // 0: no console.
  std::string ProfilePath;  // Where the console writes its profiles.
  int ResumeSeconds = 0;    // 0: a closed connection's tables are retired at once; else kept this long.
  // 0: no refills. Otherwise a login whose points are below the smallest minBuyin of the standard tables
  // gets store::InitialPoints again, at most once in this many hours (see store/refill.h).
  int RefillHours = 0;
  // Protections, off at 0 or below. Per listener: the sockets one client address may hold open at once.
  int MaxConnPerIP = 0;
  int MaxMsgPerSec = 0;      // Messages a connection may send within one second; more closes it.
  int MaxTablesPerConn = 0;  // Below 1: a connection may sit at any number of tables.
  // "": a login carries no token. Otherwise the key of the tokens the operator's account service signs
  // (ResLogin.token, see README.md); a login without a valid one is refused.
  std::string LoginSecret;
  // "": LoginSecret as written. Otherwise the absolute path of a file holding the secret (without its one
  // trailing newline), read by LoadServer, so that the secret need not sit in server.json; systemd's
  // LoadCredential= puts such a file in /run/credentials/<unit>/. Setting it and LoginSecret is an error,
  // since either would silently win over the other; a relative path is one too, since the working directory
  // a service starts in is not the deployment root.
  std::string LoginSecretFile;
  std::string Store;      // "" or "memory": points live as long as the process; see store/store_setting.h.
  int StoreQueueLen = 0;  // Below 1: store::DefaultQueueLimit. Undocumented; tests use it to fill the queue.
  // Classic tables take any amount and never charge it: beside a Store their wins would mint points that
  // outlive the process. A classic configuration then stops the start-up unless this is true.
  bool AllowClassicWithStore = false;
  std::string HTTPAddr;     // "" opens no HTTP port (web client files, /metrics, /healthz, /config.json).
  std::string PublicWSURL;  // "": DefaultPublicWSURL. The WebSocket address the web client is told to use.
  // "" keeps no hand history; "file:PATH" appends one JSON line per round to PATH (relative to the root),
  // "redis" adds each round to the stream teenpatti:hands of the Redis store (store/hand_log.h).
  std::string HandHistory;
  int HandHistoryMaxLen = 0;  // Below 1: store::HandLog::kDefaultStreamMaxLen. The stream's approximate cap.
  // The most a drain waits for the tables' rounds to end before the server stops all the same (0:
  // DefaultDrainSeconds).
  int DrainSeconds = 0;
};

// The WebSocket address clients reach when PublicWSURL is empty: "ws://" (or "wss://" when CertFile or
// KeyFile is set) and WSAddr, with a host that listens on every interface ("", 0.0.0.0, [::]) replaced by
// the loopback address. "" when there is no WebSocket listener.
[[nodiscard]] std::string DefaultPublicWSURL(const Server& server);
// PublicWSURL when it is set, otherwise DefaultPublicWSURL.
[[nodiscard]] std::string PublicWSURL(const Server& server);

// Decodes the text of server.json; the error is the parser's text.
[[nodiscard]] platform::Result<Server> ParseServer(const std::string& text);
// Sets server.LoginSecret from the file LoginSecretFile names, when it names one. The error names the path
// (never the secret); a file that holds nothing but a newline is one too, since an empty secret would let
// every login through unsigned.
[[nodiscard]] platform::Status ReadLoginSecretFile(Server& server);
// Reads and decodes the file, then the login secret's file; a failure is a fatal line (the process ends with
// status 1).
Server LoadServer(const std::string& path);

inline constexpr int LenMsgLen = 2;
inline constexpr uint32_t MaxMsgLen = 4096;
inline constexpr bool LittleEndian = false;
inline constexpr int PendingWriteNum = 2000;
inline constexpr std::chrono::seconds HTTPTimeout{10};
inline constexpr int GoLen = 10000;
inline constexpr int TimerDispatcherLen = 10000;
inline constexpr int AsynCallLen = 10000;
inline constexpr int ChanRPCLen = 10000;
inline constexpr int LogFlag = 3;
// The longest a dropped player's seats may be kept for its next login.
inline constexpr int MaxResumeSeconds = 600;
inline constexpr int DefaultDrainSeconds = 300;
inline constexpr int MaxDrainSeconds = 3600;
// The longest period between two refills of one user: a year.
inline constexpr int MaxRefillHours = 24 * 366;

}  // namespace conf
