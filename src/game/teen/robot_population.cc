/*
 * Robots take their names and avatars from two JSON string lists and are added to or removed from
 * a room's players. addNewRobot draws a free seat and has createRobotUserData fill in the user
 * data, which asks the game's RobotData for an avatar and then a name. RobotData reads the list's
 * file afresh for each draw, through refresh, loadList and ParseRobotList, and keeps using the
 * list it holds when that fails. Those held lists are shared state, used under the mutex. The
 * choices come from the game's generator, so changing the order of the draws changes what a seeded
 * game plays.
 */
#include "game/teen/robot_population.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "game/teen/game_config.h"
#include "game/teen/join.h"
#include "platform/json_object.h"
#include "platform/logger.h"
#include "platform/random.h"
#include "platform/text_file.h"

namespace teen {
namespace {

constexpr const char* kNameMember = "name";
constexpr const char* kHeadImageMember = "head_image";
// Robot numbers run from 0 to 999999.
constexpr uint64_t kRobotIdRange = 1000000;

platform::Result<std::vector<std::string>> loadList(const std::string& path, const std::string& member) {
  platform::Result<std::string> text = platform::ReadWholeFile(path);
  if (!text.ok()) return platform::Fail(text.error());
  return ParseRobotList(*text, member);
}

// A fresh read of the list when it has a file; the last good list (with an error line) when that read fails.
const std::vector<std::string>& refresh(const std::string& path, const std::string& member,
                                        std::vector<std::string>& lastGood) {
  // Without a path nothing is read and the held list stands.
  if (path.empty()) return lastGood;
  if (auto list = loadList(path, member); list.ok()) {
    // Only a list that parsed in full replaces the held one, so a broken or emptied file costs an
    // error line and not the names.
    lastGood = std::move(list).value();
  } else {
    platform::log::Error("{}", list.error());
  }
  // The reference points into the RobotData, so the caller must hold its mutex until it has copied
  // the entry it wants.
  return lastGood;
}

std::string draw(const std::vector<std::string>& list, platform::Random& random) {
  // An empty list has no index to draw: it yields an empty string and takes nothing from the
  // generator.
  if (list.empty()) return std::string();
  return list[random.Uniform(list.size())];
}

// A seat list as the trace lines print it: "[0 1 2]".
std::string seatList(const std::vector<int32_t>& seats) {
  std::string out = "[";
  for (size_t i = 0; i < seats.size(); ++i) out += (i == 0 ? "" : " ") + std::to_string(seats[i]);
  return out + "]";
}

}  // namespace

platform::Result<std::vector<std::string>> ParseRobotList(const std::string& text,
                                                          const std::string& member) {
  using platform::Fail;
  using platform::Json;
  platform::Result<Json> doc = platform::ParseJsonObject(text, "a robot list");
  if (!doc.ok()) return Fail(doc.error());
  const std::vector<platform::FieldValue> keys = platform::MatchFields(*doc, {member});
  const Json* value = keys.empty() ? nullptr : keys.front().value;
  // An absent member and an explicit null give the same error.
  if (value == nullptr || value->is_null())
    return Fail(fmt::format("robot list: member \"{}\" is missing", member));
  if (!value->is_array()) {
    return Fail(fmt::format("json: cannot unmarshal {} into field \"{}\" of type []string",
                            value->type_name(), member));
  }
  std::vector<std::string> list;
  for (const Json& entry : *value) {
    // One entry of another type fails the whole list: with a string followed by a 7, not even the
    // string is returned.
    if (!entry.is_string()) {
      return Fail(fmt::format("json: cannot unmarshal {} into field \"{}\" of type string", entry.type_name(),
                              member));
    }
    list.push_back(entry.get<std::string>());
  }
  // Refusing an empty array keeps refresh from replacing a good list with one that has nothing to
  // draw.
  if (list.empty()) return Fail(fmt::format("robot list: member \"{}\" is empty", member));
  return list;
}

RobotData::RobotData(std::string namePath, std::string headImagePath)
    : namePath_(std::move(namePath)), headImagePath_(std::move(headImagePath)) {}

// Both lists must load or there is no RobotData: unlike in refresh, no earlier list exists yet to
// fall back on.
platform::Result<RobotData> RobotData::Load(const std::string& namePath, const std::string& headImagePath) {
  RobotData data(namePath, headImagePath);
  auto names = loadList(namePath, kNameMember);
  if (!names.ok()) return platform::Fail(names.error());
  auto headImages = loadList(headImagePath, kHeadImageMember);
  if (!headImages.ok()) return platform::Fail(headImages.error());
  data.names_ = std::move(names).value();
  data.headImages_ = std::move(headImages).value();
  return data;
}

// Takes the lists as they come, without the checks of ParseRobotList, so either may be empty.
RobotData RobotData::FromLists(std::vector<std::string> names, std::vector<std::string> headImages) {
  RobotData data("", "");
  data.names_ = std::move(names);
  data.headImages_ = std::move(headImages);
  return data;
}

// Makes one draw however many names are taken, then walks on from that index, wrapping at the end,
// to the first name not in `taken`. With four names, a draw of 3 and the last name taken, step 1
// tries (3 + 1) % 4 = 0.
std::string RobotData::randomIndianName(platform::Random& random, const std::vector<std::string>& taken) {
  std::lock_guard lock(*mu_);
  const std::vector<std::string>& names = refresh(namePath_, kNameMember, names_);
  if (names.empty()) return std::string();
  const size_t drawn = random.Uniform(names.size());
  for (size_t step = 0; step < names.size(); ++step) {
    const std::string& name = names[(drawn + step) % names.size()];
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
  }
  // With every name taken, the drawn one is given out a second time.
  return names[drawn];
}

std::string RobotData::randomIndianHeadImage(platform::Random& random) {
  std::lock_guard lock(*mu_);
  // The string is copied out before the lock is released, so a later refresh cannot change it
  // under the caller.
  return draw(refresh(headImagePath_, kHeadImageMember, headImages_), random);
}

std::shared_ptr<user::UserData> createRobotUserData(GameGuard& g, const room::Room& room) {
  auto data = std::make_shared<user::UserData>();
  // The same for every robot; the number that tells robots apart goes into the player's Id in
  // addNewRobot.
  data->Id = "robot";
  data->Status = 1;
  // The avatar is drawn before the name. At a standard table no two robots share a name.
  data->Head_Image = g.game().Robots(g).randomIndianHeadImage(g.game().Rng(g));
  // Stays empty at a classic table, where names may therefore repeat.
  std::vector<std::string> taken;
  if (room.StandardRules) {
    for (const auto& p : room.Players) {
      if (p->IsRobot) taken.push_back(room::GetNickname(*p));
    }
  }
  data->Nickname = g.game().Robots(g).randomIndianName(g.game().Rng(g), taken);
  return data;
}

void addNewRobot(GameGuard& g, room::Room& room) {
  const std::vector<int32_t> freeSeats = getAvailableSitPos(room);
  platform::log::Debug("availableSitPos {}", seatList(freeSeats));
  platform::log::Debug("Available seats for new robot in room {}: {}", room.Id, seatList(freeSeats));
  if (freeSeats.empty()) {
    platform::log::Debug("No available seats for new robot in room {}", room.Id);
    return;
  }
  const int32_t seat = drawFreeSeat(freeSeats, g.game().Rng(g));
  platform::log::Debug("Selected seat position: {}", seat);
  auto robot = std::make_unique<room::Player>();
  // The robot is not among the room's players yet, so only the names of those already seated count
  // as taken.
  robot->UserData = createRobotUserData(g, room);
  robot->Id = fmt::format("robot_{}", g.game().Rng(g).Uniform(kRobotIdRange));
  robot->IsRobot = true;
  robot->SitPos = seat;
  // The pointer is handed over and `robot` is null from here on; `added` refers to the player
  // itself.
  room::Player& added = *room.Players.emplace_back(std::move(robot));
  platform::log::Debug("Added new robot to room {} at position {}", room.Id, seat);
  platform::log::Debug("Simulating behavior for robot {}", added.Id);
  // Seated between rounds after the flags were cleared: it is dealt in but sits the coming round out.
  added.IsPacked = true;
}

// REQUIRES, when two or more players sit here, a robot at a seat other than SelfSitPos: the loop
// draws until it hits one. Unfit draws are simply repeated, which leaves each eligible robot
// equally likely.
void removeRandomRobot(GameGuard& g, room::Room& room) {
  if (room.Players.size() < 2) return;
  size_t pos = 0;
  do {
    pos = g.game().Rng(g).Uniform(room.Players.size());
  } while (!room.Players[pos]->IsRobot || room.Players[pos]->SitPos == room::SelfSitPos);
  const int32_t seat = room.Players[pos]->SitPos;
  platform::log::Debug("Before removal: Removed robot at position {} (SitPos: {}) from room {}", pos, seat,
                       room.Id);
  // `pos` is an index into Players, not a seat number; the players after it move down by one, so
  // indexes taken earlier no longer hold.
  room.Players.erase(room.Players.begin() + static_cast<std::ptrdiff_t>(pos));
  platform::log::Debug("Robot removed from room {} at position {}", room.Id, pos);
}

}  // namespace teen
