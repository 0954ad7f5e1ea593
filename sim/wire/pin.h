#pragma once
// Pins and the board nets that join them.
//
// A `Pin` is one terminal: a port pin of the chip's GPIO model or a pin of a board device. Its
// owner sets how it drives (input, push-pull, open-drain), the level it drives and its pull. A
// `Net` is the copper joining pins; every pin on it reads the net's level and is told of each
// edge. The level comes from the drivers:
//   - push-pull outputs drive their level, open-drain outputs driving low pull the net low;
//   - with no output driving, a pull-up makes it high and a pull-down low;
//   - with nothing at all (or a pull-up fighting a pull-down) the net floats and keeps the level
//     it had, as the pins' input capacitance does for a while.
// Two outputs driving opposite levels (push-pull high against a low) is a short circuit on the
// device: the run ends as a fault naming the net and its drivers.
//
// A pin that is on no net reads what it drives itself, so a chip pin left unconnected on the
// board still reads back its own output.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "waveform_recorder.h"

namespace sim {

enum class Drive : uint8_t { input, push_pull, open_drain };
enum class Pull : uint8_t { none, up, down };

class Net;

class Pin {
  public:
    /// Called after the level changed, with the new level (true: high).
    using EdgeHandler = std::function<void(bool high)>;

    explicit Pin(std::string name);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    const std::string& name() const { return name_; }

    void set_drive(Drive drive);
    void set_output(bool high);
    void set_pull(Pull pull);
    Drive drive() const { return drive_; }
    bool output() const { return output_high_; }
    Pull pull() const { return pull_; }

    /// The level the pin reads: its net's level, or its own when on no net.
    bool level() const;

    /// `handler` hears every edge of the pin's level (one handler a pin; empty removes it).
    void on_edge(EdgeHandler handler) { edge_handler_ = std::move(handler); }

  private:
    friend class Net;
    void changed();

    std::string name_;
    Drive drive_ = Drive::input;
    bool output_high_ = false;
    Pull pull_ = Pull::none;
    EdgeHandler edge_handler_;
    std::unique_ptr<Net> own_net_; // the pin alone, while it is on no board net
    Net* net_;
};

class Net {
  public:
    explicit Net(std::string name);
    ~Net();
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    const std::string& name() const { return name_; }

    /// Joins `pin` to this net (taking it off any other). The pin's handler hears the edge if
    /// joining changes the level it reads.
    void connect(Pin& pin);
    void disconnect(Pin& pin);

    bool level() const { return high_; }
    /// No output drives the net and the pulls do not decide it.
    bool floating() const;
    const std::vector<Pin*>& pins() const { return pins_; }

    /// Records the net's level under its name when `recorder` chose it.
    void record(WaveformRecorder& recorder);

  private:
    friend class Pin;
    enum class Resolved { low, high, floating, contention };
    Resolved resolve() const;
    void update();
    [[noreturn]] void short_circuit() const;

    std::string name_;
    std::vector<Pin*> pins_;
    bool high_ = false;
    bool notifying_ = false;
    bool update_pending_ = false;
    WaveSignal wave_;
};

} // namespace sim
