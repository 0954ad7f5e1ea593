#include "memmgr_heap.h"

#include <string.h>

namespace kovi {

namespace {

Heap::BlockLink* header_of(const void* pointer) {
    return reinterpret_cast<Heap::BlockLink*>(
        reinterpret_cast<uintptr_t>(pointer) - Heap::header_size
    );
}

uint8_t* bytes_of(Heap::BlockLink* block) {
    return reinterpret_cast<uint8_t*>(block);
}

} // namespace

static_assert(sizeof(Heap::BlockLink) == Heap::header_size);

Heap::BlockLink* Heap::next(const BlockLink* block) const {
    if (block->next_free == no_block) {
        return nullptr;
    }
    return reinterpret_cast<BlockLink*>(region_start_ + block->next_free);
}

void Heap::set_next(BlockLink* block, const BlockLink* next) {
    block->next_free =
        next == nullptr
            ? no_block
            : static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(next) - region_start_);
}

size_t Heap::block_size_for(size_t size) {
    if (size == 0 || size >= allocated_bit - header_size - alignment) {
        return 0;
    }
    const size_t needed = size + header_size;
    return (needed + alignment - 1) & ~(alignment - 1);
}

void Heap::init(void* start, size_t size) {
    uintptr_t address = reinterpret_cast<uintptr_t>(start);
    const uintptr_t aligned = (address + alignment - 1) & ~uintptr_t(alignment - 1);
    size -= aligned - address;
    region_start_ = reinterpret_cast<uint8_t*>(aligned);
    region_size_ = size;
    total_size_ = size;

    // The end marker sits in the last 8-byte-aligned 8 bytes of the region.
    const uintptr_t end_address = (aligned + size - header_size) & ~uintptr_t(alignment - 1);
    end_ = reinterpret_cast<BlockLink*>(end_address);
    end_->next_free = no_block;
    end_->size = 0;

    auto* first = reinterpret_cast<BlockLink*>(aligned);
    first->size = static_cast<uint32_t>(end_address - aligned);
    set_next(first, end_);
    set_next(&start_, first);
    start_.size = 0;

    free_bytes_ = first->size;
    minimum_ever_free_bytes_ = first->size;
}

void* Heap::allocate(size_t size, size_t* block_size) {
    const size_t needed = block_size_for(size);
    if (block_size != nullptr) {
        *block_size = needed;
    }
    if (needed == 0 || needed > free_bytes_) {
        return nullptr;
    }

    BlockLink* previous = &start_;
    BlockLink* block = next(&start_);
    while (block->size < needed && block != end_) {
        previous = block;
        block = next(block);
    }
    if (block == end_) {
        return nullptr;
    }

    previous->next_free = block->next_free;
    if (block->size - needed > minimum_block_size) {
        auto* rest = reinterpret_cast<BlockLink*>(bytes_of(block) + needed);
        rest->size = static_cast<uint32_t>(block->size - needed);
        block->size = static_cast<uint32_t>(needed);
        insert_free_block(rest);
    }

    free_bytes_ -= block->size;
    if (free_bytes_ < minimum_ever_free_bytes_) {
        minimum_ever_free_bytes_ = free_bytes_;
    }
    const size_t usable = block->size - header_size;
    block->size |= allocated_bit;
    block->next_free = no_block;

    // The whole usable part, not only the request: the block may be larger than asked for
    // (alignment, a remainder too small to split off, memory never handed out before), and
    // realloc copies all of it.
    void* pointer = bytes_of(block) + header_size;
    memset(pointer, 0, usable);
    return pointer;
}

Heap::ReleaseResult Heap::release(void* pointer, size_t* block_size) {
    if (!contains(pointer)) {
        return ReleaseResult::OutsideRegion;
    }
    if (!is_allocated(pointer)) {
        return ReleaseResult::NotAllocated;
    }
    BlockLink* block = header_of(pointer);
    const uint32_t size = block->size & ~uint32_t(allocated_bit);
    if (size < header_size || size > region_size_ ||
        bytes_of(block) + size > reinterpret_cast<uint8_t*>(end_)) {
        return ReleaseResult::OutsideRegion;
    }
    block->size = size;
    if (block_size != nullptr) {
        *block_size = size;
    }

    free_bytes_ += size;
    memset(pointer, 0, size - header_size);
    insert_free_block(block);
    return ReleaseResult::Ok;
}

void Heap::insert_free_block(BlockLink* block) {
    BlockLink* previous = &start_;
    while (next(previous) < block) {
        previous = next(previous);
    }

    // Merge with the free block below when it ends where this one starts. A merged block's
    // usable part reads as zero like any freed block's, so the absorbed header is cleared.
    if (previous != &start_ && bytes_of(previous) + previous->size == bytes_of(block)) {
        previous->size += block->size;
        memset(block, 0, header_size);
        block = previous;
    }

    // Merge with the free block above when this one ends where it starts.
    BlockLink* above = next(previous);
    if (above != end_ && bytes_of(block) + block->size == bytes_of(above)) {
        block->size += above->size;
        block->next_free = above->next_free;
        memset(above, 0, header_size);
    } else {
        set_next(block, above);
    }

    if (block != previous) {
        set_next(previous, block);
    }
}

bool Heap::contains(const void* pointer) const {
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    return end_ != nullptr && bytes >= region_start_ + header_size &&
           bytes < reinterpret_cast<const uint8_t*>(end_);
}

bool Heap::is_allocated(const void* pointer) const {
    // A misaligned pointer has no header in front of it; it is not read as one.
    if (!contains(pointer) || (reinterpret_cast<uintptr_t>(pointer) & (alignment - 1)) != 0) {
        return false;
    }
    const BlockLink* block = header_of(pointer);
    return (block->size & allocated_bit) != 0 && block->next_free == no_block;
}

size_t Heap::usable_size(const void* pointer) {
    return (header_of(pointer)->size & ~uint32_t(allocated_bit)) - header_size;
}

size_t Heap::free_block_count() const {
    size_t count = 0;
    for (const BlockLink* block = next(&start_); block != end_; block = next(block)) {
        count++;
    }
    return count;
}

} // namespace kovi
