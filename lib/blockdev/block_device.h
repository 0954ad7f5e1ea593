// Block devices of 512-byte sectors on the host, registered as drives of the file system: a RAM
// disk (ram_block_device.h) and an image file (file_block_device.h) serve the tests, the SD image
// tool and the fuzz target.
//
// Every transfer passes through this class on its way to the device, so all devices share one
// convention for injected faults and one set of transfer counters.
#pragma once

#include "disk_geometry.h"
#include "fatfs_driver.h"

#include <cstdint>

// Faults the device shows to the file system. A test sets them at any time.
struct BlockDeviceFaults {
    // Writes are refused (RES_WRPRT) and the status carries STA_PROTECT.
    bool write_protected = false;
    // The status is STA_NOINIT and transfers answer RES_NOTRDY.
    bool not_ready = false;
    // Transfers that still succeed before every further one fails with RES_ERROR; negative: all.
    int64_t fail_after = -1;
};

// What reached the device: one read or write per disk_read() or disk_write() call.
struct BlockDeviceCounters {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t sectors_read = 0;
    uint64_t sectors_written = 0;
    // The largest number of sectors moved by a single transfer.
    uint32_t longest_transfer = 0;
    uint32_t initialise_calls = 0;
    uint32_t syncs = 0;
};

class BlockDevice {
  public:
    BlockDevice(const BlockDevice&) = delete;
    BlockDevice& operator=(const BlockDevice&) = delete;

    // Registers the device as the next free drive; false when every drive is taken.
    bool attach();
    // Removes the registration (also done on destruction).
    void detach();
    bool attached() const { return path_[0] != '\0'; }

    // Drive path ("0:/" or "1:/") and drive number; empty and 0xFF while not attached.
    const char* path() const { return path_; }
    BYTE pdrv() const { return attached() ? static_cast<BYTE>(path_[0] - '0') : 0xFF; }

    virtual DiskGeometry geometry() const = 0;

    BlockDeviceFaults faults;
    BlockDeviceCounters counters;

  protected:
    BlockDevice() = default;
    ~BlockDevice();

    // The device's own transfers, range-checked and fault-filtered already; false on failure.
    virtual bool read_sectors(BYTE* buff, LBA_t sector, UINT count) = 0;
    virtual bool write_sectors(const BYTE* buff, LBA_t sector, UINT count) = 0;
    virtual bool flush() { return true; }
    // A device opened for reading only behaves as write protected.
    virtual bool read_only() const { return false; }

  private:
    friend struct BlockDeviceDriver;
    char path_[4] = {};
};
