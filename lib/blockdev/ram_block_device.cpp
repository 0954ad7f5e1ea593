/*
 * Holds the disk as one calloc'd array of 512-byte sectors. The constructor allocates it and then
 * attaches the device. The sector transfers are plain memcpy at lba * 512, and save() and load()
 * copy the whole array to and from a host file.
 */
#include "ram_block_device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

void RamBlockDevice::FreeStorage::operator()(uint8_t* storage) const {
    std::free(storage);
}

RamBlockDevice::RamBlockDevice(LBA_t sectors, DWORD erase_block_sectors)
    : sectors_(sectors), erase_block_sectors_(erase_block_sectors),
      storage_(static_cast<uint8_t*>(std::calloc(std::max<size_t>(sectors, 1), 512))) {
    if (!storage_) {
        throw std::bad_alloc();
    }
    // Attached only once storage exists, so no transfer can reach a device without memory.
    attach();
}

bool RamBlockDevice::read_sectors(BYTE* buff, LBA_t sector, UINT count) {
    std::memcpy(buff, this->sector(sector), static_cast<size_t>(count) * 512);
    return true;
}

bool RamBlockDevice::write_sectors(const BYTE* buff, LBA_t sector, UINT count) {
    std::memcpy(this->sector(sector), buff, static_cast<size_t>(count) * 512);
    return true;
}

bool RamBlockDevice::save(const std::string& file) const {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    size_t size = static_cast<size_t>(sectors_) * 512;
    bool ok = std::fwrite(storage_.get(), 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

bool RamBlockDevice::load(const std::string& file) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    size_t size = static_cast<size_t>(sectors_) * 512;
    size_t got = std::fread(storage_.get(), 1, size, in);
    // The read error is checked before fclose() while the stream is still open.
    bool ok = !std::ferror(in);
    std::fclose(in);
    // got is at most size, so only the unread tail is zeroed: a 4-sector disk loaded from a
    // 1000-byte file zeroes bytes 1000 to 2047.
    std::memset(storage_.get() + got, 0, size - got);
    return ok;
}
