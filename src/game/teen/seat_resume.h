// Seats kept for a connection that dropped, and handed back at the user's next login.
//
// With a resume window, a logged-in connection that closes leaves its seats in place for that long: its
// turns run out and pack it, the robots play on, rounds end and begin. A login of the same user id within
// the window takes the seats and the user's record over; otherwise they are retired as any table nobody can
// reach. Both run on the shard that owns the tables (teen::Logic routes them there).
// REQUIRES for every function taking a GameGuard: the game lock is held.
#pragma once

#include "common.pb.h"
#include "game/teen/game.h"
#include "platform/agent.h"

namespace teen {

// A connection has closed: with a resume window, the seats it held are kept for the user's next login;
// otherwise (and for a connection that never logged in) every room it made unreachable is retired.
void closeSeats(GameGuard& g, const platform::Agent& agent);

// The login of `agent` as `message` names, on the shard of the user's seats: the seats kept for the user and
// those `previous` (the user's earlier connection, now closing) still holds go to `agent` with the user's
// record. The login is answered, then each table sends its snapshot, the player's own cards when it has
// seen them and the turn in progress. Without a record to take over, the login gets a fresh one.
void resumeSeats(GameGuard& g, const platform::AgentPtr& agent, const ResLogin& message,
                 const platform::AgentPtr& previous);

// The user has logged in elsewhere (another server): the seats kept for it here are retired at once, as
// they would be when the window ends.
void endKeptSeats(GameGuard& g, const std::string& userId);

}  // namespace teen
