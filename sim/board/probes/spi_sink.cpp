/*
 * Records chip-select edges and received bytes in one time-ordered event list. selections() and
 * bytes() rebuild their views from that list on every call.
 */
#include "spi_sink.h"

namespace sim {

SpiSink::SpiSink(SpiBus& bus, Net& chip_select)
    : bus_(bus), net_(chip_select), chip_select_(chip_select.name() + "_sink") {
    net_.connect(chip_select_);
    chip_select_.on_edge([this](bool high) {
        // The chip select is active low: a falling edge selects, and a rising edge deselects.
        events_.push_back({now_ps(), high ? Kind::deselect : Kind::select, 0});
    });
    bus_.attach(*this, chip_select_);
}

SpiSink::~SpiSink() {
    bus_.detach(*this);
    net_.disconnect(chip_select_);
}

uint8_t SpiSink::spi_exchange(uint8_t mosi) {
    events_.push_back({now_ps(), Kind::byte, mosi});
    return 0xFF;
}

std::vector<std::vector<uint8_t>> SpiSink::selections() const {
    std::vector<std::vector<uint8_t>> all;
    for (const Event& event : events_) {
        if (event.kind == Kind::select) {
            all.emplace_back();
        } else if (event.kind == Kind::byte && !all.empty()) {
            all.back().push_back(event.byte);
        }
    }
    return all;
}

std::vector<uint8_t> SpiSink::bytes() const {
    std::vector<uint8_t> all;
    for (const Event& event : events_) {
        if (event.kind == Kind::byte) {
            all.push_back(event.byte);
        }
    }
    return all;
}

} // namespace sim
