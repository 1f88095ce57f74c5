#include "platform/log_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_agent.h"

namespace platform::log {
namespace {

using namespace std::chrono_literals;

// Feeds `n` lines of `text` at `at` and returns how many passed; the reports go to `reports`.
size_t feed(LineLimiter& l, std::string_view text, size_t n, std::chrono::nanoseconds at,
            std::vector<std::string>* reports = nullptr) {
  size_t passed = 0;
  for (size_t i = 0; i < n; ++i) {
    LineLimiter::Verdict v = l.Admit(Level::Error, text, at);
    passed += v.pass;
    for (auto& r : v.reports) {
      if (reports != nullptr) reports->push_back(r.line);
    }
  }
  return passed;
}

TEST(LineLimiterTest, TenOfATextPassEachSecondAndTheRestAreCounted) {
  LineLimiter l;
  std::vector<std::string> reports;
  EXPECT_EQ(feed(l, "Teen_Patti_Room is nil", 1000, 0ms, &reports), 10u);
  EXPECT_EQ(feed(l, "other", 3, 500ms, &reports), 3u) << "each text has a budget of its own";
  EXPECT_EQ(feed(l, "Teen_Patti_Room is nil", 5, 999ms, &reports), 0u);
  EXPECT_TRUE(reports.empty());
  // The next second: the count comes first, then ten more pass.
  EXPECT_EQ(feed(l, "Teen_Patti_Room is nil", 11, 1000ms, &reports), 10u);
  EXPECT_EQ(reports, std::vector<std::string>{"suppressed 995 lines like: Teen_Patti_Room is nil"});
  // What is held back and not yet reported is handed over at the end.
  std::vector<std::string> left;
  for (auto& r : l.TakeReports()) left.push_back(r.line);
  EXPECT_EQ(left, std::vector<std::string>{"suppressed 1 lines like: Teen_Patti_Room is nil"});
  EXPECT_TRUE(l.TakeReports().empty());
}

// A client that names a new text in every message shares one budget beyond the texts tracked.
TEST(LineLimiterTest, TextsBeyondTheTableShareOneBudget) {
  LineLimiter l;
  size_t passed = 0;
  for (size_t i = 0; i < LogLimitTexts + 100; ++i)
    passed += feed(l, "Room with id " + std::to_string(i), 1, 0ms);
  EXPECT_EQ(passed, LogLimitTexts + LogLinesPerText);
  std::vector<std::string> reports;
  for (auto& r : l.TakeReports()) reports.push_back(r.line);
  EXPECT_EQ(reports, std::vector<std::string>{"suppressed 90 lines like: Room with id " +
                                              std::to_string(LogLimitTexts + LogLinesPerText)});
}

// The logger consults the limiter of the connection the thread works for, at error and release only.
TEST(LineLimiterTest, GuardsTheErrorAndReleaseLinesOfItsConnectionOnly) {
  testing_support::LogCapture log;
  {
    LineLimiter l;
    CauseScope cause(&l);
    for (int i = 0; i < 20; ++i) {
      Error("e");
      Release("r");
      Debug("d");
    }
    CauseScope none(nullptr);
    for (int i = 0; i < 20; ++i) Error("nobody's");
  }
  EXPECT_EQ(log.Count("[error  ] e\n"), 10);
  EXPECT_EQ(log.Count("[release] r\n"), 10);
  EXPECT_EQ(log.Count("[debug  ] d\n"), 20);
  EXPECT_EQ(log.Count("[error  ] nobody's"), 20);
  // The limiter's end reports what it held back.
  EXPECT_EQ(log.Count("[error  ] suppressed 10 lines like: e\n"), 1);
  EXPECT_EQ(log.Count("[release] suppressed 10 lines like: r\n"), 1);
}

}  // namespace
}  // namespace platform::log
