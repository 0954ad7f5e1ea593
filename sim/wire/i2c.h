#pragma once
// An I2C bus at byte level: the chip's I2C controller model on one side, board devices (the
// charger, the OLED's controller) at their 7-bit addresses on the other.
//
// The controller model calls one operation per bus phase (START with the address byte, a data
// byte written or read, STOP); each answers at once with what the bus carried (the acknowledge,
// the byte read) and records SCL and SDA from where the bus stood, at the bus clock. The model
// schedules its own completion at `idle_at()`, when the phase's last clock ends. The bus behaves
// like the wires: bytes clocked with no device addressed are not acknowledged, and reads with no
// device sending read 0xFF from the pull-ups.

#include <cstdint>
#include <map>
#include <string>

#include "line_timing.h"
#include "waveform_recorder.h"

namespace sim {

class I2cDevice {
  public:
    virtual ~I2cDevice() = default;
    /// A START or repeated START carried this device's address; answers whether it acknowledges.
    virtual bool i2c_start(bool read) = 0;
    /// A byte from the controller; answers whether the device acknowledges it.
    virtual bool i2c_write(uint8_t byte) = 0;
    /// The next byte the device sends (the controller ends a read by not acknowledging the
    /// last byte, then a STOP or repeated START follows).
    virtual uint8_t i2c_read() = 0;
    /// STOP: the transaction ended.
    virtual void i2c_stop() = 0;
};

class I2cBus {
  public:
    /// `name`: the bus's group in waveforms ("<name>_scl", "<name>_sda").
    explicit I2cBus(std::string name, uint32_t clock_hz = 100000);
    I2cBus(const I2cBus&) = delete;
    I2cBus& operator=(const I2cBus&) = delete;

    const std::string& name() const { return name_; }

    /// The SCL frequency. Throws std::invalid_argument outside 1 Hz .. 1 MHz (fast mode plus).
    void set_clock(uint32_t hz);
    uint32_t clock() const { return clock_hz_; }

    /// Puts `device` on the bus at `address`. Throws std::invalid_argument for an address above
    /// 0x7F and std::logic_error when the address is taken (two devices answering one address
    /// cannot be told apart on the wires).
    void attach(uint8_t address, I2cDevice& device);
    void detach(uint8_t address);

    /// START (a repeated START inside a transaction) and the address byte; answers whether a
    /// device acknowledged it.
    bool start(uint8_t address, bool read);
    /// A byte to the addressed device; answers its acknowledge (false when no device is
    /// addressed for writing).
    bool write(uint8_t byte);
    /// A byte from the addressed device, followed by the controller's acknowledge (`ack`: more
    /// bytes wanted) or not-acknowledge (the last byte). 0xFF when no device is addressed for
    /// reading.
    uint8_t read(bool ack);
    /// STOP: ends the transaction and releases the bus.
    void stop();
    /// Between a STOP and the next START the controller clocks nothing: a write then answers
    /// false, a read 0xFF and a STOP does nothing, and the wires stay idle.

    /// When the last phase's clocks end, in picoseconds of virtual time.
    Picoseconds idle_at() const { return quarters_.cursor(); }

    void record(WaveformRecorder& recorder);

  private:
    /// Begins a phase at the later of now and the end of the previous one.
    void begin_phase();
    /// One clock with SDA at `high`: SDA changes a quarter period into the low half of SCL.
    void clock_bit(bool high);
    /// Time `quarters` quarter periods after the phase cursor.
    Picoseconds at(uint32_t quarters) const;
    void set_scl(Picoseconds when, bool high);
    void set_sda(Picoseconds when, bool high);

    std::string name_;
    uint32_t clock_hz_;
    std::map<uint8_t, I2cDevice*> devices_;
    I2cDevice* addressed_ = nullptr;
    bool reading_ = false;
    bool in_transaction_ = false;
    wire::PeriodClock quarters_; // quarter periods of SCL
    WaveSignal scl_wave_;
    WaveSignal sda_wave_;
};

} // namespace sim
