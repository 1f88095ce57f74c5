/*
 * Turns the server's JSON settings into a Server value and derives the WebSocket address given to
 * clients. LoadServer drives the reading: it loads the whole file, passes the text to ParseServer,
 * then lets ReadLoginSecretFile fill in the login secret. Parsing is driven by one static table of
 * names and setters, and a field's position in that table links the name matched in the JSON to
 * the setter that stores it. Errors travel up as results, and only LoadServer treats them as
 * fatal.
 */
#include "conf/conf.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "platform/json_object.h"
#include "platform/logger.h"
#include "platform/text_file.h"

namespace conf {
namespace {

using platform::Fail;
using platform::Json;
using platform::Status;

// One row of the table: a key and the setter that checks the JSON type before it writes. A setter
// that returns an error leaves the Server untouched.
struct Field {
  const char* name;
  std::function<Status(const Json&, Server&)> set;
};

// The setter captures the name as a bare pointer, so it must outlive the table; the rows below
// pass string literals.
Field stringField(const char* name, std::string Server::*member) {
  return {name, [name, member](const Json& v, Server& s) -> Status {
            if (!v.is_string()) return platform::TypeMismatch(v, fmt::format("Server.{}", name), "string");
            s.*member = v.get<std::string>();
            return {};
          }};
}

Field boolField(const char* name, bool Server::*member) {
  return {name, [name, member](const Json& v, Server& s) -> Status {
            if (!v.is_boolean()) return platform::TypeMismatch(v, fmt::format("Server.{}", name), "bool");
            s.*member = v.get<bool>();
            return {};
          }};
}

// Accepts only an integer that fits the field: a fraction, a string or an out-of-range number is an error.
Field intField(const char* name, int Server::*member) {
  return {name, [name, member](const Json& v, Server& s) -> Status {
            if (v.is_number_integer()) {
              // Unsigned values are compared as uint64_t because a huge one read as int64_t could
              // wrap to a negative number and seem to fit. For example, 2147483648 is one above
              // the int maximum and is refused here.
              const bool fits =
                  v.is_number_unsigned()
                      ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int>::max())
                      : v.get<int64_t>() >= std::numeric_limits<int>::min() &&
                            v.get<int64_t>() <= std::numeric_limits<int>::max();
              if (fits) {
                s.*member = v.get<int>();
                return {};
              }
            }
            return platform::IntMismatch(v, fmt::format("Server.{}", name));
          }};
}

// Built once, on first use. A member of Server can be set from the JSON only if it has a row here.
const std::vector<Field>& fields() {
  static const std::vector<Field> f = {
      stringField("LogLevel", &Server::LogLevel),
      stringField("LogPath", &Server::LogPath),
      stringField("WSAddr", &Server::WSAddr),
      stringField("CertFile", &Server::CertFile),
      stringField("KeyFile", &Server::KeyFile),
      stringField("TCPAddr", &Server::TCPAddr),
      intField("MaxConnNum", &Server::MaxConnNum),
      intField("ConsolePort", &Server::ConsolePort),
      stringField("ProfilePath", &Server::ProfilePath),
      intField("ResumeSeconds", &Server::ResumeSeconds),
      intField("RefillHours", &Server::RefillHours),
      intField("MaxConnPerIP", &Server::MaxConnPerIP),
      intField("MaxMsgPerSec", &Server::MaxMsgPerSec),
      intField("MaxTablesPerConn", &Server::MaxTablesPerConn),
      stringField("LoginSecret", &Server::LoginSecret),
      stringField("LoginSecretFile", &Server::LoginSecretFile),
      stringField("Store", &Server::Store),
      intField("StoreQueueLen", &Server::StoreQueueLen),
      boolField("AllowClassicWithStore", &Server::AllowClassicWithStore),
      stringField("HTTPAddr", &Server::HTTPAddr),
      stringField("PublicWSURL", &Server::PublicWSURL),
      stringField("HandHistory", &Server::HandHistory),
      intField("HandHistoryMaxLen", &Server::HandHistoryMaxLen),
      intField("DrainSeconds", &Server::DrainSeconds),
  };
  return f;
}

// Same order as fields(), since ParseServer uses an index into this list to pick the setter. The
// views point at the literals held by the table.
const std::vector<std::string_view>& fieldNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const Field& f : fields()) n.push_back(f.name);
    return n;
  }();
  return names;
}

}  // namespace

platform::Result<Server> ParseServer(const std::string& text) {
  platform::Result<Json> doc = platform::ParseJsonObject(text, "conf.Server");
  if (!doc.ok()) return Fail(doc.error());
  Server s;
  const Status set = platform::ForEachField(
      *doc, fieldNames(), [&s](size_t field, const Json& v) { return fields()[field].set(v, s); });
  if (!set.ok()) return Fail(set.error());
  // The range checks run after the setters, on the finished values, so they cover defaults as
  // well. Both ends are allowed.
  if (s.ResumeSeconds < 0 || s.ResumeSeconds > MaxResumeSeconds) {
    return Fail(fmt::format("ResumeSeconds {} is out of range: it must be from 0 to {}", s.ResumeSeconds,
                            MaxResumeSeconds));
  }
  if (s.DrainSeconds < 0 || s.DrainSeconds > MaxDrainSeconds) {
    return Fail(fmt::format("DrainSeconds {} is out of range: it must be from 0 to {}", s.DrainSeconds,
                            MaxDrainSeconds));
  }
  if (s.RefillHours < 0 || s.RefillHours > MaxRefillHours) {
    return Fail(fmt::format("RefillHours {} is out of range: it must be from 0 to {}", s.RefillHours,
                            MaxRefillHours));
  }
  if (!s.LoginSecretFile.empty()) {
    // With both set, ReadLoginSecretFile would silently replace the inline secret. An empty string
    // counts as not set.
    if (!s.LoginSecret.empty()) {
      return Fail("LoginSecret and LoginSecretFile are both set: keep the login secret in one of them");
    }
    if (!std::filesystem::path(s.LoginSecretFile).is_absolute()) {
      return Fail(fmt::format("LoginSecretFile {} is not an absolute path", s.LoginSecretFile));
    }
  }
  return s;
}

std::string DefaultPublicWSURL(const Server& server) {
  if (server.WSAddr.empty()) return "";
  const std::string scheme = server.CertFile.empty() && server.KeyFile.empty() ? "ws://" : "wss://";
  // The last colon is used because an IPv6 host has colons of its own: "[::]:8080" splits into
  // "[::]" and ":8080". The port keeps its colon.
  const size_t colon = server.WSAddr.rfind(':');
  std::string host = colon == std::string::npos ? server.WSAddr : server.WSAddr.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : server.WSAddr.substr(colon);
  // A wildcard or missing host means every interface, which is no address to connect to, so
  // loopback stands in.
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "[::]") host = "[::1]";
  return scheme + host + port;
}

std::string PublicWSURL(const Server& server) {
  return server.PublicWSURL.empty() ? DefaultPublicWSURL(server) : server.PublicWSURL;
}

// Does nothing without a file path. On failure the Server is left as it was.
Status ReadLoginSecretFile(Server& server) {
  if (server.LoginSecretFile.empty()) return {};
  platform::Result<std::string> text = platform::ReadWholeFile(server.LoginSecretFile);
  if (!text.ok()) return Fail(fmt::format("LoginSecretFile: {}", text.error()));
  std::string secret = std::move(text).value();
  // Editors and `echo` end the file with a newline that is no part of the secret the account service holds.
  if (secret.ends_with('\n')) {
    // Removes one line ending at most: "abc\r\n" becomes "abc", but "abc\n\n" keeps its first
    // newline.
    secret.pop_back();
    if (secret.ends_with('\r')) secret.pop_back();
  }
  // Tested after the trimming, so a file holding just a newline is refused too.
  if (secret.empty()) return Fail(fmt::format("LoginSecretFile {} holds no secret", server.LoginSecretFile));
  server.LoginSecret = std::move(secret);
  return {};
}

Server LoadServer(const std::string& path) {
  platform::Result<std::string> text = platform::ReadWholeFile(path);
  // Each result is dereferenced right after its check, so this function relies on Fatal not
  // returning.
  if (!text.ok()) platform::log::Fatal("{}", text.error());
  platform::Result<Server> server = ParseServer(*text);
  if (!server.ok()) platform::log::Fatal("{}", server.error());
  if (const Status secret = ReadLoginSecretFile(*server); !secret.ok())
    platform::log::Fatal("{}", secret.error());
  return std::move(server).value();
}

}  // namespace conf
