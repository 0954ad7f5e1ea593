#pragma once
// Register types of the peripheral blocks. HAL code reads and writes registers as device code
// does (`DEVICE_INFO->FLASHSIZE`, `BLOCK->CR |= BIT`). On the device a register is a volatile
// word at the chip's address. On the host a register is a small type whose every read and write
// goes through the bus to the model that owns its block: each access costs the core a few
// cycles, and due events and pending interrupts are delivered there, so firmware that polls a
// status bit lets time run. Register blocks are plain structs of these types; the HAL reaches a
// block only through its accessor macro (one per block, built on kovi_register_block).

#include <stddef.h>
#include <stdint.h>

#ifdef KOVI_TARGET_DEVICE

typedef volatile uint32_t KoviReg32;
typedef volatile uint32_t KoviRegAddr;
#define kovi_register_block(base) ((void*)(uintptr_t)(base))

/// A one-byte store into a register: a data register taking one frame per store of its size.
static inline void kovi_register_write8(volatile void* reg, uint8_t value) {
    *(volatile uint8_t*)reg = value;
}

/// A programming store into internal flash: one 64-bit word, which the flash controller
/// collects into quad-words and bursts while programming is enabled.
static inline void kovi_register_store64(volatile uint64_t* address, uint64_t value) {
    *address = value;
}

#else

extern "C" {
/// The register block the model at device address `base` owns; a block nobody owns stops the
/// simulated run with a fault naming the address.
void* kovi_register_block(uint32_t base);
uint32_t kovi_register_read32(const void* reg);
void kovi_register_write32(void* reg, uint32_t value);
uintptr_t kovi_register_read_address(const void* reg);
void kovi_register_write_address(void* reg, uintptr_t value);
/// A one-byte store at `reg` (the register's lowest byte, or any byte of its word): the model
/// answers it as a narrow store (a data register taking one 8-bit frame).
void kovi_register_write8(volatile void* reg, uint8_t value);
/// A programming store into internal flash: one 64-bit word for the flash memory the model maps
/// at the device's address (flash reads as plain memory; only stores go through here). A store
/// outside every programmable memory stops the run with a fault naming the address.
void kovi_register_store64(volatile uint64_t* address, uint64_t value);
}

/// A 32-bit register. `stored` is the model's backing word; firmware never touches it directly.
class KoviReg32 {
  public:
    operator uint32_t() const { return kovi_register_read32(this); }
    KoviReg32& operator=(uint32_t value) {
        kovi_register_write32(this, value);
        return *this;
    }
    KoviReg32& operator=(const KoviReg32& other) { return *this = static_cast<uint32_t>(other); }
    KoviReg32& operator|=(uint32_t bits) { return *this = static_cast<uint32_t>(*this) | bits; }
    KoviReg32& operator&=(uint32_t bits) { return *this = static_cast<uint32_t>(*this) & bits; }
    KoviReg32& operator^=(uint32_t bits) { return *this = static_cast<uint32_t>(*this) ^ bits; }

    uint32_t stored;
};

/// A register that holds a memory address (DMA source and destination): wide enough for a host
/// pointer, 32 bits on the device.
class KoviRegAddr {
  public:
    operator uintptr_t() const { return kovi_register_read_address(this); }
    KoviRegAddr& operator=(uintptr_t value) {
        kovi_register_write_address(this, value);
        return *this;
    }
    KoviRegAddr& operator=(const void* pointer) {
        return *this = reinterpret_cast<uintptr_t>(pointer);
    }
    KoviRegAddr& operator=(const KoviRegAddr& other) {
        return *this = static_cast<uintptr_t>(other);
    }

    uintptr_t stored;
};

static_assert(
    sizeof(KoviReg32) == 4, "a register is one word, so block layouts keep their offsets"
);

#endif
