#pragma once
// The board's persistent state: everything that survives a power cut, kept as files in one
// state folder. A run boots from a folder and writes its state back into it when it ends; a
// power cut writes the state as the cut left it.
//
//   flash.bin          the internal flash array (2 MiB)
//   backup_sram.bin    the backup SRAM (2 KiB)
//   backup_domain.txt  backup registers and the RTC's calendar
//   option_bytes.txt   the flash controller's option bytes
//   sd.img             the SD card's image (512-byte blocks, may be sparse)
//   cut.txt            only in the state a power cut left: what the cut interrupted

#include <cstdint>
#include <string>

#include "backup_domain.h"
#include "backup_sram.h"
#include "board.h"
#include "flash_memory.h"
#include "sd_card.h"

namespace sim {

inline constexpr const char* kStateFlashFile = "flash.bin";
inline constexpr const char* kStateBackupSramFile = "backup_sram.bin";
inline constexpr const char* kStateBackupDomainFile = "backup_domain.txt";
inline constexpr const char* kStateOptionBytesFile = "option_bytes.txt";
inline constexpr const char* kStateSdCardFile = "sd.img";
inline constexpr const char* kStateCutFile = "cut.txt";

/// The models whose contents persist (a null one is left out).
struct PersistentModels {
    FlashMemory* flash = nullptr;
    BackupSram* backup_sram = nullptr;
    BackupDomain* backup_domain = nullptr;
    SdCard* sd_card = nullptr;
    FlashController* flash_controller = nullptr; // its option bytes
};

/// Every persistent model of `board`.
PersistentModels persistent_models(Board& board);

std::string state_file(const std::string& folder, const char* name);

/// Writes the state of a new board into `folder` (created if missing): erased flash, the
/// factory's option bytes, cleared backup domain and an SD card of `sd_blocks` zeroed blocks.
bool state_create(const std::string& folder, uint32_t sd_blocks, std::string* error);
/// Loads every model from `folder`; the SD card becomes the folder's image.
bool state_load(const std::string& folder, const PersistentModels& models, std::string* error);
/// Writes every model into `folder` (created if missing).
bool state_save(const std::string& folder, const PersistentModels& models, std::string* error);
/// Copies a whole state folder (a sparse SD image stays sparse).
bool state_copy(const std::string& from, const std::string& to, std::string* error);

} // namespace sim
