// The game event dispatcher: one thread that takes events off EventChan in order and runs each as one entry
// under the game lock; and leaving a table.
#pragma once

#include <string>
#include <thread>

#include "events/event.h"
#include "game/teen/game.h"

namespace teen {

// Handles one event. REQUIRES: the game lock is held.
void handleEvent(GameGuard& g, const events::Event& event);
// REQUIRES: the game lock is held.
void LeaveTeenPattiRoom(GameGuard& g, const std::string& roomId, const std::string& userId);

// Runs handleEvents on its own thread until the queue is closed.
class Dispatcher {
 public:
  Dispatcher(Game& game, events::EventChan& events);
  ~Dispatcher();  // Closes the queue and joins the thread.

 private:
  void handleEvents();
  Game& game_;
  events::EventChan& events_;
  std::thread thread_;
};

}  // namespace teen
