/*
 * Backs a device address range with one memfd mapped twice: fixed at the page-rounded device range
 * with the firmware's protection, and anywhere, writable, for the model, so a write through the
 * model view shows at the device address. Creation rounds the range out to whole pages and refuses
 * an address already in use. It fills only the requested bytes and gives both mappings to the
 * DeviceMapping, whose destructor unmaps them.
 */
#include "device_mapping.h"

#include "core.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace sim {
namespace {

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

std::unique_ptr<DeviceMapping> DeviceMapping::create(
    const char* name,
    uint32_t device_address,
    size_t size,
    FirmwareAccess access,
    uint8_t fill,
    std::string* error
) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, address 0x40036400 and 2048 bytes give first 0x40036000 and end
    // 0x40037000 (0x40036C00 + 0xFFF, masked), so length is 4096 and both views start 0x400 into
    // their pages.
    const uintptr_t first = device_address & ~(page - 1);
    const uintptr_t end = (device_address + size + page - 1) & ~(page - 1);
    const size_t length = end - first;
    const std::string where = std::string(name) + " at " + hex(device_address);

    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(length)) != 0) {
        *error = system_error("cannot create the memory of " + where);
        if (fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    const int protection = access == FirmwareAccess::read_only ? PROT_READ : PROT_READ | PROT_WRITE;
    void* device_pages = mmap(
        reinterpret_cast<void*>(first), length, protection, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0
    );
    if (device_pages != MAP_FAILED && device_pages != reinterpret_cast<void*>(first)) {
        // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint only.
        munmap(device_pages, length);
        device_pages = MAP_FAILED;
        // EEXIST makes the message below report the range as taken, matching what a refusing
        // kernel would report.
        errno = EEXIST;
    }
    if (device_pages == MAP_FAILED) {
        *error =
            system_error("cannot map " + where + " (the address range is taken in this process)");
        close(fd);
        return nullptr;
    }
    void* model_pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The descriptor can close now, because both mappings keep the shared memory alive.
    close(fd);
    if (model_pages == MAP_FAILED) {
        *error = system_error("cannot map the model's view of " + where);
        munmap(device_pages, length);
        return nullptr;
    }
    std::unique_ptr<DeviceMapping> mapping(new DeviceMapping());
    mapping->device_address_ = device_address;
    mapping->size_ = size;
    mapping->device_pages_ = device_pages;
    mapping->model_pages_ = model_pages;
    mapping->pages_length_ = length;
    mapping->device_view_ = static_cast<const uint8_t*>(device_pages) + (device_address - first);
    mapping->model_view_ = static_cast<uint8_t*>(model_pages) + (device_address - first);
    // Only the requested bytes take the fill value; the rest of the rounded pages stay zero from
    // ftruncate.
    std::memset(mapping->model_view_, fill, size);
    return mapping;
}

DeviceMapping::~DeviceMapping() {
    munmap(device_pages_, pages_length_);
    munmap(model_pages_, pages_length_);
}

} // namespace sim
