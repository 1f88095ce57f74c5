/*
 * Feeds hand-made events to the dispatcher and checks what the fake connection was sent, what was
 * logged and what changed at the table. The handle() helper runs handleEvent inside an entry,
 * while the last test goes through RunEvent, which makes the entry itself. Answers leave when an
 * entry ends, so a test reads them as soon as the helper returns. Delayed steps wait on a manual
 * clock, which the tests move with Advance.
 */
#include "game/teen/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/teen/round.h"
#include "testing/teen_fixture.h"

namespace teen {
namespace {

using testing_support::FakeAgent;
using testing_support::LogCapture;
using testing_support::TeenFixture;

class DispatcherTest : public TeenFixture {
 protected:
  void handle(events::EventType type, std::shared_ptr<google::protobuf::Message> data,
              const std::shared_ptr<FakeAgent>& from) {
    events::Event event{type, std::move(data), from};
    enter([&](GameGuard& g) { handleEvent(g, event); });
  }
  // The user id in the request is separate from the sending connection, so a test can ask for
  // somebody else to leave.
  void leave(const std::shared_ptr<FakeAgent>& from, const std::string& roomId, const std::string& userId) {
    auto req = std::make_shared<ReqLeaveRoom>();
    req->set_gameid("teen_patti");
    req->set_roomid(roomId);
    req->set_userid(userId);
    handle(events::EventLeaveTeenPattiRoom, req, from);
  }
  // The one answer to a leave: roomId "0", the request's user id, an empty reason.
  static void expectLeaveAnswer(FakeAgent& agent, const std::string& userId) {
    const auto answers = agent.SentOf<ReqLeaveRoom>();
    // A failed ASSERT returns from this helper only: the calling test goes on, with the agent's
    // messages not cleared.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].gameid(), "teen_patti");
    EXPECT_EQ(answers[0].roomid(), "0");
    EXPECT_EQ(answers[0].userid(), userId);
    EXPECT_EQ(answers[0].leavereason(), "");
    // Cleared so that the next leave can again expect exactly one answer.
    agent.Clear();
  }
};

TEST_F(DispatcherTest, GameInfoListsEveryConfigurationInFileOrder) {
  auto agent = LoggedIn("u1");
  handle(events::EventTeenPattiGameInfo, std::make_shared<ResGameInfo>(), agent);
  // The client's message is a ResGameInfo and the server's answer a ReqGameInfo; a leave uses
  // ReqLeaveRoom both ways.
  const auto infos = agent->SentOf<ReqGameInfo>();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].gameid(), "teen_patti");
  EXPECT_EQ(infos[0].gamename(), "");
  const auto& list = infos[0].teenpattiroomlist().teenpattiroom();
  const auto& conf = game->Config().RoomList;
  // Fatal on a mismatch, because the loop indexes both lists by the same i.
  ASSERT_EQ(static_cast<size_t>(list.size()), conf.size());
  for (size_t i = 0; i < conf.size(); ++i) {
    const auto& m = list[static_cast<int>(i)];
    EXPECT_EQ(
        std::vector<std::string>({m.boot(), m.minbuyin(), m.chaallimmit(), m.potlimit(), m.totalplayers(),
                                  m.roomlevel(), m.confid(), m.type()}),
        std::vector<std::string>({conf[i].Boot, conf[i].MinBuyin, conf[i].ChaalLimmit, conf[i].PotLimit,
                                  conf[i].TotalPlayers, conf[i].RoomLevel, conf[i].ConfId, conf[i].Type}));
  }
}

TEST_F(DispatcherTest, DroppedEventsGetNoAnswer) {
  auto agent = LoggedIn("u1");
  handle(events::EventGetTeenPattiRoomId, nullptr, agent);
  // A message that is valid for the game info event gets no answer under another event type.
  handle(static_cast<events::EventType>(9), std::make_shared<ResGameInfo>(), agent);
  handle(events::EventLeaveTeenPattiRoom, std::make_shared<ResGameInfo>(), agent);  // Not its message.
  EXPECT_TRUE(agent->Sent().empty());
}

TEST_F(DispatcherTest, LeaveRemovesOnlyTheSenderAndRetiresTheRoom) {
  auto agent = LoggedIn("u1");
  RoomPtr r = Join(agent);
  ASSERT_TRUE(r);
  // Drops what the join sent, which would upset the count of one answer per leave.
  agent->Clear();
  LogCapture log;

  // An unknown room changes nothing in the answer, and the user's record reads room "0"
  // afterwards.
  leave(agent, "room_unknown", "u1");
  expectLeaveAnswer(*agent, "u1");
  EXPECT_TRUE(log.Contains("Room room_unknown not found"));
  EXPECT_EQ(UserOf(*agent)->Room_id, "0");

  leave(agent, r->id(), "u2");  // Another user's id removes nobody.
  expectLeaveAnswer(*agent, "u2");
  EXPECT_EQ(r->players().size(), 5u);

  // A client logged in as "robot" would match every robot's record: robots are never removed by a leave.
  auto robotNamed = LoggedIn("robot");
  leave(robotNamed, r->id(), "robot");
  expectLeaveAnswer(*robotNamed, "robot");
  EXPECT_EQ(r->players().size(), 5u);
  EXPECT_TRUE(log.Contains("Player robot not found in room " + r->id()));

  // The leaver's time-out, armed for its turn, must not outlive the retired room.
  bool fired = false;
  enter([&](GameGuard& g) {
    g.game().AfterTurn(g, std::chrono::seconds(1), r, *r->GetPlayerBySitPos(4),
                       [&](GameGuard&, room::Room&) { fired = true; });
  });
  // u1 sits at seat 4, so five players become four and that seat is empty. No person is left, and
  // the room retires within the same entry.
  leave(agent, r->id(), "u1");
  expectLeaveAnswer(*agent, "u1");
  EXPECT_EQ(r->players().size(), 4u);
  EXPECT_EQ(r->GetPlayerBySitPos(4), nullptr);
  EXPECT_TRUE(log.Contains("Player u1 left room " + r->id()));
  EXPECT_TRUE(r->retired());
  EXPECT_EQ(game->RoomCount(), 0u);
  // Ten seconds is well past the 1 s time-out and past the start of a deal, which the next test
  // sees within 2 s of joining.
  Advance(std::chrono::seconds(10));
  EXPECT_FALSE(fired);
  EXPECT_EQ(r->status(), room::RoomStatusWaiting);  // Dealing never started.

  log.Clear();
  // The test's own pointer keeps the room object alive, so its id can still be read after the
  // registry has let it go.
  leave(agent, r->id(), "u1");  // Twice: the room has gone.
  expectLeaveAnswer(*agent, "u1");
  EXPECT_TRUE(log.Contains("Room " + r->id() + " not found"));

  auto stranger = std::make_shared<FakeAgent>();  // Not logged in: answered, nothing else.
  leave(stranger, "0", "x");
  expectLeaveAnswer(*stranger, "x");
}

TEST_F(DispatcherTest, ActionsReachOnlyTheSendersOwnSeat) {
  auto agent = LoggedIn("u1");
  RoomPtr r = Join(agent);
  ASSERT_TRUE(r);
  Advance(std::chrono::seconds(2));  // Dealing has started; nothing is asked of the seat yet.
  const int32_t roundBefore = r->round();
  LogCapture log;
  // OPT_SEEN is used because its effect would show at once in IsSeen.
  auto act = [&](const std::string& roomId, int32_t sitPos, const std::shared_ptr<FakeAgent>& from) {
    auto req = std::make_shared<ResPlayerOptAction>();
    req->set_roomid(roomId);
    req->set_sitpos(sitPos);
    req->mutable_playeropt()->set_opt_type(OPT_SEEN);
    handle(events::EventTeenPattiPlayerOptAction, req, from);
  };
  act("room_missing", 4, agent);
  EXPECT_TRUE(log.Contains("Teen_Patti_Room is nil"));
  act(r->id(), 0, agent);           // A robot's seat.
  // The user id matches here and the connection does not: a seat obeys the connection that took
  // it.
  act(r->id(), 4, LoggedIn("u1"));  // The right seat from another connection.
  EXPECT_EQ(r->round(), roundBefore);
  EXPECT_FALSE(r->GetPlayerBySitPos(4)->IsSeen());
  // One line for each of the three refused actions.
  EXPECT_EQ(log.Count("EventTeenPattiPlayerOptAction"), 3);
}

TEST_F(DispatcherTest, RunEventAnswersAndSurvivesBadEvents) {
  auto agent = LoggedIn("u1");
  auto leaveReq = std::make_shared<ReqLeaveRoom>();
  leaveReq->set_userid("u1");
  // The second event has no sender, so there is nobody to answer. The leave names no room and is
  // answered all the same.
  const events::Event events[] = {
      {events::EventJoinTeenPattiRoom, nullptr, agent},  // No data: logged, dropped.
      {events::EventTeenPattiGameInfo, std::make_shared<ResGameInfo>(), nullptr},
      {events::EventTeenPattiGameInfo, std::make_shared<ResGameInfo>(), agent},
      {events::EventLeaveTeenPattiRoom, leaveReq, agent},
  };
  for (const events::Event& event : events) RunEvent(*game, event);
  // Only the last two events are answered, in order, which shows that the failed ones before them
  // did not stop the run.
  EXPECT_EQ(agent->SentTypes(), (std::vector<std::string>{"ReqGameInfo", "ReqLeaveRoom"}));
}

}  // namespace
}  // namespace teen
