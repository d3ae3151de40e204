#pragma once
// The browser's way back to the launcher after a browser sign-in: a one-shot HTTP listener
// on 127.0.0.1 that takes the one-time code from exactly one well-formed request, answers
// the browser with a completion page and ends. It runs on its own thread and stops after its
// lifetime or its connection budget, or when its owner drops it: dropping waits for the
// thread, which notices within one idle round (an answer already being sent may take up to
// the head timeout), so nothing of the listener outlives its owner.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/errors/core_error.hpp"

namespace halvenrod::core {

// The code the browser brought: written once by the listener, never cleared.
class HandoffSlot {
 public:
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return code_;
  }
  // Keeps the first code.
  void offer(std::string code) {
    std::lock_guard lock(mutex_);
    if (!code_) code_ = std::move(code);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> code_;
};

struct LoopbackLimits {
  std::chrono::milliseconds lifetime{std::chrono::seconds(180)};
  std::size_t max_connections = 64;  // accepted over the listener's life, answered or not
  // A client has this long to send its request head, in all; a slow one never holds up the
  // others, which are served beside it.
  std::chrono::milliseconds head_timeout{2000};
  std::size_t max_open_connections = 16;
};

class LoopbackListener {
 public:
  LoopbackListener(std::string redirect_url, std::shared_ptr<HandoffSlot> handoff,
                   std::shared_ptr<std::atomic<bool>> stop, std::thread server)
      : redirect_url_(std::move(redirect_url)),
        handoff_(std::move(handoff)),
        stop_(std::move(stop)),
        server_(std::move(server)) {}
  LoopbackListener(LoopbackListener&&) noexcept = default;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  ~LoopbackListener() { stop_and_join(); }

  // "http://127.0.0.1:<port>/halv-id/discord/<43 random characters>".
  [[nodiscard]] const std::string& redirect_url() const { return redirect_url_; }
  [[nodiscard]] std::optional<std::string> code() const { return handoff_->get(); }

 private:
  std::string redirect_url_;
  std::shared_ptr<HandoffSlot> handoff_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread server_;

  void stop_and_join() noexcept;
};

// Io kind with the system error when the socket or the thread cannot be set up.
CoreResult<LoopbackListener> start_loopback_listener(const LoopbackLimits& limits = {});

// The completion page as served, and the body of the refusal.
std::string_view loopback_completion_page();
inline constexpr std::string_view kLoopbackRefusalBody = "Попытка входа не подтверждена.";

}  // namespace halvenrod::core
