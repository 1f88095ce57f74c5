// The binary's exit status and output on a few runs; the checks themselves are tested on the library.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "test_support.h"

namespace audit {
namespace {

using test::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct RunOutput {
  int status = -1;
  std::string out;
  std::string err;
};

// Gives an empty text, not an error, for a file that cannot be opened.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the binary through the shell, which splits args at spaces, so one string can hold several
// arguments. Each run overwrites out.txt and err.txt, so both are read back before returning.
RunOutput run(const TempDir& dir, const std::string& args) {
  const std::string out = dir.File("out.txt");
  const std::string err = dir.File("err.txt");
  const int status = std::system(fmt::format("{} {} >{} 2>{}", TP_AUDIT_BINARY, args, out, err).c_str());
  // WEXITSTATUS has a meaning only after a normal exit; otherwise the status is -1, which no exit
  // status equals.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

TEST(AuditBinaryTest, ExitsByWhatItFound) {
  TempDir dir;
  const std::string good = dir.File("good.jsonl");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the binary reads it.
  std::ofstream(good) << test::StandardRecord().dump() << "\n" << test::ClassicRecord().dump() << "\n";
  const std::string bad = dir.File("bad.jsonl");
  test::Json tampered = test::ClassicRecord();
  // (2,8) lies within the format's ranges, so the line still parses and the mismatch has to come
  // from the checks on the round.
  tampered["hands"][0]["cards"][0] = test::Card(2, 8);
  std::ofstream(bad) << test::StandardRecord().dump() << "\n" << tampered.dump() << "\n";

  RunOutput r = run(dir, good);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "rounds checked: 2\npeople: 2\nprovable deals verified: 2\nusers checked in the store: none (no "
            "--sqlite)\nmismatches: 0\n");

  r = run(dir, bad);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out,
              StartsWith("line 2: server s2 room 1000001 deal 1: hands[0]: seat 4 holds (2,8) (1,8) (0,9)"));
  EXPECT_THAT(r.out, EndsWith("mismatches: 1\n"));

  r = run(dir, "--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("teenpatti-audit [--redis HOST:PORT[/DB] | FILE] [--sqlite DB]"));

  // Error and help text both go to stderr here, which keeps stdout empty for a script that reads
  // it.
  r = run(dir, "--frobnicate " + good);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, StartsWith("teenpatti-audit: unknown option --frobnicate"));
  EXPECT_THAT(r.err, HasSubstr("teenpatti-audit [--redis HOST:PORT[/DB] | FILE]"));
  EXPECT_EQ(r.out, "");

  r = run(dir, dir.File("missing.jsonl"));
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, StartsWith("teenpatti-audit: cannot open"));

  r = run(dir, good + " --sqlite " + dir.File("missing.db"));
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, StartsWith("teenpatti-audit: cannot open the store"));
  EXPECT_EQ(r.out, "") << "nothing is checked before every input is open";
}

}  // namespace
}  // namespace audit
