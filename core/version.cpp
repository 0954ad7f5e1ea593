/*
 * Builds one constant Version record at compile time from fixed values and the build-system macros
 * of kovi_build_version.h. version_get returns that record. Each other accessor reads a field of
 * the record it is given, or of this build's record when given null. The branch-number accessor is
 * the exception and returns "0" for any argument.
 */
#include "version.h"

#include <kovi_build_version.h>

namespace {

constexpr uint16_t version_magic = 0xBE40;
constexpr uint8_t version_major = 1;
constexpr uint8_t version_minor = 1;
// This image is loaded into RAM by the boot code; it carries no release version of its own.
constexpr const char* version_text = "unknown (RAM)";
constexpr uint8_t version_hw_target = 21;
constexpr const char* version_firmware_origin = "Official";

constexpr Version version_of_this_build = {
    .magic = version_magic,
    .major = version_major,
    .minor = version_minor,
    .git_hash = KOVI_BUILD_GIT_HASH,
    .git_branch = KOVI_BUILD_GIT_BRANCH,
    .build_date = KOVI_BUILD_DATE,
    .version = version_text,
    .target = version_hw_target,
    .build_is_dirty = KOVI_BUILD_IS_DIRTY,
    .firmware_origin = version_firmware_origin,
    .git_origin = KOVI_BUILD_GIT_ORIGIN,
};

// A null record selects this build's own, so version_get_target(nullptr) yields 21.
const Version* version_or_build(const Version* v) {
    return v ? v : &version_of_this_build;
}

} // namespace

const Version* version_get(void) {
    return &version_of_this_build;
}

const char* version_get_githash(const Version* v) {
    return version_or_build(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return version_or_build(v)->git_branch;
}

const char* version_get_gitbranchnum(const Version*) {
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return version_or_build(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return version_or_build(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return version_or_build(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return version_or_build(v)->build_is_dirty;
}
