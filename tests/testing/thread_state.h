// What a test may ask of another thread of its own process (Linux).
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace testing_support {

// Whether thread `tid` of this process sleeps in the kernel, as one waiting on a lock or a condition
// variable does: a test waits for that instead of sleeping for a while and hoping.
inline bool Asleep(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The state follows the thread's name, which is in parentheses and may hold either.
  const auto name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

}  // namespace testing_support
