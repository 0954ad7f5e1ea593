/*
 * Test support for the storage service. It builds sparse SD card images on the host, writes an
 * MBR, formats the partitions with an external tool, then brings up the simulated board and HAL,
 * inserts the image and starts the service thread. Every log line goes through capture_log into
 * one process-wide string, which console_log hands back. init_runtime must run before any service
 * or client thread; start_storage_service and log_to_stderr call it themselves. Requests reach the
 * service through its message queue, and each caller blocks on an event flag until the service
 * answers.
 */
#include "storage_test_support.h"

#include "board.h"
#include "sd_card.h"
#include "sdmmc.h"
#include "storage_processing.h"

#include <hal/bus/bus_clock.h>
#include <hal/clock/clock.h>
#include <hal/cortex/cortex.h>
#include <hal/gpio/gpio.h>
#include <hal/interrupt/interrupt.h>
#include <hal/registers/scb.h>

#include "core/event_flag.h"
#include "core/log.h"
#include "core/record.h"
#include "core/thread.h"

#include "kernel_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <vector>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace storage_test {

namespace {

// A function-local static, so the buffer exists before the first handler call whatever the static
// initialisation order, and it lives for the whole process.
std::string& log_text() {
    static std::string text;
    return text;
}

// Keeps the log as plain text: the colour sequences around the level letter are dropped.
void capture_log(const uint8_t* data, size_t size, void* context) {
    (void)context;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape byte jumps the index to the closing 'm', and the loop's increment then skips
        // that letter too, so "\x1b[31mE" keeps only "E". A sequence with no 'm' in this chunk
        // drops the rest of the chunk.
        if (text[i] == '\x1b') {
            const size_t end = text.find('m', i);
            i = end == std::string::npos ? text.size() : end;
            continue;
        }
        log_text().push_back(text[i]);
    }
}

// Carries a pointer to the caller's std::function through the thread API's void* argument. The
// function stays owned by run_as_app's caller, which joins the thread before returning.
struct AppBody {
    const std::function<void()>* body;
};

} // namespace

// What start-up does before any service runs: the log, the record registry and the reaper that
// lets finished threads be joined.
void init_runtime() {
    // The flag makes every call after the first return at once, so each test and helper may call
    // this without tracking whether set-up already happened.
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    kovi_log_init();
    kovi_log_add_handler(KoviLogHandler{capture_log, nullptr});
    kovi_record_init();
    kovi_thread_init();
    // Static, so the reaper task lives for the rest of the process; its body calls
    // kovi_thread_scrub.
    static kovi_test::TestTask reaper("Reaper", tskIDLE_PRIORITY + 4, [] { kovi_thread_scrub(); });
}

namespace {

void write_stderr(const uint8_t* data, size_t size, void* context) {
    (void)context;
    fwrite(data, 1, size, stderr);
    // Flushed at once so the text is already on stderr if the process halts right after.
    fflush(stderr);
}

} // namespace

void log_to_stderr() {
    init_runtime();
    // Added after capture_log, so the text is still captured for console_log as well as printed.
    kovi_log_add_handler(KoviLogHandler{write_stderr, nullptr});
}

namespace {

int32_t run_app_body(void* context) {
    (*static_cast<AppBody*>(context)->body)();
    return 0;
}

} // namespace

CommandResult run_command(const std::string& command) {
    // Status stays -1 when the shell cannot be started; otherwise it is pclose's wait status,
    // which is 0 only when the command exits with 0.
    CommandResult result{-1, {}};
    // Stderr is folded into the pipe so a failing command's messages end up in output.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char chunk[512];
    while (fgets(chunk, sizeof(chunk), pipe) != nullptr) {
        result.output += chunk;
    }
    result.status = pclose(pipe);
    return result;
}

bool copy_sparse(
    const std::string& from,
    uint64_t from_offset,
    uint64_t length,
    const std::string& to,
    uint64_t to_offset
) {
    const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // Opened without truncation, so bytes of the target outside the copied range keep their
    // contents.
    const int target = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool copied = source >= 0 && target >= 0;
    std::vector<char> buffer(1 << 20);
    const auto end = static_cast<off_t>(from_offset + length);
    // SEEK_DATA finds the first data at or after the offset; past the last data it returns -1,
    // which ends the loop.
    off_t data = copied ? lseek(source, static_cast<off_t>(from_offset), SEEK_DATA) : -1;
    while (copied && data >= 0 && data < end) {
        // Each data run ends at the next hole or at the end of the range, whichever comes first.
        const off_t hole = std::min(lseek(source, data, SEEK_HOLE), end);
        for (off_t at = data; copied && at < hole;) {
            const auto chunk =
                static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
            // Offsets shift by to_offset minus from_offset: with from_offset 1 MiB and to_offset
            // 0, source byte 1 MiB + 5 lands at byte 5.
            const off_t destination =
                at - static_cast<off_t>(from_offset) + static_cast<off_t>(to_offset);
            // A short read or write stops both loops and the function returns false.
            copied =
                pread(source, buffer.data(), chunk, at) == static_cast<ssize_t>(chunk) &&
                pwrite(target, buffer.data(), chunk, destination) == static_cast<ssize_t>(chunk);
            at += static_cast<off_t>(chunk);
        }
        data = lseek(source, hole, SEEK_DATA);
    }
    // Past the last data the source holds only a hole: the target must still reach that far.
    struct stat info {};
    // Copying 10 MiB whose last 4 MiB are a hole writes only 6 MiB; ftruncate then extends the
    // target to to_offset + 10 MiB as a hole.
    if (copied && fstat(target, &info) == 0 &&
        static_cast<uint64_t>(info.st_size) < to_offset + length) {
        copied = ftruncate(target, static_cast<off_t>(to_offset + length)) == 0;
    }
    if (source >= 0) {
        close(source);
    }
    if (target >= 0) {
        close(target);
    }
    return copied;
}

namespace {

constexpr uint64_t kSectorBytes = 512;

// Little-endian, as MBR fields are; only the low 32 bits of value are kept, so start sectors and
// counts must fit in 32 bits.
void put_le32(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 4; i++) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A master boot record with the given primary partitions, each of type 7 (exFAT); the
// cylinder-head-sector fields hold the "use the block address" marker, as for any large card.
bool write_partition_table(
    const std::string& image_path, const std::vector<std::pair<uint64_t, uint64_t>>& partitions
) {
    constexpr size_t kTableOffset = 446;
    constexpr size_t kEntryBytes = 16;
    constexpr uint8_t kExfatType = 0x07;
    constexpr uint8_t kBlockAddressed[3] = {0xFE, 0xFF, 0xFF};
    uint8_t sector[kSectorBytes] = {};
    for (size_t i = 0; i < partitions.size(); i++) {
        // Entries start at byte 446 and take 16 bytes each, so four partitions fill the table up
        // to the boot signature at 510.
        uint8_t* entry = sector + kTableOffset + i * kEntryBytes;
        std::copy(std::begin(kBlockAddressed), std::end(kBlockAddressed), entry + 1);
        entry[4] = kExfatType;
        std::copy(std::begin(kBlockAddressed), std::end(kBlockAddressed), entry + 5);
        // Bytes 8 and 12 hold the first sector and the sector count; the status byte at 0 stays 0,
        // so no partition is marked bootable.
        put_le32(entry + 8, partitions[i].first);
        put_le32(entry + 12, partitions[i].second);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    const int fd = open(image_path.c_str(), O_WRONLY | O_CLOEXEC);
    // Only the first sector is rewritten; the rest of the image keeps its contents.
    const bool written = fd >= 0 && pwrite(fd, sector, sizeof(sector), 0) == sizeof(sector);
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

} // namespace

bool prepare_card_with_tools(const std::string& image_path, uint64_t backup_sectors) {
    // 2048 sectors of 512 bytes put the first partition at 1 MiB.
    constexpr uint64_t kFirstSector = 2048;
    struct stat info {};
    if (stat(image_path.c_str(), &info) != 0) {
        ADD_FAILURE() << "no image " << image_path;
        return false;
    }
    const uint64_t sectors = static_cast<uint64_t>(info.st_size) / kSectorBytes;
    // In the start-up test, a 665 MiB image has 1361920 sectors and a 601 MiB backup has 1230848.
    // The second partition then starts at 1232896 and spans 129024 sectors, 63 MiB.
    const uint64_t second_start = kFirstSector + backup_sectors;
    if (!write_partition_table(
            image_path, {{kFirstSector, backup_sectors}, {second_start, sectors - second_start}}
        )) {
        ADD_FAILURE() << "cannot write the partition table of " << image_path;
        return false;
    }
    // Each partition gets its own tool run; the first failure stops the loop and adds the command
    // and its output as a test failure.
    for (const char* partition : {"1", "2"}) {
        const std::string format =
            std::string(SD_IMAGE_TOOL) + " " + image_path + " -p " + partition + " format -t exfat";
        const CommandResult result = run_command(format);
        if (result.status != 0) {
            ADD_FAILURE() << format << "\n" << result.output;
            return false;
        }
    }
    return true;
}

ScratchImage::ScratchImage(uint64_t bytes) {
    // mkstemp replaces the six X characters in place, so name becomes the created file's path.
    char name[] = "/tmp/storage_test_XXXXXX";
    const int fd = mkstemp(name);
    // ftruncate on the new, empty file sets its size without writing blocks, which leaves it
    // sparse. The path is kept even on failure, so the destructor unlinks whatever was made.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        ADD_FAILURE() << "cannot create the SD image " << name;
    }
    if (fd >= 0) {
        close(fd);
    }
    path_ = name;
}

ScratchImage::~ScratchImage() {
    unlink(path_.c_str());
}

SimSdCardIdentity test_card_identity() {
    SimSdCardIdentity identity = sim_sd_card_default_identity();
    const char* kind = std::getenv("KOVI_TEST_SD_CARD");
    // Any value other than "sdsc", or no variable at all, selects a high-capacity card.
    identity.high_capacity = kind == nullptr || std::string(kind) != "sdsc";
    return identity;
}

Storage* start_storage_service(const std::string& image_path, const sim::BoardOptions& options) {
    init_runtime();
    // The board the service's card lives in, for the rest of the test program, and what the
    // HAL's start-up sets up before the service runs: the cycle counter, the clocks, the pin
    // ports and the interrupt vector table.
    static sim::Board board(options);
    // The tests' client code hands its own buffers to the file API, as an application hands
    // buffers in device RAM; the host's DMA reaches them.
    board.bus_matrix().admit_host_memory();
    SCB->VTOR = reinterpret_cast<uintptr_t>(kovi_hal_interrupt_vector_table);
    kovi_hal_cortex_init_early();
    kovi_hal_clock_init_early();
    kovi_hal_clock_init();
    kovi_hal_bus_init_early();
    kovi_hal_resources_init_early();
    // A failed insert is recorded as a test failure, but start-up carries on with the driver and
    // the service thread.
    if (!sim_sd_card_insert(image_path.c_str(), test_card_identity())) {
        ADD_FAILURE() << sim_sd_card_last_error();
    }
    kovi_hal_sdmmc_init(false);
    KoviThread* service = kovi_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    kovi_thread_set_appid(service, "storage");
    kovi_thread_set_priority(service, KoviThreadPriorityNormal);
    kovi_thread_start(service);
    return static_cast<Storage*>(kovi_record_open(RECORD_STORAGE));
}

// Returns a copy, so later log lines do not change a string a test already holds.
std::string console_log() {
    return log_text();
}

void run_as_app(const char* appid, const std::function<void()>& body) {
    // context lives in this stack frame; the join before returning keeps it valid for the thread's
    // whole run.
    AppBody context{&body};
    KoviThread* thread = kovi_thread_alloc_ex("TestApp", 8192, run_app_body, &context);
    kovi_thread_set_appid(thread, appid);
    kovi_thread_start(thread);
    kovi_thread_join(thread);
    kovi_thread_free(thread);
}

SAReturn send_request(Storage* storage, StorageCommand command, SAData data, SAReturn ret) {
    StorageMessage message{};
    // A fresh flag for each request. The wait below has no timeout, so a request the service never
    // answers blocks the test.
    message.lock = kovi_event_flag_alloc();
    message.command = command;
    // Points at this function's by-value data and ret. Both stay alive until the wait returns, and
    // the caller gets ret as it stands after the service has answered.
    message.data = &data;
    message.return_data = &ret;
    EXPECT_EQ(
        kovi_message_queue_put(storage->message_queue, &message, KoviWaitForever), KoviStatusOk
    );
    kovi_event_flag_wait(message.lock, KOVI_API_LOCK_EVENT, KoviFlagWaitAny, KoviWaitForever);
    kovi_event_flag_free(message.lock);
    return ret;
}

FS_Error send_path_command(Storage* storage, StorageCommand command, const char* path) {
    SAData data{};
    data.path.path = path;
    // The caller's own thread id travels with the path.
    data.path.thread_id = kovi_thread_get_current_id();
    return send_request(storage, command, data).error_value;
}

} // namespace storage_test
