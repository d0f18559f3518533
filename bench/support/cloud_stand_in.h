#pragma once

#include "support/cloud_channel_fixture.h"

namespace tarnovella::bench {

// The tests' cloud fixture for a benchmark: an engine with the host's cloud plug-ins and the embedded backend in
// temporary folders. Link tv_test_cloud and depend on cloud_test_app to use it.
class CloudStandIn final : public tarnovella::testing::CloudChannelFixture {
 public:
  void start() { SetUp(); }
  void stop() { TearDown(); }

 private:
  void TestBody() override {}
};

}  // namespace tarnovella::bench
