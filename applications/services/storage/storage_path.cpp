/*
 * Works out which storage a virtual path names from its four-character root. It also vets the text
 * below the root one component at a time before the file system sees it. storage_path_is_safe
 * splits on both '/' and '\\' and hands every piece, empty ones included, to component_is_safe.
 * That check rejects dot names, names over 255 bytes and forbidden characters.
 */
#include "storage_path.h"

#include <cstring>
#include <string_view>

namespace {

constexpr size_t kRootLength = 4; // "/ext", "/bkp"
constexpr size_t kMaxNameLength = 255;

bool names_root(std::string_view path, std::string_view root) {
    // The root must end the path or be followed by '/', so "/extra" fails; substr also copes with
    // paths shorter than four characters.
    return path.substr(0, kRootLength) == root &&
           (path.size() == kRootLength || path[kRootLength] == '/');
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Characters a long file name cannot hold; ':' would also start a drive designator.
bool is_forbidden(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::strchr("\"*:<>?|", c) != nullptr;
}

bool component_is_safe(std::string_view name) {
    if (name == "." || name == "..") {
        return false;
    }
    if (name.size() > kMaxNameLength) {
        return false;
    }
    for (const char c : name) {
        if (is_forbidden(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

StorageType storage_get_type_by_path(const char* path) {
    const std::string_view view(path);
    if (names_root(view, "/ext")) {
        return ST_EXT;
    }
    if (names_root(view, "/bkp")) {
        return ST_BKP;
    }
    return ST_MAX;
}

bool storage_path_is_safe(const char* path_below_root) {
    const std::string_view path(path_below_root);
    size_t start = 0;
    // Using '<=' gives a trailing separator its own empty last component; "a/../b" is rejected
    // when the loop reaches "..".
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !is_separator(path[end])) {
            ++end;
        }
        if (!component_is_safe(path.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}
