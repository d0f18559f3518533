/*
 * Checks which calls a fault rule covers and how rules are used up. One test asks covers directly
 * over a table of operations and paths; the other queues rules with failNext and draws them with
 * take, where a draw uses a rule up, so its assertions hold only in the order written.
 */
#include <gtest/gtest.h>

#include "tarnovella/cloud/fault_injector.h"

using tarnovella::cloud::FaultInjector;

TEST(FaultRules, MatchByOperationAndWholePathSegments) {
  using Match = FaultInjector::Match;
  struct Case {
    Match match;
    std::string operation;
    std::vector<std::string> paths;
    bool covered;
  };
  const std::string p1 = "users/u1/projects/p1";
  // Prefixes match by whole segments: users/u1/projects/p10 starts with the characters of
  // users/u1/projects/p1 but is not covered, while p1 itself is. A rule with a prefix needs a path
  // to match, so an empty list fails it.
  const std::vector<Case> cases{
      {Match("upload"), "upload", {}, true},
      {Match("upload"), "delete", {p1}, false},
      {Match("upload", p1), "upload", {p1 + "/raw/a.jpg"}, true},
      {Match("upload", p1 + "/"), "upload", {"/" + p1 + "/raw/a.jpg"}, true},
      {Match("upload", p1), "upload", {"users/u1/projects/p10/raw/a.jpg"}, false},
      {Match("upload", p1), "upload", {}, false},
      {Match::under(p1), "set", {p1}, true},  // the project's own document
      {Match::under(p1), "listAll", {"users/u1/projects"}, false},
      {Match::under(p1), "commit", {"users/u1/projects/p2", p1 + "/albums/a"}, true},  // one write of the batch
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.match.covers(c.operation, c.paths), c.covered)
        << c.match.operation << " " << c.match.pathPrefix << " vs " << c.operation << " "
        << (c.paths.empty() ? "" : c.paths.front());
  }
}

TEST(FaultRules, AFirstMatchingRuleIsConsumedAndOthersWait) {
  FaultInjector faults;
  faults.failNext(FaultInjector::Match("upload", "a"), 1, "unauthorized");
  faults.failNext("upload", 1, "unavailable");
  EXPECT_EQ(faults.take("upload", {"b/x"}).error.code, "unavailable");  // the rule for "a" does not cover it
  EXPECT_EQ(faults.take("upload", {"b/x"}).kind, FaultInjector::Action::Kind::None);
  EXPECT_EQ(faults.take("upload", {"a/x"}).error.code, "unauthorized");
  EXPECT_EQ(faults.take("upload", {"a/x"}).kind, FaultInjector::Action::Kind::None);
}
