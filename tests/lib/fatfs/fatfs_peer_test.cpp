// Interoperability with independent implementations from Debian: the checkers of dosfstools and
// exfatprogs, mtools and the sleuthkit (which reads FAT and exFAT without mounting).

#include "ram_block_device.h"

#include "ff.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>; // path -> content; folders end with '/'

// Checks this FAT/exFAT library against independent tools by round trips through disk images. A
// Tree maps paths to contents. sample_tree builds the expected content, and write_tree and
// change_volume apply it to the mounted volume 0. read_volume, read_host and differences turn each
// side back into a Tree and compare the names. run shells out to the checkers, mtools and the
// sleuthkit; the tests save the RAM disk to an image for them, or load an image those tools made.
// PeerTest remaps logical drive 0 through VolToPart for each case, then restores the saved entry
// and removes its temporary folder.
std::string pattern(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    // The seed is mixed before the loop so that nearby seeds give different streams. The same size
    // and seed always yield the same bytes, so the expected tree can be rebuilt instead of stored.
    uint32_t x = seed * 2654435761u + 7;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        // Each byte takes bits 16 to 23 of the state after stepping it, since the cast to char
        // keeps only the low eight bits of the shifted value.
        c = static_cast<char>(x >> 16);
    }
    return data;
}

// Folders nested four deep, long and non-ASCII names, empty files, files of many clusters and a
// folder that needs more than one cluster of entries.
Tree sample_tree(size_t big_size) {
    Tree tree;
    // Folder keys end in '/', and a folder's key is a prefix of every key inside it. std::map
    // therefore orders each folder before its contents, which write_tree and write_host need so
    // that parents are created first.
    tree["Documents/"] = "";
    tree["Documents/A folder with a rather long name for testing/"] = "";
    tree["Documents/A folder with a rather long name for testing/Übersicht/"] = "";
    tree["Documents/A folder with a rather long name for testing/Übersicht/tief/"] = "";
    tree["Documents/A folder with a rather long name for testing/Übersicht/tief/Grüße aus "
         "Köln.txt"] = "Hallo!\n";
    tree["Documents/Привет мир.txt"] = pattern(3000, 1);
    tree["Documents/日本語のファイル.dat"] = pattern(777, 2);
    tree["empty.txt"] = "";
    tree["README"] = "plain short name\n";
    tree["lower.txt"] = "lower case short name\n";
    // big_size comes from the caller: the tests pass one eighth of the volume, for example 4096
    // sectors × 512 / 8 = 262144 bytes on the smallest FAT12 volume.
    tree["big.bin"] = pattern(big_size, 3);
    tree["many/"] = "";
    // Entry i holds i × 37 bytes from seed 10 + i, so entry 0 is empty and entry 39 has 1443
    // bytes.
    for (int i = 0; i < 40; i++) {
        tree["many/entry number " + std::to_string(i) + " with a long name.txt"] =
            pattern(static_cast<size_t>(i * 37), 10 + i);
    }
    tree["doomed/"] = "";
    tree["doomed/gone.txt"] = pattern(5000, 4);
    // Half of big_size, later cut to 1234 bytes by change_volume to exercise truncation.
    tree["shrinks.bin"] = pattern(big_size / 2, 5);
    return tree;
}

// Removals and truncations after the first write, applied the same way to the expected tree.
void change_volume(Tree* tree) {
    // The file goes before its folder because a folder that still has entries cannot be unlinked.
    // A failed ASSERT here returns only from this helper, so the caller carries on with a partly
    // changed volume.
    ASSERT_EQ(f_unlink("0:/doomed/gone.txt"), FR_OK);
    ASSERT_EQ(f_unlink("0:/doomed"), FR_OK);
    tree->erase("doomed/gone.txt");
    tree->erase("doomed/");
    // Removes entries 0, 3, …, 39, fourteen in all, leaving gaps of free entries spread through
    // the folder.
    for (int i = 0; i < 40; i += 3) {
        std::string name = "many/entry number " + std::to_string(i) + " with a long name.txt";
        ASSERT_EQ(f_unlink(("0:/" + name).c_str()), FR_OK);
        tree->erase(name);
    }
    FIL file{};
    ASSERT_EQ(f_open(&file, "0:/shrinks.bin", FA_WRITE), FR_OK);
    // Truncation cuts the file at the file pointer, so seeking to 1234 first leaves 1234 bytes;
    // the expected content is resized to match.
    ASSERT_EQ(f_lseek(&file, 1234), FR_OK);
    ASSERT_EQ(f_truncate(&file), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    (*tree)["shrinks.bin"].resize(1234);
    // Moves a file into another folder under a name with spaces, so the entry needs a long name in
    // its new parent.
    ASSERT_EQ(f_rename("0:/README", "0:/Documents/Renamed read me"), FR_OK);
    (*tree)["Documents/Renamed read me"] = (*tree)["README"];
    tree->erase("README");
}

void write_tree(const Tree& tree) {
    for (const auto& [path, content] : tree) {
        // Library paths carry the drive prefix '0:/'. Folders drop their trailing '/' before
        // f_mkdir.
        std::string target = "0:/" + path;
        if (path.back() == '/') {
            target.pop_back();
            ASSERT_EQ(f_mkdir(target.c_str()), FR_OK) << path;
            continue;
        }
        FIL file{};
        // FA_CREATE_NEW fails on an existing name, so writing the same tree twice fails with the
        // path in the message.
        ASSERT_EQ(f_open(&file, target.c_str(), FA_WRITE | FA_CREATE_NEW), FR_OK) << path;
        UINT done = 0;
        ASSERT_EQ(f_write(&file, content.data(), static_cast<UINT>(content.size()), &done), FR_OK);
        // f_write can return FR_OK with fewer bytes written, so the count is checked separately.
        ASSERT_EQ(done, content.size());
        ASSERT_EQ(f_close(&file), FR_OK);
    }
}

// The whole content of the mounted volume 0, as this library reads it.
void read_volume(const std::string& dir, Tree* tree) {
    // dir is empty for the root or ends in '/'. That way '0:/' + dir names the folder and dir +
    // fname names each entry.
    DIR dp{};
    ASSERT_EQ(f_opendir(&dp, ("0:/" + dir).c_str()), FR_OK) << dir;
    FILINFO info{};
    std::vector<std::string> folders;
    // The loop stops at the end of the folder, signalled by an empty name, or at the first error.
    while (f_readdir(&dp, &info) == FR_OK && info.fname[0] != 0) {
        std::string path = dir + info.fname;
        if (info.fattrib & AM_DIR) {
            (*tree)[path + "/"] = "";
            // Subfolders are only recorded here and read after f_closedir, so at most one
            // directory object is open at a time.
            folders.push_back(path + "/");
            continue;
        }
        FIL file{};
        ASSERT_EQ(f_open(&file, ("0:/" + path).c_str(), FA_READ), FR_OK) << path;
        // The buffer is sized from f_size and filled by a single f_read.
        std::string content(static_cast<size_t>(f_size(&file)), '\0');
        UINT done = 0;
        ASSERT_EQ(f_read(&file, content.data(), static_cast<UINT>(content.size()), &done), FR_OK);
        ASSERT_EQ(done, content.size());
        f_close(&file);
        (*tree)[path] = content;
    }
    f_closedir(&dp);
    for (const std::string& folder : folders) {
        read_volume(folder, tree);
    }
}

// The content of a folder of the host, in the same form. The sleuthkit also recovers the exFAT
// metadata ("$ALLOC_BITMAP", "$UPCASE_TABLE"): those are no files of the volume.
Tree read_host(const fs::path& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Paths are relative to root. Under popen's POSIX shell they use '/', like the Tree keys.
        std::string path = fs::relative(entry.path(), root).string();
        // Recovered exFAT metadata files have names starting with '$'. The check on the first
        // character also skips any real top-level entry named that way.
        if (path[0] == '$') {
            continue;
        }
        if (entry.is_directory()) {
            // Folders get a trailing '/' to match the Tree form, so empty folders are compared
            // too.
            tree[path + "/"] = "";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            tree[path] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

void write_host(const Tree& tree, const fs::path& root) {
    for (const auto& [path, content] : tree) {
        if (path.back() == '/') {
            fs::create_directories(root / path);
        } else {
            // The temporary stream is flushed and closed at the end of the statement.
            std::ofstream(root / path, std::ios::binary) << content;
        }
    }
}

// Names of the entries that differ, so that a failure does not print whole files.
std::string differences(const Tree& got, const Tree& want) {
    // Reports unexpected and changed entries in got's order, then the missing ones. An empty
    // result means the trees match.
    std::string text;
    for (const auto& [path, content] : got) {
        auto it = want.find(path);
        if (it == want.end()) {
            text += "unexpected: " + path + "\n";
        } else if (it->second != content) {
            text += "different content: " + path + "\n";
        }
    }
    for (const auto& [path, content] : want) {
        if (got.find(path) == got.end()) {
            text += "missing: " + path + "\n";
        }
    }
    return text;
}

struct Command {
    int status;
    std::string output;
};

Command run(const std::string& command) {
    // LC_ALL makes the tools treat names as UTF-8, and MTOOLS_SKIP_CHECK lets mtools skip its
    // consistency checks of the image. Stderr is merged so that failure output reaches the
    // assertion message.
    std::string full = "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    // Status stays -1 if popen fails.
    Command result{-1, ""};
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, n);
    }
    int status = pclose(pipe);
    // A child that did not exit normally, such as one killed by a signal, also gives -1, so
    // callers expecting 0 see a failure.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Recovers the allocated files of an exFAT volume with the sleuthkit. It leaves out empty files, so
// those are made from its listing of the volume.
Command recover_exfat(const std::string& image, LBA_t offset, const fs::path& out) {
    // -a recovers only allocated files. -o gives the volume's start in sectors within the image, 0
    // for a bare volume.
    Command recover =
        run("tsk_recover -a -o " + std::to_string(offset) + " " + image + " " + out.string());
    if (recover.status != 0) {
        return recover;
    }
    // fls lists recursively (-r) with full paths (-p) and only undeleted entries (-u). Each line
    // starts with the entry type and has the path after a tab.
    Command listing = run("fls -r -p -u -o " + std::to_string(offset) + " " + image);
    size_t line_start = 0;
    while (line_start < listing.output.size()) {
        size_t line_end = listing.output.find('\n', line_start);
        std::string line = listing.output.substr(line_start, line_end - line_start);
        // When the last line has no newline, line_end is npos: substr takes the rest and
        // line_start jumps to the end, which ends the loop.
        line_start = line_end == std::string::npos ? listing.output.size() : line_end + 1;
        size_t tab = line.find('\t');
        bool label = line.find("(Volume Label Entry)") != std::string::npos;
        // Only regular files ('r/r') are kept, and the volume label is skipped although fls lists
        // it among them.
        if (line.rfind("r/r ", 0) != 0 || tab == std::string::npos || label) {
            continue;
        }
        fs::path file = out / line.substr(tab + 1);
        // Names starting with '$' are exFAT metadata. A regular file missing on the host is one
        // tsk_recover left out for being empty, so an empty file is created in its place.
        if (line[tab + 1] != '$' && !fs::exists(file)) {
            std::ofstream created(file);
        }
    }
    return recover;
}

class PeerTest : public testing::Test {
  protected:
    void SetUp() override {
        // VolToPart is a global table; the entry for drive 0 is saved so TearDown can restore it
        // for later tests.
        saved_ = VolToPart[0];
        // The process id keeps test processes from sharing a folder, and the folder is cleared
        // first in case anything is left from before.
        dir_ = fs::path(testing::TempDir()) / ("fatfs_peer_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Unmounting first leaves no FATFS object registered after the test's local one has gone
        // out of scope.
        f_mount(nullptr, "0:", 0);
        VolToPart[0] = saved_;
        fs::remove_all(dir_);
    }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    // Checks one volume image with the checker of its type.
    void expect_clean(const std::string& image, BYTE fs_type) {
        // -n checks the image without changing it.
        Command check = run((fs_type == FS_EXFAT ? "fsck.exfat -n " : "fsck.fat -n ") + image);
        EXPECT_EQ(check.status, 0) << check.output;
        // 'rror' matches both 'Error' and 'error', catching reports from a checker that still
        // exits with 0.
        EXPECT_EQ(check.output.find("rror"), std::string::npos) << check.output;
    }

    // Copies sectors [start, start + count) of an image into a file of their own.
    void extract(RamBlockDevice& disk, LBA_t start, LBA_t count, const std::string& image) {
        std::ofstream out(image, std::ios::binary);
        // count is widened before it is multiplied by the 512-byte sector size, so 524288 sectors
        // give 268435456 bytes without overflow. The bytes are read from sector start's memory
        // onward, so the sectors must lie contiguously in the RAM disk.
        out.write(
            reinterpret_cast<const char*>(disk.sector(start)),
            static_cast<std::streamsize>(count) * 512
        );
    }

    // Temporary folder of this test, under the gtest temporary directory.
    fs::path dir_;
    // Mapping of drive 0 before the test, restored in TearDown.
    PARTITION saved_{};
};

// One volume this library formats: fmt is the f_mkfs format, au_size is the cluster size in bytes
// (0 leaves it to f_mkfs), and fs_type is the type the mount must report.
struct OwnVolume {
    const char* name;
    BYTE fmt;
    uint32_t sectors;
    DWORD au_size;
    BYTE fs_type;
};

// FAT12, FAT16 and exFAT appear with both a default and a forced cluster size, so the same sample
// tree lands on different cluster layouts.
constexpr OwnVolume kOwnVolumes[] = {
    {"FAT12 2 MiB", FM_FAT, 4096, 0, FS_FAT12},
    {"FAT12 6 MiB, 4 KiB clusters", FM_FAT, 12288, 4096, FS_FAT12},
    {"FAT16 16 MiB", FM_FAT, 32768, 0, FS_FAT16},
    {"FAT16 24 MiB, 512-byte clusters", FM_FAT, 49152, 512, FS_FAT16},
    {"FAT32 34 MiB", FM_FAT32, 69632, 0, FS_FAT32},
    {"exFAT 4 MiB", FM_EXFAT, 8192, 0, FS_EXFAT},
    {"exFAT 24 MiB, 32 KiB clusters", FM_EXFAT, 49152, 32768, FS_EXFAT},
};

TEST_F(PeerTest, OwnVolumesPassTheCheckersAndReadBackElsewhere) {
    for (const OwnVolume& kind : kOwnVolumes) {
        SCOPED_TRACE(kind.name);
        // Each kind gets its own RAM disk. Partition 0 in VolToPart together with FM_SFD formats
        // the whole disk without a partition table.
        RamBlockDevice disk(kind.sectors);
        VolToPart[0] = {disk.pdrv(), 0};
        MKFS_PARM opt{static_cast<BYTE>(kind.fmt | FM_SFD), 0, 0, 0, kind.au_size};
        BYTE work[512];
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        FATFS fs{};
        // The 1 forces the mount now, so a bad format fails here instead of at the first file
        // call.
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(fs.fs_type, kind.fs_type);
        // big.bin takes one eighth of the volume, e.g. 4096 × 512 / 8 = 262144 bytes on the 2 MiB
        // FAT12 kind, so it spans many clusters on every kind.
        Tree tree = sample_tree(kind.sectors * 512 / 8);
        write_tree(tree);
        change_volume(&tree);
        ASSERT_EQ(f_setlabel("0:Vantrel SD"), FR_OK);
        // All files are closed and the volume is unmounted before the image is saved and handed to
        // the other tools.
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);

        const std::string image = file("own.img");
        ASSERT_TRUE(disk.save(image));
        expect_clean(image, kind.fs_type);

        fs::path out = dir_ / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        // mtools reads FAT only, so exFAT goes through the sleuthkit, whose empty files are made
        // from its listing.
        if (kind.fs_type == FS_EXFAT) {
            Command recover = recover_exfat(image, 0, out);
            ASSERT_EQ(recover.status, 0) << recover.output;
        } else {
            // -s copies recursively and -n skips the overwrite prompt; '::/' is the root of the
            // image.
            Command copy = run("mcopy -s -n -i " + image + " ::/ " + out.string() + "/");
            ASSERT_EQ(copy.status, 0) << copy.output;
            Command label = run("mlabel -s -i " + image + " ::");
            // FAT stores the label in upper case, so the peer reads it in capitals.
            EXPECT_NE(label.output.find("VANTREL SD"), std::string::npos) << label.output;
        }
        // The host copy must match the expected tree, including the changes and the empty files
        // and folders.
        EXPECT_EQ(differences(read_host(out), tree), "");
    }
}

TEST_F(PeerTest, DeviceCardLayoutPassesTheCheckersPerPartition) {
    // 2048 sectors before the first partition, a first partition of 524288 sectors and 16384
    // sectors after it: 542720 sectors in all.
    const uint32_t total = 524288 + 2048 + 16384;
    RamBlockDevice disk(total, 512);
    // Partition 1 is formatted first, then drive 0 is remapped to partition 2 for the second
    // format.
    VolToPart[0] = {disk.pdrv(), 1};
    BYTE work[512];
    // The second size is 18432 sectors, the rest of the disk after 524288. The dump below expects
    // 16384, which is what remains after the 2048-sector gap. The 0 ends the list.
    const LBA_t sizes[] = {524288, total - 524288, 0};
    ASSERT_EQ(f_fdisk(disk.pdrv(), sizes, work), FR_OK);
    MKFS_PARM opt{FM_EXFAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    VolToPart[0] = {disk.pdrv(), 2};
    ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    Tree tree = sample_tree(200000);
    write_tree(tree);
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);

    const std::string image = file("card.img");
    ASSERT_TRUE(disk.save(image));
    Command layout = run("sfdisk -d " + image);
    // sfdisk -d prints each partition's start, size and type, and the padding must match exactly.
    EXPECT_NE(
        layout.output.find("start=        2048, size=      524288, type=7"), std::string::npos
    ) << layout.output;
    EXPECT_NE(
        layout.output.find("start=      526336, size=       16384, type=7"), std::string::npos
    ) << layout.output;

    // Each partition is copied into an image of its own so the checkers run on bare volumes.
    extract(disk, 2048, 524288, file("backup.img"));
    expect_clean(file("backup.img"), FS_EXFAT);
    // total − 526336 = 16384 sectors, the whole second partition.
    extract(disk, 526336, total - 526336, file("external.img"));
    expect_clean(file("external.img"), FS_EXFAT);

    // The sleuthkit reads the second partition in place, with -o set to its start sector.
    Command listing = run("fls -r -p -o 526336 " + image);
    EXPECT_NE(listing.output.find("Documents/Привет мир.txt"), std::string::npos) << listing.output;
    fs::path out = dir_ / "out";
    // Only the second partition was written, so it alone is compared with the tree.
    Command recover = recover_exfat(image, 526336, out);
    ASSERT_EQ(recover.status, 0) << recover.output;
    EXPECT_EQ(differences(read_host(out), tree), "");
}

struct ForeignVolume {
    const char* name;
    const char* make;
    uint32_t sectors;
    BYTE fs_type;
};

// Volumes made by the peer formatters on empty images of the given size. '-s 1' gives one sector
// per cluster, which on 69632 sectors keeps the cluster count high enough for FAT32.
constexpr ForeignVolume kForeignVolumes[] = {
    {"mkfs.fat FAT12", "mkfs.fat -F 12", 4096, FS_FAT12},
    {"mkfs.fat FAT16", "mkfs.fat -F 16", 32768, FS_FAT16},
    {"mkfs.fat FAT32", "mkfs.fat -F 32 -s 1", 69632, FS_FAT32},
    {"mkfs.exfat", "mkfs.exfat", 16384, FS_EXFAT},
};

TEST_F(PeerTest, ForeignVolumesAreReadAndWrittenExactly) {
    for (const ForeignVolume& kind : kForeignVolumes) {
        SCOPED_TRACE(kind.name);
        const std::string image = file("foreign.img");
        fs::remove(image);
        // truncate makes an image of sectors × 512 bytes, where 512ull keeps the product in 64
        // bits; '&&' skips the formatter if the image could not be made.
        Command made =
            run(std::string("truncate -s ") + std::to_string(kind.sectors * 512ull) + " " + image +
                " && " + kind.make + " " + image);
        ASSERT_EQ(made.status, 0) << made.output;
        Tree tree = sample_tree(kind.sectors * 512 / 8);
        // For FAT, mtools fills the volume and this library must read it back exactly. For exFAT
        // no such writer is used, so this library writes the tree itself.
        if (kind.fs_type != FS_EXFAT) {
            // Filled by mtools, read by this library.
            fs::path in = dir_ / "in";
            fs::remove_all(in);
            write_host(tree, in);
            Command copy = run("mcopy -s -i " + image + " " + in.string() + "/* ::/");
            ASSERT_EQ(copy.status, 0) << copy.output;
        }
        RamBlockDevice disk(kind.sectors);
        // The RAM disk has the same sector count as the image.
        ASSERT_TRUE(disk.load(image));
        VolToPart[0] = {disk.pdrv(), 0};
        FATFS fs{};
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(fs.fs_type, kind.fs_type);
        if (kind.fs_type == FS_EXFAT) {
            write_tree(tree);
        } else {
            Tree read;
            read_volume("", &read);
            EXPECT_EQ(differences(read, tree), "");
        }
        // Changes by this library on the foreign volume keep it clean and readable by others.
        change_volume(&tree);
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        ASSERT_TRUE(disk.save(image));
        expect_clean(image, kind.fs_type);
        fs::path out = dir_ / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        // The same readers as for own volumes check the changed foreign volume.
        Command extract = kind.fs_type == FS_EXFAT
                              ? recover_exfat(image, 0, out)
                              : run("mcopy -s -n -i " + image + " ::/ " + out.string() + "/");
        ASSERT_EQ(extract.status, 0) << extract.output;
        EXPECT_EQ(differences(read_host(out), tree), "");
    }
}

} // namespace
