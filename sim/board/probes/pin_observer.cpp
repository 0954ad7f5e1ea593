/*
 * Connects its own pin to the net and appends each edge, stamped with now(), to edges_.
 */
#include "pin_observer.h"

namespace sim {

PinObserver::PinObserver(Net& net) : pin_(net.name() + "_observer") {
    net.connect(pin_);
    pin_.on_edge([this](bool high) { edges_.push_back({now(), high}); });
}

} // namespace sim
