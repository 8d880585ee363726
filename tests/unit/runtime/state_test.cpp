/*
 * Exercises a registry that keeps at most one value per type: manage offers a value and reports
 * whether it was taken, while get hands back access to the stored one or an error text. The tests
 * cover a second offer, a type that was not offered, and eight threads offering the same type at
 * once.
 */
#include "runtime/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Slot {
  std::mutex mutex;
  std::string path;
  explicit Slot(std::string p) : path(std::move(p)) {}
  // A mutex can't be moved, so only the path travels and the new Slot starts with a fresh,
  // unlocked mutex of its own.
  Slot(Slot&& other) noexcept : path(std::move(other.path)) {}
};
struct OtherSlot {
  int value = 0;
};

TEST(StateRegistry, FirstValueIsKept) {
  rt::StateRegistry state;
  EXPECT_TRUE(state.manage(Slot("first")));
  EXPECT_FALSE(state.manage(Slot("second")));
  auto slot = state.get<Slot>();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ((*slot)->path, "first");

  // The same object every time: changes through one handle show in the next.
  (*slot)->path = "changed";
  EXPECT_EQ(state.get<Slot>().value()->path, "changed");
}

TEST(StateRegistry, UnregisteredTypeNamesTheType) {
  rt::StateRegistry state;
  state.manage(Slot("x"));
  auto missing = state.get<OtherSlot>();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("state not managed for type ", 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("OtherSlot"), std::string::npos) << missing.error();
}

TEST(StateRegistry, ConcurrentManageKeepsOneValue) {
  rt::StateRegistry state;
  std::vector<std::thread> threads;
  std::atomic<int> inserted{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (state.manage(OtherSlot{i})) ++inserted;
      EXPECT_TRUE(state.get<OtherSlot>().has_value());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(inserted.load(), 1);
}

}  // namespace
