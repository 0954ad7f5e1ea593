// A freshly formatted volume on a RAM disk, mounted as drive 0, for each file system type.
#pragma once

#include "ff.h"
#include "ram_block_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// fmt is passed to f_mkfs, sectors sizes the RAM disk, and fs_type is the type the mounted volume
// must report.
struct VolumeKind {
    const char* name;
    BYTE fmt;
    uint32_t sectors;
    BYTE fs_type;
};

// Sizes chosen so that formatting with the default cluster size gives each listed type; SetUp
// asserts this after mounting.
inline constexpr VolumeKind kVolumeKinds[] = {
    {"fat12", FM_FAT | FM_SFD, 4096, FS_FAT12},
    {"fat16", FM_FAT | FM_SFD, 32768, FS_FAT16},
    {"fat32", FM_FAT32 | FM_SFD, 81920, FS_FAT32},
    {"exfat", FM_EXFAT | FM_SFD, 16384, FS_EXFAT},
};

// Name generator for INSTANTIATE_TEST_SUITE_P, so each test name ends in the kind's name, such as
// "fat32".
inline std::string volume_kind_name(const testing::TestParamInfo<VolumeKind>& info) {
    return info.param.name;
}

// Each test gets a new disk, formatted and mounted as "0:". SetUp saves VolToPart[0] and TearDown
// restores it. TearDown unmounts before the disk is destroyed.
class VolumeTest : public testing::TestWithParam<VolumeKind> {
  protected:
    void SetUp() override {
        saved_partition_ = VolToPart[0];
        // Drive 0 maps to physical drive 0 with automatic partition choice. The assertion below
        // checks that the new disk was registered as "0:/", so this mapping reaches it.
        VolToPart[0] = {0, 0};
        disk_ = std::make_unique<RamBlockDevice>(GetParam().sectors);
        ASSERT_STREQ(disk_->path(), "0:/");
        // An allocation unit of 0 lets f_mkfs choose the cluster size for the volume size.
        MKFS_PARM opt{GetParam().fmt, 0, 0, 0, 0};
        BYTE work[512];
        ASSERT_EQ(f_mkfs("0:", &opt, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
        ASSERT_EQ(fs_.fs_type, GetParam().fs_type);
    }

    void TearDown() override {
        f_mount(nullptr, "0:", 0);
        disk_.reset();
        VolToPart[0] = saved_partition_;
    }

    // A short write becomes FR_DENIED. The file is closed in every case after a successful open.
    // The first error is returned, otherwise the result of the close.
    FRESULT write_file(
        const char* path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS
    ) {
        FIL file{};
        FRESULT res = f_open(&file, path, mode);
        if (res != FR_OK) {
            return res;
        }
        UINT written = 0;
        res = f_write(&file, data.data(), static_cast<UINT>(data.size()), &written);
        if (res == FR_OK && written != data.size()) {
            res = FR_DENIED;
        }
        FRESULT closed = f_close(&file);
        return res != FR_OK ? res : closed;
    }

    // The buffer is sized to the file's length, so an empty file reads zero bytes. A short read
    // becomes FR_INT_ERR, and the close result is ignored.
    FRESULT read_file(const char* path, std::vector<uint8_t>* data) {
        FIL file{};
        FRESULT res = f_open(&file, path, FA_READ);
        if (res != FR_OK) {
            return res;
        }
        data->assign(static_cast<size_t>(f_size(&file)), 0);
        UINT read = 0;
        res = f_read(&file, data->data(), static_cast<UINT>(data->size()), &read);
        if (res == FR_OK && read != data->size()) {
            res = FR_INT_ERR;
        }
        f_close(&file);
        return res;
    }

    // Stops at the first error or at an empty name, which marks the end of the folder. A folder
    // that cannot be opened gives an empty list.
    std::vector<std::string> list(const char* path) {
        std::vector<std::string> names;
        DIR dir{};
        if (f_opendir(&dir, path) != FR_OK) {
            return names;
        }
        FILINFO info{};
        while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0) {
            names.emplace_back(info.fname);
        }
        f_closedir(&dir);
        return names;
    }

    // Deterministic pseudo-random bytes: the same seed and size always give the same data. Each
    // byte is bits 16 to 23 of a linear congruential state, and the seed is multiplied into the
    // start state so nearby seeds give different streams.
    static std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
        std::vector<uint8_t> data(size);
        uint32_t x = seed * 2654435761u + 1;
        for (auto& byte : data) {
            x = x * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(x >> 16);
        }
        return data;
    }

    // A failing f_getfree is recorded as a non-fatal failure, and 0 is returned.
    DWORD free_clusters() {
        DWORD count = 0;
        FATFS* fs = nullptr;
        EXPECT_EQ(f_getfree("0:", &count, &fs), FR_OK);
        return count;
    }

    std::unique_ptr<RamBlockDevice> disk_;
    FATFS fs_{};
    PARTITION saved_partition_{};
};
