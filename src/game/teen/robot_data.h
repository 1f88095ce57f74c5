// The robot lists: nicknames and avatars from the two robot data files.
//
// Thread safety: the operations of RobotData are safe to call from any thread; in the server the shards'
// games share one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/random.h"
#include "platform/status.h"

namespace teen {

// The two robot lists. Checked at start-up (a failure there is fatal). A robot's creation looks at the
// files' status and reads a file again only when it changed since the last read, so that edits take effect
// at the next robot while a table's entry never waits on reading and decoding a file that did not change;
// a changed file that cannot be used keeps the last good list, with one error line.
class RobotData {
 public:
  // Reads both files; fails when either is missing, invalid or empty.
  [[nodiscard]] static platform::Result<RobotData> Load(const std::string& namePath,
                                                        const std::string& headImagePath);

  // Fixed lists that are never read again (tests).
  static RobotData FromLists(std::vector<std::string> names, std::vector<std::string> headImages);

  // One draw from the list; a name in `taken` gives way to the next name of the list that is not, when
  // there is one (the draw itself is the same, so a table that takes no names draws as before).
  std::string randomIndianName(platform::Random& random, const std::vector<std::string>& taken = {});
  std::string randomIndianHeadImage(platform::Random& random);

 private:
  RobotData(std::string namePath, std::string headImagePath);
  // What a file's status says of its contents: two equal stamps are taken for the same contents.
  struct FileStamp {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  // One list and its file.
  struct List {
    std::string path;  // Empty: fixed.
    const char* member = "";
    std::vector<std::string> lastGood;
    FileStamp readAt;  // The file's status at the last read.
  };
  static FileStamp stampOf(const std::string& path);
  // The list, read again first when its file changed. REQUIRES: *mu_ is held.
  static const std::vector<std::string>& current(List& list);

  // The lock is shared so that the lists stay movable.
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  List names_;       // Guarded by *mu_.
  List headImages_;  // Guarded by *mu_.
};

// Decodes one robot list: a JSON object whose member `member` (any case) is a non-empty array of strings.
[[nodiscard]] platform::Result<std::vector<std::string>> ParseRobotList(const std::string& text,
                                                                        const std::string& member);

}  // namespace teen
