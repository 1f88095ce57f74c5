// The server.json reader on any text: it returns a configuration or an error, and a configuration it
// returns reads back the same from its own canonical form (every field written once under its exact name).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "conf/conf.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "server_conf_fuzz: %s\n", what);
  abort();
}

// Every field of conf::Server under its exact name: a field added there belongs here too.
std::string canonical(const conf::Server& s) {
  nlohmann::json j = {{"LogLevel", s.LogLevel},       {"LogPath", s.LogPath},
                      {"WSAddr", s.WSAddr},           {"CertFile", s.CertFile},
                      {"KeyFile", s.KeyFile},         {"TCPAddr", s.TCPAddr},
                      {"MaxConnNum", s.MaxConnNum},   {"ConsolePort", s.ConsolePort},
                      {"ProfilePath", s.ProfilePath}, {"ResumeSeconds", s.ResumeSeconds}};
  return j.dump();
}

bool same(const conf::Server& a, const conf::Server& b) { return canonical(a) == canonical(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::Result<conf::Server> parsed = conf::ParseServer(text);
  if (!parsed.ok()) {
    check(!parsed.error().empty(), "a failure without its text");
    return 0;
  }
  platform::Result<conf::Server> again = conf::ParseServer(canonical(*parsed));
  check(again.ok(), "the canonical form of a configuration does not read");
  check(same(*parsed, *again), "the canonical form reads differently");
  return 0;
}
