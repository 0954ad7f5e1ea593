#pragma once
// Memory placed at a device address in the host process, so firmware reaches it through the
// same pointers as on the chip (flash at 0x08000000, backup SRAM at 0x40036400).
//
// The memory is one anonymous shared-memory file mapped twice: once at the device address with
// the protection firmware has (read-only for flash, whose every change goes through its
// controller), and once wherever the host likes, writable, for the model. A device address that
// something else in the process already uses is refused: the mapping never moves elsewhere.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

class DeviceMapping {
  public:
    enum class FirmwareAccess { read_only, read_write };

    /// Maps `size` bytes at `device_address`, filled with `fill`. On failure answers null and
    /// says why in `error` (naming the address).
    static std::unique_ptr<DeviceMapping> create(
        const char* name,
        uint32_t device_address,
        size_t size,
        FirmwareAccess access,
        uint8_t fill,
        std::string* error
    );
    ~DeviceMapping();
    DeviceMapping(const DeviceMapping&) = delete;
    DeviceMapping& operator=(const DeviceMapping&) = delete;

    uint32_t device_address() const { return device_address_; }
    size_t size() const { return size_; }
    /// The firmware's view, at the device address.
    const uint8_t* device_view() const { return device_view_; }
    /// The model's writable view of the same bytes.
    uint8_t* model_view() { return model_view_; }
    const uint8_t* model_view() const { return model_view_; }

  private:
    DeviceMapping() = default;

    uint32_t device_address_ = 0;
    size_t size_ = 0;
    void* device_pages_ = nullptr;
    void* model_pages_ = nullptr;
    size_t pages_length_ = 0;
    const uint8_t* device_view_ = nullptr;
    uint8_t* model_view_ = nullptr;
};

} // namespace sim
