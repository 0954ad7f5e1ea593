// Any bytes as a resource archive, plain and as a compressed stream: extraction never faults,
// never loops, and writes nothing outside its destination.

#include "memory_storage.h"

#include <lib/toolbox/tar/tar_archive.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void unpack(const uint8_t* data, size_t size, TarOpenMode mode) {
    memory_storage::clear();
    memory_storage::put_file("/ext/a.tar", data, size);
    TarArchive* archive = tar_archive_alloc(memory_storage::storage());
    if (tar_archive_open(archive, "/ext/a.tar", mode)) {
        tar_archive_unpack_to(archive, "/ext/res", nullptr);
    }
    tar_archive_free(archive);
    for (const std::string& path : memory_storage::paths()) {
        const bool inside =
            path.rfind("/ext/res/", 0) == 0 && path.find("/../") == std::string::npos;
        if (path != "/ext/a.tar" && !inside) {
            __builtin_trap(); // written outside the destination
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unpack(data, size, TarOpenModeRead);
    unpack(data, size, TarOpenModeReadHeatshrink);
    return 0;
}
