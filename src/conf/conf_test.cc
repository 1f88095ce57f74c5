/*
 * Pins down how the text of server.json becomes a conf::Server: key matching, defaults, type and
 * range errors, and a login secret kept in a file of its own. ParseServer is tested on strings in
 * memory, ReadLoginSecretFile on a Server filled in by hand, and LoadServer, which joins the two
 * steps, on real files. A failed LoadServer ends the process, so those cases run as death tests in
 * a child process, while its successes are checked in the test's own process. Directories carry
 * the process id in their names, so that two runs at the same time do not share files.
 */
#include "conf/conf.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

namespace conf {
namespace {

// One row of the decoding table. A row with ok true must supply check, because the loop calls it
// without testing it and an empty std::function throws; name serves only to identify the row in a
// failure.
struct DecodeCase {
  const char* name;
  const char* text;
  bool ok;
  std::function<void(const Server&)> check;  // Only for ok cases.
};

// Limits are tested in pairs, the last accepted value and the first refused one: 3600 and 3601 for
// DrainSeconds, 600 and 601 for ResumeSeconds, 8784 and 8785 for RefillHours. A change to one of
// those constants in conf.h therefore needs new numbers here as well.
TEST(ParseServerTest, DecodesKeysAsTheFileWritesThem) {
  const DecodeCase cases[] = {
      {"all fields", R"({"LogLevel":"error","LogPath":"/l","WSAddr":"h:1","CertFile":"c","KeyFile":"k",
                         "TCPAddr":":2","MaxConnNum":7,"ConsolePort":9,"ProfilePath":"/p",
                         "MaxConnPerIP":3,"MaxMsgPerSec":50,"MaxTablesPerConn":3,"LoginSecret":"s"})",
       true,
       [](const Server& s) {
         EXPECT_EQ(s.LogLevel, "error");
         EXPECT_EQ(s.LogPath, "/l");
         EXPECT_EQ(s.WSAddr, "h:1");
         EXPECT_EQ(s.CertFile, "c");
         EXPECT_EQ(s.KeyFile, "k");
         EXPECT_EQ(s.TCPAddr, ":2");
         EXPECT_EQ(s.MaxConnNum, 7);
         EXPECT_EQ(s.ConsolePort, 9);
         EXPECT_EQ(s.ProfilePath, "/p");
         EXPECT_EQ(s.MaxConnPerIP, 3);
         EXPECT_EQ(s.MaxMsgPerSec, 50);
         EXPECT_EQ(s.MaxTablesPerConn, 3);
         EXPECT_EQ(s.LoginSecret, "s");
       }},
      {"lower-case key", R"({"wsaddr":"127.0.0.1:1","maxconnnum":-3})", true,
       [](const Server& s) {
         EXPECT_EQ(s.WSAddr, "127.0.0.1:1");
         // A negative number is kept as written. The check that refuses -1 for DrainSeconds,
         // ResumeSeconds and RefillHours does not cover this key, whose values below 1 stand for a
         // default chosen when a listener starts.
         EXPECT_EQ(s.MaxConnNum, -3);
       }},
      // The exact key wins wherever it stands; among case-folded keys the later one wins.
      {"exact first", R"({"WSAddr":"exact","WSADDR":"folded","wsaddr":"folded too"})", true,
       [](const Server& s) { EXPECT_EQ(s.WSAddr, "exact"); }},
      {"exact last", R"({"wsAddr":"folded","WSAddr":"exact"})", true,
       [](const Server& s) { EXPECT_EQ(s.WSAddr, "exact"); }},
      {"folded only: the later", R"({"wsaddr":"first","WSADDR":"second"})", true,
       [](const Server& s) { EXPECT_EQ(s.WSAddr, "second"); }},
      {"a losing key is not read", R"({"MaxConnNum":4,"maxconnnum":"not a number"})", true,
       [](const Server& s) { EXPECT_EQ(s.MaxConnNum, 4); }},
      {"null keeps the default", R"({"LogLevel":null,"MaxConnNum":null})", true,
       [](const Server& s) {
         EXPECT_EQ(s.LogLevel, "");
         EXPECT_EQ(s.MaxConnNum, 0);
       }},
      {"unknown key ignored", R"({"Nope":[1,2],"TCPAddr":"x"})", true,
       [](const Server& s) { EXPECT_EQ(s.TCPAddr, "x"); }},
      {"empty object", "{}", true,
       [](const Server& s) {
         EXPECT_EQ(s.LogLevel, "");
         EXPECT_EQ(s.WSAddr, "");
         EXPECT_EQ(s.TCPAddr, "");
         EXPECT_EQ(s.MaxConnNum, 0);
         EXPECT_EQ(s.ConsolePort, 0);
         // For this and the next two limits 0 means off, so another default would switch a
         // protection on in configurations that never mention it.
         EXPECT_EQ(s.MaxConnPerIP, 0);
         EXPECT_EQ(s.MaxMsgPerSec, 0);
         EXPECT_EQ(s.MaxTablesPerConn, 0);
         EXPECT_EQ(s.LoginSecret, "");
       }},
      {"classic tables beside a store allowed", R"({"AllowClassicWithStore":true})", true,
       [](const Server& s) { EXPECT_TRUE(s.AllowClassicWithStore); }},
      {"classic tables beside a store by default", R"({})", true,
       [](const Server& s) { EXPECT_FALSE(s.AllowClassicWithStore); }},
      {"a flag that is not a boolean", R"({"AllowClassicWithStore":"yes"})", false, nullptr},
      {"hand history to a file, capped stream",
       R"({"HandHistory":"file:hands.jsonl","HandHistoryMaxLen":50})", true,
       [](const Server& s) {
         EXPECT_EQ(s.HandHistory, "file:hands.jsonl");
         EXPECT_EQ(s.HandHistoryMaxLen, 50);
       }},
      {"drain time at its bound", R"({"DrainSeconds":3600})", true,
       [](const Server& s) { EXPECT_EQ(s.DrainSeconds, MaxDrainSeconds); }},
      {"drain time beyond an hour", R"({"DrainSeconds":3601})", false, nullptr},
      {"negative drain time", R"({"DrainSeconds":-1})", false, nullptr},
      {"no hand history by default", "{}", true,
       [](const Server& s) {
         EXPECT_EQ(s.HandHistory, "");
         EXPECT_EQ(s.HandHistoryMaxLen, 0);
       }},
      {"resume window at its bounds", R"({"ResumeSeconds":600})", true,
       [](const Server& s) { EXPECT_EQ(s.ResumeSeconds, 600); }},
      {"resume window absent is off", R"({"ResumeSeconds":null})", true,
       [](const Server& s) { EXPECT_EQ(s.ResumeSeconds, 0); }},
      {"resume window beyond 600", R"({"ResumeSeconds":601})", false, nullptr},
      {"negative resume window", R"({"ResumeSeconds":-1})", false, nullptr},
      {"refill period at its bound", R"({"RefillHours":8784})", true,
       [](const Server& s) { EXPECT_EQ(s.RefillHours, MaxRefillHours); }},
      {"refill period absent is off", "{}", true, [](const Server& s) { EXPECT_EQ(s.RefillHours, 0); }},
      {"refill period beyond a year", R"({"RefillHours":8785})", false, nullptr},
      {"negative refill period", R"({"RefillHours":-1})", false, nullptr},
      {"refills beside resumed seats", R"({"RefillHours":24,"ResumeSeconds":60})", true,
       [](const Server& s) { EXPECT_EQ(s.RefillHours, 24); }},
      {"string for an integer", R"({"MaxConnNum":"50"})", false, nullptr},
      {"fraction", R"({"MaxConnNum":1.5})", false, nullptr},
      {"beyond the integer field", R"({"ConsolePort":1099511627776})", false, nullptr},
      {"number for a string", R"({"LogLevel":3})", false, nullptr},
      {"empty file", "", false, nullptr},
      {"syntax error", R"({"LogLevel":)", false, nullptr},
      {"number beyond a double", R"({"MaxConnNum":1e999})", false, nullptr},
      {"array", "[]", false, nullptr},
      {"string", R"("debug")", false, nullptr},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Result<Server> s = ParseServer(c.text);
    // The fatal assertion leaves the test before a failed result could be dereferenced below, so
    // the rows after a mismatch are not run. error() is read only when parsing failed.
    ASSERT_EQ(s.ok(), c.ok) << (s.ok() ? "parsed" : s.error());
    if (c.ok) {
      c.check(*s);
    } else {
      // Here it is enough that a refusal gives some text; exact wordings are pinned in the tests
      // that follow.
      EXPECT_FALSE(s.error().empty());
    }
  }
}

// The key is written in lower case, yet the message must spell it MaxConnNum: it names the field
// that was matched, not the key as typed. A number inside quotes is not converted.
TEST(ParseServerTest, TypeErrorNamesTheField) {
  platform::Result<Server> s = ParseServer(R"({"maxconnnum":"50"})");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "json: cannot unmarshal string into field Server.MaxConnNum of type int");
}

// One value lies below the range and one above it, and both give the same sentence with the
// offending number in it. The upper end, 8784, is MaxRefillHours, 24 * 366. The second row also
// shows that a lower-case key is reported under the field's own spelling.
TEST(ParseServerTest, AValueOutOfRangeNamesTheSettingAndItsRange) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"RefillHours":-1})", "RefillHours -1 is out of range: it must be from 0 to 8784"},
      {R"({"refillhours":100000})", "RefillHours 100000 is out of range: it must be from 0 to 8784"},
  };
  for (const auto& [text, error] : cases) {
    platform::Result<Server> s = ParseServer(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error(), error);
  }
}

TEST(LoadServerDeathTest, UnreadableFileIsFatal) {
  // In this style the child starts the test binary afresh and runs this test from its top up to
  // the fatal statement, instead of continuing from a fork. That holds up even if the process
  // already has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir =
      std::filesystem::path(::testing::TempDir()) / ("conf_load_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The fatal line goes to standard output; the exit status is what the process reports.
  EXPECT_EXIT(LoadServer((dir / "missing.json").string()), ::testing::ExitedWithCode(1), "");
  // The path exists but names a directory, so finding it is not enough. The empty pattern accepts
  // whatever is on standard error, which leaves the exit status as the thing tested.
  EXPECT_EXIT(LoadServer(dir.string()), ::testing::ExitedWithCode(1), "");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before LoadServer opens it.
  std::ofstream(dir / "bad.json") << "{";
  EXPECT_EXIT(LoadServer((dir / "bad.json").string()), ::testing::ExitedWithCode(1), "");
  std::ofstream(dir / "good.json") << R"({"TCPAddr":"t"})";
  // Runs in the test's own process: a good file must make the call return, not exit.
  EXPECT_EQ(LoadServer((dir / "good.json").string()).TCPAddr, "t");
  std::filesystem::remove_all(dir);
}

// A directory of its own under the test's temporary directory, removed at the end of the test.
class TempDir {
 public:
  // The directory has to exist before the first Write, since an ofstream does not create missing
  // parent directories.
  explicit TempDir(const std::string& name)
      : path_(std::filesystem::path(::testing::TempDir()) / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  // Runs as well when a fatal assertion leaves the test early, because such an assertion is a
  // plain return from the test body.
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Replaces a file of the same name and returns the full path. Binary mode keeps line ends as
  // given, which the cases with \r\n depend on; the stream is closed before the path is returned.
  [[nodiscard]] std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name, std::ios::binary) << text;
    return (path_ / name).string();
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// At most one line end is taken off, and \r\n counts as one: "k3y\r\n" gives "k3y", whereas
// "k3y\n\n" still ends in a newline.
TEST(LoginSecretFileTest, TheFileHoldsTheSecretWithoutItsLastLineEnd) {
  const TempDir dir("conf_secret_test");
  const std::pair<const char*, const char*> cases[] = {
      {"k3y", "k3y"},
      {"k3y\n", "k3y"},
      {"k3y\r\n", "k3y"},
      // Only the line end goes: the rest, blank lines and spaces included, is the secret as written.
      {"k3y\n\n", "k3y\n"},
      {" k3y \n", " k3y "},
  };
  for (const auto& [text, secret] : cases) {
    SCOPED_TRACE(text);
    // A new Server for each row, so that a secret read for the row before cannot make this one
    // pass. The file itself is overwritten under the same name.
    Server s;
    s.LoginSecretFile = dir.Write("secret", text);
    ASSERT_TRUE(ReadLoginSecretFile(s).ok());
    EXPECT_EQ(s.LoginSecret, secret);
  }
}

// The message tells which step failed: opening a missing file, reading a directory, or finding
// nothing left once the line end is gone. The last covers both the empty file and the one holding
// a single newline.
TEST(LoginSecretFileTest, AFileThatCannotGiveASecretIsAnErrorNamingThePath) {
  const TempDir dir("conf_secret_error_test");
  const std::string empty = dir.Write("empty", "");
  const std::string newline = dir.Write("newline", "\n");
  const std::pair<std::string, std::string> cases[] = {
      {(dir.path() / "missing").string(),
       fmt::format("LoginSecretFile: open {}: No such file or directory", (dir.path() / "missing").string())},
      {dir.path().string(), fmt::format("LoginSecretFile: read {}: Is a directory", dir.path().string())},
      {empty, fmt::format("LoginSecretFile {} holds no secret", empty)},
      {newline, fmt::format("LoginSecretFile {} holds no secret", newline)},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    Server s;
    s.LoginSecretFile = path;
    const platform::Status read = ReadLoginSecretFile(s);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), error);
    // An empty LoginSecret on its own means that logins carry no token, so after a failure the
    // returned status is the only sign that a secret was wanted.
    EXPECT_EQ(s.LoginSecret, "");
  }
}

// These rules look at the text of the settings alone, so the paths named here need not exist. The
// second row also shows the key matched without regard to case.
TEST(LoginSecretFileTest, ParsingRefusesItBesideLoginSecretOrAsARelativePath) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"LoginSecret":"inline","LoginSecretFile":"/run/credentials/teenpatti.service/login_secret"})",
       "LoginSecret and LoginSecretFile are both set: keep the login secret in one of them"},
      {R"({"loginsecretfile":"conf/login_secret"})",
       "LoginSecretFile conf/login_secret is not an absolute path"},
  };
  for (const auto& [text, error] : cases) {
    platform::Result<Server> s = ParseServer(text);
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error(), error);
  }
  platform::Result<Server> s = ParseServer(R"({"LoginSecretFile":"/etc/teenpatti/login_secret"})");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->LoginSecretFile, "/etc/teenpatti/login_secret");
  EXPECT_EQ(s->LoginSecret, "") << "the file is read by LoadServer, not by the parser";
}

TEST(LoadServerDeathTest, TheLoginSecretComesFromItsFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir dir("conf_load_secret_test");
  const std::string secret = dir.Write("login_secret", "from-the-file\n");
  // fmt turns the doubled braces into single ones, which gives {"LoginSecretFile":"<path>"}. The
  // path goes in without JSON escaping, so it must hold no quote or backslash.
  const std::string good = dir.Write("good.json", fmt::format(R"({{"LoginSecretFile":"{}"}})", secret));
  // Both steps succeed: the JSON is parsed, then the file is read and its newline dropped.
  EXPECT_EQ(LoadServer(good).LoginSecret, "from-the-file");
  // The fatal line goes to standard output; the exit status is what the process reports.
  const std::string both =
      dir.Write("both.json", fmt::format(R"({{"LoginSecret":"x","LoginSecretFile":"{}"}})", secret));
  // The secret file is readable here; setting both keys is what ends the process.
  EXPECT_EXIT(LoadServer(both), ::testing::ExitedWithCode(1), "");
  const std::string missing = dir.Write(
      "missing.json", fmt::format(R"({{"LoginSecretFile":"{}"}})", (dir.path() / "missing").string()));
  // The JSON is valid, so the failure comes from the second step, and it is just as fatal.
  EXPECT_EXIT(LoadServer(missing), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace conf
