// Routing of virtual paths to storages and the check that keeps a path inside its volume.

#include "storage_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Table-driven checks of the two path functions. storage_get_type_by_path picks a storage from the
// root of a virtual path. storage_path_is_safe judges what follows that root. Each case is printed
// in quotes on failure, so empty strings and stray separators show up.
TEST(StoragePath, RoutesByExactRootCaseSensitively) {
    struct Case {
        const char* path;
        StorageType type;
    };
    // A root matches only as exactly "/ext" or "/bkp", followed by the end or a '/'. "/extra" and
    // "/bkpx" are not prefix matches, case matters, and backslashes do not separate. ST_MAX means
    // that no storage is named.
    const Case cases[] = {
        {"/ext", ST_EXT},
        {"/ext/", ST_EXT},
        {"/ext/update/a.bin", ST_EXT},
        {"/ext//a", ST_EXT},
        {"/bkp", ST_BKP},
        {"/bkp/x", ST_BKP},
        {"/extra/file", ST_MAX},
        {"/extra", ST_MAX},
        {"/bkpx", ST_MAX},
        {"/EXT/a", ST_MAX},
        {"/Bkp", ST_MAX},
        {"a/b", ST_MAX},
        {"ext/a", ST_MAX},
        {"/ex", ST_MAX},
        {"/", ST_MAX},
        {"", ST_MAX},
        {"\\ext\\a", ST_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage_get_type_by_path(c.path), c.type) << '"' << c.path << '"';
    }
}

TEST(StoragePath, AcceptsPathsThatStayInsideTheVolume) {
    const std::string longest_name(255, 'n');
    // The empty path and "/" are accepted, since this is the part after the root. Dots are refused
    // only as whole components, so "..name" passes. A component of 255 bytes is accepted, and the
    // 256-byte one below is not.
    const std::string accepted[] = {
        "",
        "/",
        "/update/a.bin",
        "//doubled//separators//",
        "/a b/c-d_e.f.g",
        "/.hidden",
        "/..name",
        "/name..",
        "/caf\xC3\xA9",
        "/" + longest_name,
        "/" + longest_name + "/" + longest_name,
    };
    for (const std::string& path : accepted) {
        EXPECT_TRUE(storage_path_is_safe(path.c_str())) << '"' << path << '"';
    }
}

TEST(StoragePath, RefusesEscapesDriveDesignatorsAndNamesTheFileSystemCannotHold) {
    // For escapes, unlike routing, backslashes count as separators. A colon anywhere, the
    // characters *?<>|", and the control bytes 0x01, 0x1F and 0x7F are refused.
    const std::string refused[] = {
        "/..",    "/../0:/x", "/a/../../b",
        "/a/..",  "/.",       "/./a",
        "/a/./b", "\\..\\x",  "/a\\..\\b",
        "/a\\.",  "..",       "/0:/x",
        "/1:",    "/a:b",     "/a*b",
        "/a?b",   "/a<b",     "/a>b",
        "/a|b",   "/a\"b",    std::string("/a\x01") + "b",
        "/a\x1F", "/a\x7F",   "/" + std::string(256, 'n'),
    };
    for (const std::string& path : refused) {
        EXPECT_FALSE(storage_path_is_safe(path.c_str())) << '"' << path << '"';
    }
}

} // namespace
