#pragma once
// DMA request lines: each peripheral that can be served by the DMA controller drives a request
// input of it (the GPDMA request multiplexer's inputs, numbered as in the chip's request table).
// A request is a level: the peripheral holds it while it wants a transfer (a transmit register
// empty, a receive register full) and lowers it when served or disabled.
//
// The DMA controller model connects once and is told of every change at once; it moves the data
// in its own events, through the bus matrix, never inside the peripheral's call.

#include <array>
#include <cstdint>
#include <functional>

namespace sim {

inline constexpr uint32_t kDmaRequestCount = 128;

class DmaRequestLines {
  public:
    using Listener = std::function<void(uint32_t request, bool active)>;

    DmaRequestLines() = default;
    DmaRequestLines(const DmaRequestLines&) = delete;
    DmaRequestLines& operator=(const DmaRequestLines&) = delete;

    /// The DMA controller's side; a second connection replaces the first.
    void connect(Listener listener) { listener_ = std::move(listener); }
    void disconnect() { listener_ = nullptr; }

    /// The peripheral's side. A request number the controller does not have throws
    /// std::out_of_range (a wiring error).
    void set(uint32_t request, bool active);
    bool active(uint32_t request) const;
    /// Every request lowered, the controller told of each one that was active.
    void reset();

  private:
    std::array<bool, kDmaRequestCount> active_{};
    Listener listener_;
};

/// A peripheral's own request output, wired to one input of the controller.
class DmaRequest {
  public:
    DmaRequest(DmaRequestLines& lines, uint32_t number);
    ~DmaRequest() { set(false); }
    DmaRequest(const DmaRequest&) = delete;
    DmaRequest& operator=(const DmaRequest&) = delete;

    void set(bool active) { lines_.set(number_, active); }
    bool active() const { return lines_.active(number_); }
    uint32_t number() const { return number_; }

  private:
    DmaRequestLines& lines_;
    uint32_t number_;
};

} // namespace sim
