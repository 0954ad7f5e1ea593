#pragma once

#include <core/kovi_string.h>

/// Trims white space from both ends, then every trailing "/".
void path_cleanup(KoviString* path);

/// Cleans `path` and appends "/" and `suffix` trimmed of white space and of "/" at both ends, so
/// exactly one separator joins them.
void path_append(KoviString* path, const char* suffix);

/// `out_path` = `path` joined with `suffix` as by `path_append`.
void path_concat(const char* path, const char* suffix, KoviString* out_path);

/// `dirname` = the cleaned `path` cut before its last "/"; a path without "/" stays whole.
void path_extract_dirname(const char* path, KoviString* dirname);
