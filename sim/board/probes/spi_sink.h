#pragma once
// A test device on an SPI bus: selected by its own chip-select pin on a board net, it takes
// every byte sent to it and answers 0xFF (it drives MISO only while selected, as a device does).
// It records the select and deselect edges and the bytes between them with their virtual time,
// so a test sees the bytes in order and the chip select low around them.

#include <cstdint>
#include <vector>

#include "core.h"
#include "pin.h"
#include "spi.h"

namespace sim {

class SpiSink : public SpiDevice {
  public:
    enum class Kind : uint8_t { select, byte, deselect };
    struct Event {
        Picoseconds at;
        Kind kind;
        uint8_t byte; // for Kind::byte
        bool operator==(const Event&) const = default;
    };

    /// Joins `chip_select` and `bus` until the sink goes away.
    SpiSink(SpiBus& bus, Net& chip_select);
    ~SpiSink() override;
    SpiSink(const SpiSink&) = delete;
    SpiSink& operator=(const SpiSink&) = delete;

    uint8_t spi_exchange(uint8_t mosi) override;

    const std::vector<Event>& events() const { return events_; }
    /// The bytes of each selection (select edge to deselect edge), in order; a selection still
    /// open is the last one.
    std::vector<std::vector<uint8_t>> selections() const;
    /// Every byte received, in order.
    std::vector<uint8_t> bytes() const;
    void clear() { events_.clear(); }

  private:
    SpiBus& bus_;
    Net& net_;
    Pin chip_select_;
    std::vector<Event> events_;
};

} // namespace sim
