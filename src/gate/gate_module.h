// The gate module: owns the WebSocket and TCP listeners and every client connection; tells the game module of
// each connection that opens ("NewAgent") and closes ("CloseAgent"). Its connections live on the shards of
// the pool it is given, which it starts when it runs and stops last, after closing every connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "conf/conf.h"
#include "platform/call_server.h"
#include "platform/module.h"
#include "platform/processor.h"
#include "platform/shard.h"

namespace platform::net {
class Listener;
}

namespace gate {

class Module final : public platform::Module {
 public:
  // `gameRpc` is the game module's call server, the target of connection notices.
  Module(const conf::Server& config, const platform::Processor& processor, platform::CallServer& gameRpc,
         std::shared_ptr<platform::ShardPool> shards);
  ~Module() override;

  void OnInit() override;
  void Run(std::stop_token closeSig) override;
  void OnDestroy() override;
  [[nodiscard]] std::string Name() const override { return "gate"; }

  // Open connections over both listeners. Safe to call from any thread.
  [[nodiscard]] size_t ConnectionCount() const;

  struct ListenerView {
    const char* name;  // "ws" or "tcp".
    const platform::net::Listener* listener;
  };
  // The listeners the configuration opens, for their figures. Constant after construction; safe to call from
  // any thread.
  [[nodiscard]] std::vector<ListenerView> Listeners() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gate
