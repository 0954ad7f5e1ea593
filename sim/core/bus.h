#pragma once
// The register bus: a model owns a register block (a struct of KoviReg32/KoviRegAddr living in
// host memory) at a device address. Every firmware access to a register of the block reaches the
// owning model's read/write, then costs the core kAccessCycles and delivers what became due.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim {

class RegisterModel {
  public:
    virtual ~RegisterModel() = default;
    /// `offset` is the byte offset of the register in its block.
    virtual uint32_t read32(size_t offset) = 0;
    virtual void write32(size_t offset, uint32_t value) = 0;
    virtual uintptr_t read_address(size_t offset) { return read32(offset); }
    virtual void write_address(size_t offset, uintptr_t value) {
        write32(offset, static_cast<uint32_t>(value));
    }
    /// Whether the register's value moves with time between events (a free-running counter).
    /// Reading any other register again and again with nothing happening is polling, which the
    /// core skips ahead to the next event (see core.h, kPollsBeforeSkip).
    virtual bool follows_time(size_t /*offset*/) const { return false; }
    /// A store of `bytes` (1 or 2) bytes at `offset` (inside one word). By default the other
    /// bytes of the word keep their value; a register whose narrow stores mean something of
    /// their own (a data register taking one frame per store) answers them itself.
    virtual void write_narrow(size_t offset, uint32_t value, size_t bytes);
};

/// A bus master's (the DMA controller's) access to a peripheral register at host address
/// `address`, inside a mapped block: the owning model answers `bytes` (1, 2 or 4) bytes there,
/// and the core is charged nothing. False, with nothing done, when no mapped block holds the
/// address or the access crosses a word.
bool bus_master_read(uintptr_t address, size_t bytes, uint32_t* value);
bool bus_master_write(uintptr_t address, size_t bytes, uint32_t value);

/// Makes `model` the owner of `block` (`size` bytes) at device address `base`.
void bus_map(uint32_t base, void* block, size_t size, RegisterModel& model);
void bus_unmap(uint32_t base);

/// Convenience base for a model of one block type: the block's registers keep their value in
/// their `stored` word unless the model's hooks say otherwise.
template <typename Block> class BlockModel : public RegisterModel {
  public:
    explicit BlockModel(uint32_t base) : base_(base) {
        bus_map(base, &block_, sizeof(Block), *this);
    }
    ~BlockModel() override { bus_unmap(base_); }
    BlockModel(const BlockModel&) = delete;
    BlockModel& operator=(const BlockModel&) = delete;

    Block& block() { return block_; }
    const Block& block() const { return block_; }
    uint32_t read32(size_t offset) override { return *word(offset); }
    void write32(size_t offset, uint32_t value) override { *word(offset) = value; }

  protected:
    /// Every register of the block to 0, without going through the bus.
    void clear_registers() { std::memset(static_cast<void*>(&block_), 0, sizeof block_); }
    uint32_t* word(size_t offset) {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&block_) + offset);
    }

  private:
    uint32_t base_;
    Block block_{};
};

} // namespace sim
