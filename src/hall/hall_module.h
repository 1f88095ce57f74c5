// The hall module: the lobby notices and the Teen Patti requests it queues as game events.
#pragma once

#include <memory>
#include <string>

#include "events/event.h"
#include "platform/call_server.h"
#include "platform/skeleton_module.h"

namespace hall {

class Module final : public platform::SkeletonModule {
 public:
  Module(platform::TimerService& timers, events::EventSink& events);
  ~Module() override;
};

}  // namespace hall
