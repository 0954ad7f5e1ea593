#pragma once
// A board with the HAL's vector table in place, for tests of the HAL units that take
// interrupts: the runtime is started once, the board is fresh for each test, and every
// dispatch-table handler a test left installed is removed with the board.

#include <hal/interrupt/interrupt.h>

#include <board.h>
#include <runtime_fixture.h>
#include <scb.h>

namespace hal_test {

inline constexpr int halt_exit_code = 3;

class HalBoard {
  public:
    explicit HalBoard(const sim::BoardOptions& options = {})
        : board_(options), previous_vectors_(kovi_core_get_vector_table()) {
        core_test::ensure_runtime();
        SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
    }
    ~HalBoard() {
        for (int id = 0; id < KoviHalInterruptIdMax; ++id) {
            if (kovi_hal_interrupt_isr[id].isr != nullptr) {
                kovi_hal_interrupt_set_isr_ex(
                    static_cast<KoviHalInterruptId>(id),
                    KoviHalInterruptPriorityNormal,
                    nullptr,
                    nullptr
                );
            }
        }
        kovi_core_set_vector_table(previous_vectors_);
    }
    HalBoard(const HalBoard&) = delete;
    HalBoard& operator=(const HalBoard&) = delete;

    sim::Board& board() { return board_; }

  private:
    sim::Board board_;
    const KoviCoreVector* previous_vectors_;
};

} // namespace hal_test
