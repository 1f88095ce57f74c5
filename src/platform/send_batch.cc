#include "platform/send_batch.h"

#include <utility>
#include <vector>

namespace platform {
namespace {

struct Joined {
  std::shared_ptr<void> writer;
  SendBatch::Flush flush;
};

thread_local int openBatches = 0;
thread_local std::vector<Joined> joined;

}  // namespace

SendBatch::SendBatch() { ++openBatches; }

SendBatch::~SendBatch() {
  if (--openBatches > 0) return;
  // Swapped out first: a flush may open a batch of its own, whose writers are then flushed by it.
  std::vector<Joined> due;
  due.swap(joined);
  for (Joined& j : due) j.flush(j.writer.get());
  // The vector's capacity is kept for the next batch on this thread.
  due.clear();
  if (joined.empty()) joined.swap(due);
}

bool SendBatch::Join(std::shared_ptr<void> writer, Flush flush) {
  if (openBatches == 0) return false;
  joined.push_back(Joined{std::move(writer), flush});
  return true;
}

}  // namespace platform
