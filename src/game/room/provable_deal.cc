/*
 * Derives a shuffled deck from a deal's seeds and nothing else, so equal seeds give equal cards.
 * SeedStream turns the seeds into numbers, and ProvableShuffle spends them in bounded draws on the
 * cards that ProvableDeck lays out in order. The stream is stateful: an extra draw or a changed
 * order of draws yields another deck. Hex conversion, the commitment and the client seed check
 * keep no state.
 */
#include "game/room/provable_deal.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <utility>

namespace room {
namespace {

constexpr int kSuits = 4;
constexpr int kPoints = 13;
constexpr uint64_t kTwoTo32 = uint64_t{1} << 32;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The HMAC blocks of the seeds as one stream of big-endian 32-bit numbers.
class SeedStream {
 public:
  explicit SeedStream(const DealSeeds& seeds)
      : key_(seeds.ServerSeed),
        prefix_(seeds.ClientSeed + ":" + seeds.RoomId + ":" + std::to_string(seeds.Deal) + ":") {}

  uint32_t Next() {
    // A 32-byte block holds exactly eight numbers, so none straddles two blocks.
    if (used_ + 4 > block_.size()) refill();
    uint32_t x = 0;
    for (int b = 0; b < 4; ++b) x = (x << 8) | block_[used_++];
    return x;
  }

  // Uniform in [0, n) by rejection, so that no j is likelier than another. REQUIRES: 0 < n <= 2^32.
  uint64_t Uniform(uint64_t n) {
    // For n = 52 the remainder is 48, so the limit is 4294967248 and the top 48 values are drawn
    // again; kept, they would make 0 to 47 likelier. A power of two rejects nothing.
    const uint64_t limit = kTwoTo32 - (kTwoTo32 % n);
    for (;;) {
      const uint64_t x = Next();
      if (x < limit) return x % n;
    }
  }

 private:
  void refill() {
    const std::string message = prefix_ + std::to_string(counter_++);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), block_.data(), &len);
    used_ = 0;
  }

  const std::string key_;
  const std::string prefix_;
  uint64_t counter_ = 0;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> block_{};
  size_t used_ = SHA256_DIGEST_LENGTH;  // Nothing read yet: the first Next makes block 0.
};

}  // namespace

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (char c : bytes) {
    // Without the cast, a byte from 0x80 up could be negative and index outside the digits.
    const auto b = static_cast<unsigned char>(c);
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xf]);
  }
  return hex;
}

std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexValue(hex[i]);
    const int lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

std::string SeedCommitment(std::string_view serverSeed) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(serverSeed.data()), serverSeed.size(), digest.data());
  return ToHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool IsClientSeed(std::string_view seed) {
  if (seed.empty() || seed.size() > kMaxClientSeedLength) return false;
  for (char c : seed) {
    // Bytes from 0x80 up fail either way: below space where char is signed, above tilde where it
    // is not.
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

std::vector<Card> ProvableDeck(const DealSeeds& seeds) {
  std::vector<Card> deck;
  deck.reserve(kSuits * kPoints);
  for (int i = 0; i < kSuits * kPoints; ++i) {
    // Card 0 is {0, 1}, card 13 is {1, 1} and card 51 is {3, 13}.
    deck.push_back({static_cast<uint8_t>(i / kPoints), static_cast<uint8_t>(i % kPoints + 1)});
  }
  ProvableShuffle(deck, seeds);
  return deck;
}

void ProvableShuffle(std::vector<Card>& cards, const DealSeeds& seeds) {
  SeedStream stream(seeds);
  // With 52 cards i runs from 51 down to 1; with one card or none the body does not run.
  for (size_t i = cards.size(); i-- > 1;) std::swap(cards[i], cards[stream.Uniform(i + 1)]);
}

}  // namespace room
