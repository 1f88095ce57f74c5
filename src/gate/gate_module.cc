#include "gate/gate_module.h"

#include <condition_variable>
#include <mutex>

#include "platform/logger.h"
#include "platform/net/frame.h"
#include "platform/net/tcp_server.h"
#include "platform/net/ws_server.h"
#include "platform/shard.h"

namespace gate {

// The TCP codec's framing is fixed; the configuration's description of it must agree.
static_assert(conf::LenMsgLen == platform::net::kFrameLenWidth && !conf::LittleEndian);
static_assert(conf::MaxMsgLen <= platform::net::kFrameLenCeiling);

struct Module::Impl {
  Impl(const conf::Server& c, const platform::Processor& p, platform::CallServer& g,
       std::shared_ptr<platform::ShardPool> s)
      : config(c), processor(p), gameRpc(g), pool(std::move(s)) {}

  const conf::Server config;
  const platform::Processor& processor;
  platform::CallServer& gameRpc;

  // The servers' sockets live on the pool's io_contexts, so it goes last.
  const std::shared_ptr<platform::ShardPool> pool;
  // Built by the constructor, constant afterwards.
  std::unique_ptr<platform::net::WsServer> ws;
  std::unique_ptr<platform::net::TcpServer> tcp;
};

Module::Module(const conf::Server& config, const platform::Processor& processor,
               platform::CallServer& gameRpc, std::shared_ptr<platform::ShardPool> shards)
    : impl_(std::make_unique<Impl>(config, processor, gameRpc, std::move(shards))) {
  // Built here, not at OnInit, so that the figures of Listeners can be read from the start; nothing listens
  // before Run.
  const conf::Server& c = impl_->config;
  platform::net::ListenerOptions base;
  base.maxConnNum = c.MaxConnNum;
  base.pendingWriteNum = conf::PendingWriteNum;
  base.maxMsgLen = conf::MaxMsgLen;
  base.httpTimeout = conf::HTTPTimeout;
  base.maxConnPerIP = c.MaxConnPerIP;
  base.maxMsgPerSec = c.MaxMsgPerSec;
  if (!c.WSAddr.empty()) {
    platform::net::ListenerOptions ws = base;
    ws.addr = c.WSAddr;
    ws.certFile = c.CertFile;
    ws.keyFile = c.KeyFile;
    impl_->ws = std::make_unique<platform::net::WsServer>(impl_->pool, ws, impl_->processor, impl_->gameRpc);
  }
  if (!c.TCPAddr.empty()) {
    platform::net::ListenerOptions tcp = base;
    tcp.addr = c.TCPAddr;
    impl_->tcp =
        std::make_unique<platform::net::TcpServer>(impl_->pool, tcp, impl_->processor, impl_->gameRpc);
  }
}

Module::~Module() = default;

void Module::OnInit() {}

void Module::Run(std::stop_token closeSig) {
  impl_->pool->Start();
  if (impl_->ws) {
    if (platform::Status started = impl_->ws->Start(); !started.ok())
      platform::log::Fatal("{}", started.error());
  }
  if (impl_->tcp) {
    if (platform::Status started = impl_->tcp->Start(); !started.ok())
      platform::log::Fatal("{}", started.error());
  }

  std::mutex mu;
  std::condition_variable_any stopped;
  std::unique_lock lock(mu);
  stopped.wait(lock, closeSig, [] { return false; });
  lock.unlock();

  if (impl_->ws) impl_->ws->Close();
  if (impl_->tcp) impl_->tcp->Close();
  // Every socket is closed and every "CloseAgent" has run; the tables' timers still armed are dropped.
  impl_->pool->Join();
}

void Module::OnDestroy() {}

std::vector<Module::ListenerView> Module::Listeners() const {
  std::vector<ListenerView> views;
  if (impl_->ws) views.push_back({"ws", impl_->ws.get()});
  if (impl_->tcp) views.push_back({"tcp", impl_->tcp.get()});
  return views;
}

size_t Module::ConnectionCount() const {
  size_t n = 0;
  if (impl_->ws) n += impl_->ws->ConnectionCount();
  if (impl_->tcp) n += impl_->tcp->ConnectionCount();
  return n;
}

}  // namespace gate
