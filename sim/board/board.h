#pragma once
// The simulated board: one object that creates, owns and wires every chip model and board
// device of a run. Tests, the kernel workload and the device runner make a Board instead of
// wiring models by hand; a model reaches another only through what the board hands it (its
// interrupt line, its DMA request, the bus matrix, the clock tree, pins and buses).
//
// One board at a time: its models own the register blocks at the chip's addresses. The board
// lives on the core's thread; make it after sim::boot (the core's own reset) and before the
// firmware touches a register. reset() is the board's side of a reset: a power-on reset puts
// every model as it comes from the factory (persistent contents aside, which their models keep),
// a system reset as the chip's reset leaves it.

#include <cstdint>

#include "basic_timer_model.h"
#include "bus_matrix.h"
#include "clock_controller_model.h"
#include "clock_tree.h"
#include "core.h"
#include "debug_unit_model.h"
#include "device_info_model.h"
#include "dma_request.h"
#include "flash_controller_model.h"
#include "icache_model.h"
#include "power_controller_model.h"
#include "syscfg_model.h"
#include "system_control_model.h"

namespace sim {

struct BoardOptions {
    /// The flash size the factory wrote into the device information block, in KiB.
    uint16_t flash_kib = 2048;
    /// The crystals on the board and how long they take to start.
    ClockControllerOptions clocks;
};

class Board {
  public:
    explicit Board(const BoardOptions& options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    void reset(ResetKind kind);

    // The chip's infrastructure.
    ClockTree& clock_tree() { return clock_tree_; }
    BusMatrix& bus_matrix() { return bus_matrix_; }
    DmaRequestLines& dma_requests() { return dma_requests_; }

    // The core's system control space and debug blocks.
    SystemControlBlock& scb() { return scb_; }
    MemoryProtectionUnit& mpu() { return mpu_; }
    DebugUnit& debug_unit() { return debug_unit_; }

    // Chip models.
    ClockController& rcc() { return rcc_; }
    PowerController& pwr() { return pwr_; }
    FlashController& flash_controller() { return flash_controller_; }
    InstructionCache& icache() { return icache_; }
    SystemConfiguration& syscfg() { return syscfg_; }
    DeviceInfo& device_info() { return device_info_; }
    BasicTimer& tim6() { return tim6_; }
    BasicTimer& tim7() { return tim7_; }

  private:
    // Infrastructure first: the models are made with, and destroyed before, what they use.
    ClockTree clock_tree_;
    BusMatrix bus_matrix_;
    DmaRequestLines dma_requests_;

    SystemControlBlock scb_;
    MemoryProtectionUnit mpu_;
    DebugUnit debug_unit_;

    // The flash latency and the voltage range bound what the clock controller may switch to.
    FlashController flash_controller_;
    PowerController pwr_;
    ClockController rcc_;
    InstructionCache icache_;
    SystemConfiguration syscfg_;
    DeviceInfo device_info_;
    BasicTimer tim6_;
    BasicTimer tim7_;
};

} // namespace sim
