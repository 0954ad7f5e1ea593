/*
 * Builds the simulated board: the chip's peripherals, its flash and backup SRAM, and the external
 * parts (charger, front and back displays, co-processor, SD card, USB-PD source), wired to GPIO
 * pins and nets. The constructor makes the GPIO ports before the serial ports, because the serial
 * pin checks look the ports up. Waveform recording is wired last, so any signal name still
 * unmatched really names nothing. Kernel-clock helpers decode the stored RCC selection fields on
 * every call, and routing helpers compare pin modes and alternate functions on every call, so
 * register writes take effect at once. The free option parsers feed BoardOptions, and reset runs
 * each block's reset in a fixed order, beginning with the clock tree.
 */
#include "board.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>

namespace sim {
namespace {

/// A memory at its device address; one that cannot be mapped there (another board holds it)
/// ends the run before any other board device is made.
template <typename Memory> std::unique_ptr<Memory> map_at_device_address() {
    std::string error;
    std::unique_ptr<Memory> memory = Memory::create(&error);
    if (!memory) {
        // The create error is prefixed with "board: " and reported as a fault outcome with code 1.
        end_run(Outcome::fault, 1, "board: " + error);
    }
    return memory;
}

// These are byte offsets of the two enable registers inside the RCC block. Each wiring entry below
// pairs one of them with that port's enable bit: USART1 uses APB2ENR bit 14, and the others use
// APB1ENR1.
constexpr size_t kApb1enr1 = offsetof(KoviRccRegisters, APB1ENR1);
constexpr size_t kApb2enr = offsetof(KoviRccRegisters, APB2ENR);

// Entries are indexed by port number minus one. Their order must match kSerialPinout and the line
// tables in serial_tx and serial_rx.
constexpr UsartWiring kSerialWiring[] = {
    {"usart1",
     KOVI_USART1_BASE,
     KOVI_USART1_IRQ_LINE,
     KOVI_USART1_DMA_RX,
     KOVI_USART1_DMA_TX,
     kApb2enr,
     1u << 14},
    {"usart2",
     KOVI_USART2_BASE,
     KOVI_USART2_IRQ_LINE,
     KOVI_USART2_DMA_RX,
     KOVI_USART2_DMA_TX,
     kApb1enr1,
     1u << 17},
    {"usart3",
     KOVI_USART3_BASE,
     KOVI_USART3_IRQ_LINE,
     KOVI_USART3_DMA_RX,
     KOVI_USART3_DMA_TX,
     kApb1enr1,
     1u << 18},
    {"uart4",
     KOVI_UART4_BASE,
     KOVI_UART4_IRQ_LINE,
     KOVI_UART4_DMA_RX,
     KOVI_UART4_DMA_TX,
     kApb1enr1,
     1u << 19},
    {"uart5",
     KOVI_UART5_BASE,
     KOVI_UART5_IRQ_LINE,
     KOVI_UART5_DMA_RX,
     KOVI_UART5_DMA_TX,
     kApb1enr1,
     1u << 20},
    {"usart6",
     KOVI_USART6_BASE,
     KOVI_USART6_IRQ_LINE,
     KOVI_USART6_DMA_RX,
     KOVI_USART6_DMA_TX,
     kApb1enr1,
     1u << 25},
};

/// Where a serial port's lines leave the chip on this board: port, transmit and receive pin and
/// the alternate function that connects them. USART3, UART4 and UART5 have no pins on the board;
/// their lines are test points reached directly.
struct SerialPinout {
    char port;
    uint32_t tx;
    uint32_t rx;
    uint32_t alternate_function;
};
// Same order as kSerialWiring. For example, usart6 transmits on PC3 and receives on PC2, both in
// alternate function 7.
constexpr std::optional<SerialPinout> kSerialPinout[] = {
    SerialPinout{'B', 6, 7, 7},
    SerialPinout{'A', 2, 3, 7},
    std::nullopt,
    std::nullopt,
    std::nullopt,
    SerialPinout{'C', 3, 2, 7},
};

/// The number of the serial port called `name`, or 0.
int serial_number(const std::string& name) {
    // The comparison is exact and case-sensitive, so "USART1" yields 0.
    for (int number = 1; number <= 6; ++number) {
        if (name == kSerialWiring[number - 1].name) {
            return number;
        }
    }
    return 0;
}

size_t serial_index(int number) {
    // Port 0 throws here, so the 0 that serial_number returns for an unknown name must be caught
    // before a lookup.
    if (number < 1 || number > 6) {
        throw std::out_of_range("the board has no serial port " + std::to_string(number));
    }
    return static_cast<size_t>(number - 1);
}

/// The alternate function that connects SPI1's and SPI2's pins.
constexpr uint32_t kSpiFunction = 5;

} // namespace

int parse_waveform_option(
    int argc, char** argv, int index, WaveformOptions* options, std::string* error
) {
    // Returns 0 when argv[index] is not one of these options, -1 with *error set on a bad value,
    // and 2 for the two arguments consumed.
    const std::string option = argv[index];
    if (option != "--wave" && option != "--wave-signals") {
        return 0;
    }
    // An empty argument counts as a missing value.
    if (index + 1 >= argc || argv[index + 1][0] == '\0') {
        *error = option + " needs a value";
        return -1;
    }
    const std::string value = argv[index + 1];
    if (option == "--wave") {
        options->path = value;
        return 2;
    }
    std::vector<std::string> groups;
    // Splits on every comma, including a trailing one. For "sd,i2c1" the comma at 2 gives "sd" and
    // start 3; find then fails, min clamps to 7, giving "i2c1" and start 8, which ends the loop.
    // "sd," yields "sd" and "", so the check below rejects it.
    for (size_t start = 0; start <= value.size();) {
        const size_t comma = std::min(value.find(',', start), value.size());
        groups.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    for (const std::string& group : groups) {
        if (group.empty()) {
            *error = "--wave-signals \"" + value + "\" has an empty name";
            return -1;
        }
    }
    // A later --wave-signals replaces the groups of an earlier one rather than adding to them.
    options->groups = std::move(groups);
    return 2;
}

// Run this once all arguments are parsed. Signal groups without a file are an error, and a file
// without groups records the "all" group.
bool check_waveform_options(WaveformOptions* options, std::string* error) {
    if (options->path.empty()) {
        if (!options->groups.empty()) {
            *error = "--wave-signals needs --wave FILE";
            return false;
        }
        return true;
    }
    if (options->groups.empty()) {
        options->groups = {"all"};
    }
    return true;
}

int parse_uart_pty_option(
    int argc, char** argv, int index, std::vector<std::string>* ports, std::string* error
) {
    if (std::string(argv[index]) != "--uart-pty") {
        return 0;
    }
    if (index + 1 >= argc || argv[index + 1][0] == '\0') {
        *error = "--uart-pty needs a serial port (usart1, usart2, usart3, uart4, uart5, usart6)";
        return -1;
    }
    const std::string port = argv[index + 1];
    // Names are checked here so a misspelt port fails during argument parsing, before any board is
    // built.
    if (serial_number(port) == 0) {
        *error = "--uart-pty: no serial port is called \"" + port +
                 "\" (usart1, usart2, usart3, uart4, uart5, usart6)";
        return -1;
    }
    ports->push_back(port);
    return 2;
}

// The recorder exists only when signal groups were chosen, and write_waveform and record_lines
// rely on that. The flash controller reads the power controller's voltage range through a lambda
// on each use, because pwr_ itself takes the flash controller as a constructor argument.
Board::Board(const BoardOptions& options)
    : waveform_(
          options.waveform_groups.empty()
              ? nullptr
              : std::make_unique<WaveformRecorder>(options.waveform_groups)
      ),
      flash_(map_at_device_address<FlashMemory>()),
      flash_controller_(
          clock_tree_, [this] { return pwr_.voltage_range(); }, *flash_, options.flash_controller
      ),
      pwr_(clock_tree_, flash_controller_),
      rcc_(clock_tree_, pwr_, flash_controller_, options.clocks),
      backup_sram_(map_at_device_address<BackupSram>()), rng_(options.rng_seed),
      device_info_(options.flash_kib), tim6_(KOVI_TIM6_BASE, KOVI_TIM6_IRQ_LINE, clock_tree_),
      tim7_(KOVI_TIM7_BASE, KOVI_TIM7_IRQ_LINE, clock_tree_), charger_(options.charger) {
    // make_gpio must come before add_serial_ports: serial_pins calls gpio() and keeps references
    // to the ports it returns.
    add_memory_regions();
    make_gpio();
    wire_front_display_scanner();
    add_serial_ports(options); // on the GPIO pins
    if (options.coprocessor) {
        // The bootloader sits on USART2's lines and on the reset and boot nets that make_gpio
        // joined to PA4 and PC7.
        coprocessor_ = std::make_unique<CoprocessorBootloader>(
            coprocessor_uart_tx_,
            coprocessor_uart_rx_,
            coprocessor_reset_,
            coprocessor_boot_,
            *options.coprocessor
        );
    }
    sd_bus_.insert(&sd_card_);
    rcc_.keep_backup_domain(backup_domain_);
    // A loaded state or a backup-domain reset changes what the clock controller mirrors.
    backup_domain_.set_change_handler([this] { rcc_.restore_backup_domain(); });
    if (options.usb_pd_source) {
        // The source reports its contract voltage in millivolts. A value of 0 tells the charger
        // that no input is present, and any other value gives it that voltage as its input.
        usb_pd_source_ =
            std::make_unique<UsbPdSource>(ucpd1_, *options.usb_pd_source, [this](uint32_t mv) {
                charger_.set_input(mv != 0, mv);
            });
        // The source is plugged in at construction, so the charger has input from the start when
        // this option is set.
        usb_pd_source_->plug(true);
    }
    if (waveform_) {
        record_lines();
        for (const std::string& group : waveform_->unmatched_groups()) {
            // The first group left unmatched after every line has registered throws, and the board
            // is not built.
            throw std::invalid_argument("no pin or bus of the board is called \"" + group + "\"");
        }
    }
}

Board::~Board() = default;

void Board::make_gpio() {
    for (uint32_t index = 0; index < gpio_.size(); ++index) {
        gpio_[index] = std::make_unique<GpioPort>(index, rcc_);
        // Edges reach EXTI with the port's index, where 0 is port A, together with the pin number.
        gpio_[index]->on_edge([this, index](uint32_t pin, bool high) {
            exti_.pin_edge(index, pin, high);
        });
    }
    coprocessor_reset_.connect(gpio_pin('A', 4));
    coprocessor_boot_.connect(gpio_pin('C', 7));
    front_display_power_.connect(gpio_pin('B', 12));
    i2c1_.attach(Bq25798::kAddress, charger_);
    // The charger interrupt net joins a pull-up, the charger's pin and PC6, so it reads high
    // unless something on it drives it low.
    charger_interrupt_pull_up_.set_pull(Pull::up);
    charger_interrupt_.connect(charger_interrupt_pull_up_);
    charger_interrupt_.connect(charger_.interrupt_pin());
    charger_interrupt_.connect(gpio_pin('C', 6));
    back_display_cs_.connect(gpio_pin('A', 6));
    back_display_dc_.connect(gpio_pin('C', 4));
    // The pull-down keeps this net low until PC0 drives it.
    back_display_vcc_en_pull_down_.set_pull(Pull::down);
    back_display_vcc_en_.connect(back_display_vcc_en_pull_down_);
    back_display_vcc_en_.connect(gpio_pin('C', 0));
    back_display_fr_.connect(gpio_pin('C', 5));
    // This net has only its pull-up here, so it reads high.
    back_display_reset_pull_up_.set_pull(Pull::up);
    back_display_reset_.connect(back_display_reset_pull_up_);
}

GpioPort& Board::gpio(char letter) {
    // Letters below 'A' or past the last made port throw instead of indexing out of gpio_.
    if (letter < 'A' || letter >= static_cast<char>('A' + gpio_.size())) {
        throw std::out_of_range(std::string("the chip has no GPIO port ") + letter);
    }
    return *gpio_[static_cast<size_t>(letter - 'A')];
}

void Board::add_memory_regions() {
    // Flash is read-only to bus masters: it changes only through its controller.
    bus_matrix_.add_region({"flash", MemoryKind::flash, kFlashBase, kFlashSize, false});
    bus_matrix_.add_region(
        {"backup SRAM", MemoryKind::backup_sram, kBackupSramBase, kBackupSramSize, true}
    );
}

void Board::add_serial_ports(const BoardOptions& options) {
    for (int number = 1; number <= 6; ++number) {
        // The kernel-clock lambda is evaluated when the port asks, so a later change to the RCC
        // selection or the bus clocks takes effect without rebuilding the port.
        serial_ports_[serial_index(number)] = std::make_unique<Usart>(
            kSerialWiring[serial_index(number)],
            rcc_,
            [this, number] { return serial_kernel_hz(number); },
            serial_pins(number),
            serial_tx(number),
            serial_rx(number),
            dma_requests_
        );
    }
    if (options.console_output) {
        console_ = std::make_unique<UartConsole>(console_uart_tx_, options.console_output);
    }
    for (const std::string& name : options.uart_ptys) {
        const int number = serial_number(name);
        if (number == 0) {
            throw std::invalid_argument("no serial port of the board is called \"" + name + "\"");
        }
        // Port 6's lines are the console lines, and port 2's lines are the co-processor lines (see
        // serial_tx). A PTY bridge on either would share a line that is already in use.
        if (number == 6 && console_) {
            throw std::invalid_argument("usart6 has the console on its line");
        }
        if (number == 2 && options.coprocessor) {
            throw std::invalid_argument("usart2 has the co-processor on its lines");
        }
        auto bridge = std::make_unique<UartPtyBridge>(
            serial_rx(number), serial_tx(number), serial_port(number)
        );
        // A bridge that failed to open throws, with its own error message prefixed by the port
        // name.
        if (!bridge->ok()) {
            throw std::runtime_error(name + ": " + bridge->error());
        }
        uart_ptys_[serial_index(number)] = std::move(bridge);
    }
}

UartPtyBridge* Board::uart_pty(int number) {
    // Returns null when no PTY was requested for that port, and throws for a number outside 1 to
    // 6.
    return uart_ptys_[serial_index(number)].get();
}

UsartPins Board::serial_pins(int number) {
    const std::optional<SerialPinout>& pinout = kSerialPinout[serial_index(number)];
    // Ports without board pins get checks that are always true, so their lines count as routed
    // whatever the GPIO state.
    if (!pinout) {
        const auto direct = [] { return true; };
        return {direct, direct};
    }
    GpioPort& port = gpio(pinout->port);
    // The checks hold a reference to the port. That stays valid for the board's lifetime because
    // gpio_ holds the ports through unique_ptr and is filled once in make_gpio.
    const auto routed = [&port, af = pinout->alternate_function](uint32_t pin) {
        return [&port, af, pin] {
            return port.mode(pin) == GPIO_MODER_ALTERNATE && port.alternate_function(pin) == af;
        };
    };
    return {routed(pinout->tx), routed(pinout->rx)};
}

uint32_t Board::serial_kernel_hz(int number) const {
    // CCIPR1 packs a 2-bit selection per port starting at USART1SEL. For example, port 3 shifts by
    // USART1SEL_Pos + 4. USART6's selection lives in CCIPR2.
    const uint32_t selection =
        number == 6 ? rcc_.block().CCIPR2.stored >> RCC_CCIPR2_USART6SEL_Pos
                    : rcc_.block().CCIPR1.stored >> (RCC_CCIPR1_USART1SEL_Pos + 2 * (number - 1));
    switch (selection & RCC_USARTSEL_Msk) {
    case RCC_USARTSEL_PCLK:
        // Only USART1 takes its peripheral clock from APB2, which matches the enable registers in
        // kSerialWiring.
        return clock_tree_.bus_hz(number == 1 ? PeripheralBus::apb2 : PeripheralBus::apb1);
    case RCC_USARTSEL_SYSCLK:
        return clock_tree_.core_hz();
    case RCC_USARTSEL_HSI16:
        return ClockController::kHsi16Hz;
    // The fourth selection, LSE, falls to this default.
    default:
        return ClockController::kLseHz;
    }
}

uint32_t Board::sdmmc_kernel_hz() const {
    constexpr uint32_t kIclkHz = 48000000;
    // With SDMMCSEL clear, the kernel clock is fixed at 48 MHz; with it set, the kernel clock
    // follows PLL1 P.
    return (rcc_.block().CCIPR2.stored & RCC_CCIPR2_SDMMCSEL) != 0 ? rcc_.pll1_p_hz() : kIclkHz;
}

uint32_t Board::i2c1_kernel_hz() const {
    // MSIK, the fourth choice, stays at its 4 MHz reset rate here: nothing retunes it.
    constexpr uint32_t kMsikResetHz = 4000000;
    switch ((rcc_.block().CCIPR1.stored & RCC_CCIPR1_I2C1SEL_Msk) >> RCC_CCIPR1_I2C1SEL_Pos) {
    case RCC_I2CSEL_PCLK:
        return clock_tree_.bus_hz(PeripheralBus::apb1);
    case RCC_I2CSEL_SYSCLK:
        return rcc_.sysclk_hz();
    case RCC_I2CSEL_HSI16:
        return ClockController::kHsi16Hz;
    default:
        return kMsikResetHz;
    }
}

uint32_t Board::spi1_kernel_hz() const {
    switch ((rcc_.block().CCIPR1.stored & RCC_CCIPR1_SPI1SEL_Msk) >> RCC_CCIPR1_SPI1SEL_Pos) {
    case 0:
        return clock_tree_.bus_hz(PeripheralBus::apb2);
    case 1:
        return clock_tree_.core_hz();
    case 2:
        return ClockController::kHsi16Hz;
    default:
        // Selection 3 (MSIK) stops the run instead of returning a rate.
        end_run(Outcome::fault, 1, "SPI1 on the MSIK kernel clock is not modelled");
    }
}

bool Board::spi1_lines_routed() {
    // Both PA5 and PA7 must be in alternate function 5.
    return pin_in_function('A', 5, kSpiFunction) && pin_in_function('A', 7, kSpiFunction);
}

uint32_t Board::octospi_kernel_hz() const {
    constexpr uint32_t kOctospiSelPos = 20;
    // This is a 2-bit selection at bits 20 and 21, and only 0, SYSCLK, is accepted.
    if (((rcc_.block().CCIPR2.stored >> kOctospiSelPos) & 0x3u) != 0) {
        end_run(Outcome::fault, 1, "OCTOSPI1 on a kernel clock other than SYSCLK is not modelled");
    }
    return clock_tree_.core_hz();
}

bool Board::pin_in_function(char letter, uint32_t number, uint32_t function) {
    GpioPort& port = gpio(letter);
    return port.mode(number) == GPIO_MODER_ALTERNATE && port.alternate_function(number) == function;
}

bool Board::octospi_lines_routed() {
    constexpr uint32_t kOctospiFunction = 10;
    for (uint32_t pin : {0u, 1u, 10u}) { // LE, SDI, DCLK
        if (!pin_in_function('B', pin, kOctospiFunction)) {
            return false;
        }
    }
    // Beyond the three pins, OCTOSPIM's port 1 clock must also be enabled.
    return octospim_.port1_clock_enabled();
}

bool Board::sai1_lines_routed() {
    constexpr uint32_t kSaiFunction = 13;
    for (uint32_t pin : {8u, 9u, 10u}) { // SCK, FS, SD
        if (!pin_in_function('A', pin, kSaiFunction)) {
            return false;
        }
    }
    return true;
}

uint32_t Board::sai1_kernel_hz() const {
    if ((rcc_.block().CCIPR2.stored & RCC_CCIPR2_SAI1SEL_Msk) != RCC_CCIPR2_SAI1SEL_PLL1P) {
        end_run(Outcome::fault, 1, "SAI1 on a kernel clock other than PLL1 P is not modelled");
    }
    return rcc_.pll1_p_hz();
}

// An empty string means the USB PHY can run. Otherwise the first unmet requirement, checked in
// this order, is described for the caller.
std::string Board::usb_phy_blocker() const {
    const auto clock_off = [this](size_t enable_register, uint32_t bit) {
        return !rcc_.peripheral_clock_enabled(enable_register, bit);
    };
    if (clock_off(offsetof(KoviRccRegisters, APB3ENR), RCC_APB3ENR_SYSCFGEN)) {
        return "the SYSCFG clock is off (APB3ENR SYSCFGEN)";
    }
    if (clock_off(offsetof(KoviRccRegisters, AHB2ENR1), RCC_AHB2ENR1_OTGHSPHYEN)) {
        return "its clock is off (AHB2ENR1 OTGHSPHYEN)";
    }
    const uint32_t reference_hz = rcc_.usb_phy_kernel_hz();
    if (reference_hz == 0) {
        return "its reference clock (CCIPR2 OTGHSSEL) is not running";
    }
    // The reference frequency chosen in SYSCFG must equal the actual rate. For example, selecting
    // 16000000 Hz against a 24000000 Hz reference reports both numbers.
    if (reference_hz != syscfg_.usb_phy_reference_hz()) {
        return "OTGHSPHYCR CLKSEL names " + std::to_string(syscfg_.usb_phy_reference_hz()) +
               " Hz and its reference clock runs at " + std::to_string(reference_hz) + " Hz";
    }
    if (!pwr_.usb_phy_supply_on()) {
        return "its supply is off (SVMCR USV, VOSR USBPWREN)";
    }
    // The booster is required only in voltage ranges 1 and 2.
    if (pwr_.voltage_range() <= 2 && !pwr_.usb_phy_booster_ready()) {
        return "its supply's booster is not ready in range " +
               std::to_string(pwr_.voltage_range()) + " (VOSR USBBOOSTEN, USBBOOSTRDY)";
    }
    return {};
}

uint32_t Board::spi2_kernel_hz() const {
    switch ((rcc_.block().CCIPR1.stored & RCC_CCIPR1_SPI2SEL_Msk) >> RCC_CCIPR1_SPI2SEL_Pos) {
    case 0:
        return clock_tree_.bus_hz(PeripheralBus::apb1);
    case 1:
        return clock_tree_.core_hz();
    case 2:
        return ClockController::kHsi16Hz;
    default:
        end_run(Outcome::fault, 1, "SPI2 on the MSIK kernel clock is not modelled");
    }
}

bool Board::spi2_lines_routed() {
    return pin_in_function('B', 13, kSpiFunction) && pin_in_function('C', 1, kSpiFunction);
}

void Board::wire_front_display_scanner() {
    constexpr uint32_t kTim5Function = 2; // PA1: TIM5 channel 2
    constexpr uint32_t kTim8Function = 3; // PB2: TIM8 channel 4N
    constexpr uint32_t kLatchChannel = 2;
    // Each TIM5 trigger output both raises the GPDMA1 trigger and starts TIM8 through internal
    // trigger 4.
    tim5_.on_trigger_output([this] {
        gpdma1_.trigger(KOVI_GPDMA1_TRIGGER_TIM5_TRGO);
        tim8_.trigger_input(TIM_SMCR_TS_ITR4);
    });
    tim5_.on_output([this](uint32_t channel, bool level) {
        // Latch edges reach the scan register only while PA1 is in TIM5's alternate function, and
        // only from channel 2.
        if (channel == kLatchChannel && pin_in_function('A', 1, kTim5Function)) {
            scan_register_.latch_edge(level);
        }
    });
    tim8_.on_burst([this](uint32_t, Picoseconds) {
        // A burst counts only while PB2 is in TIM8's alternate function.
        if (pin_in_function('B', 2, kTim8Function)) {
            scan_register_.grey_scale_burst();
        }
    });
    // The select line is set to push-pull and driven low here and never changed in this file, so
    // the scan register stays attached to SPI2 with a fixed select level.
    scan_register_select_.set_drive(Drive::push_pull);
    scan_register_select_.set_output(false);
    spi2_.attach(scan_register_, scan_register_select_);
}

Picture Board::front_display_picture() const {
    return LedMatrix::picture(led_driver_chain_, scan_register_.lines_of_last_cycle());
}

void Board::on_front_display_frame(std::function<void(const Picture&)> listener) {
    // A snapshot is taken now, so the listener is called only for a picture that differs from what
    // was already shown.
    front_display_shown_ = front_display_picture();
    scan_register_.on_cycle([this, listener = std::move(listener)] {
        Picture picture = front_display_picture();
        if (picture != front_display_shown_) {
            front_display_shown_ = std::move(picture);
            listener(front_display_shown_);
        }
    });
}

Usart& Board::serial_port(int number) {
    return *serial_ports_[serial_index(number)];
}

UartLine& Board::serial_tx(int number) {
    // Ports 2 and 6 use the co-processor and console lines, in the same order as kSerialWiring.
    UartLine* const lines[] = {
        &usart1_tx_, &coprocessor_uart_tx_, &usart3_tx_, &uart4_tx_, &uart5_tx_, &console_uart_tx_};
    return *lines[serial_index(number)];
}

UartLine& Board::serial_rx(int number) {
    UartLine* const lines[] = {
        &usart1_rx_, &coprocessor_uart_rx_, &usart3_rx_, &uart4_rx_, &uart5_rx_, &console_uart_rx_};
    return *lines[serial_index(number)];
}

void Board::record_lines() {
    sd_bus_.record(*waveform_);
    coprocessor_uart_tx_.record(*waveform_);
    coprocessor_uart_rx_.record(*waveform_);
    console_uart_tx_.record(*waveform_);
    console_uart_rx_.record(*waveform_);
    i2c1_.record(*waveform_);
    spi1_.record(*waveform_);
    coprocessor_reset_.record(*waveform_);
    coprocessor_boot_.record(*waveform_);
    // These are the serial lines not recorded above under the co-processor and console names.
    for (UartLine* line :
         {&usart1_tx_,
          &usart1_rx_,
          &usart3_tx_,
          &usart3_rx_,
          &uart4_tx_,
          &uart4_rx_,
          &uart5_tx_,
          &uart5_rx_}) {
        line->record(*waveform_);
    }
    front_display_power_.record(*waveform_);
    charger_interrupt_.record(*waveform_);
    back_display_cs_.record(*waveform_);
    ucpd1_.record(*waveform_);
    sai1_.record(*waveform_);
    for (Net* net : {&back_display_dc_, &back_display_vcc_en_, &back_display_fr_}) {
        net->record(*waveform_);
    }
}

void Board::reset(ResetKind kind) {
    // The clock controller's reset puts the core back on its reset oscillator; the peripherals
    // then come out of reset on it.
    clock_tree_.reset();
    dma_requests_.reset();
    scb_.reset(kind);
    mpu_.reset(kind);
    debug_unit_.reset(kind);
    flash_controller_.reset(kind);
    pwr_.reset(kind);
    rcc_.reset(kind);
    icache_.reset(kind);
    syscfg_.reset(kind);
    device_info_.reset(kind);
    tim6_.reset(kind);
    tim7_.reset(kind);
    exti_.reset(kind);
    for (std::unique_ptr<GpioPort>& port : gpio_) {
        port->reset(kind);
    }
    gpdma1_.reset(kind);
    rtc_.reset(kind);
    rng_.reset(kind);
    sd_card_.reset(kind);
    for (const std::unique_ptr<Usart>& port : serial_ports_) {
        port->reset(kind);
    }
    sdmmc1_.reset(kind);
    i2c1_controller_.reset(kind);
    spi1_controller_.reset(kind);
    octospim_.reset(kind);
    octospi1_.reset(kind);
    tim5_.reset(kind);
    tim8_.reset(kind);
    spi2_controller_.reset(kind);
    if (kind == ResetKind::power_on) {
        // Other reset kinds leave the LED driver chain as it was.
        led_driver_chain_ = LedDriverChain{}; // the chips lose their registers and image
    }
    sai1_.reset(kind);
    ucpd1_.reset(kind);
    back_display_.reset(kind);
}

bool Board::write_waveform(const std::string& path, std::string* error) const {
    if (!waveform_) {
        *error = "no pins or buses were chosen for a waveform";
        return false;
    }
    // The waveform ends at the current simulated time.
    return waveform_->write(path, now_ps(), error);
}

} // namespace sim
