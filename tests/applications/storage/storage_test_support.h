#pragma once
// What the storage service tests share: a sparse SD image, the service thread started on it,
// client threads with their own application ids, raw requests for the commands that have no
// client operation, and the console log as text.

#include "board.h"
#include "sd_card.h"
#include "storage.h"
#include "storage_i.h"
#include "storage_message.h"

#include <cstdint>
#include <functional>
#include <string>

namespace storage_test {

/// A sparse image file of `bytes` in the temporary folder, removed with the object.
class ScratchImage {
  public:
    explicit ScratchImage(uint64_t bytes);
    ~ScratchImage();
    ScratchImage(const ScratchImage&) = delete;
    ScratchImage& operator=(const ScratchImage&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct CommandResult {
    int status;
    std::string output;
};

/// Runs a shell command, answering its exit status and its output (stdout and stderr).
CommandResult run_command(const std::string& command);

/// Copies `length` bytes of `from` at `from_offset` into `to` at `to_offset`, skipping the holes
/// of a sparse source so that multi-gigabyte images cost only what they hold; `to` is created when
/// missing and keeps its holes. False when a file cannot be read or written.
bool copy_sparse(
    const std::string& from,
    uint64_t from_offset,
    uint64_t length,
    const std::string& to,
    uint64_t to_offset
);

/// Lays the card out as a card from the shop that was partitioned elsewhere: an MBR with a first
/// partition of `backup_sectors` at sector 2048 and a second one over the rest of the image, both
/// formatted exFAT by the project's SD image tool. Answers false (with the failing command's
/// output added as a test failure) when the table cannot be written or the tool fails.
bool prepare_card_with_tools(const std::string& image_path, uint64_t backup_sectors);

/// Sets up the log, the record registry and the thread reaper once per process.
void init_runtime();

/// Also sends the log (and so a crash report) to stderr, where death tests look for it.
void log_to_stderr();

/// Exit status of a test process whose simulated device halted (a crash).
constexpr int kHaltExitCode = 3;

/// The card the tests run on: an SDHC card, or a standard-capacity one when the environment
/// variable KOVI_TEST_SD_CARD is "sdsc" (ctest runs the card tests with both).
SimSdCardIdentity test_card_identity();

/// Makes the board (once per test program, with `options`) and the HAL's early set-up, puts the
/// image into the card slot, initialises the SD host driver, and starts the service thread
/// "StorageSrv" (application id "storage"); answers the service once it has published itself.
Storage*
start_storage_service(const std::string& image_path, const sim::BoardOptions& options = {});

/// Everything the log printed since the start of the process (the level colours stripped).
std::string console_log();

/// Runs `body` on a new thread with the given application id and waits until it ends.
void run_as_app(const char* appid, const std::function<void()>& body);

/// One request exchange for any command, as a client thread would make it. The result record
/// starts as `ret`, so a test can tell whether the service wrote it.
SAReturn send_request(Storage* storage, StorageCommand command, SAData data, SAReturn ret = {});

FS_Error send_path_command(Storage* storage, StorageCommand command, const char* path);

} // namespace storage_test
