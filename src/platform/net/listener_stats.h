// The figures of one listener: connections accepted and closed (by reason), messages received and sent (by
// message id) and their bytes (id and body; the framing is not counted), and the writes that sent them.
// Bumped by its connections on their shards, read by the operator's scrape.
//
// Thread safety: safe to use from any thread (striped relaxed counters).
#pragma once

#include <cstddef>

#include "platform/agent.h"
#include "platform/metrics.h"

namespace platform::net {

struct ListenerStats {
  explicit ListenerStats(size_t messageTypes) : messagesIn(messageTypes), messagesOut(messageTypes) {}

  metrics::Counters accepted{1};
  metrics::Counters closed{kCloseReasonCount};  // By CloseReason.
  metrics::Counters messagesIn;                 // By message id.
  metrics::Counters messagesOut;
  metrics::Counters bytesIn{1};
  metrics::Counters bytesOut{1};
  metrics::Counters writes{1};  // Socket writes started, each of up to kWriteBatch queued messages.
};

}  // namespace platform::net
