// The client side of the storage service: every operation packs its arguments into a request,
// posts it to the service thread and blocks on a fresh event flag until the service is done.

#include "storage.h"

#include "storage_i.h"
#include "storage_message.h"

#include "core/check.h"
#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTag = "StorageApi";
// One request carries at most this many bytes (the 16-bit count of the read and write records).
constexpr size_t kMaxChunk = 65535;
// The trace lines show addresses relative to the start of SRAM.
constexpr uintptr_t kSramBase = 0x20000000;
// The only bit of the close flag; set by storage_file_close_callback and awaited in
// open_waiting_for_close.
constexpr uint32_t kCloseEventBit = 1U << 0;

const void* sram_offset(uintptr_t address) {
    // An address of 0x20001000 is shown as 0x1000.
    return reinterpret_cast<const void*>(address - kSramBase);
}

void check_file(const File* file) {
    kovi_check(file != nullptr);
    kovi_check(file->storage != nullptr);
}

// One request exchange: the caller's records live in its own stack frame until the service has
// set the lock.
void storage_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    // Each request gets its own event flag, freed after the wait. The caller blocks until the
    // service sets KOVI_API_LOCK_EVENT on it; if that is never set, the caller blocks forever.
    StorageMessage message{};
    message.lock = kovi_event_flag_alloc();
    message.command = command;
    message.data = data;
    message.return_data = ret;
    kovi_check(
        kovi_message_queue_put(storage->message_queue, &message, KoviWaitForever) == KoviStatusOk
    );
    kovi_event_flag_wait(message.lock, KOVI_API_LOCK_EVENT, KoviFlagWaitAny, KoviWaitForever);
    kovi_event_flag_free(message.lock);
}

SAReturn send_file_command(File* file, StorageCommand command) {
    check_file(file);
    SAData data{};
    // Only the handle is sent; the whole return record is handed back so each caller reads the
    // field its command fills.
    data.file.file = file;
    SAReturn ret{};
    storage_send(file->storage, command, &data, &ret);
    return ret;
}

FS_Error send_path_command(Storage* storage, StorageCommand command, const char* path) {
    kovi_check(storage != nullptr);
    SAData data{};
    data.path.path = path;
    // The caller's thread id goes with each path request.
    data.path.thread_id = kovi_thread_get_current_id();
    SAReturn ret{};
    storage_send(storage, command, &data, &ret);
    return ret.error_value;
}

bool storage_file_open_internal(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
) {
    SAData data{};
    data.fopen.file = file;
    data.fopen.path = path;
    data.fopen.access_mode = static_cast<uint8_t>(access_mode);
    data.fopen.open_mode = static_cast<uint8_t>(open_mode);
    data.fopen.thread_id = kovi_thread_get_current_id();
    SAReturn ret{};
    // The type is set before the request is sent, whatever its outcome.
    file->type = FileTypeOpenFile;
    storage_send(file->storage, StorageCommandFileOpen, &data, &ret);
    return ret.bool_value;
}

bool storage_dir_open_internal(File* file, const char* path) {
    SAData data{};
    data.dopen.file = file;
    data.dopen.path = path;
    data.dopen.thread_id = kovi_thread_get_current_id();
    SAReturn ret{};
    file->type = FileTypeOpenDir;
    storage_send(file->storage, StorageCommandDirOpen, &data, &ret);
    return ret.bool_value;
}

void storage_file_close_callback(const void* message, void* context) {
    kovi_check(context != nullptr);
    const auto* event = static_cast<const StorageEvent*>(message);
    // Any file or directory close sets the bit, not only a close of the path being opened.
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        kovi_event_flag_set(static_cast<KoviEventFlag*>(context), kCloseEventBit);
    }
}

// Opens, and while another handle holds the path, waits for any close and tries again. The
// subscription is in place before the first attempt, so a close between a refused attempt and
// the wait is not missed.
template <typename Attempt> bool open_waiting_for_close(File* file, Attempt attempt) {
    KoviEventFlag* closed = kovi_event_flag_alloc();
    KoviPubSubSubscription* subscription =
        kovi_pubsub_subscribe(file->storage->pubsub, storage_file_close_callback, closed);
    // Only FSE_ALREADY_OPEN leads to waiting; any other failure returns false at once, with the
    // error left in file->error_id.
    bool opened = attempt();
    while (!opened && file->error_id == FSE_ALREADY_OPEN) {
        kovi_event_flag_wait(closed, kCloseEventBit, KoviFlagWaitAny, KoviWaitForever);
        opened = attempt();
    }
    // Unsubscribing comes before freeing so the callback no longer holds the flag when it is
    // freed.
    kovi_pubsub_unsubscribe(file->storage->pubsub, subscription);
    kovi_event_flag_free(closed);
    return opened;
}

size_t storage_file_read_underlying(File* file, void* buff, uint16_t bytes_to_read) {
    // An empty transfer sends no request and returns 0.
    if (bytes_to_read == 0) {
        return 0;
    }
    SAData data{};
    data.fread.file = file;
    data.fread.buff = buff;
    data.fread.bytes_to_read = bytes_to_read;
    SAReturn ret{};
    storage_send(file->storage, StorageCommandFileRead, &data, &ret);
    // The service reports the count in 16 bits, matching the request's limit of 65535 bytes.
    return ret.uint16_value;
}

size_t storage_file_write_underlying(File* file, const void* buff, uint16_t bytes_to_write) {
    if (bytes_to_write == 0) {
        return 0;
    }
    SAData data{};
    data.fwrite.file = file;
    data.fwrite.buff = buff;
    data.fwrite.bytes_to_write = bytes_to_write;
    SAReturn ret{};
    storage_send(file->storage, StorageCommandFileWrite, &data, &ret);
    return ret.uint16_value;
}

// Splits a transfer into requests of at most kMaxChunk bytes; stops at the first error or short
// request.
template <typename Buffer, typename Request>
size_t transfer_chunked(File* file, Buffer buff, size_t count, Request request) {
    size_t total = 0;
    while (total < count) {
        // For example, 100000 bytes go as 65535 and then 34465.
        const auto chunk = static_cast<uint16_t>(std::min(count - total, kMaxChunk));
        const size_t done = request(file, buff + total, chunk);
        total += done;
        // A short count or an error ends the transfer, and the bytes done so far are returned.
        if (file->error_id != FSE_OK || done < chunk) {
            break;
        }
    }
    return total;
}

} // namespace

File* storage_file_alloc(Storage* storage) {
    kovi_check(storage != nullptr);
    // calloc leaves error_id at FSE_OK and file_id at 0 until the first open.
    auto* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->type = FileTypeClosed;
    file->storage = storage;
    KOVI_LOG_T(kTag, "File/Dir %p alloc", sram_offset(reinterpret_cast<uintptr_t>(file)));
    return file;
}

void storage_file_free(File* file) {
    check_file(file);
    // An open handle is closed by the call matching its type before the memory is freed.
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    KOVI_LOG_T(kTag, "File/Dir %p free", sram_offset(reinterpret_cast<uintptr_t>(file)));
    free(file);
}

bool storage_file_open(
    File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode
) {
    check_file(file);
    // The lambda captures by reference, so each retry sends the same path and modes.
    const bool opened = open_waiting_for_close(file, [&] {
        return storage_file_open_internal(file, path, access_mode, open_mode);
    });
    KOVI_LOG_T(
        kTag,
        "File %p - %p open (%s)",
        sram_offset(reinterpret_cast<uintptr_t>(file)),
        sram_offset(file->file_id),
        path
    );
    return opened;
}

bool storage_file_close(File* file) {
    const bool closed = send_file_command(file, StorageCommandFileClose).bool_value;
    KOVI_LOG_T(
        kTag,
        "File %p - %p closed",
        sram_offset(reinterpret_cast<uintptr_t>(file)),
        sram_offset(file->file_id)
    );
    // The handle is marked closed whatever the service returns.
    file->type = FileTypeClosed;
    return closed;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    check_file(file);
    // The buffer is passed as bytes so that buff + total advances one byte per byte transferred.
    return transfer_chunked(
        file, static_cast<uint8_t*>(buff), bytes_to_read, storage_file_read_underlying
    );
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    check_file(file);
    return transfer_chunked(
        file, static_cast<const uint8_t*>(buff), bytes_to_write, storage_file_write_underlying
    );
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    check_file(file);
    SAData data{};
    data.fseek.file = file;
    data.fseek.offset = offset;
    data.fseek.from_start = from_start;
    SAReturn ret{};
    storage_send(file->storage, StorageCommandFileSeek, &data, &ret);
    return ret.bool_value;
}

uint64_t storage_file_tell(File* file) {
    return send_file_command(file, StorageCommandFileTell).uint64_value;
}

bool storage_file_truncate(File* file) {
    return send_file_command(file, StorageCommandFileTruncate).bool_value;
}

uint64_t storage_file_size(File* file) {
    return send_file_command(file, StorageCommandFileSize).uint64_value;
}

bool storage_file_eof(File* file) {
    return send_file_command(file, StorageCommandFileEof).bool_value;
}

bool storage_file_is_open(File* file) {
    check_file(file);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    check_file(file);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    check_file(file);
    return static_cast<FS_Error>(file->error_id);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

bool storage_dir_open(File* file, const char* path) {
    check_file(file);
    const bool opened =
        open_waiting_for_close(file, [&] { return storage_dir_open_internal(file, path); });
    KOVI_LOG_T(
        kTag,
        "Dir %p - %p open (%s)",
        sram_offset(reinterpret_cast<uintptr_t>(file)),
        sram_offset(file->file_id),
        path
    );
    return opened;
}

bool storage_dir_close(File* file) {
    const bool closed = send_file_command(file, StorageCommandDirClose).bool_value;
    KOVI_LOG_T(
        kTag,
        "Dir %p - %p closed",
        sram_offset(reinterpret_cast<uintptr_t>(file)),
        sram_offset(file->file_id)
    );
    file->type = FileTypeClosed;
    return closed;
}

// name_length gives the service the size of `name`.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    check_file(file);
    SAData data{};
    data.dread.file = file;
    data.dread.fileinfo = fileinfo;
    data.dread.name = name;
    data.dread.name_length = name_length;
    SAReturn ret{};
    storage_send(file->storage, StorageCommandDirRead, &data, &ret);
    return ret.bool_value;
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    kovi_check(storage != nullptr);
    SAData data{};
    data.cstat.path = path;
    data.cstat.fileinfo = fileinfo;
    data.cstat.thread_id = kovi_thread_get_current_id();
    SAReturn ret{};
    storage_send(storage, StorageCommandCommonStat, &data, &ret);
    return ret.error_value;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return send_path_command(storage, StorageCommandCommonRemove, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return send_path_command(storage, StorageCommandCommonMkDir, path);
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info{};
    // True only for an entry that exists and is not a directory; any stat error gives false.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    // A directory that already exists counts as success.
    return error == FSE_OK || error == FSE_EXIST;
}

void storage_get_next_filename(
    Storage* storage,
    const char* dirname,
    const char* filename,
    const char* fileextension,
    char* nextfilename,
    uint8_t max_len
) {
    KoviString* path = kovi_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    int counter = 0;
    // Counts up until a name is free: with log.txt and log1.txt taken, counter ends at 2 and path
    // is log2.txt.
    while (storage_common_stat(storage, kovi_string_get_cstr(path), nullptr) == FSE_OK) {
        counter++;
        kovi_string_printf(path, "%s/%s%d%s", dirname, filename, counter, fileextension);
    }
    // A numbered name that does not fit would be cut into some other (possibly taken) name, so
    // the plain name is the answer then.
    const int numbered = counter != 0 ? snprintf(nullptr, 0, "%s%d", filename, counter) : -1;
    if (numbered > 0 && static_cast<size_t>(numbered) <= max_len) {
        // Writes up to max_len characters plus the terminator, so nextfilename must hold max_len +
        // 1 bytes; "log" with counter 2 gives "log2".
        snprintf(nextfilename, size_t{max_len} + 1, "%s%d", filename, counter);
    } else {
        // Without a free numbered name that fits, the plain name is written, cut to max_len
        // characters.
        snprintf(nextfilename, size_t{max_len} + 1, "%s", filename);
    }
    kovi_string_free(path);
}

KoviPubSub* storage_get_pubsub(Storage* storage) {
    kovi_check(storage != nullptr);
    return storage->pubsub;
}
