/*
 * Serves the file system's disk driver calls from RamDisk objects kept in an eight-slot table
 * indexed by logical unit. Constructing a RamDisk claims the lowest free slot and links the driver
 * under the disk's path; destruction unlinks it and frees the slot. Each read or write looks the
 * disk up by unit, checks range, write protection and the failure budget in that order, then
 * counts the transfer and copies whole 512-byte sectors. save and load move the whole image to and
 * from a file.
 */
#include "ram_disk.h"

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {
// One slot per logical unit; nullptr marks a free slot.
std::array<RamDisk*, 8> disks{};
} // namespace

struct RamDiskDriver {
    static RamDisk* disk(BYTE lun) { return lun < disks.size() ? disks[lun] : nullptr; }

    // fail_after 0 refuses this and every later transfer. A positive value counts down by one per
    // allowed transfer, and a negative value never refuses. For example, with 2 the next two
    // transfers pass and the third fails.
    static bool transfer_allowed(RamDisk* d) {
        if (d->fail_after == 0) {
            return false;
        }
        if (d->fail_after > 0) {
            d->fail_after--;
        }
        return true;
    }

    // The sum is done in 64 bits so it cannot wrap. On a 4096-sector disk, sector 4090 with count
    // 6 passes and count 7 is rejected.
    static bool in_range(RamDisk* d, LBA_t sector, UINT count) {
        return static_cast<uint64_t>(sector) + count <= d->bytes_.size() / 512;
    }

    // Only counts the call and reports the status; not_ready stays as the test set it.
    static DSTATUS initialize(BYTE lun) {
        RamDisk* d = disk(lun);
        d->initialise_calls++;
        return status(lun);
    }

    static DSTATUS status(BYTE lun) {
        RamDisk* d = disk(lun);
        return static_cast<DSTATUS>(
            (d->not_ready ? STA_NOINIT : 0) | (d->write_protected ? STA_PROTECT : 0)
        );
    }

    // The range check comes before the failure budget, so a bad request returns RES_PARERR without
    // using up a transfer. reads counts transfers, not sectors.
    static DRESULT read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
        RamDisk* d = disk(lun);
        if (!in_range(d, sector, count)) {
            return RES_PARERR;
        }
        if (!transfer_allowed(d)) {
            return RES_ERROR;
        }
        d->reads++;
        std::memcpy(buff, d->sector(sector), static_cast<size_t>(count) * 512);
        return RES_OK;
    }

    static DRESULT write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
        RamDisk* d = disk(lun);
        if (!in_range(d, sector, count)) {
            return RES_PARERR;
        }
        // Write protection is checked before the budget, so a refused write leaves fail_after
        // unchanged.
        if (d->write_protected) {
            return RES_WRPRT;
        }
        if (!transfer_allowed(d)) {
            return RES_ERROR;
        }
        d->writes++;
        std::memcpy(d->sector(sector), buff, static_cast<size_t>(count) * 512);
        return RES_OK;
    }

    static DRESULT ioctl(BYTE lun, BYTE cmd, void* buff) {
        RamDisk* d = disk(lun);
        switch (cmd) {
        // Only counted; every write has already landed in bytes_.
        case CTRL_SYNC:
            d->syncs++;
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) = static_cast<LBA_t>(d->bytes_.size() / 512);
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = d->block_size;
            return RES_OK;
        default:
            return RES_PARERR;
        }
    }
};

namespace {
const FatfsDiskDriver ram_disk_driver = {
    RamDiskDriver::initialize,
    RamDiskDriver::status,
    RamDiskDriver::read,
    RamDiskDriver::write,
    RamDiskDriver::ioctl,
};
} // namespace

// Takes the lowest free slot, so after a disk is destroyed the next one reuses its unit.
RamDisk::RamDisk(uint32_t sectors, uint32_t block_size_)
    : block_size(block_size_), bytes_(static_cast<size_t>(sectors) * 512) {
    lun_ = 0;
    while (disks[lun_] != nullptr) {
        lun_++;
    }
    disks[lun_] = this;
    fatfs_link_driver(&ram_disk_driver, path_, lun_);
}

// The driver is unlinked before the slot is freed.
RamDisk::~RamDisk() {
    fatfs_unlink_driver(path_);
    disks[lun_] = nullptr;
}

bool RamDisk::save(const std::string& file) const {
    std::ofstream out(file, std::ios::binary);
    out.write(
        reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size())
    );
    return static_cast<bool>(out);
}

// A file that cannot be opened returns false and leaves the image as it was. Otherwise the
// contents are padded with zeros or cut to the disk's size, so the sector count never changes.
bool RamDisk::load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> data(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()
    );
    if (!in.eof() && !in) {
        return false;
    }
    data.resize(bytes_.size());
    bytes_ = std::move(data);
    return true;
}
