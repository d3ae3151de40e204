#pragma once
// Keeps the player's keys and clicks in the order they were given. The web engine hands keys
// and pointer buttons to the page through separate queues, and sends a key only once the page
// has taken the one before it: while a slow page works through typed keys, a click given after
// them can reach it first and move the focus, and the rest of the keys land in the next field.
// A key given after a click can likewise pass a click the engine has not sent yet. Here a
// button waits until the page has taken every key sent before it, a key until it has taken
// every button, and whatever comes after a waiting event waits behind it; nothing is lost and
// nothing is sent twice.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace halvenrod::app {

// `RepeatPress` is the display's extra press of a double or triple click, given right behind
// the plain press it repeats: the engine drops that plain press when it finds this one queued
// behind it, and takes this one in its place.
enum class InputKind { Key, Button, RepeatPress, Other };

template <class Event>
class InputOrder {
 public:
  using Clock = std::chrono::steady_clock;

  // `replay` hands a held event to the engine again; the event comes back through `admit`
  // while `replaying()` holds. `patience` bounds how long an event waits, without the page
  // taking anything, for keys or buttons it never reports (a page being replaced, say).
  InputOrder(std::function<void(Event&)> replay, Clock::duration patience)
      : replay_(std::move(replay)), patience_(patience) {}

  // An event on its way to the engine. True: let it through now. False: it is held (`hold`
  // makes the copy that is kept) and will be replayed in its turn.
  template <class Hold>
  bool admit(InputKind kind, Clock::time_point now, Hold&& hold) {
    // A replay was counted as it was released.
    if (replaying_) return true;
    if (held_.empty() && !blocked(kind)) {
      count(kind);
      return true;
    }
    if (held_.empty()) waiting_since_ = now;
    if (kind == InputKind::RepeatPress && !held_.empty() && held_.back().kind == InputKind::Button) {
      // Replayed one by one, the plain press would find nothing queued behind it and reach the
      // page as one more click: the repeat goes in its place, as the engine would have it.
      held_.back() = {InputKind::Button, std::forward<Hold>(hold)()};
      return false;
    }
    held_.push_back({kind, std::forward<Hold>(hold)()});
    return false;
  }

  // The page's document took a key (press or release) or a button (press or release).
  void taken(InputKind kind, Clock::time_point now) {
    Stream& stream = kind == InputKind::Key ? keys_ : buttons_;
    if (stream.taken < stream.sent) ++stream.taken;
    release(now);
  }

  // The engine will hand the page none of the keys or buttons sent so far that it has not
  // reported (its context menu has taken the pointer, say).
  void dropped(InputKind kind, Clock::time_point now) {
    Stream& stream = kind == InputKind::Key ? keys_ : buttons_;
    stream.taken = stream.sent;
    release(now);
  }

  // Called now and then while something is held: what has waited longer than the patience
  // without progress goes on without the reports it waits for.
  void tick(Clock::time_point now) {
    if (held_.empty() || now - waiting_since_ < patience_) return;
    keys_.taken = keys_.sent;
    buttons_.taken = buttons_.sent;
    release(now);
  }

  // A new document or a new web process: nothing is outstanding any more.
  void reset(Clock::time_point now) {
    keys_ = {};
    buttons_ = {};
    release(now);
  }

  bool replaying() const { return replaying_; }
  bool holding() const { return !held_.empty(); }

 private:
  struct Held {
    InputKind kind;
    Event event;
  };
  struct Stream {
    std::uint64_t sent = 0;
    std::uint64_t taken = 0;
    bool outstanding() const { return taken < sent; }
  };

  // A button waits for the keys before it, a key for the buttons before it.
  bool blocked(InputKind kind) const {
    const bool button = kind == InputKind::Button || kind == InputKind::RepeatPress;
    return (button && keys_.outstanding()) || (kind == InputKind::Key && buttons_.outstanding());
  }

  // A repeat let through at once is not counted: its plain press was, and the page reports one
  // of the two.
  void count(InputKind kind) {
    if (kind == InputKind::Key) ++keys_.sent;
    if (kind == InputKind::Button) ++buttons_.sent;
  }

  void release(Clock::time_point now) {
    if (replaying_) return;
    // Each event that goes on is progress: the patience counts again from here.
    waiting_since_ = now;
    while (!held_.empty() && !blocked(held_.front().kind)) {
      Held next = std::move(held_.front());
      held_.pop_front();
      count(next.kind);
      replaying_ = true;
      replay_(next.event);
      replaying_ = false;
    }
  }

  std::function<void(Event&)> replay_;
  Clock::duration patience_;
  std::deque<Held> held_;
  Stream keys_;
  Stream buttons_;
  Clock::time_point waiting_since_{};
  bool replaying_ = false;
};

}  // namespace halvenrod::app
