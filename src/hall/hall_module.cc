/*
 * Turns the lobby's client messages into log lines or queued game events. The constructor files
 * one handler per message type with the module's call server; a call then unpacks its arguments
 * into message and agent and runs that handler. Requests about rooms and tables go on to the event
 * sink, while the lobby notices end here with a debug line.
 */
#include "hall/hall_module.h"

#include <optional>

#include "common.pb.h"
#include "conf/conf.h"
#include "events/teen_patti_request.h"
#include "msg/msg_args.h"
#include "platform/log_format.h"
#include "platform/logger.h"

namespace hall {
namespace {

using platform::AgentPtr;

void reqGameInfoHandler(events::EventSink& eventChan, const std::shared_ptr<ResGameInfo>& m,
                        const AgentPtr& agent) {
  // Logged before the put, since the message is the dispatcher's once queued.
  platform::log::Debug("reqGameInfoHandler, msg: {}, agent: {}", *m, *agent);
  events::PutTeenPattiEvent(eventChan, events::EventTeenPattiGameInfo, m, agent);
}

void joinRoomHandler(events::EventSink& eventChan, const std::shared_ptr<ResJoinRoom>& m,
                     const AgentPtr& agent) {
  // The line follows the put, but the message is the dispatcher's once queued: its text is taken before.
  std::optional<std::string> line;
  // The text is built only when debug lines are written, so at higher levels a join pays for no
  // formatting.
  if (platform::log::CurrentLevel() <= platform::log::Level::Debug) {
    line = fmt::format("joinRoomHandler, msg: {}, agent: {}", *m, *agent);
  }
  events::PutTeenPattiEvent(eventChan, events::EventJoinTeenPattiRoom, m, agent);
  // Passed as an argument, not as the format, so braces in the message's text are not read as
  // placeholders.
  if (line) platform::log::Debug("{}", *line);
}

void leaveTeenPattiRoomHandler(events::EventSink& eventChan, const std::shared_ptr<ReqLeaveRoom>& m,
                               const AgentPtr& agent) {
  events::PutTeenPattiEvent(eventChan, events::EventLeaveTeenPattiRoom, m, agent);
}

void createTableHandler(events::EventSink& eventChan, const std::shared_ptr<ResCreateTable>& m,
                        const AgentPtr& agent) {
  events::PutTeenPattiEvent(eventChan, events::EventCreateTeenPattiTable, m, agent);
}

// Queues no event: the sink parameter is there only to fit the signature handleMsg takes.
void enterHallHandler(events::EventSink&, const std::shared_ptr<EnterHall>& m, const AgentPtr& agent) {
  platform::log::Debug("enterHallHandler, msg: {}, agent: {}", *m, *agent);
}

void leaveHallHandler(events::EventSink&, const std::shared_ptr<LeaveHall>& m, const AgentPtr& agent) {
  platform::log::Debug("leaveHallHandler, msg: {}, agent: {}", *m, *agent);
}

void playListHandler(events::EventSink&, const std::shared_ptr<PlayList>&, const AgentPtr&) {
  platform::log::Debug("playListHandler");
}

void shopHandler(events::EventSink&, const std::shared_ptr<Shop>&, const AgentPtr&) {
  platform::log::Debug("shopHandler");
}

// Files a handler under its message type.
template <typename M>
void handleMsg(platform::CallServer& server, events::EventSink& eventChan,
               void (*handler)(events::EventSink&, const std::shared_ptr<M>&, const AgentPtr&)) {
  // M is deduced from the handler, so the key and the unpacked type cannot disagree. The sink is
  // captured by reference and must outlive every call the server runs; main declares its logic
  // before this module for that.
  server.Register(platform::KeyOf<M>(), [&eventChan, handler](const platform::Args& args) {
    const auto [message, agent] = msg::UnpackMessageArgs<M>(args);
    handler(eventChan, message, agent);
  });
}

}  // namespace

Module::Module(platform::TimerService& timers, events::EventSink& eventChan)
    : SkeletonModule("hall", timers, conf::ChanRPCLen, conf::TimerDispatcherLen) {
  platform::CallServer& rpc = ChanRPC();
  handleMsg(rpc, eventChan, &enterHallHandler);
  handleMsg(rpc, eventChan, &leaveHallHandler);
  handleMsg(rpc, eventChan, &joinRoomHandler);
  handleMsg(rpc, eventChan, &playListHandler);
  handleMsg(rpc, eventChan, &shopHandler);
  handleMsg(rpc, eventChan, &reqGameInfoHandler);
  handleMsg(rpc, eventChan, &leaveTeenPattiRoomHandler);
  // Filed even when the processor does not know ResCreateTable; InstallRoutes then sets no route
  // for it.
  handleMsg(rpc, eventChan, &createTableHandler);
}

Module::~Module() = default;

}  // namespace hall
