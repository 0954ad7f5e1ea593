/*
 * Models one GPIO port as sixteen owned Pin objects, each recomputed from the MODER, OTYPER, PUPDR
 * and ODR words whenever a write or reset changes them. Every register access first checks the
 * port's AHB2ENR1 enable bit. IDR reads the live pin levels, BSRR and BRR writes become a new ODR
 * value, and the other words are stored as written. Pin edges come back through per-pin callbacks
 * and reach the edge listener only for pins that are not analog.
 */
#include "gpio_model.h"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "clock_controller_model.h"
#include "rcc.h"

namespace sim {
namespace {

// Byte offsets of the registers inside KoviGpioRegisters, matched against the offset each bus
// access carries.
#define GPIO_OFFSET(name) offsetof(KoviGpioRegisters, name)
constexpr size_t kModer = GPIO_OFFSET(MODER);
constexpr size_t kOtyper = GPIO_OFFSET(OTYPER);
constexpr size_t kOspeedr = GPIO_OFFSET(OSPEEDR);
constexpr size_t kPupdr = GPIO_OFFSET(PUPDR);
constexpr size_t kIdr = GPIO_OFFSET(IDR);
constexpr size_t kOdr = GPIO_OFFSET(ODR);
constexpr size_t kBsrr = GPIO_OFFSET(BSRR);
constexpr size_t kBrr = GPIO_OFFSET(BRR);
constexpr size_t kAfrl = GPIO_OFFSET(AFR[0]);
constexpr size_t kAfrh = GPIO_OFFSET(AFR[1]);
#undef GPIO_OFFSET

constexpr size_t kAhb2enr1 = offsetof(KoviRccRegisters, AHB2ENR1);

/// Out of reset every pin is analog except the debug port's: PA13 (SWDIO, pull-up), PA14
/// (SWCLK, pull-down), PA15 (JTDI, pull-up), PB3 (JTDO) and PB4 (NJTRST, pull-up).
struct ResetValues {
    uint32_t moder;
    uint32_t ospeedr;
    uint32_t pupdr;
};
// Ports past B take the default entry, so only A and B differ out of reset. OTYPER, ODR and AFR
// stay at the zero that clear_registers leaves.
ResetValues reset_values(uint32_t index) {
    switch (index) {
    case 0:
        return {0xABFFFFFFu, 0x0C000000u, 0x64000000u};
    case 1:
        return {0xFFFFFEBFu, 0x000000C0u, 0x00000100u};
    default:
        return {0xFFFFFFFFu, 0, 0};
    }
}

// Extracts the two-bit field of pin `number` from a per-pin register: pin 13 shifts by 26 and
// keeps bits 27:26.
uint32_t two_bits(uint32_t value, uint32_t number) {
    return (value >> (2 * number)) & 0x3u;
}

} // namespace

GpioPort::GpioPort(uint32_t index, const ClockController& rcc)
    : BlockModel(KOVI_GPIO_PORT_BASE(index)), index_(index), rcc_(rcc) {
    // Checked after the base is built but before any pin exists, so a bad index throws with no
    // pins created.
    if (index >= KOVI_GPIO_PORT_COUNT) {
        throw std::out_of_range("the chip has GPIO ports A to J");
    }
    for (uint32_t number = 0; number < kPinCount; ++number) {
        pins_[number] = std::make_unique<Pin>(std::string("P") + letter() + std::to_string(number));
        // The callback reads MODER live at the moment of the edge, so a pin switched to analog
        // stops reporting without its callback being replaced.
        pins_[number]->on_edge([this, number](bool high) {
            if (mode(number) != GPIO_MODER_ANALOG && edge_listener_) {
                edge_listener_(number, high);
            }
        });
    }
    // Runs only after every pin exists, since reset ends in apply_all, which touches all sixteen.
    reset(ResetKind::power_on);
}

GpioPort::~GpioPort() {
    // Each callback captures this, so it is detached before the pins are destroyed along with the
    // port.
    for (std::unique_ptr<Pin>& pin : pins_) {
        pin->on_edge(nullptr);
    }
}

Pin& GpioPort::pin(uint32_t number) {
    return *pins_.at(number);
}

const Pin& GpioPort::pin(uint32_t number) const {
    return *pins_.at(number);
}

uint32_t GpioPort::mode(uint32_t number) const {
    return two_bits(block().MODER.stored, number);
}

uint32_t GpioPort::pull(uint32_t number) const {
    return two_bits(block().PUPDR.stored, number);
}

uint32_t GpioPort::speed(uint32_t number) const {
    return two_bits(block().OSPEEDR.stored, number);
}

bool GpioPort::open_drain(uint32_t number) const {
    return ((block().OTYPER.stored >> number) & 1u) != 0;
}

uint32_t GpioPort::alternate_function(uint32_t number) const {
    // AFR[0] holds pins 0 to 7 and AFR[1] pins 8 to 15, four bits each: pin 10 reads AFR[1] bits
    // 11:8.
    return (block().AFR[number / 8].stored >> (4 * (number % 8))) & 0xFu;
}

void GpioPort::reset(ResetKind) {
    clear_registers();
    const ResetValues values = reset_values(index_);
    block().MODER.stored = values.moder;
    block().OSPEEDR.stored = values.ospeedr;
    block().PUPDR.stored = values.pupdr;
    // Every reset kind gives the same state. apply_all pushes the new register state onto the
    // pins; without it the board would keep seeing the drive from before the reset.
    apply_all();
}

void GpioPort::check_clock(size_t offset, bool write) const {
    // GPIOxEN is bit index_ of AHB2ENR1: port C (index 2) checks mask 0x4.
    if (!rcc_.peripheral_clock_enabled(kAhb2enr1, 1u << index_)) {
        end_run(
            Outcome::fault,
            1,
            std::string("GPIO") + letter() + ": " + (write ? "write to" : "read of") + " offset " +
                std::to_string(offset) + " while the port's clock is off"
        );
    }
}

uint32_t GpioPort::input_levels() const {
    uint32_t levels = 0;
    for (uint32_t number = 0; number < kPinCount; ++number) {
        // Analog pins read 0 whatever their net carries.
        if (mode(number) != GPIO_MODER_ANALOG && pins_[number]->level()) {
            levels |= 1u << number;
        }
    }
    return levels;
}

uint32_t GpioPort::read32(size_t offset) {
    check_clock(offset, false);
    switch (offset) {
    case kIdr:
        return input_levels();
    case kBsrr:
    case kBrr:
        return 0; // write-only
    default:
        return *word(offset);
    }
}

void GpioPort::write32(size_t offset, uint32_t value) {
    check_clock(offset, true);
    // Read before the switch so that BSRR and BRR combine with ODR as it stood before this write.
    const uint32_t odr = block().ODR.stored;
    switch (offset) {
    case kIdr:
        return; // read-only
    case kOdr:
        write_output(value & 0xFFFFu);
        return;
    case kBsrr: {
        const uint32_t set = value & 0xFFFFu;
        // Reset bits are masked by the set bits, so set wins: 0x00010001 gives set 1 and clear 0,
        // and pin 0 goes high.
        const uint32_t clear = (value >> GPIO_BSRR_BR_Pos) & ~set;
        write_output((odr | set) & ~clear);
        return;
    }
    case kBrr:
        write_output(odr & ~(value & 0xFFFFu));
        return;
    case kModer:
    case kOtyper:
    case kPupdr:
        *word(offset) = value;
        // These three registers change drive or pull, so every pin is reapplied. OSPEEDR and AFR
        // writes only change stored bits and touch no pin.
        apply_all();
        return;
    case kOspeedr:
    case kAfrl:
    case kAfrh:
    default:
        *word(offset) = value;
        return;
    }
}

void GpioPort::write_output(uint32_t odr) {
    // Only pins whose ODR bit flipped are reapplied; for a pin that is not an output, apply just
    // restates its input drive and pull.
    const uint32_t changed = block().ODR.stored ^ odr;
    block().ODR.stored = odr;
    for (uint32_t number = 0; number < kPinCount; ++number) {
        if ((changed >> number) & 1u) {
            apply(number);
        }
    }
}

void GpioPort::apply_all() {
    for (uint32_t number = 0; number < kPinCount; ++number) {
        apply(number);
    }
}

void GpioPort::apply(uint32_t number) {
    Pin& pin = *pins_[number];
    const uint32_t pin_mode = mode(number);
    Pull pull = Pull::none;
    // Analog pins never get a pull, whatever PUPDR holds.
    if (pin_mode != GPIO_MODER_ANALOG) {
        const uint32_t code = this->pull(number);
        pull = code == GPIO_PUPDR_UP ? Pull::up : code == GPIO_PUPDR_DOWN ? Pull::down : Pull::none;
    }
    if (pin_mode != GPIO_MODER_OUTPUT) {
        // Release the output first so that a pull change never meets the old drive.
        pin.set_drive(Drive::input);
        pin.set_pull(pull);
        return;
    }
    // The output level first, then the drive: switching to output drives ODR from the start.
    pin.set_pull(pull);
    pin.set_output(((block().ODR.stored >> number) & 1u) != 0);
    pin.set_drive(open_drain(number) ? Drive::open_drain : Drive::push_pull);
}

} // namespace sim
