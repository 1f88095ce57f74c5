#include "game/teen/robot_data.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/json_object.h"
#include "platform/logger.h"
#include "platform/random.h"
#include "platform/text_file.h"

namespace teen {
namespace {

constexpr const char* kNameMember = "name";
constexpr const char* kHeadImageMember = "head_image";

platform::Result<std::vector<std::string>> loadList(const std::string& path, const std::string& member) {
  platform::Result<std::string> text = platform::ReadWholeFile(path);
  if (!text.ok()) return platform::Fail(text.error());
  return ParseRobotList(*text, member);
}

// A fresh read of the list when it has a file; the last good list (with an error line) when that read fails.
const std::vector<std::string>& refresh(const std::string& path, const std::string& member,
                                        std::vector<std::string>& lastGood) {
  if (path.empty()) return lastGood;
  if (auto list = loadList(path, member); list.ok()) {
    lastGood = std::move(list).value();
  } else {
    platform::log::Error("{}", list.error());
  }
  return lastGood;
}

std::string draw(const std::vector<std::string>& list, platform::Random& random) {
  if (list.empty()) return std::string();
  return list[random.Uniform(list.size())];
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
  if (value == nullptr || value->is_null())
    return Fail(fmt::format("robot list: member \"{}\" is missing", member));
  if (!value->is_array()) {
    return Fail(fmt::format("json: cannot unmarshal {} into field \"{}\" of type []string",
                            value->type_name(), member));
  }
  std::vector<std::string> list;
  for (const Json& entry : *value) {
    if (!entry.is_string()) {
      return Fail(fmt::format("json: cannot unmarshal {} into field \"{}\" of type string", entry.type_name(),
                              member));
    }
    list.push_back(entry.get<std::string>());
  }
  if (list.empty()) return Fail(fmt::format("robot list: member \"{}\" is empty", member));
  return list;
}

RobotData::RobotData(std::string namePath, std::string headImagePath)
    : namePath_(std::move(namePath)), headImagePath_(std::move(headImagePath)) {}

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

RobotData RobotData::FromLists(std::vector<std::string> names, std::vector<std::string> headImages) {
  RobotData data("", "");
  data.names_ = std::move(names);
  data.headImages_ = std::move(headImages);
  return data;
}

std::string RobotData::randomIndianName(platform::Random& random, const std::vector<std::string>& taken) {
  std::lock_guard lock(*mu_);
  const std::vector<std::string>& names = refresh(namePath_, kNameMember, names_);
  if (names.empty()) return std::string();
  const size_t drawn = random.Uniform(names.size());
  for (size_t step = 0; step < names.size(); ++step) {
    const std::string& name = names[(drawn + step) % names.size()];
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
  }
  return names[drawn];
}

std::string RobotData::randomIndianHeadImage(platform::Random& random) {
  std::lock_guard lock(*mu_);
  return draw(refresh(headImagePath_, kHeadImageMember, headImages_), random);
}

}  // namespace teen
