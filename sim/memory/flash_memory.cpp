/*
 * Models the flash array over a read-only device mapping. Firmware reads the device view, while
 * erase_page and program first check their input, then tell the observer, then change bytes
 * through the model view and count the operation per page. store64 is reached through the
 * programmable-memory registry, which the constructor joins and the destructor leaves. It collects
 * consecutive 8-byte stores into a quad-word or burst and programs the group once it is full.
 * set_program_width, discard_pending_stores and load drop a partly collected group.
 */
#include "flash_memory.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr uint32_t kStoreSize = 8;

const std::array<uint8_t, kFlashPageSize>& erased_page() {
    // Built once, on the first call; an erased-tear answer points into it, so it must outlive
    // every such span.
    static const auto page = [] {
        std::array<uint8_t, kFlashPageSize> bytes;
        bytes.fill(kFlashErased);
        return bytes;
    }();
    return page;
}

// Uses subtraction so that address plus size cannot overflow uint32_t; an address at the array's
// end passes only with size 0.
bool in_array(uint32_t address, size_t size) {
    return address >= kFlashBase && address - kFlashBase <= kFlashSize &&
           size <= kFlashSize - (address - kFlashBase);
}

} // namespace

const char* flash_status_name(FlashStatus status) {
    switch (status) {
    case FlashStatus::ok:
        return "ok";
    case FlashStatus::out_of_range:
        return "out of range";
    case FlashStatus::misaligned:
        return "misaligned";
    case FlashStatus::not_erased:
        return "not erased";
    case FlashStatus::sequence:
        return "sequence";
    }
    return "?";
}

std::span<const uint8_t> flash_torn_bytes(
    const FlashOperation& operation, FlashEraseTear erase_tear, FlashProgramTear program_tear
) {
    if (operation.kind == FlashOperation::Kind::erase) {
        return erase_tear == FlashEraseTear::erased ? std::span<const uint8_t>(erased_page())
                                                    : std::span<const uint8_t>();
    }
    switch (program_tear) {
    case FlashProgramTear::half:
        // A 16-byte program leaves its first 8 bytes, a 128-byte burst its first 64.
        return operation.data.first(operation.data.size() / 2);
    case FlashProgramTear::none:
        return {};
    case FlashProgramTear::all:
        return operation.data;
    }
    return {};
}

std::unique_ptr<FlashMemory> FlashMemory::create(std::string* error) {
    auto mapping = DeviceMapping::create(
        "internal flash",
        kFlashBase,
        kFlashSize,
        DeviceMapping::FirmwareAccess::read_only,
        kFlashErased,
        error
    );
    if (!mapping) {
        return nullptr;
    }
    return std::unique_ptr<FlashMemory>(new FlashMemory(std::move(mapping)));
}

FlashMemory::FlashMemory(std::unique_ptr<DeviceMapping> mapping) : mapping_(std::move(mapping)) {
    // Once registered, stores anywhere in [kFlashBase, kFlashBase + kFlashSize) reach store64 for
    // as long as the object lives.
    programmable_map(kFlashBase, kFlashSize, *this);
}

FlashMemory::~FlashMemory() {
    programmable_unmap(kFlashBase);
}

std::span<const uint8_t> FlashMemory::bytes() const {
    return {mapping_->device_view(), kFlashSize};
}

std::span<const uint8_t> FlashMemory::page(uint32_t page) const {
    return bytes().subspan(size_t{page} * kFlashPageSize, kFlashPageSize);
}

FlashStatus FlashMemory::erase_page(uint32_t page) {
    if (page >= kFlashPageCount) {
        return FlashStatus::out_of_range;
    }
    const uint32_t address = kFlashBase + page * kFlashPageSize;
    // The observer runs before the memset, while the page still holds its old bytes.
    if (observer_) {
        observer_({FlashOperation::Kind::erase, page, address, {}});
    }
    std::memset(mapping_->model_view() + (address - kFlashBase), kFlashErased, kFlashPageSize);
    ++erase_counts_[page];
    return FlashStatus::ok;
}

FlashStatus FlashMemory::check_program(uint32_t address, std::span<const uint8_t> data) const {
    if (!in_array(address, data.size())) {
        return FlashStatus::out_of_range;
    }
    // The size must be 16 or 128 and the offset a multiple of it: offset 0x10 passes with 16 bytes
    // but is misaligned with 128.
    if ((data.size() != kFlashQuadWordSize && data.size() != kFlashBurstSize) ||
        (address - kFlashBase) % data.size() != 0) {
        return FlashStatus::misaligned;
    }
    const uint8_t* target = mapping_->model_view() + (address - kFlashBase);
    if (!std::all_of(target, target + data.size(), [](uint8_t b) { return b == kFlashErased; })) {
        return FlashStatus::not_erased;
    }
    return FlashStatus::ok;
}

FlashStatus FlashMemory::program(uint32_t address, std::span<const uint8_t> data) {
    const FlashStatus status = check_program(address, data);
    if (status != FlashStatus::ok) {
        return status;
    }
    // A 16- or 128-byte group on its own boundary never crosses an 8192-byte page, so one page
    // number covers it.
    const uint32_t page = (address - kFlashBase) / kFlashPageSize;
    if (observer_) {
        observer_({FlashOperation::Kind::program, page, address, data});
    }
    std::memcpy(mapping_->model_view() + (address - kFlashBase), data.data(), data.size());
    ++program_counts_[page];
    return FlashStatus::ok;
}

void FlashMemory::set_program_width(FlashProgramWidth width) {
    width_ = width;
    discard_pending_stores();
}

void FlashMemory::discard_pending_stores() {
    buffered_ = 0;
}

void FlashMemory::store64(uint32_t address, uint64_t value) {
    const size_t group = width_ == FlashProgramWidth::burst ? kFlashBurstSize : kFlashQuadWordSize;
    if (address % kStoreSize != 0) {
        last_store_status_ = FlashStatus::misaligned;
        discard_pending_stores();
        return;
    }
    if (buffered_ == 0) {
        // The first store fixes the group start by rounding down, and the next check needs each
        // store to continue it. In burst mode a first store at offset 0x48 sets the start to
        // offset 0, and 0x48 != 0 + 0 gives sequence.
        buffer_address_ = address - (address - kFlashBase) % group;
    }
    if (address != buffer_address_ + buffered_) {
        last_store_status_ = FlashStatus::sequence;
        discard_pending_stores();
        return;
    }
    std::memcpy(buffer_.data() + buffered_, &value, kStoreSize);
    buffered_ += kStoreSize;
    last_store_status_ = FlashStatus::ok;
    if (buffered_ == group) {
        // Emptied before program so the next store starts a new group whatever program answers; a
        // refused group is dropped and only its status is kept.
        buffered_ = 0;
        last_store_status_ = program(buffer_address_, std::span(buffer_.data(), group));
    }
}

uint32_t FlashMemory::erase_count(uint32_t page) const {
    return page < kFlashPageCount ? erase_counts_[page] : 0;
}

uint32_t FlashMemory::program_count(uint32_t page) const {
    return page < kFlashPageCount ? program_counts_[page] : 0;
}

void FlashMemory::set_observer(std::function<void(const FlashOperation&)> observer) {
    observer_ = std::move(observer);
}

bool FlashMemory::load(const std::string& path, std::string* error) {
    if (!load_image_file(path, mapping_->model_view(), kFlashSize, error)) {
        return false;
    }
    // A loaded image restarts the counts and drops a partial group, so earlier stores cannot
    // complete into the new contents.
    erase_counts_.fill(0);
    program_counts_.fill(0);
    discard_pending_stores();
    return true;
}

bool FlashMemory::save(const std::string& path, std::string* error) const {
    return save_image_file(path, mapping_->model_view(), kFlashSize, error);
}

} // namespace sim
