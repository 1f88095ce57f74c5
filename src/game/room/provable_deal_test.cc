/*
 * Checks the provable deal with fixed inputs, so that each run sees the same decks. A constant
 * server seed feeds both deal tests: one pins the exact first cards for several client seeds,
 * rooms and deal numbers, the other shuffles a tiny deck many times and measures how evenly its
 * orders come up. The remaining tests cover the helpers around the deal, the hex conversion both
 * ways and the limits on what counts as a client seed.
 */
#include "game/room/provable_deal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace room {
namespace {

// The seed is the 32 bytes 0 to 31. It is built byte by byte because the first one is zero, which
// would end a C string at once.
std::string countingSeed() {
  std::string seed;
  for (int i = 0; i < 32; ++i) seed.push_back(static_cast<char>(i));
  return seed;
}

std::vector<std::pair<int, int>> firstCards(const std::vector<Card>& deck, size_t n) {
  std::vector<std::pair<int, int>> out;
  for (size_t i = 0; i < n; ++i) out.emplace_back(deck[i].Color, deck[i].Point);
  return out;
}

// The README's worked example: anyone's verifier must give these cards for these seeds.
TEST(ProvableDealTest, TheWorkedExampleGivesItsCards) {
  EXPECT_EQ(SeedCommitment(countingSeed()),
            "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");
  const struct {
    std::string clientSeed, roomId;
    int64_t deal;
    std::vector<std::pair<int, int>> first;
  } cases[] = {
      {"", "1000001", 1, {{1, 5}, {3, 1}, {1, 9}, {0, 10}, {1, 11}, {1, 2}, {3, 10}, {0, 8}, {3, 11}}},
      {"alice:bob", "1000001", 1, {{3, 8}, {1, 8}, {0, 9}, {1, 2}, {2, 9}, {0, 6}, {3, 12}, {0, 10}, {3, 9}}},
      {"alice:bob",
       "1000001",
       2,
       {{0, 10}, {3, 13}, {2, 1}, {0, 4}, {1, 13}, {1, 5}, {3, 6}, {0, 7}, {1, 12}}},
      {"x", "room-7", 42, {{1, 4}, {3, 13}, {3, 12}, {1, 7}, {0, 9}, {0, 13}, {1, 10}, {0, 2}, {2, 7}}},
  };
  for (const auto& c : cases) {
    // A failure then names its case, for example "alice:bob/1000001/2".
    SCOPED_TRACE(c.clientSeed + "/" + c.roomId + "/" + std::to_string(c.deal));
    const std::vector<Card> deck = ProvableDeck({countingSeed(), c.clientSeed, c.roomId, c.deal});
    EXPECT_EQ(firstCards(deck, 9), c.first);
    // Still the whole deck, each card once.
    std::vector<Card> sorted = deck;
    std::sort(sorted.begin(), sorted.end(), [](Card a, Card b) {
      return std::make_pair(a.Color, a.Point) < std::make_pair(b.Color, b.Point);
    });
    for (size_t i = 0; i < sorted.size(); ++i) {
      // Once sorted, the position alone gives the card: index 27 must be colour 27 / 13 = 2 and
      // point 27 % 13 + 1 = 2. A missing or doubled card shifts the positions and fails here.
      EXPECT_EQ(sorted[i], (Card{static_cast<uint8_t>(i / 13), static_cast<uint8_t>(i % 13 + 1)}));
    }
  }
}

// Every order of a small deck comes up about equally often: a chi-square test over 24 orders of four cards
// (23 degrees of freedom; 49.7 is the 0.1 % point), the deals differing only by their number.
TEST(ProvableDealTest, EveryOrderOfASmallDeckIsEquallyLikely) {
  constexpr int kDraws = 48000;
  constexpr double kCritical = 49.73;
  std::map<std::vector<uint8_t>, int> counts;
  for (int deal = 1; deal <= kDraws; ++deal) {
    std::vector<Card> cards = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
    ProvableShuffle(cards, {countingSeed(), "chi", "r", deal});
    std::vector<uint8_t> order;
    for (Card c : cards) order.push_back(c.Point);
    ++counts[order];
  }
  // This has to hold before the sum: an order that never came up has no entry in the map, so its
  // share, (0 - 2000)² / 2000 = 2000, would be left out of chi.
  ASSERT_EQ(counts.size(), 24u) << "some order never comes up";
  const double expected = kDraws / 24.0;
  double chi = 0;
  for (const auto& [order, n] : counts) chi += (n - expected) * (n - expected) / expected;
  EXPECT_LT(chi, kCritical);
}

TEST(ProvableDealTest, HexRoundTripsAndRefusesWhatIsNotHex) {
  // The explicit length of 3 keeps the leading zero byte, at which a plain literal would stop.
  EXPECT_EQ(ToHex(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(FromHex("007fFF"), std::string("\x00\x7f\xff", 3));
  // Both ways to fail are here: an odd number of digits ("0", "123") and a character outside the
  // hex digits ("0g", "zz").
  for (const char* bad : {"0", "0g", "zz", "123"}) EXPECT_EQ(FromHex(bad), std::nullopt) << bad;
}

TEST(ProvableDealTest, AClientSeedIsOneToSixtyFourPrintableCharacters) {
  EXPECT_TRUE(IsClientSeed("a"));
  // Space and tilde are the two ends of printable ASCII, and the colon is accepted although it
  // also joins the seeds of several people.
  EXPECT_TRUE(IsClientSeed(" ~:x"));
  EXPECT_TRUE(IsClientSeed(std::string(64, 'z')));
  EXPECT_FALSE(IsClientSeed(""));
  EXPECT_FALSE(IsClientSeed(std::string(65, 'z')));
  EXPECT_FALSE(IsClientSeed("tab\there"));
  EXPECT_FALSE(IsClientSeed("caf\xc3\xa9"));
}

}  // namespace
}  // namespace room
