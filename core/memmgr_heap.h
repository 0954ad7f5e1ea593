#pragma once
// The heap algorithm over one region, free of any kernel or crash policy so that it can run over
// a private buffer: 8-byte headers, first fit over an address-ordered free list, split when the
// rest is worth a block, coalescing with both neighbours on free, zeroing on both paths.

#include <stddef.h>
#include <stdint.h>

namespace kovi {

class Heap {
  public:
    /// Header in front of every block: 8 bytes on every build. The link is kept as an offset
    /// into the region so that a 64-bit host has the device's block sizes byte for byte.
    struct BlockLink {
        uint32_t next_free; ///< offset of the next free block; `no_block` while allocated
        uint32_t size;      ///< bytes including the header; top bit set while allocated
    };
    static constexpr uint32_t no_block = 0xFFFFFFFFu;

    static constexpr size_t header_size = 8;
    static constexpr size_t alignment = 8;
    static constexpr size_t allocated_bit = 0x80000000u;
    /// A free block is split only when the rest would be larger than two headers.
    static constexpr size_t minimum_block_size = 2 * header_size;

    enum class ReleaseResult {
        Ok,
        NotAllocated,  ///< double free, a misaligned pointer or a block header that is not ours
        OutsideRegion, ///< the pointer or the recorded size does not fit the heap
    };

    /// Takes over `size` bytes at `start`; the start is aligned up and the end marker placed in
    /// the last aligned 8 bytes.
    void init(void* start, size_t size);
    bool is_initialised() const { return end_ != nullptr; }

    /// The block for `size` bytes with its whole usable part zeroed, or null when the size is 0,
    /// has its top bit set, or no free block is large enough. `block_size` receives the size of
    /// the block needed (header included).
    void* allocate(size_t size, size_t* block_size = nullptr);
    /// Returns the block to the free list and zeroes its usable part.
    ReleaseResult release(void* pointer, size_t* block_size = nullptr);

    /// True when `pointer` lies inside the region, behind the room of a first header.
    bool contains(const void* pointer) const;
    /// True when `pointer` is a block handed out by this heap and not yet released: aligned, and
    /// its header marked allocated with no link.
    bool is_allocated(const void* pointer) const;
    /// Usable bytes of an allocated block (block size minus header).
    static size_t usable_size(const void* pointer);

    size_t total_size() const { return total_size_; }
    size_t free_bytes() const { return free_bytes_; }
    size_t minimum_ever_free_bytes() const { return minimum_ever_free_bytes_; }
    size_t free_block_count() const;

    /// The block size needed for a request: size plus header, rounded up to the alignment.
    static size_t block_size_for(size_t size);

  private:
    BlockLink* next(const BlockLink* block) const;
    void set_next(BlockLink* block, const BlockLink* next);
    void insert_free_block(BlockLink* block);

    BlockLink start_{no_block, 0};
    BlockLink* end_ = nullptr;
    uint8_t* region_start_ = nullptr;
    size_t region_size_ = 0;
    size_t total_size_ = 0;
    size_t free_bytes_ = 0;
    size_t minimum_ever_free_bytes_ = 0;
};

} // namespace kovi
