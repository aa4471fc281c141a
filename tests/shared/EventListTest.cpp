/*
 * Checks in which order an event list calls its handlers, when it destroys them and how it hands
 * them their argument. The handlers write what they see into a vector of the test, which must
 * outlive the list because Recorder writes from its destructor too.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shared/EventList.h"

namespace {

class Recorder : public EventHandler<int> {
 public:
  Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  ~Recorder() override { log.push_back("~" + name); }
  void Call(int value) override { log.push_back(name + std::to_string(value)); }

 private:
  std::vector<std::string>& log;
  std::string name;
};

class MapMutator : public EventHandler<std::map<int, int>> {
 public:
  explicit MapMutator(std::vector<std::size_t>& sizes) : sizes(sizes) {}
  void Call(std::map<int, int> copy) override {
    sizes.push_back(copy.size());
    copy.clear();
  }

 private:
  std::vector<std::size_t>& sizes;
};

TEST(EventList, CallsLeadingThenOwnersThenTrailingInKeyOrder) {
  std::vector<std::string> log;
  {
    EventList<int> list;
    list.AddTrailing(1, std::make_unique<Recorder>(log, "t"));
    // Added out of order on purpose. Owners sort first and keys only within an owner, so owner
    // 10's key 5 is called before owner 20's key 2.
    list.Add(20, 2, std::make_unique<Recorder>(log, "o20k2-"));
    list.Add(10, 5, std::make_unique<Recorder>(log, "o10k5-"));
    list.Add(10, 1, std::make_unique<Recorder>(log, "o10k1-"));
    list.AddLeading(9, std::make_unique<Recorder>(log, "l9-"));
    list.AddLeading(3, std::make_unique<Recorder>(log, "l3-"));
    list.Call(7);
    EXPECT_EQ(log,
              (std::vector<std::string>{"l3-7", "l9-7", "o10k1-7", "o10k5-7", "o20k2-7", "t7"}));
    log.clear();
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(log.size(), 6u);
    // Clear destroys the handlers it owns, and the first to go is the first in calling order.
    EXPECT_EQ(log.front(), "~l3-");
    log.clear();
    list.Call(1);  // a cleared list can still be raised
    EXPECT_TRUE(log.empty());
  }
}

TEST(EventList, EachHandlerGetsItsOwnCopyOfAContainer) {
  std::vector<std::size_t> sizes;
  EventList<std::map<int, int>> list;
  list.AddLeading(1, std::make_unique<MapMutator>(sizes));
  list.AddLeading(2, std::make_unique<MapMutator>(sizes));
  const std::map<int, int> argument{{1, 1}, {2, 2}};
  list.Call(argument);
  // The first handler emptied its map, so a shared one would give 2 and 0 here.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(argument.size(), 2u);
  EventList<> empty;
  empty.Call();
  empty.Clear();
}

}  // namespace
