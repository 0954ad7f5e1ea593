#pragma once
// Model of the instruction cache's control: enable, the way selection (writable only while the
// cache is off) and the invalidation, which keeps BUSYF set for its duration and then raises
// BSYENDF. Caching itself changes nothing the simulation can see.

#include <cstdint>

#include "bus.h"
#include "core.h"
#include "icache.h"

namespace sim {

class InstructionCache : public BlockModel<KoviIcacheRegisters> {
  public:
    static constexpr Nanoseconds kInvalidateNs = 1'000;

    InstructionCache();
    ~InstructionCache() override;

    uint32_t read32(size_t offset) override;
    void write32(size_t offset, uint32_t value) override;
    void reset(ResetKind kind);

    bool enabled() const { return (cr_ & ICACHE_CR_EN) != 0; }
    bool direct_mapped() const { return (cr_ & ICACHE_CR_WAYSEL) == 0; }

  private:
    uint32_t cr_ = 0;
    uint32_t sr_ = 0;
    EventId invalidate_event_ = 0;
};

} // namespace sim
