/*
 * Adapts BlockDevice objects to the file system's disk driver table: one static set of functions,
 * looking devices up by logical unit in a fixed table, serves every registered device. Each read
 * and write is admitted against range, protection, readiness and the injected failure budget,
 * counted, then passed to the device's virtual transfer. attach takes the first free table slot
 * and links the driver under that unit; detach, also run by the destructor, unlinks and frees the
 * slot.
 */
#include "block_device.h"

#include <algorithm>
#include <array>

namespace {

// The logical unit a device is registered with is its index here.
std::array<BlockDevice*, FATFS_MAX_DRIVERS> devices{};

} // namespace

struct BlockDeviceDriver {
    // Units beyond the table, and empty slots, give null, which each caller turns into an error or
    // STA_NOINIT.
    static BlockDevice* device(BYTE lun) { return lun < devices.size() ? devices[lun] : nullptr; }

    static DSTATUS status(BYTE lun) {
        BlockDevice* d = device(lun);
        if (d == nullptr) {
            return STA_NOINIT;
        }
        bool is_protected = d->faults.write_protected || d->read_only();
        return static_cast<DSTATUS>(
            (d->faults.not_ready ? STA_NOINIT : 0) | (is_protected ? STA_PROTECT : 0)
        );
    }

    // Nothing is set up here: the call is only counted, and the answer is the current status.
    static DSTATUS initialize(BYTE lun) {
        if (BlockDevice* d = device(lun)) {
            d->counters.initialise_calls++;
        }
        return status(lun);
    }

    // The checks every transfer passes, in order: the range, write protection, readiness, then an
    // injected failure.
    static DRESULT admit(BlockDevice* d, LBA_t sector, UINT count, bool writing) {
        // Summed in 64 bits so a large sector plus count cannot wrap; sector 10 with count 4 on a
        // 12-sector device is refused.
        if (d == nullptr || static_cast<uint64_t>(sector) + count > d->geometry().sector_count) {
            return RES_PARERR;
        }
        if (writing && (d->faults.write_protected || d->read_only())) {
            return RES_WRPRT;
        }
        if (d->faults.not_ready) {
            return RES_NOTRDY;
        }
        // fail_after 2: two transfers pass, bringing it to 0, and every later one fails; a
        // negative value is never changed and never fails.
        if (d->faults.fail_after == 0) {
            return RES_ERROR;
        }
        if (d->faults.fail_after > 0) {
            d->faults.fail_after--;
        }
        return RES_OK;
    }

    // One transfer: admitted, counted, then moved by the device.
    template <typename Move>
    static DRESULT transfer(BYTE lun, LBA_t sector, UINT count, bool writing, Move move) {
        BlockDevice* d = device(lun);
        DRESULT res = admit(d, sector, count, writing);
        if (res != RES_OK) {
            return res;
        }
        // Counted before the device moves data, so a device-side failure still counts; refused
        // transfers are not counted.
        BlockDeviceCounters& c = d->counters;
        (writing ? c.writes : c.reads)++;
        (writing ? c.sectors_written : c.sectors_read) += count;
        c.longest_transfer = std::max<uint32_t>(c.longest_transfer, count);
        return move(d) ? RES_OK : RES_ERROR;
    }

    static DRESULT read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
        return transfer(lun, sector, count, false, [&](BlockDevice* d) {
            return d->read_sectors(buff, sector, count);
        });
    }

    static DRESULT write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
        return transfer(lun, sector, count, true, [&](BlockDevice* d) {
            return d->write_sectors(buff, sector, count);
        });
    }

    static DRESULT ioctl(BYTE lun, BYTE cmd, void* buff) {
        BlockDevice* d = device(lun);
        if (d == nullptr) {
            return RES_PARERR;
        }
        // Readiness is the only fault ioctl honours; protection and fail_after do not apply to it.
        if (d->faults.not_ready) {
            return RES_NOTRDY;
        }
        if (cmd == CTRL_SYNC) {
            d->counters.syncs++;
            return d->flush() ? RES_OK : RES_ERROR;
        }
        return disk_geometry_ioctl(d->geometry(), cmd, buff);
    }
};

namespace {

const FatfsDiskDriver block_device_driver = {
    BlockDeviceDriver::initialize,
    BlockDeviceDriver::status,
    BlockDeviceDriver::read,
    BlockDeviceDriver::write,
    BlockDeviceDriver::ioctl,
};

} // namespace

bool BlockDevice::attach() {
    if (attached()) {
        return true;
    }
    auto free_slot = std::find(devices.begin(), devices.end(), nullptr);
    if (free_slot == devices.end()) {
        return false;
    }
    auto lun = static_cast<uint8_t>(free_slot - devices.begin());
    // On failure path_[0] is cleared, so attached() stays false whatever the link left in path_.
    if (fatfs_link_driver(&block_device_driver, path_, lun) != 0) {
        path_[0] = '\0';
        return false;
    }
    *free_slot = this;
    return true;
}

void BlockDevice::detach() {
    if (!attached()) {
        return;
    }
    fatfs_unlink_driver(path_);
    // Clears the slot this device holds, so the next attach can reuse that unit.
    std::replace(devices.begin(), devices.end(), this, static_cast<BlockDevice*>(nullptr));
    path_[0] = '\0';
}

BlockDevice::~BlockDevice() {
    // Keeps the table from pointing at a destroyed device that the driver functions would still
    // reach.
    detach();
}
