// The GPDMA1 model: memory-to-memory and request-paced transfers in virtual time, the half and
// complete flags with their interrupt, user setting and bus errors, the linked-list node that
// reloads itself, suspend and reset, hardware triggers (one item a hit, a hit kept until the
// request comes, an unserved hit lost with trigger overrun), and the settings the model refuses.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "gpdma.h"
#include "kernel_test.h"

namespace {

constexpr uint32_t kChannel = 3;
constexpr uint32_t kRequest = 7;
// Both data widths have log2 2, so each item is 4 bytes. kByteItems leaves both widths at 0,
// giving 1-byte items.
constexpr uint32_t kWordItems = (2u << GPDMA_CTR1_SDW_LOG2_Pos) | (2u << GPDMA_CTR1_DDW_LOG2_Pos);
constexpr uint32_t kByteItems = 0;

// These buffers are aligned so their addresses pass the channel's alignment checks. The node's
// address is also masked into CLBAR and CLLR.
alignas(16) uint32_t source_words[16];
alignas(16) uint32_t destination_words[16];
alignas(16) uint8_t source_bytes[8];
// node[0] is the CSAR value loaded at each reload, and node[1] is the CLLR value.
alignas(16) KoviGpdmaLinkWord node[2];

KoviGpdmaChannelRegisters& channel_regs() {
    return GPDMA1->C[kChannel];
}

/// Polls the channel's status until one of `flags` is set; answers the virtual time it took.
uint64_t wait_for_flag(uint32_t flags) {
    const uint64_t start = sim::now();
    while ((channel_regs().CSR & flags) == 0) {
    }
    return sim::now() - start;
}

/// A peripheral with a one-word receive register that takes one item at a time: it lowers its
/// DMA request when written and raises it again `period_ns` later, and keeps what it got.
class PacedSink : public sim::RegisterModel {
  public:
    static constexpr uint32_t kBase = 0x4F000000u;
    PacedSink(sim::DmaRequestLines& lines, sim::Nanoseconds period_ns)
        : request_(lines, kRequest), period_ns_(period_ns) {
        // The request starts raised, so the first item can move as soon as the channel is enabled.
        sim::bus_map(kBase, &block_, sizeof block_, *this);
        request_.set(true);
    }
    // Cancels the pending re-raise, whose lambda captures this, and unmaps the block so the next
    // sink can map the same base.
    ~PacedSink() override {
        sim::cancel(ready_event_);
        sim::bus_unmap(kBase);
    }
    uint32_t read32(size_t) override { return 0; }
    // Any 32-bit write, at any offset, counts as one received item. It records the value and the
    // virtual time, lowers the request, and schedules it to rise again after period_ns_.
    void write32(size_t, uint32_t value) override {
        received.push_back(value);
        times.push_back(sim::now());
        request_.set(false);
        // Only the most recent event is kept, and that is the one the destructor cancels.
        ready_event_ = sim::schedule_after(period_ns_, [this] { request_.set(true); });
    }
    uintptr_t data_register() { return reinterpret_cast<uintptr_t>(&block_.DR); }

    std::vector<uint32_t> received;
    std::vector<sim::Nanoseconds> times;

  private:
    // A single 32-bit data register, whose size is the size mapped on the bus.
    struct {
        KoviReg32 DR;
    } block_{};
    sim::DmaRequest request_;
    sim::Nanoseconds period_ns_;
    sim::EventId ready_event_ = 0;
};

class Gpdma : public ::testing::Test {
  protected:
    // The source gets 0xA5000000 plus its index, the destination is zeroed, and every flag of the
    // channel is cleared. This makes the copies comparable and keeps stale flags out of each test.
    void SetUp() override {
        for (uint32_t i = 0; i < 16; ++i) {
            source_words[i] = 0xA5000000u + i;
            destination_words[i] = 0;
        }
        channel_regs().CFCR = GPDMA_FLAG_ALL;
    }

    /// A memory-to-memory copy of `bytes` bytes of words.
    void program_copy(uint32_t bytes) {
        KoviGpdmaChannelRegisters& c = channel_regs();
        c.CTR1 = kWordItems | GPDMA_CTR1_SINC | GPDMA_CTR1_DINC;
        c.CTR2 = GPDMA_CTR2_SWREQ;
        c.CBR1 = bytes;
        c.CSAR = source_words;
        c.CDAR = destination_words;
        c.CLLR = 0;
    }

    sim::Board board_;
};

} // namespace

TEST_F(Gpdma, CopiesMemoryToMemoryInVirtualTimeAndReportsHalfAndComplete) {
    program_copy(64);
    const uint64_t start = sim::now();
    // Writing EN starts the transfer at once, and IDLEF reads clear while it runs.
    channel_regs().CCR = GPDMA_CCR_EN;
    EXPECT_EQ(channel_regs().CSR & GPDMA_CSR_IDLEF, 0u) << "busy";
    wait_for_flag(GPDMA_FLAG_TCF);
    const uint64_t took = sim::now() - start;
    // 16 items of 4 cycles at 4 MHz; the poll that sees it ends within one register access.
    EXPECT_GE(took, 16'000u);
    // Allows one microsecond for the poll that sees TCF.
    EXPECT_LE(took, 16'000u + 1'000u);
    EXPECT_EQ(std::memcmp(source_words, destination_words, 64), 0);
    // HTF was set at 8 of the 16 items and stays set. TCF and IDLEF follow at the end.
    EXPECT_EQ(
        channel_regs().CSR & (GPDMA_FLAG_TCF | GPDMA_FLAG_HTF | GPDMA_CSR_IDLEF),
        GPDMA_FLAG_TCF | GPDMA_FLAG_HTF | GPDMA_CSR_IDLEF
    );
    EXPECT_EQ(channel_regs().CCR & GPDMA_CCR_EN, 0u) << "the hardware clears EN at the end";
    // BNDT counts down as items move and reaches 0 at the end of the block.
    EXPECT_EQ(channel_regs().CBR1 & GPDMA_CBR1_BNDT_Msk, 0u);
    EXPECT_EQ(board_.gpdma1().items_moved(kChannel), 16u);
}

TEST_F(Gpdma, HalfTransferComesFirstAndTheFlagsRaiseTheLineWhileEnabled) {
    // Paced slowly, so that the channel is still at its half when the flag is seen.
    PacedSink sink(board_.dma_requests(), 1'000'000);
    KoviGpdmaChannelRegisters& c = channel_regs();
    c.CTR1 = kWordItems | GPDMA_CTR1_SINC;
    c.CTR2 = (kRequest << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ;
    c.CBR1 = 64;
    c.CSAR = source_words;
    c.CDAR = sink.data_register();
    c.CLLR = 0;
    // Only HTIE is set, so clearing HTF later drops the line even though the transfer carries on.
    c.CCR = GPDMA_CCR_EN | GPDMA_CCR_HTIE;
    wait_for_flag(GPDMA_FLAG_HTF);
    EXPECT_EQ(channel_regs().CSR & GPDMA_FLAG_TCF, 0u);
    // 64 bytes is 16 items, so at the half BNDT reads 32 bytes left.
    EXPECT_EQ(channel_regs().CBR1 & GPDMA_CBR1_BNDT_Msk, 32u);
    EXPECT_TRUE(board_.gpdma1().irq(kChannel).asserted());
    // MISR holds one bit per channel, here bit 3.
    EXPECT_EQ(GPDMA1->MISR, 1u << kChannel);
    channel_regs().CFCR = GPDMA_FLAG_HTF;
    EXPECT_FALSE(board_.gpdma1().irq(kChannel).asserted());
    wait_for_flag(GPDMA_FLAG_TCF);
    EXPECT_FALSE(board_.gpdma1().irq(kChannel).asserted()) << "TCIE is off";
}

TEST_F(Gpdma, UserSettingErrorsStopTheChannelBeforeAnythingMoves) {
    struct Case {
        const char* name;
        std::function<void(KoviGpdmaChannelRegisters&)> spoil;
    };
    const Case cases[] = {
        {"nothing to do", [](KoviGpdmaChannelRegisters& c) { c.CBR1 = 0; }},
        {"block not a whole number of words", [](KoviGpdmaChannelRegisters& c) { c.CBR1 = 6; }},
        {"source not word aligned",
         [](KoviGpdmaChannelRegisters& c) {
             c.CSAR = reinterpret_cast<uintptr_t>(source_words) + 2;
         }},
        {"reserved data width", [](KoviGpdmaChannelRegisters& c) {
             c.CTR1 = (3u << GPDMA_CTR1_SDW_LOG2_Pos) | (3u << GPDMA_CTR1_DDW_LOG2_Pos);
         }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel_regs().CFCR = GPDMA_FLAG_ALL;
        // Each case reprograms a valid copy and then spoils a single field.
        program_copy(64);
        c.spoil(channel_regs());
        channel_regs().CCR = GPDMA_CCR_EN | GPDMA_CCR_USEIE;
        // USEF and IDLEF are already set right after EN is written, and EN reads 0 again. USEIE
        // raises the line.
        EXPECT_EQ(
            channel_regs().CSR & (GPDMA_FLAG_USEF | GPDMA_CSR_IDLEF),
            GPDMA_FLAG_USEF | GPDMA_CSR_IDLEF
        );
        EXPECT_EQ(channel_regs().CCR & GPDMA_CCR_EN, 0u);
        EXPECT_TRUE(board_.gpdma1().irq(kChannel).asserted());
        EXPECT_EQ(board_.gpdma1().items_moved(kChannel), 0u);
        // Clears USEIE, so the next case starts with the line's enables off.
        channel_regs().CCR = 0;
    }
}

TEST_F(Gpdma, ABusErrorOnEitherSideStopsTheChannelWithTheTransferErrorFlag) {
    // The test expects any channel access to this heap block to fail as a bus error.
    const auto host_only = std::make_unique<uint32_t[]>(16);
    struct Case {
        const char* name;
        bool bad_source;
    };
    for (const Case& c : {Case{"source", true}, Case{"destination", false}}) {
        SCOPED_TRACE(c.name);
        channel_regs().CFCR = GPDMA_FLAG_ALL;
        program_copy(64);
        if (c.bad_source) {
            channel_regs().CSAR = host_only.get();
        } else {
            channel_regs().CDAR = host_only.get();
        }
        channel_regs().CCR = GPDMA_CCR_EN | GPDMA_CCR_DTEIE;
        wait_for_flag(GPDMA_FLAG_DTEF);
        EXPECT_EQ(channel_regs().CCR & GPDMA_CCR_EN, 0u);
        EXPECT_TRUE(board_.gpdma1().irq(kChannel).asserted());
        // An error on either side leaves items_moved at 0.
        EXPECT_EQ(board_.gpdma1().items_moved(kChannel), 0u);
        channel_regs().CCR = 0;
    }
}

TEST_F(Gpdma, APeripheralsRequestPacesTheTransferItemByItem) {
    constexpr sim::Nanoseconds period = 10'000;
    PacedSink sink(board_.dma_requests(), period);
    KoviGpdmaChannelRegisters& c = channel_regs();
    c.CTR1 = kWordItems | GPDMA_CTR1_SINC;
    c.CTR2 = (kRequest << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ;
    // 16 bytes of words is 4 items.
    c.CBR1 = 16;
    c.CSAR = source_words;
    c.CDAR = sink.data_register();
    c.CLLR = 0;
    c.CCR = GPDMA_CCR_EN;
    wait_for_flag(GPDMA_FLAG_TCF);
    EXPECT_EQ(sink.received, (std::vector<uint32_t>{source_words, source_words + 4}));
    ASSERT_EQ(sink.times.size(), 4u);
    for (size_t i = 1; i < sink.times.size(); ++i) {
        // Each gap is the sink's period plus 1 µs. At 4 MHz, one item of 4 cycles takes 1,000 ns.
        EXPECT_EQ(sink.times[i] - sink.times[i - 1], period + 1'000) << "request, then one item";
    }
}

TEST_F(Gpdma, ANodeThatReloadsItselfRepeatsTheBlockForEver) {
    struct Case {
        const char* name;
        uint32_t tcem;
        bool complete_each_block;
    };
    // With TCEM 0, TC and HT are reported at every block. With TCEM 3 they are reported only at
    // the last node, which a self-linked list never reaches.
    const Case cases[] = {
        {"complete at each block", 0, true},
        {"complete only at the last node", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t i = 0; i < sizeof source_bytes; ++i) {
            source_bytes[i] = static_cast<uint8_t>(0x10 + i);
        }
        PacedSink sink(board_.dma_requests(), 1'000);
        const uintptr_t node_address = reinterpret_cast<uintptr_t>(node);
        node[0] = reinterpret_cast<uintptr_t>(source_bytes);                            // CSAR
        // USA and ULL make each reload update both CSAR and CLLR. The address part points back at
        // this same node, so the list never ends.
        node[1] = GPDMA_CLLR_USA | GPDMA_CLLR_ULL | (node_address & GPDMA_CLLR_LA_Msk); // CLLR
        KoviGpdmaChannelRegisters& r = channel_regs();
        r.CFCR = GPDMA_FLAG_ALL;
        r.CTR1 = kByteItems | GPDMA_CTR1_SINC;
        r.CTR2 =
            (kRequest << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ | (c.tcem << GPDMA_CTR2_TCEM_Pos);
        // Each block is 8 one-byte items, with the source incremented and the destination left
        // fixed.
        r.CBR1 = sizeof source_bytes;
        r.CSAR = source_bytes;
        r.CDAR = sink.data_register();
        r.CLBAR = node_address & GPDMA_CLBAR_LBA_Msk;
        r.CLLR = static_cast<uint32_t>(node[1]);
        r.CCR = GPDMA_CCR_EN;
        // Delays one tick at a time until three passes of the table, 24 items, have reached the
        // sink.
        while (sink.received.size() < 3 * sizeof source_bytes) {
            vTaskDelay(1);
        }
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < sink.received.size(); ++i) {
            // The expected data cycles through the 8 source bytes for however many items arrived.
            expected.push_back(source_bytes[i % sizeof source_bytes]);
        }
        EXPECT_EQ(sink.received, expected);
        EXPECT_EQ((r.CSR & GPDMA_FLAG_TCF) != 0, c.complete_each_block);
        EXPECT_EQ((r.CSR & GPDMA_FLAG_HTF) != 0, c.complete_each_block);
        EXPECT_NE(r.CCR & GPDMA_CCR_EN, 0u) << "still running";
        // Suspends before resetting, because RESET while the channel transfers ends the run, as
        // the death test below shows.
        r.CCR = GPDMA_CCR_EN | GPDMA_CCR_SUSP;
        wait_for_flag(GPDMA_FLAG_SUSPF);
        // RESET clears EN and leaves the channel idle.
        r.CCR = GPDMA_CCR_RESET;
        EXPECT_EQ(r.CCR & GPDMA_CCR_EN, 0u);
        EXPECT_NE(r.CSR & GPDMA_CSR_IDLEF, 0u);
    }
}

TEST_F(Gpdma, TransferRegistersIgnoreWritesWhileTheChannelIsEnabled) {
    // The slow sink keeps the channel in the middle of its transfer while the writes below are
    // tried.
    PacedSink sink(board_.dma_requests(), 1'000'000);
    KoviGpdmaChannelRegisters& c = channel_regs();
    c.CTR1 = kWordItems | GPDMA_CTR1_SINC;
    c.CTR2 = (kRequest << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ;
    c.CBR1 = 64;
    c.CSAR = source_words;
    c.CDAR = sink.data_register();
    c.CCR = GPDMA_CCR_EN;
    // These writes to CTR1, CBR1 and CDAR happen while EN is set, and all of them are ignored.
    c.CTR1 = 0;
    c.CBR1 = 4;
    c.CDAR = destination_words;
    EXPECT_EQ(c.CTR1, kWordItems | GPDMA_CTR1_SINC);
    EXPECT_EQ(static_cast<uintptr_t>(c.CDAR), sink.data_register());
    c.CCR = 0;
    EXPECT_NE(c.CCR & GPDMA_CCR_EN, 0u) << "writing 0 to EN is ignored";
}

TEST(GpdmaDeath, SettingsTheModelDoesNotDoEndTheRunNamingThem) {
    struct Case {
        const char* name;
        uint32_t channel;
        std::function<void(KoviGpdmaChannelRegisters&)> set;
        const char* message;
    };
    const Case cases[] = {
        {"byte exchange",
         3,
         [](KoviGpdmaChannelRegisters& c) { c.CTR1 = GPDMA_CTR1_SBX; },
         "channel 3: byte or half-word exchange"},
        {"width conversion",
         3,
         [](KoviGpdmaChannelRegisters& c) { c.CTR1 = 2u << GPDMA_CTR1_DDW_LOG2_Pos; },
         "channel 3: data width conversion"},
        {"block request",
         3,
         [](KoviGpdmaChannelRegisters& c) { c.CTR2 = GPDMA_CTR2_SWREQ | GPDMA_CTR2_BREQ; },
         "block-level request"},
        {"trigger",
         3,
         [](KoviGpdmaChannelRegisters& c) {
             // A trigger on a software-request channel is refused, unlike the request-paced
             // triggers in the tests below.
             c.CTR2 = GPDMA_CTR2_SWREQ | (1u << GPDMA_CTR2_TRIGPOL_Pos);
         },
         "a trigger"},
        {"two dimensions",
         12,
         [](KoviGpdmaChannelRegisters& c) { c.CTR3 = 4; },
         "channel 12: a repeated or two-dimensional block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a child process on a valid 4-byte software-request copy, with one
        // field changed by c.set before EN.
        EXPECT_EXIT(
            {
                sim::Board board;
                KoviGpdmaChannelRegisters& r = GPDMA1->C[c.channel];
                r.CTR2 = GPDMA_CTR2_SWREQ;
                r.CBR1 = 4;
                r.CSAR = source_bytes;
                r.CDAR = source_bytes + 4;
                c.set(r);
                r.CCR = GPDMA_CCR_EN;
            },
            testing::ExitedWithCode(3),
            c.message
        );
    }
}

TEST(GpdmaDeath, ResetWhileTransferringEndsTheRun) {
    EXPECT_EXIT(
        {
            sim::Board board;
            PacedSink sink(board.dma_requests(), 1'000'000);
            KoviGpdmaChannelRegisters& c = channel_regs();
            c.CTR2 = (kRequest << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ;
            c.CBR1 = 4;
            c.CSAR = source_bytes;
            c.CDAR = sink.data_register();
            c.CCR = GPDMA_CCR_EN;
            c.CCR = GPDMA_CCR_RESET;
        },
        testing::ExitedWithCode(3),
        "channel 3: RESET while it transfers; suspend it first"
    );
}

/// Runs virtual time for `ns` nanoseconds, polling the channel's status.
void run_for(uint64_t ns) {
    // Each CSR read lets virtual time advance, so the loop ends once `ns` has passed.
    const uint64_t until = sim::now() + ns;
    while (sim::now() < until) {
        const uint32_t csr = channel_regs().CSR;
        static_cast<void>(csr);
    }
}

TEST_F(Gpdma, EachTriggerHitReleasesOneItemOnTheRequest) {
    constexpr uint32_t kTriggerInput = 46;
    struct Case {
        const char* name;
        sim::Nanoseconds sink_period_ns; // the sink's request is back this long after an item
        uint32_t interrupts;             // CCR enables (the controller's line, no handler)
    };
    // Hits come 100 µs apart. A 120 µs period brings the sink back only after the next hit, so
    // that hit has to wait for the request.
    const Case cases[] = {
        {"sink ready again at once", 0, 0},
        {"sink ready again before the next hit", 10'000, 0},
        {"sink ready again only after the next hit", 120'000, 0},
        {"half-transfer and complete enabled", 10'000, GPDMA_CCR_HTIE | GPDMA_CCR_TCIE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel_regs().CFCR = GPDMA_FLAG_ALL;
        PacedSink sink(board_.dma_requests(), c.sink_period_ns);
        KoviGpdmaChannelRegisters& r = channel_regs();
        r.CTR1 = kWordItems | GPDMA_CTR1_SINC;
        // With TRIGM 3, each hit releases exactly one item, and the item still waits for the
        // sink's request.
        r.CTR2 = (kRequest << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ |
                 (3u << GPDMA_CTR2_TRIGM_Pos) | (kTriggerInput << GPDMA_CTR2_TRIGSEL_Pos) |
                 (1u << GPDMA_CTR2_TRIGPOL_Pos);
        r.CBR1 = 16;
        r.CSAR = source_words;
        r.CDAR = sink.data_register();
        r.CLLR = 0;
        r.CCR = c.interrupts | GPDMA_CCR_EN;
        // Each pass runs 50 µs with no hit, then fires one hit and runs 50 µs more. In the 120 µs
        // case, the waiting hit moves its item about 21 µs after firing.
        for (uint32_t hit = 1; hit <= 4; ++hit) {
            SCOPED_TRACE(hit);
            run_for(50'000);
            EXPECT_EQ(sink.received.size(), hit - 1) << "nothing moves without a hit";
            board_.gpdma1().trigger(kTriggerInput);
            run_for(50'000);
            EXPECT_EQ(sink.received.size(), hit) << "one item a hit, once the sink asks";
            EXPECT_EQ(r.CSR & GPDMA_FLAG_TOF, 0u);
            // HTF is set once 2 of the 4 items have moved.
            EXPECT_EQ((r.CSR & GPDMA_FLAG_HTF) != 0, hit >= 2) << "half of four items";
        }
        EXPECT_EQ(sink.received, (std::vector<uint32_t>{source_words, source_words + 4}));
        EXPECT_NE(r.CSR & GPDMA_FLAG_TCF, 0u);
        // After the fourth item the block is complete, and the hardware clears EN.
        EXPECT_EQ(r.CCR & GPDMA_CCR_EN, 0u);
    }
}

TEST_F(Gpdma, AHitWhileTheLastIsUnservedIsLostWithTriggerOverrun) {
    constexpr uint32_t kTriggerInput = 46;
    PacedSink sink(board_.dma_requests(), 1'000'000); // busy for 1 ms after each item
    KoviGpdmaChannelRegisters& r = channel_regs();
    r.CTR1 = kWordItems | GPDMA_CTR1_SINC;
    r.CTR2 = (kRequest << GPDMA_CTR2_REQSEL_Pos) | GPDMA_CTR2_DREQ | (3u << GPDMA_CTR2_TRIGM_Pos) |
             (kTriggerInput << GPDMA_CTR2_TRIGSEL_Pos) | (1u << GPDMA_CTR2_TRIGPOL_Pos);
    r.CBR1 = 16;
    r.CSAR = source_words;
    r.CDAR = sink.data_register();
    r.CLLR = 0;
    r.CCR = GPDMA_CCR_EN;
    // The first hit moves an item at once, and the sink then stays busy for 1 ms.
    board_.gpdma1().trigger(kTriggerInput);
    run_for(10'000);
    board_.gpdma1().trigger(kTriggerInput); // waits for the sink
    run_for(10'000);
    EXPECT_EQ(r.CSR & GPDMA_FLAG_TOF, 0u);
    // The second hit has not been served yet, so this third hit sets TOF straight away.
    board_.gpdma1().trigger(kTriggerInput); // the second is still unserved
    EXPECT_NE(r.CSR & GPDMA_FLAG_TOF, 0u);
    // 1.1 ms lets the sink come back once, so only the second hit moves its item, for a total of
    // two.
    run_for(1'100'000);
    EXPECT_EQ(sink.received.size(), 2u) << "the lost hit moves nothing";
}
