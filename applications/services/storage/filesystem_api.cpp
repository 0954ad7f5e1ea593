/*
 * Maps FS_Error codes to texts by indexing a table kept in enum order, and tests the directory
 * flag of a FileInfo.
 */
#include "filesystem_api_defines.h"

#include "core/check.h"

#include <array>

namespace {

constexpr std::array<const char*, 10> kErrorTexts = {
    "OK",
    "filesystem not ready",
    "file/dir already exist",
    "file/dir not exist",
    "invalid parameter",
    "access denied",
    "invalid name/path",
    "internal error",
    "function not implemented",
    "file is already open",
};

} // namespace

const char* filesystem_api_error_get_desc(FS_Error error_id) {
    const auto index = static_cast<unsigned>(error_id);
    // The unsigned cast sends negative values far past the table as well, so any code outside 0 to
    // 9 gets "unknown error".
    return index < kErrorTexts.size() ? kErrorTexts[index] : "unknown error";
}

bool file_info_is_dir(const FileInfo* file_info) {
    kovi_check(file_info != nullptr);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}
