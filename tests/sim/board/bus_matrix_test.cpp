// The bus matrix as a DMA controller sees it: which addresses a bus master reaches, the bus error
// for every other one, and a small DMA controller moving data on a peripheral's request.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "board.h"
#include "cortex_nvic.h"
#include "interrupt_line.h"
#include "kernel_test.h"
#include "task.h"

namespace {

// Program static data. The matrix reaches it as RAM, and the DMA cases use it as a source.
alignas(8) uint8_t static_buffer[64];

/// Memory at no device address: a host allocation the firmware never owns.
std::unique_ptr<uint8_t[]> host_only_memory(size_t size = 64) {
    // Zero-filled by make_unique. The matrix does not reach it unless admit_host_memory has been
    // called.
    return std::make_unique<uint8_t[]>(size);
}

/// Host memory added to the matrix as one more memory region.
struct ExtraMemory {
    static constexpr size_t kSize = 256;
    std::unique_ptr<uint8_t[]> memory = host_only_memory(kSize);
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(memory.get()); }
    // A region over this allocation's own host address, 256 bytes unless a size is given.
    sim::MemoryRegion region(size_t size = kSize) const {
        return {"extra", sim::MemoryKind::ram, base(), size, true};
    }
};

} // namespace

TEST(BusMatrix, ReachesRamFlashAndBackupSramAndAnswersEverythingElseWithABusError) {
    sim::Board board;
    sim::BusMatrix& matrix = board.bus_matrix();
    uint8_t stack_buffer[32] = {};
    const auto heap = host_only_memory();
    const auto at = [](const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); };
    struct Case {
        const char* what;
        uintptr_t address;
        size_t size;
        bool readable;
        bool writable;
    };
    // An access must lie inside one region. The last byte of flash is reachable, but a 2-byte
    // access starting there is not. 4 bytes from 3 before the end of backup SRAM run one byte past
    // it. A range that wraps past UINTPTR_MAX and one of SIZE_MAX bytes match no region.
    const Case cases[] = {
        {"static data", at(static_buffer), sizeof static_buffer, true, true},
        {"a task's stack", at(stack_buffer), sizeof stack_buffer, true, true},
        {"flash", sim::kFlashBase, sim::kFlashSize, true, false},
        {"first bytes of flash", sim::kFlashBase, 4, true, false},
        {"last byte of flash", sim::kFlashBase + sim::kFlashSize - 1, 1, true, false},
        {"one byte past flash", sim::kFlashBase + sim::kFlashSize - 1, 2, false, false},
        {"backup SRAM", sim::kBackupSramBase, sim::kBackupSramSize, true, true},
        {"last bytes of backup SRAM",
         sim::kBackupSramBase + sim::kBackupSramSize - 4,
         4,
         true,
         true},
        {"one byte past backup SRAM",
         sim::kBackupSramBase + sim::kBackupSramSize - 3,
         4,
         false,
         false},
        {"host memory", at(heap.get()), 4, false, false},
        {"address 0", 0, 4, false, false},
        {"a range that wraps", UINTPTR_MAX - 1, 4, false, false},
        {"a range larger than any memory", at(static_buffer), SIZE_MAX, false, false},
    };
    // Reads and writes are tried only for cases of up to four bytes, the size of data. Each
    // refused access adds one bus error. For example, 4 bytes of flash read fine but refuse the
    // write, +1; host memory refuses both, +2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t data[4] = {1, 2, 3, 4};
        const uint64_t errors = matrix.bus_errors();
        const size_t size = std::min<size_t>(c.size, sizeof data);
        // region_of gets the case's full length, and a null result means no single region holds
        // it.
        const bool whole_range_ok = matrix.region_of(c.address, c.size) != nullptr;
        EXPECT_EQ(whole_range_ok, c.readable);
        if (c.size <= sizeof data) {
            EXPECT_EQ(matrix.read(c.address, data, size) == sim::BusResponse::okay, c.readable);
            EXPECT_EQ(matrix.write(c.address, data, size) == sim::BusResponse::okay, c.writable);
            EXPECT_EQ(
                matrix.bus_errors() - errors, (c.readable ? 0u : 1u) + (c.writable ? 0u : 1u)
            );
        }
    }
}

TEST(BusMatrix, AdmittedHostMemoryIsReachedAndUnmappedAddressesStillAreNot) {
    sim::Board board;
    sim::BusMatrix& matrix = board.bus_matrix();
    const auto small = host_only_memory();
    const auto large = host_only_memory(4 << 20); // a mapping of its own
    // From here on, host allocations such as the two above are reached as well, but address 0 and
    // a wrapping range still are not.
    matrix.admit_host_memory();
    struct Case {
        const char* what;
        uintptr_t address;
        size_t size;
        bool reached;
    };
    const Case cases[] = {
        {"host heap", reinterpret_cast<uintptr_t>(small.get()), 64, true},
        {"a large host allocation", reinterpret_cast<uintptr_t>(large.get()), 4 << 20, true},
        {"address 0", 0, 4, false},
        {"a range that wraps", UINTPTR_MAX - 1, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t data[4] = {5, 6, 7, 8};
        const size_t size = std::min<size_t>(c.size, sizeof data);
        EXPECT_EQ(matrix.region_of(c.address, c.size) != nullptr, c.reached);
        EXPECT_EQ(matrix.write(c.address, data, size) == sim::BusResponse::okay, c.reached);
        if (c.reached) {
            // The write landed in the host memory itself.
            EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(c.address), data, size), 0);
        }
    }
}

TEST(BusMatrix, ARefusedWriteMovesNothing) {
    sim::Board board;
    const uint8_t data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(
        board.bus_matrix().write(sim::kFlashBase, data, sizeof data), sim::BusResponse::error
    );
    // Half in RAM, half outside: refused whole, the RAM half untouched too.
    uint8_t ram[4] = {9, 9, 9, 9};
    // The length is far past the 4-byte array, so the test expects the range to be refused before
    // any byte of data is read or written.
    EXPECT_EQ(
        board.bus_matrix().write(reinterpret_cast<uintptr_t>(ram), data, SIZE_MAX / 2),
        sim::BusResponse::error
    );
    for (size_t i = 0; i < sizeof data; ++i) {
        // Flash keeps its erased value at every byte the refused write covered.
        ASSERT_EQ(board.flash().bytes()[i], sim::kFlashErased) << i;
    }
    EXPECT_EQ(ram[0], 9);
}

TEST(BusMatrix, OverlappingMemoriesAreAWiringError) {
    sim::Board board;
    const ExtraMemory extra;
    const uintptr_t base = extra.base();
    // The extra region covers base to base + 127.
    board.bus_matrix().add_region(extra.region(128));
    // This region runs from 4 bytes before the end of flash to 4 bytes past it.
    EXPECT_THROW(
        board.bus_matrix().add_region(
            {"RAM", sim::MemoryKind::ram, sim::kFlashBase + sim::kFlashSize - 4, 8, true}
        ),
        std::invalid_argument
    ) << "the board's flash is there";
    EXPECT_THROW(
        board.bus_matrix().add_region(
            {"RAM", sim::MemoryKind::ram, reinterpret_cast<uintptr_t>(static_buffer), 8, true}
        ),
        std::invalid_argument
    ) << "the program's static data is RAM already";
    // base + 127 is the extra region's last byte, so an 8-byte region there overlaps it by one
    // byte. At base + 128 the region starts right after it and is accepted.
    EXPECT_THROW(
        board.bus_matrix().add_region(
            {"backup SRAM", sim::MemoryKind::backup_sram, base + 127, 8, true}
        ),
        std::invalid_argument
    );
    EXPECT_NO_THROW(board.bus_matrix().add_region(
        {"backup SRAM", sim::MemoryKind::backup_sram, base + 128, 8, true}
    ));
}

namespace {

/// A one-channel DMA controller: on its request it copies a block through the bus matrix one
/// microsecond later, then holds its interrupt line (transfer complete or transfer error) until
/// acknowledged.
class TestDma {
  public:
    static constexpr uint32_t kRequest = 21;
    static constexpr uint32_t kLine = kovi_test::kTestIrqLine;

    explicit TestDma(sim::Board& board) : matrix_(board.bus_matrix()), irq_(kLine) {
        // Only a rising request 21 starts a copy. The copy is scheduled for later, so the transfer
        // happens inside the simulated time the test lets pass.
        board.dma_requests().connect([this](uint32_t request, bool active) {
            if (request == kRequest && active) {
                sim::schedule_after(1000, [this] { transfer(); });
            }
        });
    }
    // Only stores the block; the values are used when the scheduled transfer runs.
    void program(uintptr_t source, uintptr_t destination, size_t size) {
        source_ = source;
        destination_ = destination;
        size_ = size;
    }
    // Clears both flags and lowers the line, which stays raised until this is called.
    void acknowledge() {
        complete_ = error_ = false;
        irq_.set(false);
    }
    bool complete() const { return complete_; }
    bool error() const { return error_; }

  private:
    // The copy goes through a 256-byte staging buffer, so larger blocks fail. A failed read skips
    // the write, so a bad source costs one bus error, not two. Either outcome raises the line.
    void transfer() {
        std::array<uint8_t, 256> staging{};
        const bool moved =
            size_ <= staging.size() &&
            matrix_.read(source_, staging.data(), size_) == sim::BusResponse::okay &&
            matrix_.write(destination_, staging.data(), size_) == sim::BusResponse::okay;
        complete_ = moved;
        error_ = !moved;
        irq_.set(true);
    }

    sim::BusMatrix& matrix_;
    sim::InterruptLine irq_;
    uintptr_t source_ = 0;
    uintptr_t destination_ = 0;
    size_t size_ = 0;
    bool complete_ = false;
    bool error_ = false;
};

} // namespace

TEST(DmaRequest, APeripheralRequestMakesTheDmaCopyThroughTheBusMatrix) {
    sim::Board board;
    TestDma dma(board);
    sim::DmaRequest request(board.dma_requests(), TestDma::kRequest);
    char destination[16] = {};
    const auto heap = host_only_memory();
    const char text[] = "bus master copy";
    // text is 16 bytes with its terminator, so each copy of sizeof text carries the terminator and
    // std::string(landed) stops there.
    std::memcpy(static_buffer, text, sizeof text);
    // The same text in flash (programmed through the array) and in the backup SRAM.
    ASSERT_EQ(
        board.flash().program(
            sim::kFlashBase,
            std::span(reinterpret_cast<const uint8_t*>(text), sim::kFlashQuadWordSize)
        ),
        sim::FlashStatus::ok
    );
    const auto at = [](const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); };
    struct Case {
        const char* what;
        uintptr_t source;
        uintptr_t destination;
        bool complete;
    };
    const Case cases[] = {
        {"static data to a stack buffer",
         reinterpret_cast<uintptr_t>(static_buffer),
         reinterpret_cast<uintptr_t>(destination),
         true},
        {"to host memory",
         reinterpret_cast<uintptr_t>(static_buffer),
         reinterpret_cast<uintptr_t>(heap.get()),
         false},
        {"from address 0", 0, reinterpret_cast<uintptr_t>(destination), false},
        {"flash to a stack buffer", sim::kFlashBase, at(destination), true},
        {"static data to backup SRAM", at(static_buffer), sim::kBackupSramBase, true},
        {"static data to flash", at(static_buffer), sim::kFlashBase + 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(destination, 0, sizeof destination);
        std::memset(heap.get(), 0, 64);
        int interrupts = 0;
        // The handler checks the flags, acknowledges the controller and lowers the request. So
        // after the delay exactly one interrupt has run and the request is inactive.
        kovi_test::set_irq_handler(TestDma::kLine, [&] {
            ++interrupts;
            EXPECT_EQ(dma.complete(), c.complete);
            EXPECT_EQ(dma.error(), !c.complete);
            dma.acknowledge();
            request.set(false); // the peripheral was served
        });
        kovi_nvic_set_priority(TestDma::kLine, kovi_test::kTestIrqPriority);
        kovi_nvic_enable_irq(TestDma::kLine);
        dma.program(c.source, c.destination, sizeof text);
        const uint64_t errors = board.bus_matrix().bus_errors();
        request.set(true);
        // Lets simulated time pass so the scheduled transfer and its interrupt run.
        vTaskDelay(1);
        EXPECT_EQ(interrupts, 1);
        EXPECT_FALSE(request.active());
        // Backup SRAM is read through the board's model. Other cases read the stack buffer, which
        // stays zeroed unless a copy landed there.
        const char* landed = c.destination == sim::kBackupSramBase
                                 ? reinterpret_cast<const char*>(board.backup_sram().bytes().data())
                                 : destination;
        EXPECT_EQ(std::string(landed), c.complete ? text : "");
        if (c.destination == sim::kFlashBase + 64) {
            EXPECT_EQ(board.flash().bytes()[64], sim::kFlashErased) << "flash refuses bus masters";
        }
        EXPECT_EQ(heap[0], 0) << "nothing reaches memory outside the device's";
        // A failed case costs one bus error. Going to host memory or to flash, the write is
        // refused; from address 0, the read is refused.
        EXPECT_EQ(board.bus_matrix().bus_errors() - errors, c.complete ? 0u : 1u);
    }
}

TEST(DmaRequest, RequestNumbersBeyondTheControllerAreAWiringError) {
    sim::Board board;
    // Valid request numbers run from 0 to kDmaRequestCount - 1, and both the constructor and set
    // refuse the count itself.
    EXPECT_THROW(sim::DmaRequest(board.dma_requests(), sim::kDmaRequestCount), std::out_of_range);
    EXPECT_THROW(board.dma_requests().set(sim::kDmaRequestCount, true), std::out_of_range);
}

TEST(DmaRequest, TheControllerSeesEachChangeOnceAndABoardResetLowersEveryRequest) {
    sim::Board board;
    std::vector<std::string> seen;
    board.dma_requests().connect([&](uint32_t request, bool active) {
        seen.push_back(std::to_string(request) + (active ? " on" : " off"));
    });
    sim::DmaRequest spi(board.dma_requests(), 7);
    sim::DmaRequest uart(board.dma_requests(), 25);
    spi.set(true);
    // A second set(true) is not a change, so the controller hears "7 on" once.
    spi.set(true);
    uart.set(true);
    // A system reset lowers both active requests, and the listener hears each one go off.
    board.reset(sim::ResetKind::system);
    EXPECT_EQ(seen, (std::vector<std::string>{"7 on", "25 on", "7 off", "25 off"}));
    EXPECT_FALSE(spi.active());
}
