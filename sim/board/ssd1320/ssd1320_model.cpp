/*
 * Models an SSD1320 display controller on an SPI bus. Bytes sent with data/command low are
 * gathered into commands sized by kCommands and executed; bytes sent with it high go into display
 * RAM at a cursor inside the column and row window. While the display is on, scheduled events
 * cycle through blanking, a row-by-row scan and the frame's end. Scanning is lazy: scan_up_to_now
 * runs before each RAM write and at frame end, so a write shows in the current frame only if its
 * row was not yet scanned. Each RAM row records the write counter (raised by every window command)
 * of its last byte, which end_frame uses to count torn frames.
 */
#include "ssd1320_model.h"

#include <algorithm>

namespace sim {
namespace {

/// Parameter bytes after each command byte the controller knows.
struct CommandShape {
    uint8_t code;
    // Parameter bytes only, not counting the command byte itself.
    uint8_t parameters;
};

// Searched linearly by command_byte; a first byte missing here starts no command and is only
// recorded.
constexpr CommandShape kCommands[] = {
    {0x20, 1},  // memory addressing mode
    {0x21, 2},  // column window
    {0x22, 2},  // row window
    {0x81, 1},  // contrast
    {0xA0, 0},  // segment remap off
    {0xA1, 0},  // segment remap on
    {0xA2, 1},  // display start line
    {0xA4, 0},  // entire display off: RAM shown
    {0xA5, 0},  // entire display on
    {0xA6, 0},  // normal display
    {0xA7, 0},  // inverse display
    {0xA8, 1},  // multiplex ratio
    {0xAD, 1},  // current reference
    {0xAE, 0},  // display off
    {0xAF, 0},  // display on
    {0xBC, 1},  // pre-charge voltage
    {0xBE, 15}, // greyscale table
    {0xBF, 0},  // linear greyscale table
    {0xC0, 0},  // COM scan direction normal
    {0xC8, 0},  // COM scan direction remapped
    {0xD3, 1},  // display offset
    {0xD5, 1},  // clock divide ratio and oscillator frequency
    {0xD8, 3},  // display enhancement
    {0xD9, 1},  // phase lengths
    {0xDA, 1},  // COM pin configuration
    {0xDB, 1},  // VCOMH deselect level
    {0xFD, 1},  // command lock
};

// Parameters of 0xFD; any other value leaves the lock as it is.
constexpr uint8_t kUnlock = 0x12;
constexpr uint8_t kLock = 0x16;
// Row periods at the start of each frame, with the frame net high, before the scan begins.
constexpr uint32_t kBlankingRows = 1;

// Level n (0 to 14) gets 4 × (n + 1): 4, 8, … 60. The top entry also feeds row_period_ps.
std::array<uint8_t, 15> linear_greyscale() {
    std::array<uint8_t, 15> table{};
    for (size_t level = 0; level < table.size(); level++) {
        table[level] = static_cast<uint8_t>(4 * (level + 1));
    }
    return table;
}

} // namespace

// The frame output is driven low before it joins its net. A falling edge on reset re-runs
// hardware_reset, and the closing hardware_reset call sets the register defaults.
Ssd1320::Ssd1320(SpiBus& bus, const Ssd1320Nets& nets)
    : bus_(bus), nets_(nets),
      shown_(Picture::blank(kPanelWidth, kPanelHeight, PictureFormat::Grey8)) {
    nets_.chip_select.connect(chip_select_);
    nets_.data_command.connect(data_command_);
    nets_.reset.connect(reset_);
    nets_.panel_supply.connect(panel_supply_);
    frame_.set_drive(Drive::push_pull);
    frame_.set_output(false);
    nets_.frame.connect(frame_);
    reset_.on_edge([this](bool high) {
        if (!high) {
            hardware_reset();
        }
    });
    bus_.attach(*this, chip_select_);
    hardware_reset();
}

Ssd1320::~Ssd1320() {
    // Cancelled first so no pending frame event can call back into a destroyed object.
    cancel(frame_event_);
    bus_.detach(*this);
    nets_.frame.disconnect(frame_);
    nets_.panel_supply.disconnect(panel_supply_);
    nets_.reset.disconnect(reset_);
    nets_.data_command.disconnect(data_command_);
    nets_.chip_select.disconnect(chip_select_);
}

// A power-on reset also clears RAM; the reset pin goes through hardware_reset alone, which keeps
// RAM. Other kinds change nothing.
void Ssd1320::reset(ResetKind kind) {
    if (kind == ResetKind::power_on) {
        hardware_reset();
        ram_ = {};
    }
}

void Ssd1320::hardware_reset() {
    // Turns the display off first, cancelling frame events and showing a blank picture, then drops
    // any half-received command.
    set_display(false);
    command_.clear();
    command_length_ = 0;
    contrast_ = 0x7F;
    multiplex_ = 159;
    display_offset_ = 0;
    start_line_ = 0;
    segment_remap_ = false;
    com_remap_ = false;
    clock_setting_ = 0x41;
    phase_lengths_ = 0x22;
    addressing_mode_ = 0;
    entire_on_ = false;
    inverse_ = false;
    locked_ = false;
    greyscale_ = linear_greyscale();
    column_start_ = column_ = 0;
    column_end_ = kRamRowBytes - 1;
    row_start_ = row_ = 0;
    row_end_ = kRamRows - 1;
    row_write_.fill(0);
    write_ = 0;
}

uint8_t Ssd1320::spi_exchange(uint8_t mosi) {
    if (!reset_.level()) {
        // While reset is held low every byte is ignored.
        return 0xFF;
    }
    if (data_command_.level()) {
        data_byte(mosi);
    } else {
        command_byte(mosi);
    }
    return 0xFF; // the controller has no serial output
}

// The first byte picks the command length; later bytes are taken as parameters whatever their
// value, even a known code. Example: 0x21, 0x00, 0x4F sets length 3 and executes on the third
// byte.
void Ssd1320::command_byte(uint8_t byte) {
    if (command_.empty()) {
        const CommandShape* shape = std::find_if(
            std::begin(kCommands),
            std::end(kCommands),
            [byte](const CommandShape& known) { return known.code == byte; }
        );
        if (shape == std::end(kCommands)) {
            unknown_commands_.push_back(byte); // the controller ignores it
            return;
        }
        command_length_ = 1 + shape->parameters;
    }
    command_.push_back(byte);
    if (command_.size() == command_length_) {
        execute(command_);
        command_.clear();
    }
}

void Ssd1320::execute(const std::vector<uint8_t>& command) {
    const uint8_t code = command[0];
    // Checked before the switch so even a complete command is dropped while locked.
    if (locked_ && code != 0xFD) {
        return; // a locked interface takes nothing but the unlock
    }
    switch (code) {
    case 0x20:
        // Only bit 0 counts: 0 is horizontal (column advances first), 1 vertical, as data_byte
        // reads it.
        addressing_mode_ = command[1] & 0x01;
        break;
    case 0x21:
        // Bounds are clamped to RAM and the cursor moves to the start; write_ starts a new write
        // generation for tear detection.
        column_start_ = column_ = std::min<uint32_t>(command[1], kRamRowBytes - 1);
        column_end_ = std::min<uint32_t>(command[2], kRamRowBytes - 1);
        write_++;
        break;
    case 0x22:
        row_start_ = row_ = std::min<uint32_t>(command[1], kRamRows - 1);
        row_end_ = std::min<uint32_t>(command[2], kRamRows - 1);
        write_++;
        break;
    case 0x81:
        contrast_ = command[1];
        break;
    case 0xA0:
    case 0xA1:
        segment_remap_ = code == 0xA1;
        break;
    case 0xA2:
        start_line_ = static_cast<uint8_t>(command[1] % kRamRows);
        break;
    case 0xA4:
    case 0xA5:
        entire_on_ = code == 0xA5;
        break;
    case 0xA6:
    case 0xA7:
        inverse_ = code == 0xA7;
        break;
    case 0xA8:
        // Stored at once but used only from the next start_frame, which copies it into
        // frame_slots_.
        multiplex_ = static_cast<uint8_t>(std::clamp<uint32_t>(command[1], 15, kRamRows - 1));
        break;
    case 0xAE:
    case 0xAF:
        set_display(code == 0xAF);
        break;
    case 0xBE:
        // The 15 parameters replace the whole table.
        std::copy(command.begin() + 1, command.end(), greyscale_.begin());
        break;
    case 0xBF:
        greyscale_ = linear_greyscale();
        break;
    case 0xC0:
    case 0xC8:
        com_remap_ = code == 0xC8;
        break;
    case 0xD3:
        display_offset_ = static_cast<uint8_t>(command[1] % kRamRows);
        break;
    case 0xD5:
        clock_setting_ = command[1];
        break;
    case 0xD9:
        phase_lengths_ = command[1];
        break;
    case 0xFD:
        if (command[1] == kLock || command[1] == kUnlock) {
            locked_ = command[1] == kLock;
        }
        break;
    default:
        // Current reference, pre-charge, enhancement, COM pins and VCOMH shape the panel's drive,
        // not what it shows.
        break;
    }
}

void Ssd1320::data_byte(uint8_t byte) {
    if (locked_) {
        return;
    }
    // Slots due before this instant are scanned from RAM as it was, before this byte changes it.
    scan_up_to_now();
    ram_[row_][column_] = byte;
    row_write_[row_] = write_;
    const bool horizontal = addressing_mode_ == 0;
    uint32_t& fast = horizontal ? column_ : row_;
    uint32_t& slow = horizontal ? row_ : column_;
    const uint32_t fast_start = horizontal ? column_start_ : row_start_;
    const uint32_t fast_end = horizontal ? column_end_ : row_end_;
    const uint32_t slow_start = horizontal ? row_start_ : column_start_;
    const uint32_t slow_end = horizontal ? row_end_ : column_end_;
    // Window columns 0 to 1 and rows 0 to 1 in horizontal mode: writes go to (row 0, col 0), (0,
    // 1), (1, 0), (1, 1), then back to (0, 0).
    if (fast < fast_end) {
        fast++;
        return;
    }
    fast = fast_start;
    slow = slow < slow_end ? slow + 1 : slow_start;
}

Picoseconds Ssd1320::row_period_ps() const {
    // Divide is the low nibble plus one; the oscillator rises by kOscillatorStepHz per step of the
    // high nibble. Clocks per row are both phase lengths plus the top greyscale level: defaults
    // 0x22 and the linear table give 2 + 2 + 60 = 64, and 0x41 divides by 2, so a row lasts 128
    // oscillator periods.
    const uint64_t divide = (clock_setting_ & 0x0Fu) + 1;
    const uint64_t oscillator_hz = kOscillatorBaseHz + (clock_setting_ >> 4) * kOscillatorStepHz;
    const uint64_t clocks = (phase_lengths_ & 0x0Fu) + (phase_lengths_ >> 4) + greyscale_[14];
    return divide * clocks * 1000000000000ull / oscillator_hz;
}

Picoseconds Ssd1320::frame_period_ps() const {
    // The blanking row plus multiplex + 1 scanned rows: 161 row periods at the default 159.
    return row_period_ps() * (kBlankingRows + multiplex_ + 1);
}

bool Ssd1320::panel_lit() const {
    return display_on_ && panel_supply_.level() && reset_.level();
}

void Ssd1320::set_display(bool on) {
    // A repeated state returns early so a running frame is not scheduled twice.
    if (on == display_on_) {
        return;
    }
    display_on_ = on;
    if (on) {
        start_frame();
        return;
    }
    cancel(frame_event_);
    scanning_ = false;
    frame_.set_output(false);
    show(Picture::blank(kPanelWidth, kPanelHeight, PictureFormat::Grey8));
}

void Ssd1320::start_frame() {
    // Period and slot count are taken now, so register changes during the frame apply from the
    // next one. kNoWrite marks panel rows no slot reaches.
    frame_row_ps_ = row_period_ps();
    frame_slots_ = multiplex_ + 1u;
    frame_picture_ = Picture::blank(kPanelWidth, kPanelHeight, PictureFormat::Grey8);
    frame_row_write_.fill(kNoWrite);
    frame_.set_output(true);
    frame_event_ =
        schedule_at_ps(now_ps() + kBlankingRows * frame_row_ps_, [this] { end_blanking(); });
}

void Ssd1320::end_blanking() {
    frame_.set_output(false);
    scanning_ = true;
    scan_start_ps_ = now_ps();
    next_slot_ = 0;
    // Slot i falls due at scan_start_ps_ + i × frame_row_ps_; the frame ends once all slots have
    // passed.
    frame_event_ =
        schedule_at_ps(scan_start_ps_ + frame_slots_ * frame_row_ps_, [this] { end_frame(); });
}

void Ssd1320::end_frame() {
    // Every slot is due by now, the last one a row period before this event.
    scan_up_to_now();
    scanning_ = false;
    // Torn: the frame shows rows of the latest write next to rows that write has filled since
    // the scan passed them.
    bool shows_latest = false;
    bool shows_older = false;
    for (uint32_t y = 0; y < kPanelHeight; y++) {
        if (frame_row_write_[y] == kNoWrite) {
            continue;
        }
        if (frame_row_write_[y] == write_) {
            shows_latest = true;
        } else if (row_write_[frame_row_source_[y]] == write_) {
            shows_older = true;
        }
    }
    frames_++;
    if (shows_latest && shows_older) {
        torn_frames_++;
    }
    show(frame_picture_);
    // The next frame starts at once, with no gap after this one.
    start_frame();
}

void Ssd1320::show(const Picture& picture) {
    // Unchanged frames do not notify the listener.
    if (picture == shown_) {
        return;
    }
    shown_ = picture;
    if (listener_) {
        listener_(shown_);
    }
}

void Ssd1320::scan_up_to_now() {
    if (!scanning_) {
        return;
    }
    const Picoseconds now = now_ps();
    // Scans each slot whose start time has passed: with 10 µs rows and the scan begun 25 µs ago,
    // slots 0, 1 and 2.
    while (next_slot_ < frame_slots_ && scan_start_ps_ + next_slot_ * frame_row_ps_ <= now) {
        scan_slot(next_slot_++);
    }
}

// COMs 120 and up map to panel rows from 0 (125 gives 5), COMs 0 to 39 to rows 40 to 79 (10 gives
// 50); any other COM reaches no panel row and gives -1.
int Ssd1320::panel_row_of_com(uint32_t com) {
    if (com >= 120) {
        return static_cast<int>(com - 120);
    }
    if (com < 40) {
        return static_cast<int>(com + 40);
    }
    return -1;
}

void Ssd1320::scan_slot(uint32_t slot) {
    const uint32_t ram_row = (start_line_ + slot) % kRamRows;
    // Under COM remap slot order is reversed across the frame's slots, then the display offset
    // shifts it.
    const uint32_t position = com_remap_ ? frame_slots_ - 1 - slot : slot;
    const int panel_row = panel_row_of_com((position + display_offset_) % kRamRows);
    if (panel_row < 0) {
        return;
    }
    const auto y = static_cast<uint32_t>(panel_row);
    // Saves the row's write generation and source row for end_frame's tear check.
    frame_row_write_[y] = row_write_[ram_row];
    frame_row_source_[y] = ram_row;
    const bool lit = panel_lit();
    for (uint32_t x = 0; x < kPanelWidth; x++) {
        // Without segment remap the columns are mirrored. Each RAM byte holds two segments: even
        // takes the low nibble, odd the high one.
        const uint32_t segment = segment_remap_ ? x : kPanelWidth - 1 - x;
        const uint8_t byte = ram_[ram_row][segment / 2];
        uint8_t level = (segment & 1u) != 0 ? byte >> 4 : byte & 0x0F;
        if (entire_on_) {
            level = 0x0F;
        } else if (inverse_) {
            level = 0x0F - level;
        }
        // Levels 0 to 15 scale by 17 to 0 to 255: byte 0xA3 gives 51 for its even segment and 170
        // for its odd one. Entire-on wins over inverse; an unlit panel is black.
        frame_picture_.pixels[y * kPanelWidth + x] = lit ? static_cast<uint8_t>(level * 17) : 0;
    }
}

} // namespace sim
