// Pins and nets: level resolution and edge delivery.

#include "pin.h"

#include <algorithm>

#include "core.h"
#include "line_timing.h"

namespace sim {

// The pin starts alone on a net of its own, named after it, so level() reads back its own drive
// and pulls until a board net takes it.
Pin::Pin(std::string name)
    : name_(std::move(name)), own_net_(std::make_unique<Net>(name_)), net_(own_net_.get()) {
    own_net_->pins_.push_back(this);
}

Pin::~Pin() {
    // Clearing the handler first means the disconnect below re-resolves the board net without
    // calling back into the owner being destroyed.
    edge_handler_ = nullptr; // the owner is going away: it hears nothing more
    if (net_ != own_net_.get()) {
        net_->disconnect(*this);
    }
    // Emptying the own net's list leaves its destructor no pin to hand back.
    own_net_->pins_.clear();
}

// Each setter re-resolves the pin's net at once, so edge handlers on that net may run before the
// setter returns.
void Pin::set_drive(Drive drive) {
    drive_ = drive;
    changed();
}

void Pin::set_output(bool high) {
    output_high_ = high;
    changed();
}

void Pin::set_pull(Pull pull) {
    pull_ = pull;
    changed();
}

bool Pin::level() const {
    return net_->level();
}

void Pin::changed() {
    net_->update();
}

Net::Net(std::string name) : name_(std::move(name)) {}

Net::~Net() {
    while (!pins_.empty()) {
        disconnect(*pins_.back());
    }
}

// Joining a net the pin is already on changes nothing; otherwise the pin leaves its previous net,
// whether its own or another board net.
void Net::connect(Pin& pin) {
    if (pin.net_ == this) {
        return;
    }
    Net* previous = pin.net_;
    auto& previous_pins = previous->pins_;
    previous_pins.erase(std::find(previous_pins.begin(), previous_pins.end(), &pin));
    pins_.push_back(&pin);
    pin.net_ = this;
    // The pin reads the joined net's level from now on; tell it when that is an edge for it.
    const bool was_high = previous->high_;
    previous->update();
    if (high_ != was_high && pin.edge_handler_) {
        pin.edge_handler_(high_);
    }
    // Re-resolving here lets every pin on this net hear an edge when the newcomer's drive changes
    // the level.
    update();
}

void Net::disconnect(Pin& pin) {
    const auto found = std::find(pins_.begin(), pins_.end(), &pin);
    // A pin cannot leave its own net, and a pin not on this net is ignored.
    if (found == pins_.end() || pin.own_net_.get() == this) {
        return;
    }
    pins_.erase(found);
    Net& own = *pin.own_net_;
    own.pins_.push_back(&pin);
    // The own net starts from this net's level, so the move alone is no edge; own.update() then
    // reports one only when the pin's own drive or pull decides otherwise.
    own.high_ = high_;
    pin.net_ = &own;
    update();
    own.update();
}

// Input pins and released open-drain pins drive nothing. E.g. a push-pull low against a pull-up
// resolves low; a released open-drain with a pull-up resolves high; a pull-up and a pull-down
// together float.
Net::Resolved Net::resolve() const {
    bool drives_high = false;
    bool drives_low = false;
    bool pulled_up = false;
    bool pulled_down = false;
    for (const Pin* pin : pins_) {
        if (pin->drive_ == Drive::push_pull) {
            (pin->output_high_ ? drives_high : drives_low) = true;
        } else if (pin->drive_ == Drive::open_drain && !pin->output_high_) {
            drives_low = true;
        }
        pulled_up = pulled_up || pin->pull_ == Pull::up;
        pulled_down = pulled_down || pin->pull_ == Pull::down;
    }
    if (drives_high && drives_low) {
        return Resolved::contention;
    }
    if (drives_high || drives_low) {
        return drives_high ? Resolved::high : Resolved::low;
    }
    if (pulled_up != pulled_down) {
        return pulled_up ? Resolved::high : Resolved::low;
    }
    return Resolved::floating;
}

bool Net::floating() const {
    return resolve() == Resolved::floating;
}

void Net::update() {
    // An edge handler may change a pin on this same net; that change is settled after every pin
    // heard the current edge, so all pins hear the edges in the same order.
    if (notifying_) {
        update_pending_ = true;
        return;
    }
    do {
        update_pending_ = false;
        const Resolved resolved = resolve();
        if (resolved == Resolved::contention) {
            short_circuit();
        }
        // continue in a do-while tests update_pending_, just cleared, so a floating or unchanged
        // net ends the loop.
        if (resolved == Resolved::floating || (resolved == Resolved::high) == high_) {
            continue;
        }
        high_ = resolved == Resolved::high;
        wave_.set(wire::now_ps(), high_);
        notifying_ = true;
        // An index with the size read on each pass, not iterators, keeps the loop valid when a
        // handler adds a pin to this net.
        for (size_t index = 0; index < pins_.size(); ++index) {
            Pin* pin = pins_[index];
            if (pin->edge_handler_) {
                pin->edge_handler_(high_);
            }
        }
        notifying_ = false;
    } while (update_pending_);
}

// Names each pin driving the net, e.g. "a high, b low": push-pull pins at either level and
// open-drain pins pulling low.
void Net::short_circuit() const {
    std::string drivers;
    for (const Pin* pin : pins_) {
        if (pin->drive_ == Drive::push_pull ||
            (pin->drive_ == Drive::open_drain && !pin->output_high_)) {
            drivers += std::string(drivers.empty() ? "" : ", ") + pin->name_ +
                       (pin->output_high_ ? " high" : " low");
        }
    }
    end_run(Outcome::fault, 1, "short circuit on net " + name_ + ": " + drivers);
}

void Net::record(WaveformRecorder& recorder) {
    // The recorded signal starts at the net's current level.
    wave_ = recorder.signal(name_, "", high_);
}

} // namespace sim
