// The processor's debug blocks for kernel tests that run firmware without a board: the
// firmware's delays and time-outs count on the DWT cycle counter and its crash routine keeps
// the debug connection through DBGMCU, so these tests get the debug unit, with the counter
// running as the early processor set-up leaves it. A test that makes a board gets the board's
// debug unit instead and does not link this.

#include <gtest/gtest.h>

#include <memory>

#include "debug_unit.h"
#include "debug_unit_model.h"

namespace {

class DebugUnitEnvironment : public testing::Environment {
  public:
    // Made on the core's thread (the test task), where register accesses are allowed.
    void SetUp() override {
        unit_ = std::make_unique<sim::DebugUnit>();
        DCB->DEMCR |= DCB_DEMCR_TRCENA;
        DWT->CTRL |= DWT_CTRL_CYCCNTENA;
    }
    void TearDown() override { unit_.reset(); }

  private:
    std::unique_ptr<sim::DebugUnit> unit_;
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new DebugUnitEnvironment);

} // namespace
