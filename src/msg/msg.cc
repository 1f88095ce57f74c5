#include "msg/msg.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <google/protobuf/stubs/logging.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "common.pb.h"
#include "platform/logger.h"

namespace msg {
namespace {

// The protobuf library writes its own complaints (a string field that is not UTF-8, say) to standard error,
// once per bad message a client sends. They go through the level logger instead, so that clients cannot fill
// the server's standard error; the decode failure itself is logged by the gate.
void protobufLog(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  if (level >= google::protobuf::LOGLEVEL_FATAL) {
    platform::log::Fatal("protobuf {}:{}: {}", file, line, message);
  }
  platform::log::Debug("protobuf: {}", message);
}

platform::Processor* buildProcessor() {
  google::protobuf::SetLogHandler(&protobufLog);
  auto* p = new platform::Processor;
  // The registration order is the id table that every client relies on: never reorder, only append.
  p->Register(Hello::default_instance());
  p->Register(ReqLogin::default_instance());
  p->Register(ResLogin::default_instance());
  p->Register(EnterHall::default_instance());
  p->Register(LeaveHall::default_instance());
  p->Register(ResJoinRoom::default_instance());
  p->Register(ReqJoinRoom::default_instance());
  p->Register(PlayList::default_instance());
  p->Register(Shop::default_instance());
  p->Register(ReqGameInfo::default_instance());
  p->Register(ResGameInfo::default_instance());
  p->Register(TeenPattiRoomList::default_instance());
  p->Register(TeenPattiRoom::default_instance());
  p->Register(ReqDealCard::default_instance());
  p->Register(ReqPlayerAction::default_instance());
  p->Register(ResPlayerOptAction::default_instance());
  p->Register(ReqRound::default_instance());
  p->Register(ReqBet::default_instance());
  p->Register(ReqPlayerList::default_instance());
  p->Register(ReqResult::default_instance());
  p->Register(ReqRoomTipsMessage::default_instance());
  p->Register(ReqHeartBeat::default_instance());
  p->Register(ResHeartBeat::default_instance());
  p->Register(NextRound::default_instance());
  p->Register(ReqLeaveRoom::default_instance());
  p->Register(ReqUserInfo::default_instance());
  p->Register(SiteShowRequest::default_instance());
  return p;
}

std::vector<MsgInfo>& mutableMsgList() {
  static std::vector<MsgInfo> list;
  return list;
}

// Creates or truncates the file and writes the text with one write.
platform::Status writeWhole(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return platform::Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int writeErrno = errno;
  ::close(fd);
  if (n < 0) return platform::Fail(fmt::format("write {}: {}", path, std::strerror(writeErrno)));
  if (static_cast<size_t>(n) != text.size())
    return platform::Fail(fmt::format("write {}: short write", path));
  return {};
}

}  // namespace

platform::Processor& Processor() {
  // Never destroyed: connection threads may still decode while the process exits.
  static platform::Processor* processor = buildProcessor();
  return *processor;
}

void AddSharedTableMessages() {
  static std::once_flag once;
  std::call_once(once, [] { Processor().Register(ResCreateTable::default_instance()); });
}

void AddProvableDealMessages() {
  // After the shared tables' message, whether or not a configuration shares tables, so that every id is the
  // same on every server.
  AddSharedTableMessages();
  static std::once_flag once;
  std::call_once(once, [] {
    Processor().Register(ReqDealCommit::default_instance());
    Processor().Register(ResClientSeed::default_instance());
    Processor().Register(ReqDealReveal::default_instance());
  });
}

const std::vector<MsgInfo>& msgList() { return mutableMsgList(); }

namespace {

// The id list of the processor, in id order.
std::vector<MsgInfo> catalogue() {
  const platform::Processor& processor = Processor();
  std::vector<MsgInfo> list;
  for (size_t i = 0; i < processor.Count(); ++i) {
    const auto id = static_cast<uint16_t>(i);
    list.push_back(MsgInfo{id, processor.TypeAt(id)->name()});
  }
  return list;
}

}  // namespace

std::string GenerateTypeScript(const std::vector<MsgInfo>& list) {
  std::string text = "// 自动生成的消息ID映射\nexport enum MsgID {\n";
  for (const MsgInfo& info : list) text += fmt::format("    {} = {},\n", info.Name, info.ID);
  text += "}\n";
  return text;
}

platform::Status WriteMsgTs(const std::string& dir) {
  return writeWhole(dir + "/msg.ts", GenerateTypeScript(catalogue()));
}

void ExportMsgIds(const std::string& root) {
  std::vector<MsgInfo>& list = mutableMsgList();
  list = catalogue();
  for (const MsgInfo& info : list) platform::log::Debug("消息ID: {}, 消息类型: {}\n", info.ID, info.Name);
  if (platform::Status written = WriteMsgTs(root + "/bin/client_msg"); !written.ok())
    platform::log::Error("生成 TypeScript 代码失败: {}", written.error());
}

}  // namespace msg
