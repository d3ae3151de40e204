#include <gtest/gtest.h>

#include <future>

#include "blocking_pool.hpp"
#include "tessellark/download/blocking.hpp"

namespace tessellark::test {
namespace {

// The offline switch is per thread: work that the engine hands to its pool must see the
// switch of the thread that handed it over, or an offline install could reach the network.
TEST(BlockingPoolTest, WorkKeepsTheOfflineModeOfItsSubmitter) {
  BlockingPool pool(nullptr);
  for (bool offline : {true, false, true}) {
    const OfflineModeScope scope(offline);
    std::promise<bool> seen;
    pool.submit([&] { seen.set_value(offline_mode()); });
    EXPECT_EQ(seen.get_future().get(), offline);
  }
  pool.shutdown();
}

}  // namespace
}  // namespace tessellark::test
