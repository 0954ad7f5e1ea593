/*
 * Keeps the system configuration registers and reacts to one transition: OTGHSPHYCR.EN going from
 * clear to set asks the board's blocker callback and ends the run with a fault when it names
 * something missing. The clock controller's SYSCFGRST both resets the block, through the
 * registered callback, and makes writes vanish while it is held.
 */
#include "syscfg_model.h"

#include "clock_controller_model.h"
#include "rcc.h"

#include <cstddef>
#include <utility>

namespace sim {
namespace {

constexpr size_t kOtghsphycr = offsetof(KoviSyscfgRegisters, OTGHSPHYCR);
constexpr size_t kApb3rstr = offsetof(KoviRccRegisters, APB3RSTR);

} // namespace

SystemConfiguration::SystemConfiguration(UsbPhyBlocker usb_phy_blocker, ClockController& rcc)
    : BlockModel(KOVI_SYSCFG_BASE), usb_phy_blocker_(std::move(usb_phy_blocker)), rcc_(rcc) {
    reset(ResetKind::power_on);
    // Runs each time SYSCFGRST is asserted, so the registers return to their reset values then.
    rcc.on_peripheral_reset(kApb3rstr, RCC_APB3RSTR_SYSCFGRST, [this] {
        reset(ResetKind::system);
    });
}

void SystemConfiguration::write32(size_t offset, uint32_t value) {
    if (rcc_.peripheral_in_reset(kApb3rstr, RCC_APB3RSTR_SYSCFGRST)) {
        return;
    }
    // Taken before the store, because afterwards usb_phy_enabled() would already see the new EN
    // bit and a 0-to-1 change could not be told from rewriting a set bit.
    const bool starts_phy =
        offset == kOtghsphycr && !usb_phy_enabled() && (value & SYSCFG_OTGHSPHYCR_EN) != 0;
    *word(offset) = value;
    if (!starts_phy) {
        return;
    }
    const std::string blocker = usb_phy_blocker_();
    if (!blocker.empty()) {
        end_run(Outcome::fault, 1, "USB PHY taken out of reset while " + blocker);
    }
}

void SystemConfiguration::reset(ResetKind) {
    clear_registers();
    // clear_registers zeroes every word, so FPUIMR's non-zero reset mask has to be put back
    // afterwards.
    block().FPUIMR.stored = kFpuImrReset;
}

uint32_t SystemConfiguration::usb_phy_reference_hz() const {
    switch (block().OTGHSPHYCR.stored & SYSCFG_OTGHSPHYCR_CLKSEL_Msk) {
    case SYSCFG_OTGHSPHYCR_CLKSEL_16MHZ:
        return 16'000'000;
    case SYSCFG_OTGHSPHYCR_CLKSEL_19_2MHZ:
        return 19'200'000;
    case SYSCFG_OTGHSPHYCR_CLKSEL_20MHZ:
        return 20'000'000;
    case SYSCFG_OTGHSPHYCR_CLKSEL_24MHZ:
        return 24'000'000;
    case SYSCFG_OTGHSPHYCR_CLKSEL_26MHZ:
        return 26'000'000;
    case SYSCFG_OTGHSPHYCR_CLKSEL_32MHZ:
        return 32'000'000;
    default:
        return 0;
    }
}

bool SystemConfiguration::usb_phy_enabled() const {
    return (block().OTGHSPHYCR.stored & SYSCFG_OTGHSPHYCR_EN) != 0;
}

bool SystemConfiguration::usb_phy_powered_down_in_suspend() const {
    return (block().OTGHSPHYCR.stored & SYSCFG_OTGHSPHYCR_PDCTRL) != 0;
}

} // namespace sim
