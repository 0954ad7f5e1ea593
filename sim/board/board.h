#pragma once
// The simulated board: one object that creates, owns and wires every chip model and board
// device of a run. Tests, the kernel workload, the power-cut firmware and the device runner make
// a Board instead of wiring models by hand; a model reaches another only through what the board
// hands it (its interrupt line, its DMA request, the bus matrix, the clock tree, pins and buses).
//
// One board at a time: its models own the register blocks and the memories at the chip's
// addresses. The board lives on the core's thread; make it after sim::boot (the core's own reset)
// and before the firmware touches a register.
//
// reset() is the board's side of a reset. What survives which:
//   - both kinds: the contents of internal flash and its option bytes, the backup SRAM and the
//   backup domain (backup
//     registers, RTC; kept by the battery), the SD card's blocks;
//   - both kinds lose: every peripheral's registers, the flash write buffer's half-collected
//     quad-word or burst, the clock tree's settings;
//   - a power-on reset also power-cycles the SD card, which clears a hung card; a system reset
//     leaves the card powered as it is.
//
// A new model is added as a member (after what it uses, so it is destroyed first), made in the
// constructor, reset in reset(), and handed out through an accessor; a model with lines records
// them in record_lines().

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup_domain.h"
#include "backup_sram.h"
#include "basic_timer_model.h"
#include "bq25798_model.h"
#include "bus_matrix.h"
#include "clock_controller_model.h"
#include "clock_tree.h"
#include "coprocessor_bootloader.h"
#include "core.h"
#include "debug_unit_model.h"
#include "device_info_model.h"
#include "dma_request.h"
#include "exti_model.h"
#include "flash_controller_model.h"
#include "host_faults.h"
#include "flash_memory.h"
#include "gpdma_model.h"
#include "gpio_model.h"
#include "i2c.h"
#include "i2c_model.h"
#include "led_driver_chain.h"
#include "led_matrix.h"
#include "octospi_model.h"
#include "scan_shift_register.h"
#include "timer_model.h"
#include "icache_model.h"
#include "pin.h"
#include "power_controller_model.h"
#include "rng_model.h"
#include "rtc_model.h"
#include "sai_model.h"
#include "sd_bus.h"
#include "sd_card.h"
#include "sdmmc_model.h"
#include "spi.h"
#include "spi_model.h"
#include "ssd1320_model.h"
#include "syscfg_model.h"
#include "system_control_model.h"
#include "uart.h"
#include "uart_console.h"
#include "uart_pty_bridge.h"
#include "ucpd_model.h"
#include "usart_model.h"
#include "usb_pd_source.h"
#include "waveform_recorder.h"

namespace sim {

struct BoardOptions {
    /// The flash size the factory wrote into the device information block, in KiB.
    uint16_t flash_kib = 2048;
    /// The crystals on the board and how long they take to start.
    ClockControllerOptions clocks;
    /// The flash controller's busy times, the factory's option bytes and injected faults.
    FlashControllerOptions flash_controller;
    /// Pins and buses to record as a waveform (their names, or "all"); none when empty.
    std::vector<std::string> waveform_groups;
    /// The run's console: where the terminal on USART6's transmit line prints what the device
    /// sends; no terminal is connected when empty.
    UartConsole::Output console_output;
    /// Serial ports ("usart1" ... "uart4" ... "usart6") bridged to host pseudo-terminals.
    std::vector<std::string> uart_ptys;
    /// Where the random number generator's repeatable sequence starts.
    uint64_t rng_seed = 0x5EED;
    /// The battery charger on I2C1, its battery and its input at the start.
    ChargerScenario charger;
    /// The co-processor's boot-loader on USART2's lines and the co-processor's nets; no
    /// co-processor answers when empty. USART2 cannot also be bridged to a pseudo-terminal.
    std::optional<CoprocessorOptions> coprocessor;

    /// A USB Power Delivery source plugged into the Type-C port at the start, which sets the
    /// charger's input; none when empty.
    std::optional<UsbPdSourceOptions> usb_pd_source;
};

/// The waveform options a program that makes the board takes from its command line:
///   --wave FILE               record the board's pins and buses into FILE (a VCD file)
///   --wave-signals A,B,...    only these pins and buses (default: all of them)
struct WaveformOptions {
    std::string path;
    std::vector<std::string> groups;
};
/// Takes the option at argv[index] (and its value) if it is one of the above: answers the
/// number of arguments taken, 0 for another option, or -1 with the reason in `error`.
int parse_waveform_option(
    int argc, char** argv, int index, WaveformOptions* options, std::string* error
);
/// Checks the options as a whole (--wave-signals needs --wave) and completes them (all pins
/// and buses when none were chosen).
bool check_waveform_options(WaveformOptions* options, std::string* error);

/// The serial-port option of a program that makes the board:
///   --uart-pty PORT           bridge serial port PORT ("usart2") to a host pseudo-terminal
/// Answers as parse_waveform_option; a port the board does not have is refused.
int parse_uart_pty_option(
    int argc, char** argv, int index, std::vector<std::string>* ports, std::string* error
);

class Board {
  public:
    /// A memory that cannot be mapped at its device address ends the run as "fault".
    /// A waveform group that is no pin or bus of the board throws std::invalid_argument.
    explicit Board(const BoardOptions& options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    void reset(ResetKind kind);

    // The chip's infrastructure.
    ClockTree& clock_tree() { return clock_tree_; }
    BusMatrix& bus_matrix() { return bus_matrix_; }
    DmaRequestLines& dma_requests() { return dma_requests_; }

    // The core's system control space and debug blocks.
    SystemControlBlock& scb() { return scb_; }
    MemoryProtectionUnit& mpu() { return mpu_; }
    DebugUnit& debug_unit() { return debug_unit_; }

    // Memories.
    FlashMemory& flash() { return *flash_; }
    BackupSram& backup_sram() { return *backup_sram_; }
    BackupDomain& backup_domain() { return backup_domain_; }

    // Chip models.
    ClockController& rcc() { return rcc_; }
    PowerController& pwr() { return pwr_; }
    FlashController& flash_controller() { return flash_controller_; }
    InstructionCache& icache() { return icache_; }
    SystemConfiguration& syscfg() { return syscfg_; }
    DeviceInfo& device_info() { return device_info_; }
    BasicTimer& tim6() { return tim6_; }
    BasicTimer& tim7() { return tim7_; }
    // Pins, pin interrupts and DMA.
    /// Port `letter` ('A' ... 'J'); another letter throws std::out_of_range.
    GpioPort& gpio(char letter);
    /// Pin `number` of port `letter`, as a board device would solder to it.
    Pin& gpio_pin(char letter, uint32_t number) { return gpio(letter).pin(number); }
    ExtiController& exti() { return exti_; }
    GpdmaController& gpdma1() { return gpdma1_; }
    RealTimeClock& rtc() { return rtc_; }
    BackupRegisters& backup_registers() { return backup_registers_; }
    RandomNumberGenerator& rng() { return rng_; }

    // Board devices and the lines between them and the chip.
    SdCard& sd_card() { return sd_card_; }
    SdBus& sd_bus() { return sd_bus_; }
    UartLine& coprocessor_uart_tx() { return coprocessor_uart_tx_; } // USART2 to the co-processor
    UartLine& coprocessor_uart_rx() { return coprocessor_uart_rx_; } // co-processor to USART2
    UartLine& console_uart_tx() { return console_uart_tx_; }         // USART6, the debug console
    UartLine& console_uart_rx() { return console_uart_rx_; }
    I2cBus& i2c1() { return i2c1_; }                        // the charger's bus
    SpiBus& spi1() { return spi1_; }                        // the back display
    Net& coprocessor_reset() { return coprocessor_reset_; } // active low
    Net& coprocessor_boot() { return coprocessor_boot_; }   // low through reset: boot-loader
    /// The co-processor's boot-loader the options put on the board; null when there is none.
    CoprocessorBootloader* coprocessor() { return coprocessor_.get(); }
    /// The front display's power enable (PB12): high powers the panel; the power circuit pulls
    /// it low when it cuts the supply.
    Net& front_display_power() { return front_display_power_; }

    /// Serial port `number`: 1 to 6 for USART1, USART2, USART3, UART4, UART5, USART6; any other
    /// number throws std::out_of_range. USART2 drives coprocessor_uart_tx and listens to
    /// coprocessor_uart_rx, USART6 the console lines; the others have lines of their own
    /// ("usart1_tx", "uart4_rx", ...) that no board device uses.
    Usart& serial_port(int number);
    /// The transmit and receive lines of serial port `number` (as serial_port()).
    UartLine& serial_tx(int number);
    UartLine& serial_rx(int number);
    /// The terminal on the console line, or null when BoardOptions::console_output is empty.
    UartConsole* console() { return console_.get(); }
    /// The pseudo-terminal bridge of serial port `number`, or null when it has none.
    UartPtyBridge* uart_pty(int number);

    /// The SD/MMC host SDMMC1 on the SD bus, its kernel clock the 48 MHz clock or PLL1 P as the
    /// clock controller selects.
    SdmmcHost& sdmmc1() { return sdmmc1_; }

    /// The I2C controller I2C1 on the charger's bus i2c1, its kernel clock PCLK1, SYSCLK or
    /// HSI16 as the clock controller selects.
    I2cController& i2c1_controller() { return i2c1_controller_; }
    /// The BQ25798 charger on i2c1 at 0x6B; its /INT reaches PC6 over charger_interrupt, which
    /// the board pulls up.
    Bq25798& charger() { return charger_; }
    Net& charger_interrupt() { return charger_interrupt_; }
    /// SPI1 on the spi1 bus, its kernel clock as the clock controller selects (PCLK2 at reset).
    SpiController& spi1_controller() { return spi1_controller_; }
    /// The back display's chip select (PA6), low while the OLED controller is selected.
    Net& back_display_cs() { return back_display_cs_; }
    /// SAI1 (audio), its kernel clock PLL1 P when the clock controller selects it.
    SaiController& sai1() { return sai1_; }

    /// UCPD1, the Type-C port, and the USB-PD source on its cable (null when none is plugged
    /// in); the source's voltage is the charger's input.
    Ucpd& ucpd1() { return ucpd1_; }
    UsbPdSource* usb_pd_source() { return usb_pd_source_.get(); }

    /// The back display: the SSD1320 on spi1 with its data/command select (PC4), the panel
    /// supply enable (PC0, pulled down: the supply is off until the firmware drives it), the
    /// tearing output (PC5) and its reset, held high by the board.
    Ssd1320& back_display() { return back_display_; }
    Net& back_display_dc() { return back_display_dc_; }
    Net& back_display_vcc_en() { return back_display_vcc_en_; }
    Net& back_display_fr() { return back_display_fr_; }

    // The front display: OCTOSPI1 sends the LED driver chips' stream, data line 0 on their SDI
    // (PB1), data line 1 on their LE (PB0), its clock on their DCLK (PB10), all pulled down.
    Octospi& octospi1() { return octospi1_; }
    OctospiIoManager& octospim() { return octospim_; }
    LedDriverChain& led_driver_chain() { return led_driver_chain_; }
    // Its scanner: TIM5 paces the lines (its trigger output feeds GPDMA1's trigger 46 and starts
    // TIM8; channel 2 on PA1 latches the scan register), TIM8's channel 4N on PB2 is the chips'
    // grey-scale clock, SPI2 (clock PB13, data PC1) fills the scan register on the "spi2" bus.
    GeneralPurposeTimer& tim5() { return tim5_; }
    AdvancedTimer& tim8() { return tim8_; }
    SpiController& spi2_controller() { return spi2_controller_; }
    SpiBus& spi2() { return spi2_; }
    ScanShiftRegister& scan_register() { return scan_register_; }
    /// What the front display shows now: the chips' image on the lines the scanner lit during
    /// the last scan cycle.
    Picture front_display_picture() const;
    /// Hears the front display's picture at the end of each scan cycle whose picture differs from
    /// the one before (the first from the picture at the call): the matrix's frame as a person
    /// sees it, each line lit once.
    void on_front_display_frame(std::function<void(const Picture&)> listener);

    /// The waveform of the chosen groups, or null when none were chosen.
    const WaveformRecorder* waveform() const { return waveform_.get(); }
    /// Writes the waveform recorded up to now as a Value Change Dump file; answers false with
    /// the reason in `error` (also when nothing is being recorded).
    bool write_waveform(const std::string& path, std::string* error) const;

  private:
    void add_memory_regions();
    void add_serial_ports(const BoardOptions& options);
    void make_gpio();
    void record_lines();
    /// The kernel clock the clock controller selects for serial port `number`.
    uint32_t serial_kernel_hz(int number) const;
    /// When serial port `number` reaches its lines: its pins in their serial function.
    UsartPins serial_pins(int number);
    /// The kernel clock the clock controller selects for the SD/MMC host.
    uint32_t sdmmc_kernel_hz() const;
    /// The kernel clock the clock controller selects for I2C1.
    uint32_t i2c1_kernel_hz() const;
    /// The kernel clock the clock controller selects for SPI1.
    uint32_t spi1_kernel_hz() const;
    /// SPI1's clock (PA5) and data (PA7) pins in its alternate function.
    bool spi1_lines_routed();
    /// The kernel clock the clock controller selects for OCTOSPI1.
    uint32_t octospi_kernel_hz() const;
    /// When OCTOSPI1 reaches the LED driver chips: its port's clock on and its three pins in
    /// their OCTOSPI function.
    bool octospi_lines_routed();
    /// The kernel clock the clock controller selects for SAI1.
    /// SAI1's bit clock (PA8), frame sync (PA9) and data (PA10) pins in its alternate function.
    bool sai1_lines_routed();
    uint32_t sai1_kernel_hz() const;
    /// What keeps the USB PHY from starting (its clocks, its reference frequency, its supply),
    /// in words; empty when nothing does.
    std::string usb_phy_blocker() const;
    /// The kernel clock the clock controller selects for SPI2.
    uint32_t spi2_kernel_hz() const;
    /// SPI2's clock (PB13) and data (PC1) pins in its alternate function.
    bool spi2_lines_routed();
    /// Whether pin `number` of port `letter` is in alternate function `function`.
    bool pin_in_function(char letter, uint32_t number, uint32_t function);
    void wire_front_display_scanner();

    // The recorder outlives every model that records into it.
    std::unique_ptr<WaveformRecorder> waveform_;

    // Infrastructure next: the models are made with, and destroyed before, what they use.
    ClockTree clock_tree_;
    BusMatrix bus_matrix_;
    DmaRequestLines dma_requests_;

    SystemControlBlock scb_;
    MemoryProtectionUnit mpu_;
    HostFaults host_faults_{scb_, mpu_};
    DebugUnit debug_unit_;

    // The flash controller erases and programs the array; the flash latency and the voltage
    // range bound what the clock controller may switch to.
    std::unique_ptr<FlashMemory> flash_;
    FlashController flash_controller_;
    PowerController pwr_;
    ClockController rcc_;
    InstructionCache icache_;
    SystemConfiguration syscfg_{[this] { return usb_phy_blocker(); }, rcc_};

    std::unique_ptr<BackupSram> backup_sram_;
    BackupDomain backup_domain_;
    // The backup domain's models: the RTC and the backup registers keep their state in it.
    RealTimeClock rtc_{backup_domain_, pwr_, [this] { return rcc_.rtc_clock_running(); }};
    BackupRegisters backup_registers_{backup_domain_, pwr_};
    RandomNumberGenerator rng_;

    DeviceInfo device_info_;
    BasicTimer tim6_;
    BasicTimer tim7_;

    // Pins, pin interrupts and DMA: the ports tell the EXTI of their pins' edges.
    ExtiController exti_;
    std::array<std::unique_ptr<GpioPort>, KOVI_GPIO_PORT_COUNT> gpio_;
    GpdmaController gpdma1_{clock_tree_, bus_matrix_, dma_requests_};

    SdCard sd_card_;
    SdBus sd_bus_{"sd"};
    UartLine coprocessor_uart_tx_{"usart2_tx"};
    UartLine coprocessor_uart_rx_{"usart2_rx"};
    UartLine console_uart_tx_{"usart6_tx"};
    UartLine console_uart_rx_{"usart6_rx"};
    I2cBus i2c1_{"i2c1"};
    SpiBus spi1_{"spi1"};
    Net coprocessor_reset_{"coprocessor_reset"};
    Net coprocessor_boot_{"coprocessor_boot"};

    // Serial ports: lines of the ports no board device listens to, then the six models.
    UartLine usart1_tx_{"usart1_tx"};
    UartLine usart1_rx_{"usart1_rx"};
    UartLine usart3_tx_{"usart3_tx"};
    UartLine usart3_rx_{"usart3_rx"};
    UartLine uart4_tx_{"uart4_tx"};
    UartLine uart4_rx_{"uart4_rx"};
    UartLine uart5_tx_{"uart5_tx"};
    UartLine uart5_rx_{"uart5_rx"};
    std::array<std::unique_ptr<Usart>, 6> serial_ports_;
    Net front_display_power_{"front_display_power"};
    std::unique_ptr<UartConsole> console_;
    std::array<std::unique_ptr<UartPtyBridge>, 6> uart_ptys_;

    // The SD/MMC host drives the SD bus and moves data through the bus matrix.
    SdmmcHost sdmmc1_{KOVI_SDMMC1_BASE, KOVI_SDMMC1_IRQ_LINE, sd_bus_, bus_matrix_, [this] {
                          return sdmmc_kernel_hz();
                      }};

    // I2C1 drives the charger's bus.
    I2cController i2c1_controller_{KOVI_I2C1_BASE, i2c1_, [this] { return i2c1_kernel_hz(); }};

    // The charger on the I2C bus; its interrupt line has the board's pull-up.
    Bq25798 charger_;
    Net charger_interrupt_{"charger_int"};
    Pin charger_interrupt_pull_up_{"charger_int_pull_up"};

    // SPI1 drives the back display's bus; the display's chip select is a GPIO on its own net.
    Net back_display_cs_{"back_display_cs"};
    SpiController spi1_controller_{
        {"spi1", KOVI_SPI1_BASE, KOVI_SPI1_IRQ_LINE, KOVI_SPI1_DMA_TX},
        [this] { return spi1_kernel_hz(); },
        [this] { return spi1_lines_routed(); },
        spi1_,
        dma_requests_};

    // The front display's LED driver chips on OCTOSPI1's lines.
    LedDriverChain led_driver_chain_;
    OctospiIoManager octospim_{[this] {
        return rcc_.peripheral_clock_enabled(offsetof(KoviRccRegisters, AHB2ENR1), 1u << 21);
    }};
    Octospi octospi1_{
        [this] { return octospi_kernel_hz(); },
        [this] {
            return rcc_.peripheral_clock_enabled(offsetof(KoviRccRegisters, AHB2ENR2), 1u << 4);
        },
        [this] { return octospi_lines_routed(); },
        {[this](uint8_t levels) { led_driver_chain_.clock((levels & 1) != 0, (levels & 2) != 0); },
         [this] { led_driver_chain_.lines_idle(); }},
        dma_requests_};

    SaiController sai1_{
        [this] { return sai1_kernel_hz(); }, [this] { return sai1_lines_routed(); }, dma_requests_};

    // The co-processor on USART2's lines and its nets.
    std::unique_ptr<CoprocessorBootloader> coprocessor_;

    // UCPD1 on the Type-C port; a source on its cable feeds the charger's input.
    Ucpd ucpd1_{dma_requests_};
    std::unique_ptr<UsbPdSource> usb_pd_source_;

    // The back display on SPI1 with its control lines.
    Net back_display_dc_{"back_display_dc"};
    Net back_display_vcc_en_{"back_display_vcc_en"};
    Pin back_display_vcc_en_pull_down_{"back_display_vcc_en_pull_down"};
    Net back_display_fr_{"back_display_fr"};
    Net back_display_reset_{"back_display_reset"};
    Pin back_display_reset_pull_up_{"back_display_reset_pull_up"};
    Ssd1320 back_display_{
        spi1_,
        {back_display_cs_,
         back_display_dc_,
         back_display_reset_,
         back_display_vcc_en_,
         back_display_fr_}};

    GeneralPurposeTimer tim5_{KOVI_TIM5_BASE, KOVI_TIM5_IRQ_LINE, clock_tree_};
    AdvancedTimer tim8_{KOVI_TIM8_BASE, clock_tree_};
    SpiBus spi2_{"spi2"};
    ScanShiftRegister scan_register_;
    Pin scan_register_select_{"scan_register_select"}; // tied low on the board
    Picture front_display_shown_;                      // the picture the frame listener heard last
    SpiController spi2_controller_{
        {"spi2", KOVI_SPI2_BASE, KOVI_SPI2_IRQ_LINE, KOVI_SPI2_DMA_TX},
        [this] { return spi2_kernel_hz(); },
        [this] { return spi2_lines_routed(); },
        spi2_,
        dma_requests_};
};

} // namespace sim
