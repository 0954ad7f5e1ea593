#pragma once
// The storage client operations over files in memory, for the fuzz targets: they run the parsers
// in a plain process, without the simulated device behind the real service. Opening for writing
// always succeeds (there are no folders to be missing), so no caller ever has to wait and retry.

#include "storage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace memory_storage {

Storage* storage();
void put_file(const std::string& path, const uint8_t* data, size_t size);
/// Forgets every file and folder.
void clear();
/// Every file and folder there is.
std::vector<std::string> paths();

} // namespace memory_storage
