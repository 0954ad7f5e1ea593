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
//
// A device may stretch the clock: after each acknowledge clock it answered it holds SCL low for
// i2c_hold(), and the next phase starts only when it lets go. A device that holds SCL for ever
// (kHoldForever) takes the bus down: idle_at() never comes, and the controller waiting for it
// never completes, as on the wires, until the device lets go (release_hold()).

#include <cstdint>
#include <limits>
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
    /// How long the device holds SCL low after the acknowledge clock of the phase it just
    /// answered (clock stretching); kHoldForever keeps it low until release_hold().
    virtual Picoseconds i2c_hold() { return 0; }

    static constexpr Picoseconds kHoldForever = std::numeric_limits<Picoseconds>::max();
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
    /// The same for a 10-bit address (up to 0x3FF, else std::invalid_argument); 10-bit and 7-bit
    /// addresses are apart on the wires (the 10-bit header 11110xx is reserved among 7-bit ones).
    void attach_ten_bit(uint16_t address, I2cDevice& device);

    /// START (a repeated START inside a transaction) and the address byte; answers whether a
    /// device acknowledged it.
    bool start(uint8_t address, bool read);
    /// START and a 10-bit address: the header byte 11110 A9 A8 0 and the low address byte; for a
    /// read then a repeated START and the header with the read bit. `header_only` sends just a
    /// repeated START and the read header, which reaches the device addressed last for writing
    /// (a read after a write to the same device). Answers whether every byte was acknowledged.
    bool start_ten_bit(uint16_t address, bool read, bool header_only);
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

    /// When the last phase's clocks end (and a stretching device let go), in picoseconds of
    /// virtual time; kHoldForever while a device holds SCL.
    Picoseconds idle_at() const { return held_ ? I2cDevice::kHoldForever : quarters_.cursor(); }
    /// Whether a device holds SCL low for ever; phases then clock nothing and end the bus's
    /// transaction (no acknowledge, reads 0xFF).
    bool held() const { return held_; }
    /// The holding device lets go of SCL now.
    void release_hold();
    /// The controller lets go of both lines in the middle of a transaction (it was switched off):
    /// no STOP condition is clocked, the addressed device is told the transaction ended.
    void abandon();

    void record(WaveformRecorder& recorder);

  private:
    /// Begins a phase at the later of now and the end of the previous one.
    void begin_phase();
    /// The START (or repeated START) condition.
    void clock_start();
    /// Eight data bits, most significant first.
    void clock_byte(uint8_t byte);
    /// Addresses `device` (null: nobody answers) and clocks its acknowledge.
    bool address(I2cDevice* device, bool read);
    /// The addressed device's clock stretching after the acknowledge it just gave.
    void apply_hold();
    I2cDevice* device_at(const std::map<uint16_t, I2cDevice*>& devices, uint16_t address) const;
    /// One clock with SDA at `high`: SDA changes a quarter period into the low half of SCL.
    void clock_bit(bool high);
    /// Time `quarters` quarter periods after the phase cursor.
    Picoseconds at(uint32_t quarters) const;
    void set_scl(Picoseconds when, bool high);
    void set_sda(Picoseconds when, bool high);

    std::string name_;
    uint32_t clock_hz_;
    std::map<uint16_t, I2cDevice*> devices_;
    std::map<uint16_t, I2cDevice*> ten_bit_devices_;
    I2cDevice* addressed_ = nullptr;
    bool held_ = false;
    bool reading_ = false;
    bool in_transaction_ = false;
    wire::PeriodClock quarters_; // quarter periods of SCL
    WaveSignal scl_wave_;
    WaveSignal sda_wave_;
};

} // namespace sim
