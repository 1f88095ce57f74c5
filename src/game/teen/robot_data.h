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

// The two robot lists. Checked at start-up (a failure there is fatal); re-read at every robot creation so
// that edits take effect, falling back to the last good list (with an error line) when a read fails.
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
  RobotData(std::string namePath, std::string headImagePath);
  std::string namePath_;
  std::string headImagePath_;
  // The last good lists; the lock is shared so that the lists stay movable.
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::vector<std::string> names_;       // Guarded by *mu_.
  std::vector<std::string> headImages_;  // Guarded by *mu_.
};

// Decodes one robot list: a JSON object whose member `member` (any case) is a non-empty array of strings.
[[nodiscard]] platform::Result<std::vector<std::string>> ParseRobotList(const std::string& text,
                                                                        const std::string& member);

}  // namespace teen
