#include "game/teen/outcome.h"

namespace teen {

void Outcome::CarryOut() {
  for (const Line& line : lines_) platform::log::Write(line.level, line.text);
  lines_.clear();
  for (const user::StoreChange& change : changes_) change.Queue();
  changes_.clear();
  // Agent::Send logs its failures and never throws, so nothing is carried out twice.
  for (Message& m : messages_) m.to->Send(*m.body);
  messages_.clear();
  for (std::function<void()>& handOver : handOvers_) handOver();
  handOvers_.clear();
}

}  // namespace teen
