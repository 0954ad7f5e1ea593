/*
 * Each StorageMessage carries a command and two pointers: one to an SAData whose active member
 * matches the command, and one to an SAReturn that the service fills. Both live in the posting
 * client's frame, so the service must be done with them before it sets the lock event. Requests
 * that take a path also carry the caller's thread id, from which the service finds the application
 * id used to expand "/data" and "/assets". The command value alone decides which union members are
 * read and which are written.
 */
#pragma once
// The request protocol between a client thread and the storage service thread. The client builds
// the argument and result records in its own stack frame, posts a StorageMessage by value and
// waits on the message's lock until the service sets KOVI_API_LOCK_EVENT.

#include "filesystem_api_defines.h"
#include "sd_info.h"
#include "storage.h"

#include "core/event_flag.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    File* file;
    const char* path;
    uint8_t access_mode;
    uint8_t open_mode;
    KoviThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // At most 65535 bytes per request; the service returns the count it moved in uint16_value of
    // the SAReturn.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    // Same 65535-byte limit as a read; the count written comes back in uint16_value.
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    KoviThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    // Out-parameter: the service writes the storage's last-change time here only when the path
    // names a ready storage.
    uint32_t* timestamp;
    KoviThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    KoviThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    // Must not be null: the service checks it and writes the storage's read-only flag here, even
    // when the path is refused afterwards.
    bool* is_read_only;
    KoviThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    // Expanded in place: the service rewrites this string with the alias resolved, creating the
    // "/data" folder when needed, and sets no return value.
    KoviString* path;
    KoviThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    // When set, the question is whether path2 lies at or below path1, not whether both name the
    // same place.
    bool check_subdir;
    KoviThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    uint32_t id;
} SADataError;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    KoviThreadId thread_id;
} SADataPath;

typedef struct {
    const char* path;
    SDInfo* info;
    KoviThreadId thread_id;
} SAInfo;

typedef struct {
    // The new read-only flag for the backup volume; the request changes nothing else.
    bool readonly;
} SAReadOnly;

typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataError error;
    SADataFile file;
    SADataPath path;
    SAInfo sdinfo;
    SAReadOnly readonly;
} SAData;

// bool_value is set by open, close, seek, truncate, sync, eof, directory read and rewind, path
// equivalence and the backup flag. uint16_value holds read and write counts, uint64_value holds
// tell and size, and error_value is set by the common and volume commands. Resolve-path sets no
// member.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    // Set to KOVI_API_LOCK_EVENT as the service's very last step for this message.
    KoviApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif
