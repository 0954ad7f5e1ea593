/*
 * Models the instruction cache's control registers. CR keeps only its enable and way-select bits,
 * and a CACHEINV write starts a timed invalidation that holds BUSYF and then sets BSYENDF through
 * one scheduled event.
 */
#include "icache_model.h"

#include <cstddef>

namespace sim {

InstructionCache::InstructionCache() : BlockModel(KOVI_ICACHE_BASE) {
    reset(ResetKind::power_on);
}

InstructionCache::~InstructionCache() {
    cancel(invalidate_event_);
}

void InstructionCache::reset(ResetKind) {
    cancel(invalidate_event_);
    invalidate_event_ = 0;
    cr_ = ICACHE_CR_WAYSEL; // two-way out of reset
    sr_ = 0;
}

uint32_t InstructionCache::read32(size_t offset) {
    switch (offset) {
    case offsetof(KoviIcacheRegisters, CR):
        return cr_;
    case offsetof(KoviIcacheRegisters, SR):
        return sr_;
    default:
        return 0;
    }
}

void InstructionCache::write32(size_t offset, uint32_t value) {
    if (offset == offsetof(KoviIcacheRegisters, FCR)) {
        // FCR writes only clear SR bits, and only at the CBSYENDF position.
        sr_ &= ~(value & ICACHE_FCR_CBSYENDF);
        return;
    }
    if (offset != offsetof(KoviIcacheRegisters, CR)) {
        return;
    }
    // While the cache is enabled, the way selection written is ignored and the old one is kept.
    const uint32_t way = enabled() ? (cr_ & ICACHE_CR_WAYSEL) : (value & ICACHE_CR_WAYSEL);
    cr_ = (value & ICACHE_CR_EN) | way;
    // A CACHEINV write during a running invalidation neither restarts nor extends it. CACHEINV
    // itself is never stored, so it reads back clear.
    if ((value & ICACHE_CR_CACHEINV) != 0 && invalidate_event_ == 0) {
        sr_ = (sr_ & ~ICACHE_SR_BSYENDF) | ICACHE_SR_BUSYF;
        invalidate_event_ = schedule_after(kInvalidateNs, [this] {
            invalidate_event_ = 0;
            sr_ = (sr_ & ~ICACHE_SR_BUSYF) | ICACHE_SR_BSYENDF;
        });
    }
}

} // namespace sim
