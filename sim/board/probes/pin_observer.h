#pragma once
// A test probe on a board net: a high-impedance input pin that records every edge of the net
// with its virtual time, as a logic analyser's channel would. It drives nothing and pulls
// nothing, so it never changes what it watches.

#include <cstdint>
#include <string>
#include <vector>

#include "core.h"
#include "pin.h"

namespace sim {

class PinObserver {
  public:
    struct Edge {
        Nanoseconds at;
        bool high;
        bool operator==(const Edge&) const = default;
    };

    /// Joins `net` until the observer goes away.
    explicit PinObserver(Net& net);
    PinObserver(const PinObserver&) = delete;
    PinObserver& operator=(const PinObserver&) = delete;

    /// The net's level now.
    bool level() const { return pin_.level(); }
    /// Every edge since the observer joined (or since clear), oldest first.
    const std::vector<Edge>& edges() const { return edges_; }
    void clear() { edges_.clear(); }

  private:
    Pin pin_;
    std::vector<Edge> edges_;
};

} // namespace sim
