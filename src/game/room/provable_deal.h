// Deals anyone can check. Before a round's boots the table commits to a server seed of kServerSeedBytes
// random bytes by the SHA-256 of those bytes; people may add client seeds until the hands are dealt; after
// the result both seeds are revealed. The deck follows from the seeds alone, by the shuffle below, so that
// whoever holds the commitment and the revealed seeds can rebuild every hand of the round:
//
//   the ordered deck (card i: Color i / 13, Point i % 13 + 1) is shuffled by Fisher-Yates from the last
//   position down (for i from 51 to 1, j uniform in [0, i], cards i and j swap); the numbers are read from
//   the byte stream of the blocks HMAC-SHA256(key: the server seed, message: clientSeed ":" roomId ":" deal
//   ":" k) for k = 0, 1, 2, ... in decimal, 4 bytes at a time as a big-endian unsigned 32-bit x; for the
//   bound n = i + 1, an x at or above 2^32 - (2^32 mod n) is passed over, otherwise j = x mod n.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/room/card.h"

namespace room {

inline constexpr size_t kServerSeedBytes = 32;
inline constexpr size_t kMaxClientSeedLength = 64;

// What a deal follows from: the server seed (raw bytes), the round's client seed, the table and its deal
// number.
struct DealSeeds {
  std::string ServerSeed;
  std::string ClientSeed;
  std::string RoomId;
  int64_t Deal = 0;
};

// Lowercase hexadecimal of the bytes, and back (nothing for text that is not an even number of hex digits).
[[nodiscard]] std::string ToHex(std::string_view bytes);
[[nodiscard]] std::optional<std::string> FromHex(std::string_view hex);
// The commitment to a server seed: the lowercase hex SHA-256 of its bytes.
[[nodiscard]] std::string SeedCommitment(std::string_view serverSeed);
// A client seed a person may send: 1 to kMaxClientSeedLength printable ASCII characters (space to tilde).
[[nodiscard]] bool IsClientSeed(std::string_view seed);
// The 52 cards in the order the seeds shuffle them, the top first.
[[nodiscard]] std::vector<Card> ProvableDeck(const DealSeeds& seeds);
// The shuffle itself, of any cards (the deck's 52 in play). REQUIRES: fewer than 2^32 cards.
void ProvableShuffle(std::vector<Card>& cards, const DealSeeds& seeds);

}  // namespace room
