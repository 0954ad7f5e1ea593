// SD card image tool: creates, partitions and formats card images and works with the files on
// any of their volumes (FAT12/16/32 and exFAT), through the device's own file system library.

#include "file_block_device.h"

#include "ff.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Size of the first partition in the device layout: 524288 sectors of 512 bytes, 256 MiB.
constexpr LBA_t kBackupPartitionSectors = 524288;
// Given to every volume that layout formats, written after the drive prefix as "0:" followed by
// the label.
constexpr const char* kDeviceLabel = "Vantrel SD";
// Host files move in large pieces, so that runs of clusters reach the image in few transfers.
constexpr size_t kCopyChunk = 1 << 20;
// Work buffer for f_fdisk and f_mkfs, one 512-byte sector, placed on the stack by each caller.
constexpr UINT kWorkArea = 512;

// Indexed directly by FRESULT value, so the entries keep the enum's order; result_name maps
// anything past the end to "unknown result".
const char* const kResultNames[] = {
    "FR_OK",
    "FR_DISK_ERR",
    "FR_INT_ERR",
    "FR_NOT_READY",
    "FR_NO_FILE",
    "FR_NO_PATH",
    "FR_INVALID_NAME",
    "FR_DENIED",
    "FR_EXIST",
    "FR_INVALID_OBJECT",
    "FR_WRITE_PROTECTED",
    "FR_INVALID_DRIVE",
    "FR_NOT_ENABLED",
    "FR_NO_FILESYSTEM",
    "FR_MKFS_ABORTED",
    "FR_TIMEOUT",
    "FR_LOCKED",
    "FR_NOT_ENOUGH_CORE",
    "FR_TOO_MANY_OPEN_FILES",
    "FR_INVALID_PARAMETER",
};

const char* result_name(FRESULT res) {
    return static_cast<size_t>(res) < std::size(kResultNames) ? kResultNames[res]
                                                              : "unknown result";
}

void usage() {
    std::fprintf(
        stderr,
        "usage: sd_image IMAGE COMMAND [ARGS]\n"
        "  create SIZE                  new empty image (SIZE in bytes, K, M or G)\n"
        "  layout device|single         partition and format: the device's two exFAT volumes\n"
        "                               (524288-sector backup + the rest) or one exFAT volume,\n"
        "                               labelled \"Vantrel SD\"\n"
        "  format [-t any|fat|fat32|exfat] [-c CLUSTER_BYTES]\n"
        "  ls [PATH]                    list recursively with sizes\n"
        "  put HOST_PATH IMAGE_PATH     copy in (folders recursively)\n"
        "  get IMAGE_PATH HOST_PATH     copy out (folders recursively)\n"
        "  mkdir PATH\n"
        "  rm PATH                      remove a file or a folder with its content\n"
        "  cat PATH                     print a file\n"
        "  label [NEW_LABEL]            show or set the volume label\n"
        "  info                         file system type, total and free space\n"
        "options before COMMAND: -p N   volume on partition N (1..4); default: the whole\n"
        "                               image or its first partition\n"
    );
}

// Always answers false, so a caller can return its result directly, or chain it after res == FR_OK
// with ||, and still get false after the message.
bool fail(const std::string& what, FRESULT res) {
    std::fprintf(stderr, "sd_image: %s: %s\n", what.c_str(), result_name(res));
    return false;
}

// Drive 0 path of an image path: "0:/" + path without leading slashes.
std::string volume_path(const std::string& path) {
    // For example "//docs/a.txt" becomes "0:/docs/a.txt", and "" or "/" become the root "0:/".
    size_t start = path.find_first_not_of('/');
    return "0:/" + (start == std::string::npos ? std::string() : path.substr(start));
}

std::string join(const std::string& dir, const std::string& name) {
    // An empty folder path yields the bare name, so a walk from "" recurses into "x", which
    // volume_path then places at the root.
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Accepts a decimal number with an optional, case-sensitive K, M or G suffix, so "4M" gives
// 4194304. Any other suffix sets scale to 0 and fails, as does a result under 65536 bytes (128
// sectors).
bool parse_size(const std::string& text, uint64_t* bytes) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return false;
    }
    std::string unit(end);
    uint64_t scale = unit.empty()  ? 1
                     : unit == "K" ? 1024ull
                     : unit == "M" ? 1ull << 20
                     : unit == "G" ? 1ull << 30
                                   : 0;
    *bytes = value * scale;
    return scale != 0 && *bytes >= 512 * 128;
}

// Holds the file system object for logical drive "0:", which run maps to a physical drive and
// partition through VolToPart before mounting. mount must succeed before the other methods are
// used, and the destructor unmounts.
class Volume {
  public:
    ~Volume() { f_mount(nullptr, "0:", 0); }

    // Mounting immediately (last argument 1) makes a missing or unreadable file system show up
    // here instead of at the first file operation.
    FRESULT mount() { return f_mount(&fs_, "0:", 1); }

    // Prints a depth-first tree indented two spaces per level, with folders given a trailing slash
    // and files followed by their size. A subfolder that fails marks the result false, but its
    // siblings are still listed.
    bool list(const std::string& path, int depth) {
        DIR dir{};
        FRESULT res = f_opendir(&dir, volume_path(path).c_str());
        if (res != FR_OK) {
            return fail("cannot open folder " + path, res);
        }
        FILINFO info{};
        bool ok = true;
        std::vector<std::string> folders;
        // Both an error and an empty name end the loop, and res tells them apart below.
        while ((res = f_readdir(&dir, &info)) == FR_OK && info.fname[0] != 0) {
            bool folder = (info.fattrib & AM_DIR) != 0;
            std::printf("%*s%s%s", depth * 2, "", info.fname, folder ? "/\n" : "");
            if (folder) {
                ok = list(join(path, info.fname), depth + 1) && ok;
            } else {
                std::printf("  %llu\n", static_cast<unsigned long long>(info.fsize));
            }
        }
        f_closedir(&dir);
        return res == FR_OK ? ok : fail("cannot read folder " + path, res);
    }

    // Copies a host file or folder tree to path. A name clash refuses the entry before anything is
    // written. When a child fails, the result becomes false but the remaining children are still
    // copied.
    bool put(const fs::path& host, const std::string& path) {
        const std::string existing = clashing_name(path);
        if (!existing.empty()) {
            std::fprintf(
                stderr,
                "sd_image: cannot put %s as %s: the volume already has %s under that name\n",
                host.c_str(),
                path.c_str(),
                existing.c_str()
            );
            return false;
        }
        std::error_code error;
        if (fs::is_directory(host, error)) {
            FRESULT res = f_mkdir(volume_path(path).c_str());
            // An existing folder is accepted, so putting a folder onto one already on the volume
            // merges into it.
            if (res != FR_OK && res != FR_EXIST) {
                return fail("cannot make folder " + path, res);
            }
            // In name order, so of two names that are one on the volume ("x" and "x.") the same
            // one is copied on every host, and the other finds it and is refused.
            std::vector<fs::path> children;
            for (const auto& entry : fs::directory_iterator(host, error)) {
                children.push_back(entry.path());
            }
            std::sort(children.begin(), children.end());
            bool ok = true;
            for (const fs::path& child : children) {
                ok = put(child, join(path, child.filename().string())) && ok;
            }
            return ok;
        }
        std::ifstream in(host, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "sd_image: cannot read %s\n", host.c_str());
            return false;
        }
        FIL file{};
        FRESULT res = f_open(&file, volume_path(path).c_str(), FA_WRITE | FA_CREATE_ALWAYS);
        if (res != FR_OK) {
            return fail("cannot create " + path, res);
        }
        std::vector<char> buffer(kCopyChunk);
        // The last read is short and sets the stream's fail state, but gcount still gives its
        // bytes, so they are written before the loop ends. An empty host file yields one zero-byte
        // write and an empty file on the volume.
        while (res == FR_OK && in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            UINT count = static_cast<UINT>(in.gcount());
            UINT written = 0;
            res = f_write(&file, buffer.data(), count, &written);
            // f_write answers FR_OK with fewer bytes written when the volume is full, so that case
            // is turned into an error.
            if (res == FR_OK && written < count) {
                res = FR_DENIED;
            }
        }
        // The file is closed even after a write error. The write error is reported first, and the
        // close error only when writing succeeded.
        FRESULT closed = f_close(&file);
        return res == FR_OK && closed == FR_OK
                   ? true
                   : fail("cannot write " + path, res != FR_OK ? res : closed);
    }

    // The volume's path of the entry that `path` would replace when that entry is spelt
    // differently: names that differ only in case or in trailing dots and spaces are one name
    // on the volume, and writing one would silently lose the other. Empty when there is none.
    std::string clashing_name(const std::string& path) {
        // For "docs/Readme.TXT/" the trailing slash is skipped and name is "Readme.TXT". If the
        // volume holds "README.txt", f_stat finds it, the names differ, and "docs/README.txt" is
        // returned. An exact match gives empty.
        const size_t end = path.find_last_not_of('/');
        if (end == std::string::npos) {
            return {}; // the root
        }
        const size_t slash = path.find_last_of('/', end);
        const size_t start = slash == std::string::npos ? 0 : slash + 1;
        const std::string name = path.substr(start, end + 1 - start);
        FILINFO info{};
        if (f_stat(volume_path(path).c_str(), &info) != FR_OK || name == info.fname) {
            return {};
        }
        return path.substr(0, start) + info.fname;
    }

    // f_stat is not relied on for the root: its result is ignored there and the root is always
    // treated as a folder. Host folders are created as needed, and if that fails, the first file
    // write reports it.
    bool get(const std::string& path, const fs::path& host) {
        FILINFO info{};
        FRESULT res = f_stat(volume_path(path).c_str(), &info);
        bool root = volume_path(path) == "0:/";
        if (res != FR_OK && !root) {
            return fail("cannot find " + path, res);
        }
        if (root || (info.fattrib & AM_DIR)) {
            std::error_code error;
            fs::create_directories(host, error);
            DIR dir{};
            if ((res = f_opendir(&dir, volume_path(path).c_str())) != FR_OK) {
                return fail("cannot open folder " + path, res);
            }
            bool ok = true;
            while ((res = f_readdir(&dir, &info)) == FR_OK && info.fname[0] != 0) {
                // Each child is copied even when an earlier one failed, with the result collecting
                // the failures.
                ok = get(join(path, info.fname), host / info.fname) && ok;
            }
            f_closedir(&dir);
            return res == FR_OK ? ok : fail("cannot read folder " + path, res);
        }
        std::ofstream out(host, std::ios::binary);
        if (!out) {
            std::fprintf(stderr, "sd_image: cannot write %s\n", host.c_str());
            return false;
        }
        return copy_out(path, out);
    }

    // Shared by get and cat. Reading stops at a zero-byte read, the end of the file. Success also
    // needs the host stream to be good, so a failed host write answers false without a message.
    bool copy_out(const std::string& path, std::ostream& out) {
        FIL file{};
        FRESULT res = f_open(&file, volume_path(path).c_str(), FA_READ);
        if (res != FR_OK) {
            return fail("cannot open " + path, res);
        }
        std::vector<char> buffer(kCopyChunk);
        UINT count = 0;
        while ((res = f_read(&file, buffer.data(), static_cast<UINT>(buffer.size()), &count)) ==
                   FR_OK &&
               count > 0) {
            out.write(buffer.data(), count);
        }
        f_close(&file);
        return res == FR_OK ? static_cast<bool>(out) : fail("cannot read " + path, res);
    }

    // Folder names are collected and the folder is closed before any child is removed, so entries
    // are not deleted while the folder is read. Children go first because unlinking a non-empty
    // folder is refused. Unlike put and get, the first failure stops the removal.
    bool remove(const std::string& path) {
        FILINFO info{};
        FRESULT res = f_stat(volume_path(path).c_str(), &info);
        if (res != FR_OK) {
            return fail("cannot find " + path, res);
        }
        if (info.fattrib & AM_DIR) {
            std::vector<std::string> names;
            DIR dir{};
            if ((res = f_opendir(&dir, volume_path(path).c_str())) != FR_OK) {
                return fail("cannot open folder " + path, res);
            }
            while ((res = f_readdir(&dir, &info)) == FR_OK && info.fname[0] != 0) {
                names.emplace_back(info.fname);
            }
            f_closedir(&dir);
            for (const std::string& name : names) {
                if (!remove(join(path, name))) {
                    return false;
                }
            }
        }
        res = f_unlink(volume_path(path).c_str());
        return res == FR_OK ? true : fail("cannot remove " + path, res);
    }

    // A cluster is csize sectors of 512 bytes, so 64 sectors give 32768 bytes. The first two FAT
    // entries are not data clusters, hence n_fatent - 2. Unknown fs_type values print "?".
    bool info() {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        FRESULT res = f_getfree("0:", &free_clusters, &fs);
        if (res != FR_OK) {
            return fail("cannot read free space", res);
        }
        const char* names[] = {"?", "FAT12", "FAT16", "FAT32", "exFAT"};
        uint64_t cluster = fs->csize * 512ull;
        std::printf(
            "type: %s\ncluster: %llu bytes\ntotal: %llu bytes\nfree: %llu bytes\n",
            names[fs->fs_type <= FS_EXFAT ? fs->fs_type : 0],
            static_cast<unsigned long long>(cluster),
            static_cast<unsigned long long>((fs->n_fatent - 2) * cluster),
            static_cast<unsigned long long>(free_clusters * cluster)
        );
        return true;
    }

  private:
    FATFS fs_{};
};

// Zero in every other MKFS_PARM field, and in cluster_bytes when no -c is given, leaves the choice
// to f_mkfs. Formats whatever logical drive 0 currently maps to.
bool format(BYTE fmt, DWORD cluster_bytes) {
    MKFS_PARM opt{fmt, 0, 0, 0, cluster_bytes};
    BYTE work[kWorkArea];
    FRESULT res = f_mkfs("0:", &opt, work, sizeof work);
    return res == FR_OK ? true : fail("cannot format", res);
}

// Uses its own mount of drive, made immediately, and unmounts it whether or not the label was set.
bool label_volume(const char* drive) {
    FATFS fs{};
    FRESULT res = f_mount(&fs, drive, 1);
    if (res == FR_OK) {
        res = f_setlabel((std::string(drive) + kDeviceLabel).c_str());
    }
    f_mount(nullptr, drive, 0);
    return res == FR_OK ? true : fail("cannot label the volume", res);
}

// Partitions the whole image, then formats and labels each new partition as exFAT. The sizes list
// ends with 0, and f_fdisk reads values up to 100 as percentages, so {100, 0} is one partition
// over all the space.
bool layout(const FileBlockDevice& disk, const std::string& kind) {
    BYTE work[kWorkArea];
    std::vector<LBA_t> sizes;
    if (kind == "device") {
        // The device layout needs more than 528384 sectors (258 MiB): the backup partition plus
        // 4096 sectors.
        if (disk.sectors() <= kBackupPartitionSectors + 4096) {
            std::fprintf(
                stderr,
                "sd_image: the device layout needs more than %llu sectors\n",
                static_cast<unsigned long long>(kBackupPartitionSectors + 4096)
            );
            return false;
        }
        sizes = {
            kBackupPartitionSectors,
            static_cast<LBA_t>(disk.sectors() - kBackupPartitionSectors),
            0};
    } else if (kind == "single") {
        sizes = {100, 0};
    } else {
        usage();
        return false;
    }
    FRESULT res = f_fdisk(disk.pdrv(), sizes.data(), work);
    if (res != FR_OK) {
        return fail("cannot partition", res);
    }
    // sizes.size() counts the terminator, so this visits partitions 1 and 2 for the device layout
    // and partition 1 for single. Logical drive 0 is remapped to each partition before format and
    // label_volume, which both act on "0:".
    for (BYTE part = 1; part < sizes.size(); part++) {
        VolToPart[0] = {disk.pdrv(), part};
        if (!format(FM_EXFAT, 0) || !label_volume("0:")) {
            return false;
        }
    }
    return true;
}

// Unknown names give 0, which run treats as a usage error.
BYTE format_type(const std::string& name) {
    if (name == "any") {
        return FM_ANY;
    }
    if (name == "fat") {
        return FM_FAT;
    }
    if (name == "fat32") {
        return FM_FAT32;
    }
    return name == "exfat" ? FM_EXFAT : 0;
}

// Returns the exit status: 0 on success, 1 when an operation fails, 2 for a usage error. -p is
// recognised only directly after the image name. A value outside 1 to 4, including a non-number
// that atoi turns into 0, is a usage error.
int run(std::vector<std::string> args) {
    BYTE partition = 0;
    if (args.size() >= 3 && args[1] == "-p") {
        partition = static_cast<BYTE>(std::atoi(args[2].c_str()));
        args.erase(args.begin() + 1, args.begin() + 3);
        if (partition < 1 || partition > 4) {
            usage();
            return 2;
        }
    }
    if (args.size() < 2) {
        usage();
        return 2;
    }
    const std::string image = args[0];
    const std::string command = args[1];
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    const char* const commands[] = {
        "create", "layout", "format", "ls", "put", "get", "mkdir", "rm", "cat", "label", "info"};
    // Unknown commands are refused before the image is touched, so a mistyped command opens or
    // creates nothing.
    if (std::find(std::begin(commands), std::end(commands), command) == std::end(commands)) {
        usage();
        return 2;
    }

    if (command == "create") {
        uint64_t bytes = 0;
        if (rest.size() != 1 || !parse_size(rest[0], &bytes)) {
            usage();
            return 2;
        }
        // Rounded down to whole sectors, so "100000" gives 195 sectors, or 99840 bytes.
        if (!FileBlockDevice::create(image, bytes / 512 * 512)) {
            std::fprintf(
                stderr, "sd_image: cannot create %s: %s\n", image.c_str(), std::strerror(errno)
            );
            return 1;
        }
        return 0;
    }

    // Only commands that change the image open it writable; label changes it only when given a new
    // label.
    bool writes = command == "layout" || command == "format" || command == "put" ||
                  command == "mkdir" || command == "rm" || (command == "label" && !rest.empty());
    FileBlockDevice disk;
    if (!disk.open(image, writes)) {
        std::fprintf(stderr, "sd_image: cannot open %s: %s\n", image.c_str(), std::strerror(errno));
        return 1;
    }
    // Logical drive 0 resolves through this entry, so it is set before any mount or format.
    // Partition 0 lets the library use the whole image or its first partition.
    VolToPart[0] = {disk.pdrv(), partition};

    if (command == "layout") {
        return rest.size() == 1 && layout(disk, rest[0]) ? 0 : 1;
    }
    if (command == "format") {
        BYTE fmt = FM_ANY;
        DWORD cluster = 0;
        // Options come in flag and value pairs, and unknown flags are skipped. An odd count or an
        // unknown type is a usage error, and a -c value that is not a number becomes 0, the
        // automatic choice.
        for (size_t i = 0; i + 1 < rest.size(); i += 2) {
            if (rest[i] == "-t") {
                fmt = format_type(rest[i + 1]);
            } else if (rest[i] == "-c") {
                cluster = static_cast<DWORD>(std::strtoul(rest[i + 1].c_str(), nullptr, 10));
            }
        }
        if (fmt == 0 || rest.size() % 2 != 0) {
            usage();
            return 2;
        }
        // A whole image without a partition chosen becomes one volume without partition table.
        return format(static_cast<BYTE>(fmt | (partition == 0 ? FM_SFD : 0)), cluster) ? 0 : 1;
    }

    // layout and format have already returned by this point, because they work on images that may
    // hold no file system yet.
    Volume volume;
    FRESULT res = volume.mount();
    if (res != FR_OK) {
        fail("cannot mount the volume", res);
        return 1;
    }
    bool ok = false;
    if (command == "ls" && rest.size() <= 1) {
        ok = volume.list(rest.empty() ? "" : rest[0], 0);
    } else if (command == "put" && rest.size() == 2) {
        ok = volume.put(rest[0], rest[1]);
    } else if (command == "get" && rest.size() == 2) {
        ok = volume.get(rest[0], rest[1]);
    } else if (command == "mkdir" && rest.size() == 1) {
        res = f_mkdir(volume_path(rest[0]).c_str());
        // fail's false becomes ok after its message, as for the other commands.
        ok = res == FR_OK || fail("cannot make folder " + rest[0], res);
    } else if (command == "rm" && rest.size() == 1) {
        ok = volume.remove(rest[0]);
    } else if (command == "cat" && rest.size() == 1) {
        // Standard output is opened as a binary stream, so cat shares copy_out with get.
        std::ofstream out("/dev/stdout", std::ios::binary);
        ok = volume.copy_out(rest[0], out);
    } else if (command == "label" && rest.size() <= 1) {
        if (rest.empty()) {
            char label[34];
            DWORD serial = 0;
            res = f_getlabel("0:", label, &serial);
            ok = res == FR_OK || fail("cannot read the label", res);
            if (ok) {
                std::printf("%s\n", label);
            }
        } else {
            // The new label is prefixed with the drive so that it is set on the mounted volume.
            res = f_setlabel(("0:" + rest[0]).c_str());
            ok = res == FR_OK || fail("cannot set the label", res);
        }
    } else if (command == "info" && rest.empty()) {
        ok = volume.info();
    } else {
        usage();
        return 2;
    }
    return ok ? 0 : 1;
}

} // namespace

// Everything after the program name goes to run, whose result is the exit status.
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
