/*
 * Runs CheckLoginToken over a table of tokens with a fixed clock. Each row changes one thing about
 * a valid token or its use, and names the exact error expected, so a refusal for the wrong reason
 * fails too.
 */
#include "login/login_token.h"

#include <gtest/gtest.h>

#include <string>

namespace login {
namespace {

// Made outside the server, as an account service would:
//   python3 -c "import hmac,hashlib; print(hmac.new(b's3cret', b'u1.4102444800',
//   hashlib.sha256).hexdigest())"
constexpr const char* kU1Mac = "1d30d6914d1dbe6e17c55247df70914d82b7ee4cf84e9ff534b21db1010f03cb";
// The MAC of "u1.1700000000" under the same secret: the token is genuine, just too old.
constexpr const char* kU1ExpiredMac = "0e0d9c946a1a37ff661c63bd219c13cc23916f5a42000dc4d1a503f5103b9fa5";
// Lies between the two expiries, 1700000000 and 4102444800, so one token is expired and the other
// is not.
constexpr int64_t kNow = 1800000000;

TEST(LoginTokenTest, AcceptsOnlyTheServicesTokenForTheUserUntilItExpires) {
  const std::string good = std::string("4102444800.") + kU1Mac;
  std::string flipped = good;
  // The last digit is b, so it becomes 0; the test for '0' guarantees a change for any MAC.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string upper = good;
  // Digits and the dot stay as they are; only the letters a to f change.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::string secret, userId, token;
    int64_t now;
    std::string error;  // "" for accepted.
  } cases[] = {
      {"valid", "s3cret", "u1", good, kNow, ""},
      {"valid up to its expiry", "s3cret", "u1", good, 4102444800, ""},
      {"a second after it", "s3cret", "u1", good, 4102444801, "login token expired"},
      {"expired", "s3cret", "u1", std::string("1700000000.") + kU1ExpiredMac, kNow, "login token expired"},
      {"another user", "s3cret", "u2", good, kNow, "invalid login token"},
      {"another secret", "s3cret2", "u1", good, kNow, "invalid login token"},
      {"one digit changed", "s3cret", "u1", flipped, kNow, "invalid login token"},
      {"expiry moved", "s3cret", "u1", std::string("4102444801.") + kU1Mac, kNow, "invalid login token"},
      {"upper-case hex", "s3cret", "u1", upper, kNow, "invalid login token"},
      {"empty", "s3cret", "u1", "", kNow, "invalid login token"},
      {"no dot", "s3cret", "u1", kU1Mac, kNow, "invalid login token"},
      {"mac cut short", "s3cret", "u1", good.substr(0, good.size() - 1), kNow, "invalid login token"},
      {"signed expiry", "s3cret", "u1", std::string("-4102444800.") + kU1Mac, kNow, "invalid login token"},
      {"expiry too long", "s3cret", "u1", std::string("99999999999999999999.") + kU1Mac, kNow,
       "invalid login token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Status s = CheckLoginToken(c.secret, c.userId, c.token, c.now);
    // The error is read only on failure; success is compared as an empty text.
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error);
  }
}

}  // namespace
}  // namespace login
