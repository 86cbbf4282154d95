/*
 * Exercises a container that holds one shared record per C++ type, with the type itself as the
 * lookup key. Two small structs act as the distinct keys. A second record of a type already held
 * is refused, and each accepted record may bring a release step, run in reverse order of
 * registration.
 */
#include "lib/core/managed_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantory {
namespace {

struct First {
  int n = 0;
};
struct Second {
  std::string text;
};

TEST(ManagedState, OneRecordPerTypeFoundByItsType) {
  ManagedState states;
  EXPECT_EQ(states.state<First>(), nullptr);
  auto first = std::make_shared<First>(First{1});
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<First>(First{2})));
  EXPECT_TRUE(states.manage(std::make_shared<Second>(Second{"s"})));
  EXPECT_EQ(states.state<First>(), first);
  EXPECT_EQ(states.state<Second>()->text, "s");
}

TEST(ManagedState, ReleaseStepsRunOnceNewestFirst) {
  ManagedState states;
  std::vector<std::string> log;
  states.manage<First>(std::make_shared<First>(),
                       [&](const std::shared_ptr<First>&) { log.push_back("first"); });
  states.manage<Second>(std::make_shared<Second>(),
                        [&](const std::shared_ptr<Second>&) { log.push_back("second"); });
  // A refused record brings no release step of its own.
  states.manage<First>(std::make_shared<First>(),
                       [&](const std::shared_ptr<First>&) { log.push_back("refused"); });
  states.release();
  // The second call must add nothing to the log. Releasing runs the steps but keeps the records,
  // so a lookup still finds First afterwards.
  states.release();
  EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
  EXPECT_NE(states.state<First>(), nullptr);
}

}  // namespace
}  // namespace vantory
