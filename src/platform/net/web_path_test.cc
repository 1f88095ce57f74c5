#include "platform/net/web_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace platform::net {
namespace {

namespace fs = std::filesystem;

// A deployment with a web root holding a page, a script, a sub-directory and a dotfile, a secret beside the
// web root, and links that stay inside or lead out.
class WebPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("web_path_test_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    web_ = base_ / "bin" / "web";
    fs::create_directories(web_ / "assets");
    write(web_ / "index.html");
    write(web_ / "app.js");
    write(web_ / "assets" / "a b.css");
    write(web_ / ".hidden");
    write(base_ / "bin" / "secret.json");
    fs::create_symlink(base_ / "bin" / "secret.json", web_ / "out.json");
    fs::create_directory_symlink(base_ / "bin", web_ / "up");
    fs::create_symlink(web_ / "app.js", web_ / "alias.js");
  }
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& p) { std::ofstream(p) << "x"; }

  fs::path base_;
  fs::path web_;
};

TEST_F(WebPathTest, ServesFilesInsideTheRootOnly) {
  struct Case {
    const char* target;
    const char* file;  // Relative to the web root; null: not served.
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/app.js?v=3#top", "app.js"},
      {"/assets/a%20b.css", "assets/a b.css"},
      {"/alias.js", "app.js"},  // A link that stays inside.
      {"/../bin/secret.json", nullptr},
      {"/%2e%2e/secret.json", nullptr},
      {"/%2e%2e%2fsecret.json", nullptr},
      {"/assets/%2E%2E/%2E%2E/secret.json", nullptr},
      {"/assets/../app.js", nullptr},
      {"/./app.js", nullptr},
      {"//etc/passwd", nullptr},
      {"/etc/passwd", nullptr},
      {"http://host/app.js", nullptr},
      {"app.js", nullptr},
      {"", nullptr},
      {"/..%5csecret.json", nullptr},
      {"/assets\\..\\app.js", nullptr},
      {"/app.js%00.html", nullptr},
      {"/app.js%2", nullptr},
      {"/app.js%zz", nullptr},
      {"/out.json", nullptr},        // A link to a file outside.
      {"/up/secret.json", nullptr},  // Through a directory link that leads out.
      {"/.hidden", nullptr},
      {"/assets", nullptr},  // A directory.
      {"/assets/", nullptr},
      {"/missing.js", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::optional<fs::path> got = ResolveWebPath(web_, c.target);
    if (c.file == nullptr) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, fs::canonical(web_ / c.file));
    }
  }
}

TEST_F(WebPathTest, AbsentRootServesNothing) {
  EXPECT_FALSE(ResolveWebPath(base_ / "nowhere", "/").has_value());
}

TEST(ContentTypeTest, ByExtension) {
  EXPECT_EQ(ContentTypeFor("a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeFor("main.js.map"), "application/json");
  EXPECT_EQ(ContentTypeFor("f.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeFor("logo.svg"), "image/svg+xml");
  EXPECT_EQ(ContentTypeFor("README"), "application/octet-stream");
}

}  // namespace
}  // namespace platform::net
