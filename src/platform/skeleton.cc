/*
 * Runs calls from the call server and callbacks of expired timers one at a time, on the thread
 * that calls Run. An expiring timer only queues its callback in the shared Inbox and wakes the
 * loop. Stopping discards the queued callbacks and closes the call server.
 */
#include "platform/skeleton.h"

namespace platform {

Skeleton::Skeleton(TimerService& timers, size_t chanRpcLen, size_t timerDispatcherLen)
    : timers_(timers), inbox_(std::make_shared<Inbox>(timerDispatcherLen)), server_(chanRpcLen) {
  server_.SetWaker([inbox = inbox_] { inbox->Wake(); });
}

void Skeleton::Inbox::Wake() {
  {
    std::lock_guard lock(mu);
    // Set under the lock, so a wake that comes just before the loop sleeps is not lost.
    woken = true;
  }
  cv.notify_one();
}

void Skeleton::After(Duration delay, std::function<void()> callback) {
  // The weak pointer lets a timer that outlives the Inbox do nothing.
  timers_.Arm(delay, [weak = std::weak_ptr<Inbox>(inbox_), cb = std::move(callback)]() mutable {
    std::shared_ptr<Inbox> inbox = weak.lock();
    if (!inbox) return;
    {
      std::unique_lock lock(inbox->mu);
      // A full queue blocks the thread firing the timer until Run takes a callback or stops.
      inbox->timerNotFull.wait(lock,
                               [&] { return inbox->stopped || inbox->fired.size() < inbox->timerCapacity; });
      if (inbox->stopped) return;
      inbox->fired.push_back(std::move(cb));
      inbox->woken = true;
    }
    inbox->cv.notify_one();
  });
}

size_t Skeleton::TimerQueueDepth() const {
  std::lock_guard lock(inbox_->mu);
  return inbox_->fired.size();
}

void Skeleton::Run(std::stop_token closeSig) {
  runThread_ = std::this_thread::get_id();
  Inbox& in = *inbox_;
  std::stop_callback onStop(closeSig, [&in] { in.Wake(); });
  bool timerFirst = false;
  for (;;) {
    std::function<void()> timerCb;
    CallServer::Item call;
    bool haveCall = false;
    {
      std::unique_lock lock(in.mu);
      in.cv.wait(lock, [&] { return in.woken || closeSig.stop_requested(); });
      // Cleared before the queues are examined, so work arriving later sets it again.
      in.woken = false;
      if (closeSig.stop_requested()) break;
      // Alternate between the two queues so that neither starves the other.
      timerFirst = !timerFirst;
      // With both queues filled, passes go timer, call, timer, call.
      if (timerFirst && !in.fired.empty()) {
        timerCb = std::move(in.fired.front());
        in.fired.pop_front();
      }
    }
    if (!timerCb) haveCall = server_.TryTake(&call);
    {
      std::lock_guard lock(in.mu);
      // On a call's turn with no call waiting, a timer runs instead.
      if (!timerCb && !haveCall && !in.fired.empty()) {
        timerCb = std::move(in.fired.front());
        in.fired.pop_front();
      }
      // More work may be waiting: look again before sleeping.
      if (!in.fired.empty() || server_.Depth() > 0) in.woken = true;
    }
    if (timerCb) {
      in.timerNotFull.notify_one();
      RunTimerCallback(timerCb);
    } else if (haveCall) {
      CallServer::Exec(call);
    }
  }
  {
    std::lock_guard lock(in.mu);
    // Set before the notify below, so blocked timers wake and return without queueing.
    in.stopped = true;
    in.fired.clear();
  }
  in.timerNotFull.notify_all();
  server_.Close();
}

}  // namespace platform
