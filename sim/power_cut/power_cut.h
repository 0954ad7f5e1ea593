#pragma once
// Power cuts. A cut stops the board at a chosen point — the N-th operation of the persistent
// memories (flash page erase, flash program, SD block write, or any of them) or a virtual time —
// and leaves the persistent state as the cut would: everything done before it, and the
// operation in flight torn as the tear policy defines. That state is written as a state folder
// (persistent_state.h) with a cut.txt saying what was interrupted; booting from the folder is
// the reboot.
//
// A campaign cuts at every operation of a workload in turn. Instead of running the workload up
// to each cut again, one recording run passes every cut point once and writes, at each, the
// state the cut would leave into a case folder of its own — the run itself goes on uncut. Each
// case is then an ordinary boot from its folder (tools/power_cut_campaign drives this).
//
// Operations take no virtual time in the memory models, so a cut by time always falls between
// two operations; what a time cut interrupts is the work towards the next one (a flash write
// buffer half full, an SD transfer still waiting for its bus time), which is lost.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core.h"
#include "persistent_state.h"

namespace sim {

/// What an SD block write cut in flight leaves: the block's old or new contents.
enum class SdWriteTear { old_data, new_data };

struct TearPolicy {
    FlashEraseTear erase = FlashEraseTear::erased;
    FlashProgramTear program = FlashProgramTear::half;
    SdWriteTear sd_write = SdWriteTear::old_data;
};

enum class CutTrigger { operation, erase, program, sd_write, time };

/// "op:N", "erase:N", "program:N", "sd:N" (the N-th such operation, from 1) or "time:NS"
/// (virtual nanoseconds since boot).
struct CutPoint {
    CutTrigger trigger = CutTrigger::operation;
    uint64_t value = 0;
};

/// Where a recording run cuts: "every-op", "times:NS,NS,..." or "time-step:STEP:UNTIL" (every
/// STEP nanoseconds from STEP up to and including UNTIL).
struct CutSchedule {
    bool every_operation = false;
    std::vector<uint64_t> times_ns;
};

/// What a cut interrupted: the contents of cut.txt.
struct CutRecord {
    enum class Operation { none, erase, program, sd_write };
    CutPoint point;
    uint64_t time_ns = 0;
    uint64_t operations_done = 0; // operations of any kind completed before the cut
    Operation operation = Operation::none;
    uint32_t location = 0; // the flash address or the SD block the operation changes
    uint32_t size = 0;     // bytes it changes
    TearPolicy tears;
};

/// Text forms. Tears: "erased"/"untouched", "half"/"none"/"all", "old"/"new". Each parser
/// answers false with the reason in `error` and leaves its result untouched.
bool parse_cut_point(const std::string& text, CutPoint* point, std::string* error);
bool parse_cut_schedule(const std::string& text, CutSchedule* schedule, std::string* error);
bool parse_erase_tear(const std::string& text, FlashEraseTear* tear, std::string* error);
bool parse_program_tear(const std::string& text, FlashProgramTear* tear, std::string* error);
bool parse_sd_write_tear(const std::string& text, SdWriteTear* tear, std::string* error);
std::string cut_point_text(const CutPoint& point);
const char* erase_tear_name(FlashEraseTear tear);
const char* program_tear_name(FlashProgramTear tear);
const char* sd_write_tear_name(SdWriteTear tear);

std::string cut_record_text(const CutRecord& record);
bool parse_cut_record(const std::string& text, CutRecord* record, std::string* error);
/// Reads the cut.txt of a state folder.
bool load_cut_record(const std::string& folder, CutRecord* record, std::string* error);

/// The power-cut options a program that boots the board takes from its command line:
///   --cut POINT                      one cut; the state goes to the boot's own state folder
///   --record-cuts SCHEDULE --cases DIR   a recording run (see above)
///   --erase-tear, --program-tear, --sd-tear   the tear policy
struct PowerCutOptions {
    bool cut = false;
    CutPoint point;
    bool record = false;
    CutSchedule schedule;
    std::string cases_folder;
    TearPolicy tears;
};
/// Takes the option at argv[index] (and its value) if it is one of the above: answers the
/// number of arguments taken, 0 for an option that is not a power-cut option, or −1 with the
/// reason in `error`.
int parse_power_cut_option(
    int argc, char** argv, int index, PowerCutOptions* options, std::string* error
);
/// Checks the options as a whole (a recording needs its cases folder, and excludes --cut).
bool check_power_cut_options(const PowerCutOptions& options, std::string* error);

class PowerCut {
  public:
    PowerCut(const PersistentModels& models, const TearPolicy& tears);
    ~PowerCut();
    PowerCut(const PowerCut&) = delete;
    PowerCut& operator=(const PowerCut&) = delete;

    /// Cuts once at `point`: the state goes to `folder` and the run ends with the outcome
    /// "power cut" ("at <point> (<operation> at <address>)").
    void arm(const CutPoint& point, const std::string& folder);
    /// A recording run: at every point of `schedule` the state a cut there would leave is
    /// written to `<cases_folder>/case-NNNNNN` (numbered from 1) and `on_case` hears of the
    /// folder; the run goes on.
    void record(
        const CutSchedule& schedule,
        const std::string& cases_folder,
        std::function<void(const std::string& folder)> on_case
    );
    /// Arms or starts recording as the command-line options say; `state_folder` takes a single
    /// cut's state.
    void apply(
        const PowerCutOptions& options,
        const std::string& state_folder,
        std::function<void(const std::string& folder)> on_case
    );

    /// A single cut happened: the state folder holds the cut state and must not be overwritten.
    bool happened() const { return happened_; }
    /// Operations of the persistent memories since the cut was set up.
    uint64_t operations() const { return operations_; }

  private:
    struct Torn {
        const char* file = nullptr; // the state file the torn bytes go into
        uint64_t offset = 0;
        std::span<const uint8_t> bytes;
    };
    void on_operation(
        CutRecord::Operation operation,
        uint64_t kind_count,
        uint32_t location,
        uint32_t size,
        const Torn& torn
    );
    void on_time(uint64_t ns);
    bool matches(CutTrigger trigger, uint64_t kind_count) const;
    void save(const std::string& folder, const CutRecord& record, const Torn& torn);
    void save_case(const CutRecord& record, const Torn& torn);
    [[noreturn]] void end_with_cut(const CutRecord& record, const Torn& torn);
    CutRecord record_now(const CutPoint& point) const;

    PersistentModels models_;
    TearPolicy tears_;
    bool armed_ = false;
    CutPoint point_;
    std::string folder_;
    bool recording_ = false;
    bool record_every_operation_ = false;
    std::string cases_folder_;
    std::function<void(const std::string&)> on_case_;
    std::vector<EventId> events_;
    bool happened_ = false;
    uint64_t operations_ = 0;
    uint64_t erases_ = 0;
    uint64_t programs_ = 0;
    uint64_t sd_writes_ = 0;
    uint64_t cases_ = 0;
};

} // namespace sim
