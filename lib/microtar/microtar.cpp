#include "microtar.h"

#include <stdint.h>
#include <string.h>

#include <utility>

namespace {

// Field positions of the 512-byte header record (POSIX ustar layout; only the fields up to the
// link name are read, the ustar magic is written so that other tools recognise the archive).
struct Field {
    unsigned offset;
    unsigned size;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kOwner{108, 8};
constexpr Field kGroup{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr unsigned kTypeOffset = 156;
constexpr Field kLinkname{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kPrefix{345, 155}; // POSIX ustar only: GNU tar keeps other fields there

// Bits of mtar_extension_t::given.
constexpr unsigned kGivenName = 1u << 0;
constexpr unsigned kGivenLinkname = 1u << 1;
constexpr unsigned kGivenSize = 1u << 2;
constexpr unsigned kGivenOwner = 1u << 3;
constexpr unsigned kGivenGroup = 1u << 4;
constexpr unsigned kGivenMtime = 1u << 5;
constexpr unsigned kNameTooLong = 1u << 6;

constexpr unsigned kRecord = MTAR_RECORD_SIZE;

constexpr int kHeaderNotLoaded = 0;
constexpr int kHeaderValid = 1;

using Record = unsigned char[kRecord];

// Bytes of zeros that follow `size` bytes of entry data to fill its last record.
unsigned padding_after(unsigned size) {
    return (kRecord - size % kRecord) % kRecord;
}

// The checksum counts the checksum field itself as eight spaces.
unsigned record_checksum(const Record record) {
    unsigned sum = 0;
    for (unsigned i = 0; i < kRecord; i++) {
        const bool in_checksum = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.size;
        sum += in_checksum ? unsigned{' '} : record[i];
    }
    return sum;
}

// A numeric field. Octal text, optionally led by spaces, ended by NUL, space or the end of the
// field; an empty field is 0. When the first byte has its high bit set the field is instead a
// big-endian two's complement number over all its bytes, the marker bit left out (bit 6 of the
// first byte is the sign): GNU tar writes it for values octal cannot hold, such as large ids,
// times before 1970 and sizes of 8 GiB or more. Text that is neither, or a value beyond 64 bits,
// is rejected.
bool parse_number(const Record record, Field field, int64_t* value) {
    const unsigned char* text = record + field.offset;
    if (text[0] & 0x80) {
        // Sign-extend the first byte's seven value bits, then shift in the others.
        int64_t result = (text[0] & 0x40) ? static_cast<int64_t>(text[0] | ~0x7F) : text[0] & 0x3F;
        for (unsigned i = 1; i < field.size; i++) {
            if (result > (INT64_MAX >> 8) || result < (INT64_MIN >> 8)) {
                return false;
            }
            result = static_cast<int64_t>(static_cast<uint64_t>(result) << 8) | text[i];
        }
        *value = result;
        return true;
    }
    unsigned i = 0;
    while (i < field.size && text[i] == ' ') {
        i++;
    }
    int64_t result = 0;
    for (; i < field.size && text[i] != '\0' && text[i] != ' '; i++) {
        if (text[i] < '0' || text[i] > '7' || result > (INT64_MAX >> 3)) {
            return false;
        }
        result = result * 8 + (text[i] - '0');
    }
    *value = result;
    return true;
}

// A numeric field that must fit an unsigned 32-bit header member.
bool parse_unsigned(const Record record, Field field, unsigned* value) {
    int64_t wide = 0;
    if (!parse_number(record, field, &wide) || wide < 0 || wide > UINT32_MAX) {
        return false;
    }
    *value = static_cast<unsigned>(wide);
    return true;
}

void copy_name(const Record record, Field field, char* out) {
    memcpy(out, record + field.offset, field.size);
    out[field.size] = '\0';
}

// The entry's path: a POSIX ustar archive keeps the leading folders of a path that does not fit
// the name field in the prefix field.
void copy_path(const Record record, char* out) {
    size_t length = 0;
    const auto* prefix = reinterpret_cast<const char*>(record + kPrefix.offset);
    if (memcmp(record + kMagic.offset, "ustar", kMagic.size) == 0 && prefix[0] != '\0') {
        length = strnlen(prefix, kPrefix.size);
        memcpy(out, prefix, length);
        out[length++] = '/';
    }
    copy_name(record, kName, out + length);
}

int parse_header(const Record record, mtar_header_t* header, unsigned given) {
    if (record[kChecksum.offset] == '\0') {
        return MTAR_ENULLRECORD;
    }
    unsigned stored_checksum = 0;
    if (!parse_unsigned(record, kChecksum, &stored_checksum) ||
        stored_checksum != record_checksum(record)) {
        return MTAR_EBADCHKSUM;
    }
    // Names given by extended headers before this one stand.
    if (!(given & kGivenName)) {
        copy_path(record, header->name);
    }
    if (!(given & kGivenLinkname)) {
        copy_name(record, kLinkname, header->linkname);
    }
    header->type = record[kTypeOffset];
    int64_t size = 0;
    if (!parse_unsigned(record, kMode, &header->mode) ||
        !parse_unsigned(record, kOwner, &header->owner) ||
        !parse_unsigned(record, kGroup, &header->group) || !parse_number(record, kSize, &size) ||
        size < 0 || !parse_number(record, kMtime, &header->mtime)) {
        return MTAR_EFAILURE;
    }
    // Entry positions are 32-bit offsets of the byte source, so a larger entry cannot be walked.
    if (size > UINT32_MAX) {
        return MTAR_ETOOLARGE;
    }
    header->size = static_cast<unsigned>(size);
    return MTAR_ESUCCESS;
}

// Writes `value` as zero-padded octal filling the field but its last byte, which stays NUL.
bool format_octal(Record record, Field field, uint64_t value) {
    unsigned char* text = record + field.offset;
    const unsigned digits = field.size - 1;
    for (unsigned i = digits; i > 0; i--) {
        text[i - 1] = static_cast<unsigned char>('0' + (value & 7u));
        value >>= 3;
    }
    return value == 0;
}

bool format_name(Record record, Field field, const char* name) {
    const size_t length = strnlen(name, field.size + 1);
    if (length > field.size) {
        return false;
    }
    memcpy(record + field.offset, name, length);
    return true;
}

bool format_header(const mtar_header_t* header, Record record) {
    memset(record, 0, kRecord);
    if (header->type > 0xFF || !format_name(record, kName, header->name) ||
        !format_name(record, kLinkname, header->linkname) ||
        !format_octal(record, kMode, header->mode) ||
        !format_octal(record, kOwner, header->owner) ||
        !format_octal(record, kGroup, header->group) ||
        !format_octal(record, kSize, header->size) || header->mtime < 0 ||
        !format_octal(record, kMtime, static_cast<uint64_t>(header->mtime))) {
        return false;
    }
    record[kTypeOffset] = static_cast<unsigned char>(header->type);
    memcpy(record + kMagic.offset, "ustar", kMagic.size); // the sixth byte is the NUL
    memcpy(record + kVersion.offset, "00", kVersion.size);
    // Checksum as six octal digits, NUL, space: the form every tar reader accepts.
    Field digits{kChecksum.offset, 7};
    format_octal(record, digits, record_checksum(record));
    record[kChecksum.offset + 7] = ' ';
    return true;
}

bool can_read(const mtar_t* tar) {
    return tar != nullptr && tar->access == MTAR_READ;
}

bool can_write(const mtar_t* tar) {
    return tar != nullptr && tar->access == MTAR_WRITE;
}

int source_read(mtar_t* tar, void* data, unsigned size) {
    const int result = tar->ops->read(tar->stream, data, size);
    if (result < 0) {
        return result;
    }
    if (static_cast<unsigned>(result) != size) {
        return MTAR_EREADFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int source_write(mtar_t* tar, const void* data, unsigned size) {
    const int result = tar->ops->write(tar->stream, data, size);
    if (result < 0) {
        return result;
    }
    if (static_cast<unsigned>(result) != size) {
        return MTAR_EWRITEFAIL;
    }
    tar->pos += size;
    return MTAR_ESUCCESS;
}

int source_write_zeros(mtar_t* tar, unsigned size) {
    static const unsigned char zeros[kRecord] = {};
    while (size > 0) {
        const unsigned piece = size < kRecord ? size : kRecord;
        const int err = source_write(tar, zeros, piece);
        if (err) {
            return err;
        }
        size -= piece;
    }
    return MTAR_ESUCCESS;
}

// Reads the current header's data record by record, handing the bytes that belong to it to
// `take`, which answers false for data it cannot use.
template <typename Take> int read_extension_data(mtar_t* tar, Take take) {
    unsigned left = tar->header.size;
    while (left > 0) {
        const int err = source_read(tar, tar->record, kRecord);
        if (err) {
            return err;
        }
        const unsigned count = left < kRecord ? left : kRecord;
        if (!take(tar->record, count)) {
            return MTAR_EFAILURE;
        }
        left -= count;
    }
    return MTAR_ESUCCESS;
}

// Collects a path into a header's name member, keeping its beginning when it is too long.
class PathSink {
  public:
    PathSink(char* out, mtar_extension_t* extension, unsigned given_bit)
        : out_(out), extension_(extension), given_bit_(given_bit) {}
    void start() { length_ = 0; }
    void put(char c) {
        if (length_ < MTAR_PATH_MAX) {
            out_[length_++] = c;
        } else {
            extension_->given |= kNameTooLong;
        }
    }
    void end() {
        out_[length_] = '\0';
        extension_->given |= given_bit_;
    }

  private:
    char* out_;
    mtar_extension_t* extension_;
    unsigned given_bit_;
    unsigned length_ = 0;
};

// A GNU long name: the data is the name, ended by NUL.
int read_long_name(mtar_t* tar, char* out, unsigned given_bit) {
    PathSink sink(out, &tar->extension, given_bit);
    bool ended = false;
    const int err = read_extension_data(tar, [&](const unsigned char* bytes, unsigned count) {
        for (unsigned i = 0; i < count && !ended; i++) {
            ended = bytes[i] == '\0';
            if (!ended) {
                sink.put(static_cast<char>(bytes[i]));
            }
        }
        return true;
    });
    sink.end();
    return err;
}

// A decimal number of a pax record: optional minus sign, digits, and for times a fraction of a
// second, which is dropped.
bool parse_decimal(const char* text, int64_t* value) {
    const bool negative = *text == '-';
    text += negative;
    if (*text < '0' || *text > '9') {
        return false;
    }
    int64_t result = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        if (result > (INT64_MAX - 9) / 10) {
            return false;
        }
        result = result * 10 + (*text - '0');
    }
    if (*text == '.') {
        for (text++; *text >= '0' && *text <= '9'; text++) {
        }
    }
    *value = negative ? -result : result;
    return *text == '\0';
}

// pax records ("<length> <key>=<value>\n", the length counting the whole record), taken in as
// their bytes arrive. The keys of the path, link target, size, owner, group and time are used;
// others are passed over.
class PaxReader {
  public:
    explicit PaxReader(mtar_t* tar)
        : tar_(tar), name_(tar->header.name, &tar->extension, kGivenName),
          linkname_(tar->header.linkname, &tar->extension, kGivenLinkname) {}

    bool take(const unsigned char* bytes, unsigned count) {
        for (unsigned i = 0; i < count; i++) {
            if (!take_byte(static_cast<char>(bytes[i]))) {
                return false;
            }
        }
        return true;
    }
    // The data must end with a whole record.
    bool complete() const { return state_ == State::Length && digits_ == 0; }

  private:
    enum class State { Length, Key, Value };
    struct NumberKey {
        const char* key;
        int64_t mtar_extension_t::*member;
        unsigned given_bit;
    };
    static constexpr NumberKey kNumberKeys[] = {
        {"size", &mtar_extension_t::size, kGivenSize},
        {"uid", &mtar_extension_t::owner, kGivenOwner},
        {"gid", &mtar_extension_t::group, kGivenGroup},
        {"mtime", &mtar_extension_t::mtime, kGivenMtime},
    };

    bool take_byte(char c) {
        switch (state_) {
        case State::Length:
            if (c == ' ' && digits_ > 0) {
                // What follows the space: key, '=', value and the newline.
                if (length_ < digits_ + 3) {
                    return false;
                }
                left_ = length_ - digits_ - 1;
                key_length_ = 0;
                state_ = State::Key;
                return true;
            }
            if (c < '0' || c > '9' || length_ > (UINT32_MAX - 9) / 10) {
                return false;
            }
            length_ = length_ * 10 + static_cast<unsigned>(c - '0');
            digits_++;
            return true;
        case State::Key:
            if (--left_ == 0) {
                return false; // no room left for the newline
            }
            if (c == '=') {
                key_[key_length_] = '\0';
                start_value();
                state_ = State::Value;
            } else if (key_length_ + 1 < sizeof(key_)) {
                key_[key_length_++] = c;
            } else {
                key_[0] = '\0'; // too long for a key that is used
                key_length_ = sizeof(key_) - 1;
            }
            return true;
        case State::Value:
            if (--left_ == 0) {
                if (c != '\n') {
                    return false;
                }
                state_ = State::Length;
                length_ = 0;
                digits_ = 0;
                return end_value();
            }
            put_value(c);
            return true;
        }
        return false;
    }

    void start_value() {
        path_ = strcmp(key_, "path") == 0       ? &name_
                : strcmp(key_, "linkpath") == 0 ? &linkname_
                                                : nullptr;
        if (path_ != nullptr) {
            path_->start();
        }
        number_ = nullptr;
        for (const NumberKey& key : kNumberKeys) {
            number_ = strcmp(key_, key.key) == 0 ? &key : number_;
        }
        number_length_ = 0;
    }

    void put_value(char c) {
        if (path_ != nullptr) {
            path_->put(c);
        } else if (number_ != nullptr && number_length_ + 1 < sizeof(number_text_)) {
            number_text_[number_length_++] = c;
        } else if (number_ != nullptr) {
            number_text_[0] = 'x'; // too long to be a number: refused below
        }
    }

    bool end_value() {
        if (path_ != nullptr) {
            path_->end();
            return true;
        }
        if (number_ == nullptr) {
            return true;
        }
        number_text_[number_length_] = '\0';
        tar_->extension.given |= number_->given_bit;
        return parse_decimal(number_text_, &(tar_->extension.*number_->member));
    }

    mtar_t* tar_;
    PathSink name_;
    PathSink linkname_;
    State state_ = State::Length;
    unsigned length_ = 0; // of the current record
    unsigned digits_ = 0; // of its length
    unsigned left_ = 0;   // bytes of the record still to come
    char key_[16] = {};
    unsigned key_length_ = 0;
    PathSink* path_ = nullptr;
    const NumberKey* number_ = nullptr;
    char number_text_[32] = {};
    unsigned number_length_ = 0;
};

int read_pax_records(mtar_t* tar) {
    PaxReader reader(tar);
    const int err = read_extension_data(tar, [&](const unsigned char* bytes, unsigned count) {
        return reader.take(bytes, count);
    });
    return err ? err : reader.complete() ? MTAR_ESUCCESS : MTAR_EFAILURE;
}

// Puts what the extended headers said into the entry's own header.
int apply_extension(mtar_t* tar) {
    const mtar_extension_t& extension = tar->extension;
    mtar_header_t& header = tar->header;
    if (extension.given & kNameTooLong) {
        return MTAR_ENAMETOOLONG;
    }
    if (extension.given & kGivenSize) {
        if (extension.size < 0) {
            return MTAR_EFAILURE;
        }
        if (extension.size > UINT32_MAX) {
            return MTAR_ETOOLARGE;
        }
        header.size = static_cast<unsigned>(extension.size);
    }
    const std::pair<unsigned, std::pair<int64_t, unsigned*>> ids[] = {
        {kGivenOwner, {extension.owner, &header.owner}},
        {kGivenGroup, {extension.group, &header.group}},
    };
    for (const auto& [bit, id] : ids) {
        if (extension.given & bit) {
            if (id.first < 0 || id.first > UINT32_MAX) {
                return MTAR_EFAILURE;
            }
            *id.second = static_cast<unsigned>(id.first);
        }
    }
    if (extension.given & kGivenMtime) {
        header.mtime = extension.mtime;
    }
    return MTAR_ESUCCESS;
}

// Reads header records from the current position: extended headers are taken in, up to the
// entry's own header, which becomes the current one.
int load_entry(mtar_t* tar) {
    tar->extension = {};
    tar->header.name[0] = '\0';
    for (;;) {
        tar->last_header = tar->pos;
        int err = source_read(tar, tar->record, kRecord);
        if (!err) {
            err = parse_header(tar->record, &tar->header, tar->extension.given);
        }
        if (err) {
            return err;
        }
        switch (tar->header.type) {
        case MTAR_TGNU_LONGNAME:
            err = read_long_name(tar, tar->header.name, kGivenName);
            break;
        case MTAR_TGNU_LONGLINK:
            err = read_long_name(tar, tar->header.linkname, kGivenLinkname);
            break;
        case MTAR_TPAX_NEXT:
            err = read_pax_records(tar);
            break;
        case MTAR_TPAX_GLOBAL:
            err = read_extension_data(tar, [](const unsigned char*, unsigned) { return true; });
            break;
        default:
            return apply_extension(tar);
        }
        if (err) {
            return err;
        }
    }
}

// Loads the entry at `last_header` once; its outcome is kept until the walker moves, so asking
// again neither rereads nor seeks back.
int load_header(mtar_t* tar) {
    if (tar->header_state == kHeaderNotLoaded) {
        const int err = load_entry(tar);
        tar->header_state = err ? err : kHeaderValid;
        tar->remaining_data = err ? 0 : tar->header.size;
    }
    return tar->header_state == kHeaderValid ? MTAR_ESUCCESS : tar->header_state;
}

int write_named_header(mtar_t* tar, const char* name, unsigned mode, unsigned type, unsigned size) {
    if (name == nullptr || strlen(name) > MTAR_NAME_SIZE) {
        return MTAR_EFAILURE;
    }
    mtar_header_t header{};
    header.mode = mode;
    header.type = type;
    header.size = size;
    memcpy(header.name, name, strlen(name));
    return mtar_write_header(tar, &header);
}

} // namespace

extern "C" {

const char* mtar_strerror(int err) {
    switch (err) {
    case MTAR_ESUCCESS:
        return "success";
    case MTAR_EFAILURE:
        return "failure";
    case MTAR_EOPENFAIL:
        return "could not open";
    case MTAR_EREADFAIL:
        return "could not read";
    case MTAR_EWRITEFAIL:
        return "could not write";
    case MTAR_ESEEKFAIL:
        return "could not seek";
    case MTAR_EBADCHKSUM:
        return "bad checksum";
    case MTAR_ENULLRECORD:
        return "null record";
    case MTAR_ENOTFOUND:
        return "file not found";
    case MTAR_ETOOLARGE:
        return "entry too large";
    case MTAR_ENAMETOOLONG:
        return "name too long";
    default:
        return "unknown error";
    }
}

int mtar_init(mtar_t* tar, mtar_access_t access, const mtar_ops_t* ops, void* stream) {
    if (tar == nullptr || ops == nullptr) {
        return MTAR_EFAILURE;
    }
    const bool usable = (access == MTAR_READ && ops->read != nullptr && ops->seek != nullptr) ||
                        (access == MTAR_WRITE && ops->write != nullptr);
    if (!usable) {
        return MTAR_EFAILURE;
    }
    memset(tar, 0, sizeof(*tar));
    tar->ops = ops;
    tar->stream = stream;
    tar->access = static_cast<char>(access);
    return MTAR_ESUCCESS;
}

int mtar_close(mtar_t* tar) {
    if (tar == nullptr || tar->access == 0) {
        return MTAR_EFAILURE;
    }
    tar->access = 0;
    return tar->ops->close != nullptr ? tar->ops->close(tar->stream) : MTAR_ESUCCESS;
}

int mtar_seek(mtar_t* tar, unsigned pos) {
    if (!can_read(tar)) {
        return MTAR_EFAILURE;
    }
    tar->header_state = kHeaderNotLoaded;
    tar->remaining_data = 0;
    const int err = tar->ops->seek(tar->stream, pos);
    if (err) {
        // Where the source stands is unknown now; keep the walker from reading at a wrong place.
        tar->header_state = err < 0 ? err : MTAR_ESEEKFAIL;
        return tar->header_state;
    }
    tar->pos = pos;
    tar->last_header = pos;
    return MTAR_ESUCCESS;
}

int mtar_rewind(mtar_t* tar) {
    return mtar_seek(tar, 0);
}

int mtar_next(mtar_t* tar) {
    if (!can_read(tar)) {
        return MTAR_EFAILURE;
    }
    const int err = load_header(tar);
    if (err) {
        return err;
    }
    const uint64_t target =
        uint64_t{tar->last_header} + kRecord + tar->header.size + padding_after(tar->header.size);
    if (target > UINT32_MAX) {
        return MTAR_ESEEKFAIL;
    }
    return mtar_seek(tar, static_cast<unsigned>(target));
}

int mtar_read_header(mtar_t* tar, mtar_header_t* header) {
    if (!can_read(tar)) {
        return MTAR_EFAILURE;
    }
    const int err = load_header(tar);
    if (!err && header != nullptr) {
        *header = tar->header;
    }
    return err;
}

int mtar_find(mtar_t* tar, const char* name, mtar_header_t* header) {
    if (!can_read(tar) || name == nullptr) {
        return MTAR_EFAILURE;
    }
    int err = mtar_rewind(tar);
    while (!err) {
        err = load_header(tar);
        if (err) {
            break;
        }
        if (strcmp(tar->header.name, name) == 0) {
            if (header != nullptr) {
                *header = tar->header;
            }
            return MTAR_ESUCCESS;
        }
        err = mtar_next(tar);
    }
    return err == MTAR_ENULLRECORD ? MTAR_ENOTFOUND : err;
}

int mtar_read_data(mtar_t* tar, void* data, unsigned size) {
    if (!can_read(tar) || (data == nullptr && size > 0)) {
        return MTAR_EFAILURE;
    }
    int err = load_header(tar);
    if (err) {
        return err;
    }
    if (size > tar->remaining_data) {
        return MTAR_EFAILURE;
    }
    err = source_read(tar, data, size);
    if (!err) {
        tar->remaining_data -= size;
    }
    return err;
}

unsigned mtar_data_remaining(const mtar_t* tar) {
    return tar != nullptr ? tar->remaining_data : 0;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg) {
    if (!can_read(tar) || cb == nullptr) {
        return MTAR_EFAILURE;
    }
    for (;;) {
        int err = load_header(tar);
        if (err == MTAR_ENULLRECORD) {
            return MTAR_ESUCCESS;
        }
        if (err) {
            return err;
        }
        const int stop = cb(tar, &tar->header, arg);
        if (stop) {
            return stop;
        }
        err = mtar_next(tar);
        if (err) {
            return err;
        }
    }
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* header) {
    if (!can_write(tar) || header == nullptr || tar->remaining_data != 0) {
        return MTAR_EFAILURE;
    }
    if (!format_header(header, tar->record)) {
        return MTAR_EFAILURE;
    }
    const int err = source_write(tar, tar->record, kRecord);
    if (!err) {
        tar->header = *header;
        tar->remaining_data = header->size;
    }
    return err;
}

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size) {
    return write_named_header(tar, name, 0644, MTAR_TREG, size);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    return write_named_header(tar, name, 0755, MTAR_TDIR, 0);
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    if (!can_write(tar) || (data == nullptr && size > 0) || size > tar->remaining_data) {
        return MTAR_EFAILURE;
    }
    int err = source_write(tar, data, size);
    if (err) {
        return err;
    }
    tar->remaining_data -= size;
    if (tar->remaining_data == 0 && size > 0) {
        err = source_write_zeros(tar, padding_after(tar->header.size));
    }
    return err;
}

int mtar_finalize(mtar_t* tar) {
    if (!can_write(tar) || tar->remaining_data != 0) {
        return MTAR_EFAILURE;
    }
    return source_write_zeros(tar, 2 * kRecord);
}

} // extern "C"
