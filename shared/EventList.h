// EventList: the handlers registered for one event. Call invokes the leading handlers, then the
// owners' handlers owner by owner, then the trailing ones, each group in key order. The list owns
// its handlers. A container argument passed by value is copied afresh for every handler.
// Not thread-safe; a handler must not change the list while Call runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

template <typename... Args>
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual void Call(Args... args) = 0;
};

template <typename... Args>
class EventList {
 public:
  using Handler = EventHandler<Args...>;
  using Key = std::uintptr_t;

  EventList() = default;
  ~EventList() { Clear(); }
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;

  void AddLeading(Key key, std::unique_ptr<Handler> handler) {
    leadingHandlers[key] = std::move(handler);
  }
  void Add(Key owner, Key key, std::unique_ptr<Handler> handler) {
    ownerHandlers[owner][key] = std::move(handler);
  }
  void AddTrailing(Key key, std::unique_ptr<Handler> handler) {
    trailingHandlers[key] = std::move(handler);
  }

  void Call(const Args&... args) {
    for (auto& [key, handler] : leadingHandlers) handler->Call(args...);
    for (auto& [owner, handlers] : ownerHandlers)
      for (auto& [key, handler] : handlers) handler->Call(args...);
    for (auto& [key, handler] : trailingHandlers) handler->Call(args...);
  }

  // Deletes every handler in the order Call visits them, then empties the maps.
  void Clear() {
    for (auto& [key, handler] : leadingHandlers) handler.reset();
    for (auto& [owner, handlers] : ownerHandlers)
      for (auto& [key, handler] : handlers) handler.reset();
    for (auto& [key, handler] : trailingHandlers) handler.reset();
    leadingHandlers.clear();
    ownerHandlers.clear();
    trailingHandlers.clear();
  }

  bool IsEmpty() const {
    return leadingHandlers.empty() && ownerHandlers.empty() && trailingHandlers.empty();
  }

 private:
  std::map<Key, std::unique_ptr<Handler>> leadingHandlers;
  std::map<Key, std::map<Key, std::unique_ptr<Handler>>> ownerHandlers;
  std::map<Key, std::unique_ptr<Handler>> trailingHandlers;
};
