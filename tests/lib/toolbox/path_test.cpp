/*
 * Tests path_cleanup, path_concat and path_extract_dirname through helpers that copy each
 * KoviString result into a std::string and free it. Cleanup trims surrounding whitespace and
 * trailing slashes. Concat cleans both parts and joins them with one slash. Dirname drops
 * everything from the last slash and returns the input unchanged when it has no slash.
 */
#include <lib/toolbox/path.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string joined(const char* path, const char* suffix) {
    KoviString* out = kovi_string_alloc();
    path_concat(path, suffix, out);
    std::string result = kovi_string_get_cstr(out);
    kovi_string_free(out);
    return result;
}

std::string dirname(const char* path) {
    KoviString* out = kovi_string_alloc();
    path_extract_dirname(path, out);
    std::string result = kovi_string_get_cstr(out);
    kovi_string_free(out);
    return result;
}

std::string cleaned(const char* path) {
    KoviString* text = kovi_string_alloc_set_str(path);
    path_cleanup(text);
    std::string result = kovi_string_get_cstr(text);
    kovi_string_free(text);
    return result;
}

TEST(Path, Cleanup) {
    EXPECT_EQ(cleaned(" /ext/dir// \r\n"), "/ext/dir");
    // A lone slash inside whitespace cleans down to an empty string.
    EXPECT_EQ(cleaned("\t/\t"), "");
    EXPECT_EQ(cleaned("/ext"), "/ext");
}

TEST(Path, JoinTable) {
    const struct {
        const char* path;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {"/ext/update//", "  /file.bin/", "/ext/update/file.bin"},
        {"/ext", "file", "/ext/file"},
        {"/ext/", "/a/b/", "/ext/a/b"},
        {" /ext \n", "\tx y\r\n", "/ext/x y"},
        {"", "file", "/file"},
        {"/ext", "", "/ext/"},
    };
    // Each failure message shows the two quoted inputs.
    for (const auto& c : cases) {
        EXPECT_EQ(joined(c.path, c.suffix), c.expected)
            << '"' << c.path << "\" + \"" << c.suffix << '"';
    }
}

TEST(Path, Dirname) {
    EXPECT_EQ(dirname("/ext/update/manifest.json"), "/ext/update");
    // With no slash the input comes back whole, not empty.
    EXPECT_EQ(dirname("manifest.json"), "manifest.json");
    // The trailing slash is removed first, so the cut happens at the slash before "update".
    EXPECT_EQ(dirname("/ext/update/"), "/ext");
    EXPECT_EQ(dirname("/file"), "");
}

} // namespace
