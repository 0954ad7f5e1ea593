/*
 * Keeps one level per DMA request input and calls the connected listener only when a level
 * actually changes. DmaRequest is a peripheral's handle on one input: its number is checked at
 * construction, and destruction lowers it.
 */
#include "dma_request.h"

#include <stdexcept>
#include <string>

namespace sim {
namespace {
void check_request(uint32_t request) {
    if (request >= kDmaRequestCount) {
        throw std::out_of_range("no DMA request input " + std::to_string(request));
    }
}
} // namespace

void DmaRequestLines::set(uint32_t request, bool active) {
    check_request(request);
    // A repeated set with the same level is dropped, so the controller never hears the same edge
    // twice.
    if (active_[request] == active) {
        return;
    }
    active_[request] = active;
    if (listener_) {
        listener_(request, active);
    }
}

bool DmaRequestLines::active(uint32_t request) const {
    check_request(request);
    return active_[request];
}

void DmaRequestLines::reset() {
    // Goes through set so that the listener hears each line that was active being lowered.
    for (uint32_t request = 0; request < kDmaRequestCount; ++request) {
        set(request, false);
    }
}

DmaRequest::DmaRequest(DmaRequestLines& lines, uint32_t number) : lines_(lines), number_(number) {
    check_request(number);
}

} // namespace sim
