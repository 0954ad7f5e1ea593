// The fixed translations of the SD backend and the error texts: result codes to FS_Error, access
// and open modes to file system flags, cluster sectors to KiB.

#include "filesystem_api_defines.h"
#include "storage.h"
#include "storages/storage_ext.h"

#include "ff.h"

#include <gtest/gtest.h>

namespace {

// Table-driven checks of the pure translation functions of the SD backend and of the error texts.
// These cover result code to FS_Error, access and open modes to flags, sectors to KiB and seek
// targets. Each test walks an array of cases and streams the input next to any mismatch, so a
// failure names the entry that broke. Values outside the known ranges are included on purpose to
// pin down the fallback answers.
TEST(StorageExtTables, TranslatesEveryFileSystemResult) {
    struct Case {
        int result;
        FS_Error error;
    };
    // Both 20 (past the last listed code) and -1 fall back to FSE_INTERNAL, as do the many codes
    // that have no closer FS_Error.
    const Case cases[] = {
        {FR_OK, FSE_OK},
        {FR_DISK_ERR, FSE_INTERNAL},
        {FR_INT_ERR, FSE_INTERNAL},
        {FR_NOT_READY, FSE_NOT_READY},
        {FR_NO_FILE, FSE_NOT_EXIST},
        {FR_NO_PATH, FSE_NOT_EXIST},
        {FR_INVALID_NAME, FSE_INVALID_NAME},
        {FR_DENIED, FSE_DENIED},
        {FR_EXIST, FSE_EXIST},
        {FR_INVALID_OBJECT, FSE_INVALID_PARAMETER},
        {FR_WRITE_PROTECTED, FSE_INTERNAL},
        {FR_INVALID_DRIVE, FSE_INTERNAL},
        {FR_NOT_ENABLED, FSE_INTERNAL},
        {FR_NO_FILESYSTEM, FSE_NOT_EXIST},
        {FR_MKFS_ABORTED, FSE_INTERNAL},
        {FR_TIMEOUT, FSE_INTERNAL},
        {FR_LOCKED, FSE_INTERNAL},
        {FR_NOT_ENOUGH_CORE, FSE_INTERNAL},
        {FR_TOO_MANY_OPEN_FILES, FSE_INTERNAL},
        {FR_INVALID_PARAMETER, FSE_INVALID_PARAMETER},
        {20, FSE_INTERNAL},
        {-1, FSE_INTERNAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage_ext_parse_error(c.result), c.error) << "FRESULT " << c.result;
    }
    // The raw values the table is defined on.
    EXPECT_EQ(FR_NO_FILE, 4);
    EXPECT_EQ(FR_NO_FILESYSTEM, 13);
    EXPECT_EQ(FR_INVALID_PARAMETER, 19);
}

// Read the flags bit by bit from the cases. READ gives 0x01, WRITE gives 0x02, OPEN_EXISTING gives
// nothing, CREATE_NEW gives 0x04, CREATE_ALWAYS gives 0x08, OPEN_ALWAYS gives 0x10 and OPEN_APPEND
// gives 0x30. For example, READ_WRITE with OPEN_ALWAYS is 0x03 | 0x10 = 0x13.
TEST(StorageExtTables, MapsAccessAndOpenModesBitByBit) {
    struct Case {
        uint8_t access_mode;
        uint8_t open_mode;
        uint8_t flags;
    };
    const Case cases[] = {
        {FSAM_READ, FSOM_OPEN_EXISTING, 0x01},
        {FSAM_WRITE, FSOM_OPEN_EXISTING, 0x02},
        {FSAM_READ_WRITE, FSOM_OPEN_ALWAYS, 0x13},
        {FSAM_WRITE, FSOM_OPEN_APPEND, 0x32},
        {FSAM_WRITE, FSOM_CREATE_NEW, 0x06},
        {FSAM_READ_WRITE, FSOM_CREATE_ALWAYS, 0x0B},
        {0, 0, 0x00},
        // A combination of open-mode bits gives the union of their flags.
        {FSAM_WRITE, FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS, 0x0E},
        {FSAM_READ, FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND, 0x31},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage_ext_open_flags(c.access_mode, c.open_mode), c.flags)
            << "access " << int(c.access_mode) << " open " << int(c.open_mode);
    }
}

// The result counts whole 1024-sector (512 KiB) blocks and rounds down. 1000000 sectors contain
// 976 full blocks, so the result is 976 × 512 KiB. 1023 sectors give 0, and 0xFFFFFFFF sectors
// give 4194303 blocks.
TEST(StorageExtTables, KibibytesAreWholeMultiplesOf512) {
    struct Case {
        uint64_t sectors;
        uint32_t kb;
    };
    const Case cases[] = {
        {0, 0},
        {1023, 0},
        {1024, 512},
        {1000000, 976 * 512},
        {524288, 262144},
        {uint64_t{0xFFFFFFFF}, 4194303u * 512},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage_ext_sectors_to_kb(c.sectors), c.kb) << c.sectors << " sectors";
    }
}

// The sum is kept in 64 bits: 4294967290 + 10 = 4294967300 does not wrap past 2^32. When counting
// from the start, the current position is ignored.
TEST(StorageExtTables, SeekTargetsAreSixtyFourBitPositions) {
    struct Case {
        uint64_t position;
        uint32_t offset;
        bool from_start;
        uint64_t target;
    };
    const Case cases[] = {
        {4294967290, 10, false, 4294967300},
        {4294967290, 10, true, 10},
        {100, UINT32_MAX, false, 100 + uint64_t{UINT32_MAX}},
        {uint64_t{5} << 32, 0, false, uint64_t{5} << 32},
        {uint64_t{5} << 32, 7, true, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage_ext_seek_target(c.position, c.offset, c.from_start), c.target)
            << c.position << (c.from_start ? " from start " : " forward ") << c.offset;
    }
}

// Both description functions must give the same text for every code. Out-of-range codes 10 and 255
// are cast into FS_Error only to reach the "unknown error" branch.
TEST(StorageErrorTexts, EveryCodeHasItsTextAndOthersAreUnknown) {
    struct Case {
        int error;
        const char* text;
    };
    const Case cases[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {10, "unknown error"},
        {255, "unknown error"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(filesystem_api_error_get_desc(static_cast<FS_Error>(c.error)), c.text)
            << c.error;
        EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(c.error)), c.text) << c.error;
    }
}

// FileInfo is aggregate-initialised as {flags, size}. Only the directory flag decides the answer,
// whatever the size.
TEST(StorageFileInfo, DirectoryFlag) {
    FileInfo directory{FSF_DIRECTORY, 0};
    FileInfo file{0, 12};
    EXPECT_TRUE(file_info_is_dir(&directory));
    EXPECT_FALSE(file_info_is_dir(&file));
}

} // namespace
