#pragma once

// Tar record walker and writer over a caller-supplied byte source.
//
// The archive is a sequence of 512-byte records: a header record per entry followed by the entry's
// data padded to whole records, and a header record whose checksum field starts with NUL at the
// end. The byte source is reached only through an operations table, so the same walker reads a
// file on the card, a decompressing stream or a buffer in memory. The walker never seeks backwards
// except to rewind to offset 0, which lets a forward-only source (a decompressor) be walked.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MTAR_RECORD_SIZE 512u
#define MTAR_NAME_SIZE 100u
// The longest entry path the walker keeps, however the archive stores it (the name field, the
// ustar prefix and name fields, a GNU long name or a pax record). A longer one fails the entry
// with MTAR_ENAMETOOLONG, its beginning kept in the header.
#define MTAR_PATH_MAX 511u

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,
    MTAR_ENOTFOUND = -8,
    MTAR_ETOOLARGE = -9,     // an entry of 4 GiB or more: its data cannot be addressed
    MTAR_ENAMETOOLONG = -10, // a path or link target longer than MTAR_PATH_MAX
};

// Entry types as stored in the header's type byte.
enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
};

// How the archive was opened.
typedef enum {
    MTAR_READ = 'r',
    MTAR_WRITE = 'w',
} mtar_access_t;

// GNU tar's extended headers: the long name or link target of the entry that follows.
#define MTAR_TGNU_LONGNAME 'L'
#define MTAR_TGNU_LONGLINK 'K'
// pax extended headers: records for the entry that follows, and global records.
#define MTAR_TPAX_NEXT 'x'
#define MTAR_TPAX_GLOBAL 'g'

// One parsed entry. The walker takes in the extended headers before an entry (GNU long names, pax
// records for the path, link target, size, owner, group and time) and the ustar prefix field, so
// the header carries the entry's full path; the extended headers themselves are never visited.
// Global pax records are passed over.
typedef struct mtar_header_t {
    unsigned mode;
    unsigned owner;
    unsigned group;
    unsigned size;
    int64_t mtime; // seconds since 1970, negative before
    unsigned type; // the raw type byte; 0 in very old archives means a regular file
    char name[MTAR_PATH_MAX + 1];
    char linkname[MTAR_PATH_MAX + 1];
} mtar_header_t;

// What the extended headers read so far said about the entry that follows them.
typedef struct mtar_extension_t {
    unsigned given; // which of the members (and names of the header) were given; walker's bits
    int64_t size;
    int64_t owner;
    int64_t group;
    int64_t mtime;
} mtar_extension_t;

// The byte source. `stream` is the context given to mtar_init.
// - read: fill exactly `size` bytes; return `size`, or a negative MTAR_E* code. Any other count is
//   a short read and fails with MTAR_EREADFAIL.
// - write: store exactly `size` bytes; return `size`, or a negative code (short: MTAR_EWRITEFAIL).
// - seek: move to the absolute byte offset; return MTAR_ESUCCESS or a negative code.
// - close: release the source; return MTAR_ESUCCESS or a negative code.
// `write` may be null for a source that is only read, `read` for one that is only written.
typedef struct mtar_ops_t {
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset);
    int (*close)(void* stream);
} mtar_ops_t;

typedef struct mtar_t {
    unsigned char record[MTAR_RECORD_SIZE]; // the header record at `last_header`, once loaded
    mtar_header_t header;                   // parsed from `record` when `header_state` says so
    mtar_extension_t extension;             // taken in while loading `header`
    const mtar_ops_t* ops;
    void* stream;
    unsigned pos;            // byte offset of the source
    unsigned last_header;    // offset of the current header record (the entry's own, once loaded)
    unsigned remaining_data; // entry data not yet read (reading) or not yet written (writing)
    int header_state;        // 0: not loaded; 1: loaded and valid; negative: the header's error
    char access;             // an mtar_access_t, 0 once closed
} mtar_t;

// Called for each header by mtar_foreach; a non-zero result stops the walk and is returned.
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* arg);

// Text for an error code ("success", "bad checksum" ...); "unknown error" for anything else.
const char* mtar_strerror(int err);

// Prepares `tar` over the byte source, which must be positioned at offset 0.
int mtar_init(mtar_t* tar, mtar_access_t access, const mtar_ops_t* ops, void* stream);
// Closes the byte source; `tar` can then be initialised again.
int mtar_close(mtar_t* tar);

// Reading. The current entry is the header at `last_header`.
// Positions the walker on the header record at byte offset `pos` (a multiple of 512).
int mtar_seek(mtar_t* tar, unsigned pos);
int mtar_rewind(mtar_t* tar);
// Moves to the entry after the current one.
int mtar_next(mtar_t* tar);
// Parses the current header into `header` (may be null to only check it). A record whose checksum
// field starts with NUL gives MTAR_ENULLRECORD, a wrong checksum MTAR_EBADCHKSUM, an entry too
// large for 32-bit offsets MTAR_ETOOLARGE, a path longer than MTAR_PATH_MAX MTAR_ENAMETOOLONG, and
// a numeric field that is neither octal text nor a base-256 number fitting its member, or a
// malformed pax record, MTAR_EFAILURE.
int mtar_read_header(mtar_t* tar, mtar_header_t* header);
// Rewinds and walks to the first entry called `name`; MTAR_ENOTFOUND if the archive has none.
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* header);
// Reads the next `size` bytes of the current entry's data. Asking for more than is left fails
// with MTAR_EFAILURE and reads nothing.
int mtar_read_data(mtar_t* tar, void* data, unsigned size);
// Bytes of the current entry's data not read yet, once its header was read (0 before that).
unsigned mtar_data_remaining(const mtar_t* tar);
// Calls `cb` for every header from the current entry on. A null record ends the walk with
// MTAR_ESUCCESS; another error ends it with that error; a non-zero callback result ends it with
// that result.
int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg);

// Writing. Each header is followed by exactly `size` bytes of data (in any number of pieces);
// the padding to whole records is written once the last piece is in.
int mtar_write_header(mtar_t* tar, const mtar_header_t* header);
int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
// Ends the archive with two null records.
int mtar_finalize(mtar_t* tar);

#ifdef __cplusplus
}
#endif
