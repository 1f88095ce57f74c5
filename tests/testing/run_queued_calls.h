// Runs the calls queued on a call server on the caller's thread, for tests that drive a module's handlers
// without starting the module's thread (handlers that check their thread refuse such calls).
#pragma once

#include "platform/call_server.h"

namespace testing_support {

// Returns how many calls ran.
inline int RunQueuedCalls(platform::CallServer& server) {
  int n = 0;
  platform::CallServer::Item item;
  while (server.TryTake(&item)) {
    platform::CallServer::Exec(item);
    ++n;
  }
  return n;
}

}  // namespace testing_support
