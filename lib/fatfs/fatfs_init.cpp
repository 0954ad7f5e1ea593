// Registration of the SD card driver. Kept in its own object so that programs without the SD host
// (tools, tests on other block devices) do not need the driver.

#include "fatfs_driver.h"

extern "C" void fatfs_init(char* path, uint8_t logical_unit_number) {
    fatfs_link_driver(&sd_fatfs_driver, path, logical_unit_number);
}
