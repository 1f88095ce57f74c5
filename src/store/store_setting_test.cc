#include "store/store_setting.h"

#include <gtest/gtest.h>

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
      // Every log line and the console show the name: never the password.
      {"redis://app:s3cret@db.local:7000/3", "redis://app:***@db.local:7000/3"},
      {"redis://:s3cret@db.local:7000", "redis://:***@db.local:7000"},
      {"redis-sentinel://s1:26379,s2:26379/mymaster/1", "redis-sentinel://s1:26379,s2:26379/mymaster/1"},
      {"redis-sentinel://app:s3cret@s1:26379/mymaster", "redis-sentinel://app:***@s1:26379/mymaster"},
      {"redis://127.0.0.1", "!store redis://127.0.0.1: \"127.0.0.1\" is not HOST:PORT"},
      {"redis://:s3cret@h:0", "!store redis://:***@h:0: \"h:0\" has no port"},
      {"redis://h:6379/x", "!the database \"x\" is not a number"},
      {"redis-sentinel://app:s3cret@s1:26379", "!store redis-sentinel://app:***@s1:26379: no /MASTER"},
      {"sqlite:", "!unknown Store \"sqlite:\""},
      {"Memory",
       "!unknown Store \"Memory\": use \"memory\", \"sqlite:PATH\", \"redis://HOST:PORT[/DB]\" or "
       "\"redis-sentinel://HOST:PORT[,HOST:PORT...]/MASTER[/DB]\""},
      {"rediss://app:s3cret@h:1", "!unknown Store \"rediss://app:***@h:1\""},
      {"postgres://x", "!unknown Store \"postgres://x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    platform::Result<std::unique_ptr<Backend>> b = BackendFor(c.setting, "/srv/tp");
    if (!c.name.empty() && c.name[0] == '!') {
      ASSERT_FALSE(b.ok());
      EXPECT_NE(b.error().find(c.name.substr(1)), std::string::npos) << b.error();
      EXPECT_EQ(b.error().find("s3cret"), std::string::npos) << b.error();
      continue;
    }
    ASSERT_TRUE(b.ok()) << b.error();
    if (c.name.empty()) {
      EXPECT_EQ(*b, nullptr);
    } else {
      ASSERT_NE(*b, nullptr);
      EXPECT_EQ((*b)->Name(), c.name);
    }
  }
}

}  // namespace
}  // namespace store
