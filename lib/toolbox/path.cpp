/*
 * Normalises and joins slash-separated paths held in KoviString. Surrounding white space and
 * trailing separators are stripped before paths are joined or cut.
 */
#include "path.h"

#include <core/check.h>

namespace {

constexpr const char* path_white_space = "  \n\r\t";

} // namespace

void path_cleanup(KoviString* path) {
    kovi_check(path);
    kovi_string_trim(path, path_white_space);
    // " /ext/apps// " trims to "/ext/apps//" and then loses both slashes. A lone "/" ends up
    // empty.
    while (kovi_string_end_with_str(path, "/")) {
        kovi_string_left(path, kovi_string_size(path) - 1);
    }
}

void path_append(KoviString* path, const char* suffix) {
    kovi_check(path);
    kovi_check(suffix);
    path_cleanup(path);
    KoviString* clean_suffix = kovi_string_alloc_set_str(suffix);
    kovi_string_trim(clean_suffix, path_white_space);
    kovi_string_trim(clean_suffix, "/");
    // "/ext/" joined with " /data/ " gives "/ext/data"; an empty cleaned path gives "/data".
    kovi_string_cat_printf(path, "/%s", kovi_string_get_cstr(clean_suffix));
    kovi_string_free(clean_suffix);
}

void path_concat(const char* path, const char* suffix, KoviString* out_path) {
    kovi_check(path);
    kovi_check(suffix);
    kovi_check(out_path);
    kovi_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

void path_extract_dirname(const char* path, KoviString* dirname) {
    kovi_check(path);
    kovi_check(dirname);
    kovi_string_set_str(dirname, path);
    path_cleanup(dirname);
    const size_t last_separator = kovi_string_search_rchar(dirname, '/', 0);
    // "/ext/apps/x.txt" gives "/ext/apps", and "/x" gives an empty string.
    if (last_separator != KOVI_STRING_FAILURE) {
        kovi_string_left(dirname, last_separator);
    }
}
