// The routing table: which module's call server receives each client message.
#pragma once

#include "platform/call_server.h"
#include "platform/processor.h"

namespace gate {

void InstallRoutes(platform::Processor& processor, platform::CallServer& login, platform::CallServer& hall,
                   platform::CallServer& game);

}  // namespace gate
