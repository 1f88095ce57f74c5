// The robot lists: nicknames and avatars from the two robot data files.
//
// Thread safety: the operations of RobotData are safe to call from any thread; in the server the shards'
// games share one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/random.h"
#include "platform/status.h"

namespace teen {

// The two robot lists. Checked at start-up (a failure there is fatal); an edit takes effect at the next
// robot creation, and a read that fails falls back to the last good list (with an error line). A list is
// read again only when its file has changed since the last good read (the kernel's file notices on the
// lists' directories say so, at the cost of one non-blocking read), so that a table's entry reads no file
// while nothing changes; without notices (the system refuses a watch) every creation reads both files.
class RobotData {
 public:
  // Reads both files; fails when either is missing, invalid or empty.
  [[nodiscard]] static platform::Result<RobotData> Load(const std::string& namePath,
                                                        const std::string& headImagePath);

  // Fixed lists that are never re-read (tests).
  static RobotData FromLists(std::vector<std::string> names, std::vector<std::string> headImages);

  // One draw from the list; a name in `taken` gives way to the next name of the list that is not, when
  // there is one (the draw itself is the same, so a table that takes no names draws as before).
  std::string randomIndianName(platform::Random& random, const std::vector<std::string>& taken = {});
  std::string randomIndianHeadImage(platform::Random& random);

 private:
  class Watch;
  // One list: its file (empty: never read), its index in the watch, whether the file may differ from the
  // last good read, and that read.
  struct List {
    std::string path;
    const char* member = "";
    size_t index = 0;
    bool stale = true;
    std::vector<std::string> lastGood;
  };

  RobotData(std::string namePath, std::string headImagePath);
  // The list as its file says now, or the last good one (with an error line).
  const std::vector<std::string>& current(List& list);

  // The lock and the watch are held by pointer so that the lists stay movable.
  std::unique_ptr<std::mutex> mu_ = std::make_unique<std::mutex>();
  std::shared_ptr<Watch> watch_;  // Null: no notices. Guarded by *mu_.
  List names_;                    // Guarded by *mu_.
  List headImages_;               // Guarded by *mu_.
};

// Decodes one robot list: a JSON object whose member `member` (any case) is a non-empty array of strings.
[[nodiscard]] platform::Result<std::vector<std::string>> ParseRobotList(const std::string& text,
                                                                        const std::string& member);

}  // namespace teen
