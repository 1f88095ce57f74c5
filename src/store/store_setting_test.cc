/*
 * Checks through one table which back-end a setting yields, and separately the fields that a Redis
 * URL parses into. A row's name selects the branch: a leading exclamation mark expects a failure,
 * an empty name expects a null pointer, and another name must equal what the back-end reports as
 * its Name(). The back-ends are only constructed; the tests never call Open() on them.
 */
#include "store/store_setting.h"

#include <gtest/gtest.h>

#include "store/redis_backend.h"

namespace store {
namespace {

TEST(StoreSettingTest, EachSettingNamesItsBackEnd) {
  struct Case {
    std::string setting;
    std::string name;  // "": memory; "!text": a failure containing text.
  };
  const Case cases[] = {
      {"", ""},
      {"memory", ""},
      {"sqlite:data/users.db", "sqlite:/srv/tp/data/users.db"},
      {"sqlite:/var/lib/tp/users.db", "sqlite:/var/lib/tp/users.db"},
      {"redis://127.0.0.1:6379", "redis://127.0.0.1:6379"},
      {"redis://db.local:7000/3", "redis://db.local:7000/3"},
      {"redis://127.0.0.1", "!store redis://127.0.0.1: not redis://HOST:PORT[/DB]"},
      {"redis://:6379", "!not redis://"},
      {"redis://h:0", "!not redis://"},
      {"redis://h:6379/x", "!not redis://"},
      {"sqlite:", "!unknown Store \"sqlite:\""},
      {"Memory", "!unknown Store \"Memory\": use \"memory\", \"sqlite:PATH\" or \"redis://HOST:PORT[/DB]\""},
      {"postgres://x", "!unknown Store \"postgres://x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    platform::Result<std::unique_ptr<Backend>> b = BackendFor(c.setting, "/srv/tp");
    if (!c.name.empty() && c.name[0] == '!') {
      ASSERT_FALSE(b.ok());
      // The marker is cut off and the rest may stand anywhere in the error, so a row can give just
      // the telling part.
      EXPECT_NE(b.error().find(c.name.substr(1)), std::string::npos) << b.error();
      continue;
    }
    ASSERT_TRUE(b.ok()) << b.error();
    if (c.name.empty()) {
      EXPECT_EQ(*b, nullptr);
    } else {
      // Stops the test on a null pointer before the next line dereferences it.
      ASSERT_NE(*b, nullptr);
      EXPECT_EQ((*b)->Name(), c.name);
    }
  }
}

TEST(StoreSettingTest, RedisUrlGivesHostPortAndDatabase) {
  platform::Result<RedisAddress> a = ParseRedisUrl("redis://10.0.0.5:6380/2");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->host, "10.0.0.5");
  EXPECT_EQ(a->port, 6380);
  EXPECT_EQ(a->db, 2);
  EXPECT_EQ(ParseRedisUrl("redis://h:1")->db, 0);
}

}  // namespace
}  // namespace store
