/*
 * Parses the power-cut options and carries out cuts during a run. PowerCut installs observers on
 * the flash and SD card models, so each erase, program and SD block write reaches on_operation,
 * which counts it both overall and per kind. When an armed point matches or a timed event fires,
 * the state is saved into the run's folder with the interrupted operation's torn bytes patched in
 * and a cut.txt record added, and the run ends. Recording saves the same kind of state into a new
 * numbered case folder and lets the run go on. parse_cut_record reads back what cut_record_text
 * writes.
 */
#include "power_cut.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image_file.h"
#include "sd_card.h"
#include "settings_text.h"

namespace sim {
namespace {

struct TriggerName {
    CutTrigger trigger;
    const char* name;
};
// parse_cut_point and cut_point_text both search this table, so a trigger absent from it cannot be
// parsed and prints as "?".
constexpr TriggerName kTriggerNames[] = {
    {CutTrigger::operation, "op"},
    {CutTrigger::erase, "erase"},
    {CutTrigger::program, "program"},
    {CutTrigger::sd_write, "sd"},
    {CutTrigger::time, "time"},
};

// Indexed by the value of CutRecord::Operation, so the order must follow that enum's enumerators.
constexpr const char* kOperationNames[] = {"none", "erase", "program", "sd_write"};

// Name tables of the tears, in the order of their enumerators.
constexpr const char* kEraseTearNames[] = {"erased", "untouched"};
constexpr const char* kProgramTearNames[] = {"half", "none", "all"};
constexpr const char* kSdWriteTearNames[] = {"old", "new"};

// Stores the index of the matching name cast to Enum, which is why each table keeps its enum's
// order. On no match *value is left unchanged and the error lists every name, e.g. bad erase tear
// "x" (one of erased, untouched).
template <typename Enum, size_t Count>
bool parse_name(
    const std::string& text,
    const char* const (&names)[Count],
    const char* what,
    Enum* value,
    std::string* error
) {
    for (size_t i = 0; i < Count; ++i) {
        if (text == names[i]) {
            *value = static_cast<Enum>(i);
            return true;
        }
    }
    std::string known;
    for (size_t i = 0; i < Count; ++i) {
        known += std::string(i ? ", " : "") + names[i];
    }
    *error = std::string("bad ") + what + " \"" + text + "\" (one of " + known + ")";
    return false;
}

// "NUMBER" or "NUMBER,NUMBER,..." in nanoseconds.
bool parse_times(const std::string& text, std::vector<uint64_t>* times) {
    size_t start = 0;
    // Using <= lets a trailing comma yield a final empty piece. Trace "5,7" (size 3): comma at 1
    // gives "5" and start becomes 2; no further comma, so comma is clamped to 3, giving "7", and
    // start becomes 4, ending the loop. Numbers pushed before a failing piece stay in *times.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        uint64_t ns = 0;
        if (!parse_settings_number(text.substr(start, comma - start), UINT64_MAX, &ns)) {
            return false;
        }
        times->push_back(ns);
        start = comma + 1;
    }
    return true;
}

std::string case_name(uint64_t number) {
    char text[32];
    // Six-digit zero padding keeps case folders in run order when sorted by name, up to
    // case-999999.
    std::snprintf(text, sizeof text, "case-%06llu", static_cast<unsigned long long>(number));
    return text;
}

} // namespace

bool parse_cut_point(const std::string& text, CutPoint* point, std::string* error) {
    const auto colon = text.find(':');
    for (const TriggerName& entry : kTriggerNames) {
        uint64_t value = 0;
        // The text before the first colon must equal a trigger name exactly; text with no colon
        // matches nothing. Counted triggers start at 1, because their counters are incremented
        // before matching and are never 0 there; time:0 is allowed. A bad number breaks out to the
        // shared error.
        if (colon != std::string::npos && text.compare(0, colon, entry.name) == 0) {
            const bool counted = entry.trigger != CutTrigger::time;
            if (!parse_settings_number(text.substr(colon + 1), UINT64_MAX, &value) ||
                (counted && value == 0)) {
                break;
            }
            *point = {entry.trigger, value};
            return true;
        }
    }
    *error = "bad cut point \"" + text +
             "\" (op:N, erase:N, program:N or sd:N with N from 1, or time:NANOSECONDS)";
    return false;
}

bool parse_cut_schedule(const std::string& text, CutSchedule* schedule, std::string* error) {
    CutSchedule parsed;
    bool good = false;
    if (text == "every-op") {
        parsed.every_operation = true;
        good = true;
    } else if (text.rfind("times:", 0) == 0) {
        good = parse_times(text.substr(6), &parsed.times_ns);
    } else if (text.rfind("time-step:", 0) == 0) {
        const auto colon = text.find(':', 10);
        uint64_t step = 0;
        uint64_t until = 0;
        // Cuts fall at STEP, 2×STEP and so on up to UNTIL; "time-step:100:350" gives 100, 200 and
        // 300. The quotient test caps the list at a million before it is built, and step > 0 keeps
        // the loop finite.
        good = colon != std::string::npos &&
               parse_settings_number(text.substr(10, colon - 10), UINT64_MAX, &step) &&
               parse_settings_number(text.substr(colon + 1), UINT64_MAX, &until) && step > 0 &&
               until / step <= 1000000;
        for (uint64_t at = step; good && at <= until; at += step) {
            parsed.times_ns.push_back(at);
        }
    }
    if (!good) {
        *error = "bad cut schedule \"" + text +
                 "\" (every-op, times:NS,NS,... or time-step:STEP:UNTIL, at most a million cuts)";
        return false;
    }
    *schedule = std::move(parsed);
    return true;
}

bool parse_erase_tear(const std::string& text, FlashEraseTear* tear, std::string* error) {
    return parse_name(text, kEraseTearNames, "erase tear", tear, error);
}

bool parse_program_tear(const std::string& text, FlashProgramTear* tear, std::string* error) {
    return parse_name(text, kProgramTearNames, "program tear", tear, error);
}

bool parse_sd_write_tear(const std::string& text, SdWriteTear* tear, std::string* error) {
    return parse_name(text, kSdWriteTearNames, "SD write tear", tear, error);
}

std::string cut_point_text(const CutPoint& point) {
    for (const TriggerName& entry : kTriggerNames) {
        if (entry.trigger == point.trigger) {
            return std::string(entry.name) + ":" + std::to_string(point.value);
        }
    }
    return "?";
}

const char* erase_tear_name(FlashEraseTear tear) {
    return kEraseTearNames[static_cast<size_t>(tear)];
}

const char* program_tear_name(FlashProgramTear tear) {
    return kProgramTearNames[static_cast<size_t>(tear)];
}

const char* sd_write_tear_name(SdWriteTear tear) {
    return kSdWriteTearNames[static_cast<size_t>(tear)];
}

// One key = value line per field, naming exactly the keys parse_cut_record requires; the location
// goes through hex().
std::string cut_record_text(const CutRecord& record) {
    return "cut = " + cut_point_text(record.point) + "\n" +
           "time_ns = " + std::to_string(record.time_ns) + "\n" +
           "operations_done = " + std::to_string(record.operations_done) + "\n" +
           "operation = " + kOperationNames[static_cast<size_t>(record.operation)] + "\n" +
           "location = " + hex(record.location) + "\n" + "size = " + std::to_string(record.size) +
           "\n" + "erase_tear = " + erase_tear_name(record.tears.erase) + "\n" +
           "program_tear = " + program_tear_name(record.tears.program) + "\n" +
           "sd_tear = " + sd_write_tear_name(record.tears.sd_write) + "\n";
}

bool parse_cut_record(const std::string& text, CutRecord* record, std::string* error) {
    CutRecord parsed;
    std::string ignored;
    const char* const required[] = {
        "cut",
        "time_ns",
        "operations_done",
        "operation",
        "location",
        "size",
        "erase_tear",
        "program_tear",
        "sd_tear"};
    std::vector<std::string> seen;
    // Each handler returns false on a bad value, and an unknown key falls through to the last line
    // and fails as well. Sub-parser messages go to ignored, so *error comes from parse_settings.
    // Keys are collected in seen so that missing required keys can be detected afterwards; a
    // repeated key overwrites the earlier value.
    const bool good = parse_settings(
        text,
        "cut record",
        [&](const std::string& key, const std::string& value) {
            uint64_t number = 0;
            seen.push_back(key);
            if (key == "cut") {
                return parse_cut_point(value, &parsed.point, &ignored);
            }
            if (key == "time_ns" || key == "operations_done") {
                const bool parsed_number = parse_settings_number(value, UINT64_MAX, &number);
                (key == "time_ns" ? parsed.time_ns : parsed.operations_done) = number;
                return parsed_number;
            }
            if (key == "location" || key == "size") {
                const bool parsed_number = parse_settings_number(value, UINT32_MAX, &number);
                (key == "location" ? parsed.location : parsed.size) = static_cast<uint32_t>(number);
                return parsed_number;
            }
            if (key == "operation") {
                return parse_name(value, kOperationNames, "operation", &parsed.operation, &ignored);
            }
            if (key == "erase_tear") {
                return parse_erase_tear(value, &parsed.tears.erase, &ignored);
            }
            if (key == "program_tear") {
                return parse_program_tear(value, &parsed.tears.program, &ignored);
            }
            return key == "sd_tear" && parse_sd_write_tear(value, &parsed.tears.sd_write, &ignored);
        },
        error
    );
    if (!good) {
        return false;
    }
    for (const char* key : required) {
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
            *error = std::string("cut record: \"") + key + "\" is missing";
            return false;
        }
    }
    *record = parsed;
    return true;
}

bool load_cut_record(const std::string& folder, CutRecord* record, std::string* error) {
    std::string text;
    return read_text_file(state_file(folder, kStateCutFile), &text, error) &&
           parse_cut_record(text, record, error);
}

// Returns 0 when argv[index] is not one of these options, 2 when the option and its value were
// consumed, and -1 with *error set otherwise. The cut and record flags are set even when the value
// fails to parse.
int parse_power_cut_option(
    int argc, char** argv, int index, PowerCutOptions* options, std::string* error
) {
    const std::string option = argv[index];
    const char* const known[] = {
        "--cut", "--record-cuts", "--cases", "--erase-tear", "--program-tear", "--sd-tear"};
    if (std::find(std::begin(known), std::end(known), option) == std::end(known)) {
        return 0;
    }
    if (index + 1 >= argc) {
        *error = option + " needs a value";
        return -1;
    }
    const std::string value = argv[index + 1];
    bool good = true;
    if (option == "--cut") {
        good = parse_cut_point(value, &options->point, error);
        options->cut = true;
    } else if (option == "--record-cuts") {
        good = parse_cut_schedule(value, &options->schedule, error);
        options->record = true;
    } else if (option == "--cases") {
        options->cases_folder = value;
    } else if (option == "--erase-tear") {
        good = parse_erase_tear(value, &options->tears.erase, error);
    } else if (option == "--program-tear") {
        good = parse_program_tear(value, &options->tears.program, error);
    } else {
        good = parse_sd_write_tear(value, &options->tears.sd_write, error);
    }
    return good ? 2 : -1;
}

bool check_power_cut_options(const PowerCutOptions& options, std::string* error) {
    if (options.cut && options.record) {
        *error = "--cut and --record-cuts exclude each other";
        return false;
    }
    // Recording needs a cases folder and a cases folder needs recording, so the two must be set
    // together or not at all.
    if (options.record != !options.cases_folder.empty()) {
        *error = "--record-cuts and --cases go together";
        return false;
    }
    return true;
}

PowerCut::PowerCut(const PersistentModels& models, const TearPolicy& tears)
    : models_(models), tears_(tears) {
    if (models_.flash) {
        // An erase reports one page and a program reports its data length. The torn bytes come
        // from flash_torn_bytes under the current tear policy and are placed in flash.bin at the
        // address minus kFlashBase. tears_ is read when each operation happens, so apply() can
        // change it after construction.
        models_.flash->set_observer([this](const FlashOperation& operation) {
            const bool erase = operation.kind == FlashOperation::Kind::erase;
            const auto torn = flash_torn_bytes(operation, tears_.erase, tears_.program);
            on_operation(
                erase ? CutRecord::Operation::erase : CutRecord::Operation::program,
                erase ? ++erases_ : ++programs_,
                operation.address,
                erase ? kFlashPageSize : static_cast<uint32_t>(operation.data.size()),
                {kStateFlashFile, operation.address - kFlashBase, torn}
            );
        });
    }
    if (models_.sd_card) {
        models_.sd_card->set_write_observer([this](uint32_t block, const uint8_t* data) {
            std::span<const uint8_t> torn;
            // Under new_data the written block is patched into sd.img at block × block size,
            // widened to 64 bits. Otherwise the span stays empty, no patch is made and the saved
            // image is left as the card holds it.
            if (tears_.sd_write == SdWriteTear::new_data) {
                torn = {data, kSimSdCardBlockSize};
            }
            on_operation(
                CutRecord::Operation::sd_write,
                ++sd_writes_,
                block,
                kSimSdCardBlockSize,
                {kStateSdCardFile, uint64_t{block} * kSimSdCardBlockSize, torn}
            );
        });
    }
}

// The observers and events capture this, so they are removed here before the object goes away.
PowerCut::~PowerCut() {
    if (models_.flash) {
        models_.flash->set_observer(nullptr);
    }
    if (models_.sd_card) {
        models_.sd_card->set_write_observer(nullptr);
    }
    for (EventId id : events_) {
        cancel(id);
    }
}

void PowerCut::arm(const CutPoint& point, const std::string& folder) {
    armed_ = true;
    point_ = point;
    folder_ = folder;
    // Only a time point needs an event; counted points are checked in on_operation. The event
    // reads point_ when it fires, not when it is scheduled.
    if (point.trigger == CutTrigger::time) {
        events_.push_back(schedule_at(point.value, [this] { end_with_cut(record_now(point_), {}); })
        );
    }
}

void PowerCut::record(
    const CutSchedule& schedule,
    const std::string& cases_folder,
    std::function<void(const std::string& folder)> on_case
) {
    recording_ = true;
    record_every_operation_ = schedule.every_operation;
    cases_folder_ = cases_folder;
    on_case_ = std::move(on_case);
    // Each scheduled time saves one case and lets the run continue. The record's point carries the
    // time that was requested, while time_ns is the clock reading when the event actually fires.
    for (uint64_t ns : schedule.times_ns) {
        events_.push_back(schedule_at(ns, [this, ns] {
            save_case(record_now({CutTrigger::time, ns}), {});
        }));
    }
}

void PowerCut::apply(
    const PowerCutOptions& options,
    const std::string& state_folder,
    std::function<void(const std::string& folder)> on_case
) {
    tears_ = options.tears;
    if (options.cut) {
        arm(options.point, state_folder);
    }
    if (options.record) {
        record(options.schedule, options.cases_folder, std::move(on_case));
    }
}

CutRecord PowerCut::record_now(const CutPoint& point) const {
    CutRecord record;
    record.point = point;
    record.time_ns = now();
    record.operations_done = operations_;
    record.tears = tears_;
    return record;
}

// An op:N point is compared with the overall count, so it matches the Nth operation of any kind.
// erase:N, program:N and sd:N match only the Nth operation of their own kind. For example, op:3
// cuts at a program that follows two erases. A time point never matches here.
bool PowerCut::matches(CutTrigger trigger, uint64_t kind_count) const {
    return armed_ && ((point_.trigger == CutTrigger::operation && point_.value == operations_) ||
                      (point_.trigger == trigger && point_.value == kind_count));
}

void PowerCut::on_operation(
    CutRecord::Operation operation,
    uint64_t kind_count,
    uint32_t location,
    uint32_t size,
    const Torn& torn
) {
    // The count rises first, so the Nth operation sees operations_ == N, while its record's
    // operations_done is N - 1, the operations finished before this one.
    ++operations_;
    const CutTrigger trigger = operation == CutRecord::Operation::erase     ? CutTrigger::erase
                               : operation == CutRecord::Operation::program ? CutTrigger::program
                                                                            : CutTrigger::sd_write;
    auto describe = [&](const CutPoint& point) {
        CutRecord record = record_now(point);
        record.operations_done = operations_ - 1;
        record.operation = operation;
        record.location = location;
        record.size = size;
        return record;
    };
    if (matches(trigger, kind_count)) {
        end_with_cut(describe(point_), torn);
    }
    if (recording_ && record_every_operation_) {
        save_case(describe({CutTrigger::operation, operations_}), torn);
    }
}

void PowerCut::save(const std::string& folder, const CutRecord& record, const Torn& torn) {
    std::string error;
    // Saves the models, then overwrites the torn bytes at their offset in the saved file, then
    // writes cut.txt. The chain stops at the first failure, and any failure ends the run as a
    // fault carrying the error text.
    const bool saved =
        state_save(folder, models_, &error) &&
        (torn.bytes.empty() ||
         patch_image_file(state_file(folder, torn.file), torn.offset, torn.bytes, &error)) &&
        write_text_file(state_file(folder, kStateCutFile), cut_record_text(record), &error);
    if (!saved) {
        end_run(Outcome::fault, 1, "power cut: cannot write the cut state: " + error);
    }
}

void PowerCut::save_case(const CutRecord& record, const Torn& torn) {
    // Case numbers start at 1, giving case-000001, case-000002 and so on; the callback receives
    // the folder only after it has been written.
    const std::string folder = cases_folder_ + "/" + case_name(++cases_);
    save(folder, record, torn);
    if (on_case_) {
        on_case_(folder);
    }
}

void PowerCut::end_with_cut(const CutRecord& record, const Torn& torn) {
    save(folder_, record, torn);
    happened_ = true;
    // For an operation the message adds its kind and hex location, e.g. "at program:4 (program at
    // " followed by hex(location) and ")".
    std::string where = cut_point_text(record.point);
    if (record.operation != CutRecord::Operation::none) {
        where += std::string(" (") + kOperationNames[static_cast<size_t>(record.operation)] +
                 " at " + hex(record.location) + ")";
    }
    end_run(Outcome::power_cut, 0, "at " + where);
}

} // namespace sim
