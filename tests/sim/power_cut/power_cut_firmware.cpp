// A test firmware for power cuts: it programs flash pages and writes SD blocks in a loop, and
// after a cut it checks that the persistent state is exactly what the cut's tear policy
// defines — every operation before the cut done, the one in flight torn, nothing else changed.
//
// The firmware starts page erases on the flash array itself; it programs through the flash
// controller's registers, quad-words or bursts of 64-bit stores through the register layer, as
// the device does. The SD card's blocks are written on the card in the slot.
//
// Usage:
//   power_cut_firmware --format DIR [--sd-blocks N]   write the state of a new board
//   power_cut_firmware --state DIR [--rounds N] [power-cut options] [--expect-program-tear T]
//                      [--wave FILE [--wave-signals A,B,...]]
// A boot from a state with a cut.txt checks the state and exits 0 when it is as expected, 1
// with the first difference otherwise; any other boot runs the workload and saves the state.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "core.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "flash_controller.h"
#include "power_cut.h"
#include "register.h"
#include "sd_card.h"
#include "task.h"

namespace {

// One operation of the workload on the persistent memories.
struct Step {
    sim::CutRecord::Operation kind;
    uint32_t location; // flash device address or SD block
    uint32_t size;
    uint8_t seed;
    uint32_t transfer_blocks; // SD: blocks of the transfer this block starts (0: continues one)
};

constexpr std::array<uint32_t, 3> kPages = {0, 1, 130}; // two in bank 1, one in bank 2
uint32_t rounds = 2;
constexpr uint32_t kSingleBlock = 3;
constexpr uint32_t kPairFirstBlock = 4;

uint8_t data_byte(uint8_t seed, size_t i) {
    return static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
}

std::vector<Step> workload() {
    std::vector<Step> steps;
    uint8_t seed = 1;
    for (uint32_t round = 0; round < rounds; ++round) {
        for (uint32_t page : kPages) {
            const uint32_t start = sim::kFlashBase + page * sim::kFlashPageSize;
            steps.push_back({sim::CutRecord::Operation::erase, start, sim::kFlashPageSize, 0, 0});
            for (auto [offset, size] : {std::pair{0u, 128u}, {128u, 128u}, {256u, 16u}}) {
                steps.push_back(
                    {sim::CutRecord::Operation::program, start + offset, size, seed++, 0}
                );
            }
        }
        steps.push_back({sim::CutRecord::Operation::sd_write, kSingleBlock, 512, seed++, 1});
        steps.push_back({sim::CutRecord::Operation::sd_write, kPairFirstBlock, 512, seed++, 2});
        steps.push_back({sim::CutRecord::Operation::sd_write, kPairFirstBlock + 1, 512, seed++, 0});
    }
    return steps;
}

std::vector<uint8_t> step_data(const Step& step) {
    std::vector<uint8_t> bytes(step.size);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = data_byte(step.seed, i);
    }
    return bytes;
}

// The first word of the backup SRAM: the index of the step the workload's current action
// starts with, stored before the action.
volatile uint32_t& progress_marker() {
    return *reinterpret_cast<volatile uint32_t*>(uintptr_t{sim::kBackupSramBase});
}

struct Run {
    std::unique_ptr<sim::Board> board;
    std::unique_ptr<sim::PowerCut> power_cut;
    std::string state;
    bool check = false;
    bool override_program_tear = false;
    sim::FlashProgramTear expected_program_tear = sim::FlashProgramTear::half;

    sim::PersistentModels models() { return sim::persistent_models(*board); }
};
Run run;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "power_cut_firmware: %s\n", message.c_str());
    std::exit(2);
}

void program(const Step& step) {
    if ((FLASH->NSCR & FLASH_NSCR_LOCK) != 0) {
        FLASH->NSKEYR = FLASH_KEY1;
        FLASH->NSKEYR = FLASH_KEY2;
    }
    FLASH->NSCR = FLASH_NSCR_PG | (step.size == sim::kFlashBurstSize ? FLASH_NSCR_BWR : 0);
    const auto data = step_data(step);
    for (uint32_t offset = 0; offset < step.size; offset += 8) {
        uint64_t word = 0;
        std::memcpy(&word, data.data() + offset, 8);
        kovi_register_store64(
            reinterpret_cast<volatile uint64_t*>(uintptr_t{step.location + offset}), word
        );
    }
    while ((FLASH->NSSR & FLASH_NSSR_BSY) != 0) {
    }
    FLASH->NSCR = 0;
    if ((FLASH->NSSR & FLASH_NSSR_PROGRAM_ERRORS) != 0) {
        sim::end_run(sim::Outcome::fault, 1, "flash program refused");
    }
}

void write_blocks(const std::vector<Step>& steps, size_t first) {
    const Step& step = steps[first];
    std::vector<uint8_t> data;
    for (size_t i = first; i < first + step.transfer_blocks; ++i) {
        const auto block = step_data(steps[i]);
        data.insert(data.end(), block.begin(), block.end());
    }
    if (!sim_sd_card_write(step.location, step.transfer_blocks, data.data())) {
        sim::end_run(sim::Outcome::fault, 1, "SD write refused");
    }
}

void run_workload() {
    const auto steps = workload();
    for (size_t i = 0; i < steps.size();) {
        progress_marker() = static_cast<uint32_t>(i);
        const Step& step = steps[i];
        switch (step.kind) {
        case sim::CutRecord::Operation::erase:
            run.board->flash().erase_page((step.location - sim::kFlashBase) / sim::kFlashPageSize);
            ++i;
            break;
        case sim::CutRecord::Operation::program:
            program(step);
            ++i;
            break;
        default:
            write_blocks(steps, i);
            i += step.transfer_blocks;
            break;
        }
        vTaskDelay(1);
    }
    const uint64_t counted = run.power_cut->operations();
    std::printf(
        "workload done: %zu operations, the power cut counted %llu\n",
        steps.size(),
        static_cast<unsigned long long>(counted)
    );
    sim::end_run(sim::Outcome::exited, counted == steps.size() ? 0 : 1);
}

// The state the workload leaves after `done` whole steps, the next one torn as `record` says.
struct Expected {
    std::vector<uint8_t> flash = std::vector<uint8_t>(sim::kFlashSize, sim::kFlashErased);
    std::vector<uint8_t> sd;
    std::vector<uint32_t> markers; // the progress marker values the cut may have left

    void apply(const Step& step, size_t bytes) {
        const auto data = step_data(step);
        switch (step.kind) {
        case sim::CutRecord::Operation::erase:
            if (bytes > 0) {
                std::memset(&flash[step.location - sim::kFlashBase], sim::kFlashErased, bytes);
            }
            break;
        case sim::CutRecord::Operation::program:
            std::memcpy(&flash[step.location - sim::kFlashBase], data.data(), bytes);
            break;
        default:
            std::memcpy(&sd[size_t{step.location} * 512], data.data(), bytes);
            break;
        }
    }
};

// Where the action holding step `index` starts.
size_t action_start(const std::vector<Step>& steps, size_t index) {
    while (steps[index].kind == sim::CutRecord::Operation::sd_write &&
           steps[index].transfer_blocks == 0) {
        --index;
    }
    return index;
}

// Bytes of the interrupted step the tear policy leaves done (from its start).
size_t torn_bytes(const Step& step, const sim::TearPolicy& tears) {
    switch (step.kind) {
    case sim::CutRecord::Operation::erase:
        return tears.erase == sim::FlashEraseTear::erased ? step.size : 0;
    case sim::CutRecord::Operation::program:
        return tears.program == sim::FlashProgramTear::all    ? step.size
               : tears.program == sim::FlashProgramTear::half ? step.size / 2
                                                              : 0;
    default:
        return tears.sd_write == sim::SdWriteTear::new_data ? step.size : 0;
    }
}

std::string first_difference(
    const char* what, uint64_t base, const uint8_t* actual, const std::vector<uint8_t>& expected
) {
    for (size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            char text[128];
            std::snprintf(
                text,
                sizeof text,
                "%s byte at 0x%08llX is 0x%02X, expected 0x%02X",
                what,
                static_cast<unsigned long long>(base + i),
                actual[i],
                expected[i]
            );
            return text;
        }
    }
    return {};
}

std::string check_after_cut() {
    sim::CutRecord record;
    std::string error;
    if (!sim::load_cut_record(run.state, &record, &error)) {
        return error;
    }
    if (run.override_program_tear) {
        record.tears.program = run.expected_program_tear;
    }
    const auto steps = workload();
    if (record.operations_done > steps.size() ||
        (record.operation != sim::CutRecord::Operation::none &&
         record.operations_done >= steps.size())) {
        return "the cut lies past the workload's " + std::to_string(steps.size()) + " operations";
    }
    const size_t done = static_cast<size_t>(record.operations_done);
    Expected expected;
    expected.sd.assign(size_t{sim_sd_card_block_count()} * 512, 0);
    for (size_t i = 0; i < done; ++i) {
        expected.apply(steps[i], steps[i].size);
    }
    if (record.operation == sim::CutRecord::Operation::none) {
        // A cut between operations: the marker of the next action was stored, or not yet.
        expected.markers = {static_cast<uint32_t>(done)};
        if (done > 0) {
            expected.markers.push_back(static_cast<uint32_t>(action_start(steps, done - 1)));
        }
    } else {
        const Step& step = steps[done];
        if (record.operation != step.kind || record.location != step.location ||
            record.size != step.size) {
            return "the cut record names another operation than the workload's operation " +
                   std::to_string(done + 1);
        }
        if (record.point.trigger == sim::CutTrigger::operation && record.point.value != done + 1) {
            return "cut " + sim::cut_point_text(record.point) + " after " + std::to_string(done) +
                   " operations";
        }
        expected.apply(step, torn_bytes(step, record.tears));
        expected.markers = {static_cast<uint32_t>(action_start(steps, done))};
    }
    std::string difference = first_difference(
        "flash", sim::kFlashBase, run.board->flash().bytes().data(), expected.flash
    );
    std::vector<uint8_t> sd(expected.sd.size());
    if (!sim_sd_card_read(0, sim_sd_card_block_count(), sd.data())) {
        return "cannot read the SD card";
    }
    if (difference.empty()) {
        difference = first_difference("SD", 0, sd.data(), expected.sd);
    }
    const uint32_t marker = progress_marker();
    if (difference.empty() && std::find(expected.markers.begin(), expected.markers.end(), marker) ==
                                  expected.markers.end()) {
        difference = "backup SRAM progress marker is " + std::to_string(marker) + ", expected " +
                     std::to_string(expected.markers.front());
    }
    const auto sram = run.board->backup_sram().bytes().subspan(4);
    if (difference.empty() && std::any_of(sram.begin(), sram.end(), [](uint8_t b) { return b; })) {
        difference = "backup SRAM changed beyond the progress marker";
    }
    const auto& registers = run.board->backup_domain().registers;
    if (difference.empty() &&
        std::any_of(registers.begin(), registers.end(), [](uint32_t word) { return word; })) {
        difference = "a backup register changed";
    }
    return difference;
}

void main_task(void*) {
    if (!run.check) {
        run_workload();
    }
    const std::string difference = check_after_cut();
    std::printf(
        "after %s: %s\n",
        run.state.c_str(),
        difference.empty() ? "flash, SD card and backup SRAM as the cut left them"
                           : difference.c_str()
    );
    std::fflush(stdout);
    sim::end_run(sim::Outcome::exited, difference.empty() ? 0 : 1);
}

StaticTask_t main_tcb;
StackType_t main_stack[4096];
std::array<KoviCoreVector, KOVI_CORE_EXCEPTION_COUNT> vectors;

} // namespace

int main(int argc, char** argv) {
    sim::PowerCutOptions options;
    sim::WaveformOptions wave;
    std::string format_folder;
    uint32_t sd_blocks = 16;
    std::string error;
    for (int i = 1; i < argc;) {
        int taken = sim::parse_power_cut_option(argc, argv, i, &options, &error);
        if (taken == 0) {
            taken = sim::parse_waveform_option(argc, argv, i, &wave, &error);
        }
        if (taken < 0) {
            fail(error);
        }
        if (taken > 0) {
            i += taken;
            continue;
        }
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            fail("usage: power_cut_firmware --format DIR [--sd-blocks N] | --state DIR "
                 "[--rounds N] [power-cut options] [--expect-program-tear T]");
        }
        const std::string value = argv[i + 1];
        i += 2;
        if (option == "--format") {
            format_folder = value;
        } else if (option == "--rounds") {
            rounds = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--sd-blocks") {
            sd_blocks = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--state") {
            run.state = value;
        } else if (option == "--expect-program-tear") {
            run.override_program_tear = true;
            if (!sim::parse_program_tear(value, &run.expected_program_tear, &error)) {
                fail(error);
            }
        } else {
            fail("unknown option " + option);
        }
    }
    if (!format_folder.empty()) {
        if (!sim::state_create(format_folder, sd_blocks, &error)) {
            fail(error);
        }
        return 0;
    }
    if (run.state.empty() || !sim::check_power_cut_options(options, &error) ||
        !sim::check_waveform_options(&wave, &error)) {
        fail(run.state.empty() ? "--state DIR is needed" : error);
    }

    sim::boot();
    sim::BoardOptions board_options;
    board_options.waveform_groups = wave.groups;
    try {
        run.board = std::make_unique<sim::Board>(board_options);
    } catch (const std::invalid_argument& bad) {
        fail(bad.what());
    }
    if (!sim::state_load(run.state, run.models(), &error)) {
        fail(error);
    }
    sim::CutRecord ignored;
    run.check = sim::load_cut_record(run.state, &ignored, &error);
    run.power_cut = std::make_unique<sim::PowerCut>(run.models(), options.tears);
    run.power_cut->apply(options, run.state, [](const std::string& folder) {
        std::printf("power cut case: %s\n", folder.c_str());
        std::fflush(stdout);
    });
    sim::set_run_end_handler([wave](const sim::RunResult& result) {
        std::string wave_error;
        if (!wave.path.empty() && !run.board->write_waveform(wave.path, &wave_error)) {
            std::fprintf(stderr, "power_cut_firmware: %s\n", wave_error.c_str());
        }
        // A cut has written the state it left; saving the board now would overwrite it.
        std::string save_error;
        if (result.outcome != sim::Outcome::power_cut &&
            !sim::state_save(run.state, run.models(), &save_error)) {
            std::fprintf(stderr, "power_cut_firmware: %s\n", save_error.c_str());
        }
    });

    vectors[KoviCoreExceptionPendSv] = xPortPendSVHandler;
    vectors[KoviCoreExceptionSysTick] = xPortSysTickHandler;
    kovi_core_set_vector_table(vectors.data());
    xTaskCreateStatic(main_task, "main", 4096, nullptr, 5, main_stack, &main_tcb);
    vTaskStartScheduler();
    return 1;
}
