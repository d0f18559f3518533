// The one back-off of the remote stores' retry loops: its steps, their cap, and its jitter's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "backoff.h"

namespace tarnovella::cloud {
namespace {

std::vector<int> waits(Backoff backoff, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(backoff.next());
  return out;
}

TEST(Backoff, StepsGrowByTheirMultiplierUpToTheCap) {
  struct Case {
    const char* loop;
    Backoff::Rule rule;
    std::vector<int> waits;
  };
  const Case cases[] = {
      {"a document call's retries", {.initialMs = 100, .multiplier = 1.3, .maxMs = 250}, {100, 130, 169, 219, 250}},
      {"a transaction run again",
       {.initialMs = 1000, .multiplier = 1.5, .maxMs = 3000},
       {1000, 1500, 2250, 3000, 3000}},
      {"an upload's failure streak",
       {.initialMs = 1000, .multiplier = 2, .maxMs = 5000},
       {1000, 2000, 4000, 5000, 5000}},
      {"a first step over the cap",
       {.initialMs = 9000, .multiplier = 2, .maxMs = 5000},
       {5000, 5000, 5000, 5000, 5000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    EXPECT_EQ(waits(Backoff(c.rule), 5), c.waits);
  }
}

TEST(Backoff, JitterStaysWithinItsBoundsAndVaries) {
  // Shrunk by up to a quarter (a transaction), or lengthened by up to 1 s (an operation of the file store).
  Backoff shrunk({.initialMs = 1000, .multiplier = 1, .maxMs = 1000, .shrinkBy = 0.25});
  Backoff lengthened({.initialMs = 2000, .multiplier = 1, .maxMs = 2000, .addUpToMs = 1000});
  std::vector<int> a, b;
  for (int i = 0; i < 200; ++i) {
    a.push_back(shrunk.next());
    b.push_back(lengthened.next());
  }
  for (int wait : a) EXPECT_TRUE(wait >= 750 && wait <= 1000) << wait;
  for (int wait : b) EXPECT_TRUE(wait >= 2000 && wait <= 3000) << wait;
  EXPECT_GT(*std::max_element(a.begin(), a.end()) - *std::min_element(a.begin(), a.end()), 100);
  EXPECT_GT(*std::max_element(b.begin(), b.end()) - *std::min_element(b.begin(), b.end()), 400);
}

}  // namespace
}  // namespace tarnovella::cloud
