// The message catalogue: the one Processor of the process with the 27 message types registered in id order,
// and the export of the id list (the debug lines and bin/client_msg/msg.ts under the deployment root).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processor.h"

namespace msg {

struct MsgInfo {
  uint16_t ID;
  std::string Name;
};

// The processor with every catalogue type registered (made on first use, at start-up).
platform::Processor& Processor();
// Appends the messages that only tables shared by people use (ResCreateTable, id 27) to the catalogue, once:
// at start-up, before the catalogue is exported or a message decoded, when a configuration seats people
// together, so that a server without one keeps its catalogue (and msg.ts) as it was.
void AddSharedTableMessages();
// Appends the messages of provable deals (ReqDealCommit 28, ResClientSeed 29, ReqDealReveal 30), after those
// of shared tables, once: at start-up, as above, when a configuration's deals are provable.
void AddProvableDealMessages();

// The id list in id order.
const std::vector<MsgInfo>& msgList();

// The text of msg.ts for the list.
std::string GenerateTypeScript(const std::vector<MsgInfo>& list);

// Writes msg.ts for the catalogue into the directory `dir` (which must exist); the error text on failure.
[[nodiscard]] platform::Status WriteMsgTs(const std::string& dir);

// Writes the 27 debug lines and `root`/bin/client_msg/msg.ts in one step; a failure is the error line
// "生成 TypeScript 代码失败: %v" and start-up goes on.
void ExportMsgIds(const std::string& root);

}  // namespace msg
