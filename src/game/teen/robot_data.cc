/*
 * Keeps the robot names and avatars in memory and rereads a list when the kernel reports a change
 * to its file. Load starts the watch, then reads both files; later each draw takes the lock and
 * goes through current, which collects pending notices, rereads if needed and falls back to the
 * last good list on failure. A list stays stale until a read succeeds, so a broken edit is tried
 * again at the next draw from it.
 */
#include "game/teen/robot_data.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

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

std::string draw(const std::vector<std::string>& list, platform::Random& random) {
  if (list.empty()) return std::string();
  return list[random.Uniform(list.size())];
}

}  // namespace

// The kernel's notices of changes in the lists' directories: a notice that names a file, or that says
// notices were lost, marks the file changed.
class RobotData::Watch {
 public:
  // Watches the files by their index in `paths`; null when the system refuses (no inotify instance or
  // watch left).
  static std::shared_ptr<Watch> Start(const std::vector<std::string>& paths) {
    // Non-blocking, because drain reads until the queue is empty while the caller holds the list
    // lock; a blocking read would hang there.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    // From here the object owns the descriptor, so the early return below closes it through the
    // destructor.
    auto watch = std::shared_ptr<Watch>(new Watch(fd));
    constexpr uint32_t kChanges =
        IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    for (const std::string& file : paths) {
      const std::filesystem::path path(file);
      const std::string dir = path.has_parent_path() ? path.parent_path().string() : ".";
      // The directory is watched and not the file, so a file replaced by a rename is still seen.
      // Two files in one directory get the same descriptor, hence the name comparison in note.
      const int wd = inotify_add_watch(fd, dir.c_str(), kChanges);
      if (wd < 0) return nullptr;
      watch->files_.push_back({wd, path.filename().string(), false});
    }
    return watch;
  }
  ~Watch() { close(fd_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Takes the notices that have come. True when the watch has ended (a directory went): nothing can be told
  // from then on, and every list must be read each time.
  [[nodiscard]] bool Ended() {
    drain();
    return ended_;
  }
  // Whether file `i` has changed since the last call for it.
  bool TakeChanged(size_t i) { return std::exchange(files_[i].changed, false); }

 private:
  struct File {
    int wd;
    std::string name;
    bool changed;
  };
  explicit Watch(int fd) : fd_(fd) {}

  void drain() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        note(*event);
        // Records vary in length: a 16-byte header plus len bytes of padded name, so a name field
        // of 16 bytes moves on by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void note(const inotify_event& event) {
    // An overflow notice belongs to no watch, so it cannot be matched by descriptor and has to
    // mark every file.
    const bool lost = (event.mask & IN_Q_OVERFLOW) != 0;
    // The kernel sends this unasked when a watch is removed, for example because the directory was
    // deleted.
    if ((event.mask & IN_IGNORED) != 0) ended_ = true;
    for (File& file : files_) {
      if (lost || (event.wd == file.wd && event.len > 0 && file.name == event.name)) file.changed = true;
    }
  }

  const int fd_;
  bool ended_ = false;
  std::vector<File> files_;
};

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
  // Refusing an empty list keeps an edit from replacing the last good one with nothing to draw
  // from.
  if (list.empty()) return Fail(fmt::format("robot list: member \"{}\" is empty", member));
  return list;
}

RobotData::RobotData(std::string namePath, std::string headImagePath) {
  // The indexes 0 and 1 must match the order of the paths Load gives to Watch::Start.
  names_ = {std::move(namePath), kNameMember, 0, true, {}};
  headImages_ = {std::move(headImagePath), kHeadImageMember, 1, true, {}};
}

platform::Result<RobotData> RobotData::Load(const std::string& namePath, const std::string& headImagePath) {
  RobotData data(namePath, headImagePath);
  // Watched before the first read, so that no edit falls between the read and the watch.
  data.watch_ = Watch::Start({data.names_.path, data.headImages_.path});
  for (List* list : {&data.names_, &data.headImages_}) {
    auto read = loadList(list->path, list->member);
    if (!read.ok()) return platform::Fail(read.error());
    list->lastGood = std::move(read).value();
    list->stale = false;
  }
  return data;
}

RobotData RobotData::FromLists(std::vector<std::string> names, std::vector<std::string> headImages) {
  // The empty paths mark the lists as fixed: current returns them before it looks at the watch or
  // a file.
  RobotData data("", "");
  data.names_.lastGood = std::move(names);
  data.headImages_.lastGood = std::move(headImages);
  return data;
}

// The caller must hold *mu_ for as long as it uses the returned reference, since a later reread
// replaces the list.
const std::vector<std::string>& RobotData::current(List& list) {
  if (list.path.empty()) return list.lastGood;
  if (watch_ && watch_->Ended()) watch_.reset();
  // Taking the notice clears it in the watch, so stale remembers it across a failed read. It is
  // taken before the read, so an edit made meanwhile marks the file again for the next call.
  if (watch_ && watch_->TakeChanged(list.index)) list.stale = true;
  if (watch_ && !list.stale) return list.lastGood;
  if (auto read = loadList(list.path, list.member); read.ok()) {
    list.lastGood = std::move(read).value();
    list.stale = false;
  } else {
    // Stale still: the next creation reads again, and tells again.
    platform::log::Error("{}", read.error());
  }
  return list.lastGood;
}

std::string RobotData::randomIndianName(platform::Random& random, const std::vector<std::string>& taken) {
  std::lock_guard lock(*mu_);
  const std::vector<std::string>& names = current(names_);
  if (names.empty()) return std::string();
  const size_t drawn = random.Uniform(names.size());
  for (size_t step = 0; step < names.size(); ++step) {
    // Walks on from the draw and wraps round: with 3 names and a draw of 2, the order tried is 2,
    // 0, 1.
    const std::string& name = names[(drawn + step) % names.size()];
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) return name;
  }
  // Every name is taken, so the draw stands and a duplicate is given.
  return names[drawn];
}

std::string RobotData::randomIndianHeadImage(platform::Random& random) {
  std::lock_guard lock(*mu_);
  return draw(current(headImages_), random);
}

}  // namespace teen
