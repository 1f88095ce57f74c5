// churn: N cycles of connect, log in, join, then leave the table (even cycles) or disconnect (odd ones), at a
// bounded rate; afterwards the server's console is read until it holds no rooms or the settle time is up.
#include <fmt/format.h>

#include "common.pb.h"
#include "console_client.h"
#include "modes.h"

namespace load {
namespace {

using namespace std::chrono_literals;

// How often the console is read while waiting for the server to settle, and how long one reading may take.
constexpr auto kConsolePoll = 250ms;
constexpr auto kConsoleTimeout = 5000ms;

// None stays on a session that never reached an end, for example because its connection failed;
// such a cycle goes into no total and shows up as unfinished.
enum class Ending { None, Left, Disconnected, Refused };

// One cycle, driven entirely by the server's replies: opening sends the login, the login reply
// sends the join, and the join reply either sends a leave or drops the connection. Replies arrive
// under the same ids as the requests they answer. joining_ and roomId_ record how far the cycle
// has come.
class ChurnSession final : public Session {
 public:
  ChurnSession(RunState& run, const Target& target, boost::asio::io_context& ioc, size_t thread,
               std::string userId, const Options& options, bool leave)
      : Session(run, target, ioc, thread, std::move(userId)), options_(options), leave_(leave) {}

  // Read after the threads have stopped.
  Ending ending = Ending::None;

 private:
  void OnOpen() override {
    countOpen();
    sendLogin();
  }

  void OnMessage(MsgId id, std::string_view body) override {
    countMessage();
    // joining_ makes the join go out once; a second login reply falls through and is ignored.
    if (id == MsgId::ReqLogin && !joining_) {
      joining_ = true;
      sendJoin(options_.conf);
      return;
    }
    // An empty roomId_ means no room has been stored yet, so a repeated join message cannot
    // restart the ending of the cycle.
    if (id == MsgId::ReqJoinRoom && roomId_.empty()) {
      ReqJoinRoom joined;
      if (!joined.ParseFromArray(body.data(), static_cast<int>(body.size()))) return;
      roomId_ = joined.roomid();
      // An odd cycle counts as done as soon as its room is known. It sends no leave, so the server
      // has to notice the lost connection by itself.
      if (!leave_) return end(Ending::Disconnected);
      ReqLeaveRoom leaveMsg;
      leaveMsg.set_gameid(std::string(kGameId));
      leaveMsg.set_roomid(roomId_);
      leaveMsg.set_userid(userId_);
      send(MsgId::ReqLeaveRoom, leaveMsg);
      return;
    }
    // A leave message that comes before any room id was stored counts as a refused join; after one
    // it confirms that the player left.
    if (id == MsgId::ReqLeaveRoom) end(roomId_.empty() ? Ending::Refused : Ending::Left);
  }

  // The first ending wins. Later messages change nothing, so a cycle is counted and arrives once.
  void end(Ending how) {
    if (ending != Ending::None) return;
    ending = how;
    arrive();
    CloseNow();
  }

  const Options& options_;
  const bool leave_;
  bool joining_ = false;
  std::string roomId_;
};

}  // namespace

RunReport RunChurn(const Options& options, const Target& target) {
  Fleet fleet(options, target);
  RunState& run = fleet.run();
  const std::vector<ChurnSession*> sessions = AddSessions<ChurnSession>(
      fleet, options, options.cycles, [&](auto& ioc, size_t thread, std::string id, size_t i) {
        // Cycles are numbered from 0, so 5 cycles give three that leave (0, 2, 4) and two that
        // disconnect (1, 3).
        return std::make_unique<ChurnSession>(run, target, ioc, thread, std::move(id), options, i % 2 == 0);
      });
  ProgressLine progress(run, "churn", !options.quiet);

  const TimePoint begin = Clock::now();
  const auto count = static_cast<size_t>(options.cycles);
  LaunchAndWait(fleet, options, std::nullopt);
  // Taken before the fleet closes, so neither the shutdown nor the settling below lowers the cycle
  // rate.
  const TimePoint cyclesEnd = Clock::now();
  fleet.Close();

  uint64_t left = 0, disconnected = 0, refused = 0;
  // The endings are plain fields written by the session callbacks, so this loop has to stay behind
  // fleet.Close().
  for (ChurnSession* s : sessions) {
    left += s->ending == Ending::Left ? 1 : 0;
    disconnected += s->ending == Ending::Disconnected ? 1 : 0;
    refused += s->ending == Ending::Refused ? 1 : 0;
  }
  // A refused join is a finished cycle too; only sessions still at Ending::None are missing here.
  const uint64_t done = left + disconnected + refused;

  // The server retires a table once nobody can reach it; wait for it to catch up.
  std::optional<long long> roomsLeft;
  std::string consoleError;
  double settled = 0;
  if (options.consolePort > 0) {
    const std::string host = target.endpoint.address().to_string();
    const TimePoint deadline = Clock::now() + Seconds(options.settle);
    const TimePoint settleStart = Clock::now();
    for (;;) {
      std::string error;
      std::optional<std::string> status =
          ReadConsoleStatus(host, static_cast<uint16_t>(options.consolePort), kConsoleTimeout, &error);
      if (!status) {
        consoleError = error;
      } else if (!(roomsLeft = ParseRoomsHeld(*status))) {
        consoleError = fmt::format("console status has no 'tables: N rooms' line:\n{}", *status);
      } else {
        consoleError.clear();
      }
      // At least one reading is made, even with a settle time of 0. The loop stops when the next
      // poll would start at or past the deadline: with 1 s and instant replies it reads at about
      // 0, 250, 500 and 750 ms. A slow reading can still run past the deadline.
      if ((roomsLeft && *roomsLeft == 0) || Clock::now() + kConsolePoll >= deadline || StopRequested()) break;
      std::this_thread::sleep_for(kConsolePoll);
    }
    settled = std::chrono::duration<double>(Clock::now() - settleStart).count();
  }
  progress.Stop();

  const double seconds = std::chrono::duration<double>(cyclesEnd - begin).count();
  RunReport report;
  report.json = {{"mode", "churn"},
                 {"target", TargetJson(options, fleet.threads().Size())},
                 {"cycles", options.cycles},
                 {"conf", options.conf},
                 {"cycles_done", done},
                 {"left", left},
                 {"disconnected", disconnected},
                 {"joins_refused", refused},
                 {"cycles_s", seconds},
                 {"cycles_per_s", PerSecond(done, cyclesEnd - begin)},
                 {"settle_s", settled},
                 {"rooms_left", roomsLeft ? nlohmann::json(*roomsLeft) : nlohmann::json(nullptr)}};
  report.text = fmt::format(
      "churn: {} of {} cycles done in {:.2f} s ({:.0f}/s): {} left the table, {} disconnected, {} joins "
      "refused\n",
      done, options.cycles, seconds, PerSecond(done, cyclesEnd - begin), left, disconnected, refused);
  if (options.consolePort == 0) {
    report.text += "  rooms left: not read (no --console)\n";
  } else if (roomsLeft) {
    report.text += fmt::format("  rooms left on the server after {:.1f} s: {}\n", settled, *roomsLeft);
  }
  ApplyErrors(run, &report);
  // Each check applies only while the report is still ok, so the first problem keeps its message.
  // A console error counts only when no room figure is held; otherwise that figure decides.
  if (report.ok && !consoleError.empty() && !roomsLeft) {
    report.ok = false;
    report.error = consoleError;
  } else if (report.ok && roomsLeft && *roomsLeft != 0) {
    report.ok = false;
    report.error =
        fmt::format("{} rooms left on the server {:.1f} s after the last cycle", *roomsLeft, settled);
  } else if (report.ok && done < count) {
    report.ok = false;
    report.error =
        fmt::format("{} of {} cycles did not finish within {} s", count - done, count, options.timeout);
  }
  return report;
}

}  // namespace load
