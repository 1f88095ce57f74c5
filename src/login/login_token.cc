/*
 * Checks a token in a fixed order: split at the first dot, test the form of both parts, compare
 * the MAC, and look at the expiry last. The first failing step decides the error.
 */
#include "login/login_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <string>

namespace login {
namespace {

constexpr size_t kMacHexLen = 64;  // SHA-256: 32 bytes, two hex digits each.
// The largest int64_t, 9223372036854775807, has 19 digits. A larger 19-digit number passes this
// limit and is refused by from_chars.
constexpr size_t kMaxExpiryDigits = 19;

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

std::string hexMac(std::string_view secret, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(), &len);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kDigits[mac[i] >> 4]);
    hex.push_back(kDigits[mac[i] & 0xf]);
  }
  return hex;
}

}  // namespace

platform::Status CheckLoginToken(std::string_view secret, std::string_view userId, std::string_view token,
                                 int64_t nowUnixSeconds) {
  const size_t dot = token.find('.');
  if (dot == std::string_view::npos) return platform::Fail("invalid login token");
  const std::string_view expiryText = token.substr(0, dot);
  const std::string_view mac = token.substr(dot + 1);
  int64_t expiry = 0;
  // The digit test is needed besides from_chars, which would accept a leading minus sign.
  if (!allDigits(expiryText) || expiryText.size() > kMaxExpiryDigits || mac.size() != kMacHexLen ||
      std::from_chars(expiryText.data(), expiryText.data() + expiryText.size(), expiry).ec != std::errc()) {
    return platform::Fail("invalid login token");
  }
  // Uses the expiry text as received, not the parsed number, so a leading zero changes the MAC.
  const std::string expected = hexMac(secret, std::string(userId) + "." + std::string(expiryText));
  // Both texts hold 64 characters here: the length of `mac` was tested above.
  if (CRYPTO_memcmp(expected.data(), mac.data(), kMacHexLen) != 0)
    return platform::Fail("invalid login token");
  if (expiry < nowUnixSeconds) return platform::Fail("login token expired");
  return {};
}

}  // namespace login
