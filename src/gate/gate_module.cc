#include "gate/gate_module.h"

#include <condition_variable>
#include <mutex>

#include "platform/logger.h"
#include "platform/net/io_pool.h"
#include "platform/net/tcp_server.h"
#include "platform/net/ws_server.h"

namespace gate {

struct Module::Impl {
  Impl(const conf::Server& c, const platform::Processor& p, platform::CallServer& g)
      : config(c), processor(p), gameRpc(g) {}

  const conf::Server config;
  const platform::Processor& processor;
  platform::CallServer& gameRpc;

  // Built by OnInit, constant afterwards. The pool goes last: the servers' sockets live on its io_context.
  std::shared_ptr<platform::net::IoPool> pool;
  std::unique_ptr<platform::net::WsServer> ws;
  std::unique_ptr<platform::net::TcpServer> tcp;
};

Module::Module(const conf::Server& config, const platform::Processor& processor,
               platform::CallServer& gameRpc)
    : impl_(std::make_unique<Impl>(config, processor, gameRpc)) {}

Module::~Module() = default;

void Module::OnInit() {
  const conf::Server& c = impl_->config;
  impl_->pool = std::make_shared<platform::net::IoPool>();
  platform::net::ListenerOptions base;
  base.maxConnNum = c.MaxConnNum;
  base.pendingWriteNum = conf::PendingWriteNum;
  base.maxMsgLen = conf::MaxMsgLen;
  base.httpTimeout = conf::HTTPTimeout;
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

void Module::Run(std::stop_token closeSig) {
  impl_->pool->Start(platform::net::IoPool::DefaultThreads());
  if (impl_->ws) {
    if (auto err = impl_->ws->Start()) platform::log::Fatal("{}", *err);
  }
  if (impl_->tcp) {
    if (auto err = impl_->tcp->Start()) platform::log::Fatal("{}", *err);
  }

  std::mutex mu;
  std::condition_variable_any stopped;
  std::unique_lock lock(mu);
  stopped.wait(lock, closeSig, [] { return false; });
  lock.unlock();

  if (impl_->ws) impl_->ws->Close();
  if (impl_->tcp) impl_->tcp->Close();
  // Every socket is closed and every handler has run: the threads end as soon as the queue is empty.
  impl_->pool->Join();
}

void Module::OnDestroy() {}

size_t Module::ConnectionCount() const {
  size_t n = 0;
  if (impl_->ws) n += impl_->ws->ConnectionCount();
  if (impl_->tcp) n += impl_->tcp->ConnectionCount();
  return n;
}

}  // namespace gate
