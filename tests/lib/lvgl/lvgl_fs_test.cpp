// File-system driver routing, the log and its print callback.
#include "lvgl_test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// A driver over a few in-memory files, recording the paths it was asked for.
struct MemoryDrive {
    // The registered driver. Its user_data points back at the enclosing MemoryDrive, which is how
    // every callback reaches the fields below.
    lv_fs_drv_t drv;
    // The paths open_cb received, in call order, with any drive letter already stripped. Each test
    // clears it before the open it checks.
    std::vector<std::string> opened;
    std::string content = "hello";
    // There is one read position for the whole drive, not one per open file. read_cb advances it
    // and seek_cb overwrites it, so tests reset it before reading.
    uint32_t pos = 0;
};

// Only meaningful for drivers set up by register_drive, whose user_data is the MemoryDrive.
MemoryDrive* drive_of(lv_fs_drv_t* drv) {
    return static_cast<MemoryDrive*>(drv->user_data);
}

void register_drive(MemoryDrive& d, char letter) {
    // Initialising before assigning fields leaves every callback not set here, such as write_cb,
    // at its default. The write check in ReadSeekTellReachTheDriver depends on that.
    lv_fs_drv_init(&d.drv);
    d.drv.letter = letter;
    d.drv.user_data = &d;
    // The open mode is ignored. A null handle for "/missing" is what lv_fs_open reports as
    // LV_FS_RES_UNKNOWN in the routing test. Any other path gets user_data as its handle.
    d.drv.open_cb = [](lv_fs_drv_t* drv, const char* path, lv_fs_mode_t) -> void* {
        drive_of(drv)->opened.push_back(path);
        return std::strcmp(path, "/missing") == 0 ? nullptr : drv->user_data;
    };
    d.drv.close_cb = [](lv_fs_drv_t*, void*) { return LV_FS_RES_OK; };
    // Copies at most the bytes left after pos. For example, with "hello" and pos 0, a request for
    // 3 gives br 3, copies "hel" and leaves pos at 3.
    d.drv.read_cb = [](lv_fs_drv_t* drv, void*, void* buf, uint32_t btr, uint32_t* br) {
        MemoryDrive* m = drive_of(drv);
        *br = std::min<uint32_t>(btr, static_cast<uint32_t>(m->content.size()) - m->pos);
        memcpy(buf, m->content.data() + m->pos, *br);
        m->pos += *br;
        return LV_FS_RES_OK;
    };
    // The whence argument is ignored, so pos is always taken as an absolute offset.
    d.drv.seek_cb = [](lv_fs_drv_t* drv, void*, uint32_t pos, lv_fs_whence_t) {
        drive_of(drv)->pos = pos;
        return LV_FS_RES_OK;
    };
    d.drv.tell_cb = [](lv_fs_drv_t* drv, void*, uint32_t* pos) {
        *pos = drive_of(drv)->pos;
        return LV_FS_RES_OK;
    };
    lv_fs_drv_register(&d.drv);
}

MemoryDrive& drive_c() {
    // The drive and its registration are function-local statics. The driver is registered once for
    // the whole test program and shared by both FileSystem tests, which is why they reset opened
    // and pos themselves.
    static MemoryDrive d;
    static bool registered = false;
    if (!registered) {
        register_drive(d, 'C');
        registered = true;
    }
    return d;
}

TEST(FileSystem, PathsRouteByLetterOrToTheDefaultDrive) {
    MemoryDrive& c = drive_c();
    struct Case {
        const char* path;
        lv_fs_res_t res;
        const char* seen; // what drive C was asked for, or null
    };
    // "c:/x" shows that a lower-case letter is not taken as a drive prefix. That path, like
    // "/ext/b.png", goes whole to the default drive, which is C here. D has no driver, so C sees
    // nothing for it.
    for (const Case& k :
         {Case{"C:/ext/a.png", LV_FS_RES_OK, "/ext/a.png"},
          Case{"/ext/b.png", LV_FS_RES_OK, "/ext/b.png"},
          Case{"c:/x", LV_FS_RES_OK, "c:/x"},
          Case{"D:/ext/c.png", LV_FS_RES_NOT_EX, nullptr},
          Case{"C:/missing", LV_FS_RES_UNKNOWN, "/missing"}}) {
        c.opened.clear();
        lv_fs_file_t file;
        EXPECT_EQ(k.res, lv_fs_open(&file, k.path, LV_FS_MODE_RD)) << k.path;
        if (k.seen != nullptr) {
            EXPECT_EQ(std::vector<std::string>{k.seen}, c.opened) << k.path;
        } else {
            EXPECT_TRUE(c.opened.empty()) << k.path;
        }
        // Only opens that succeeded have a file to close.
        if (k.res == LV_FS_RES_OK) {
            EXPECT_EQ(LV_FS_RES_OK, lv_fs_close(&file));
        }
    }
    lv_fs_file_t file;
    // A null path is refused before any driver is asked.
    EXPECT_EQ(LV_FS_RES_INV_PARAM, lv_fs_open(&file, nullptr, LV_FS_MODE_RD));
}

TEST(FileSystem, ReadSeekTellReachTheDriver) {
    MemoryDrive& c = drive_c();
    // pos is shared with every earlier open, so it is rewound before the first read.
    c.pos = 0;
    lv_fs_file_t file;
    ASSERT_EQ(LV_FS_RES_OK, lv_fs_open(&file, "C:/file", LV_FS_MODE_RD));
    char buf[8] = {};
    uint32_t br = 0;
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_read(&file, buf, 3, &br));
    EXPECT_EQ(3u, br);
    // buf was zero-filled with room to spare, so the three copied bytes form a terminated string.
    EXPECT_STREQ("hel", buf);
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_seek(&file, 1, LV_FS_SEEK_SET));
    uint32_t pos = 0;
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_tell(&file, &pos));
    EXPECT_EQ(1u, pos);
    // A driver without write support says so instead of crashing.
    uint32_t bw = 7;
    EXPECT_EQ(LV_FS_RES_NOT_IMP, lv_fs_write(&file, "x", 1, &bw));
    // bw started at 7, so this proves the failed write reset the count rather than leaving it
    // untouched.
    EXPECT_EQ(0u, bw);
    EXPECT_EQ(LV_FS_RES_OK, lv_fs_close(&file));
    // Once the file is closed, its handle is rejected as invalid.
    EXPECT_EQ(LV_FS_RES_INV_PARAM, lv_fs_read(&file, buf, 1, &br));
    EXPECT_EQ(&c.drv, lv_fs_get_drv('C'));
    EXPECT_EQ(nullptr, lv_fs_get_drv('Q'));
}

// The print callback must be a captureless lambda to convert to a function pointer, so its output
// goes into this global.
std::vector<std::pair<lv_log_level_t, std::string>> logged;

TEST(Log, WarningsAndErrorsReachThePrintCallbackFormatted) {
    logged.clear();
    lv_log_register_print_cb([](lv_log_level_t level, const char* buf) {
        logged.emplace_back(level, buf);
    });
    // TRACE and INFO are sent here but expected to be dropped, so only WARN, ERROR and USER reach
    // the callback from these five calls.
    lv_log_add(LV_LOG_LEVEL_TRACE, "f.c", 1, "fn", "trace %d", 1);
    lv_log_add(LV_LOG_LEVEL_INFO, "f.c", 2, "fn", "info %d", 2);
    lv_log_add(LV_LOG_LEVEL_WARN, "f.c", 3, "draw_thing", "warn %d", 3);
    lv_log_add(LV_LOG_LEVEL_ERROR, "f.c", 4, "other", "error %s", "x");
    lv_log_add(LV_LOG_LEVEL_USER, "f.c", 5, "mine", "user");
    // A refused draw buffer warns through the same path.
    EXPECT_EQ(nullptr, lv_draw_buf_create(0, 0, LV_COLOR_FORMAT_L8, 0));
    // The callback is unregistered before the checks, so no later log line lands in logged. The
    // four entries are the three passing levels plus the warning from the refused draw buffer.
    lv_log_register_print_cb(nullptr);
    ASSERT_EQ(4u, logged.size());
    EXPECT_EQ(LV_LOG_LEVEL_WARN, logged[0].first);
    // The formatted line carries the level and the function name but not the file or line number.
    EXPECT_EQ("[Warn] draw_thing: warn 3\n", logged[0].second);
    EXPECT_EQ("[Error] other: error x\n", logged[1].second);
    EXPECT_EQ("[User] mine: user\n", logged[2].second);
    EXPECT_EQ(LV_LOG_LEVEL_WARN, logged[3].first);
    // A find result of 0 means the warning starts with this text; anything after it is not
    // checked.
    EXPECT_EQ(0u, logged[3].second.find("[Warn] lv_draw_buf_create: invalid draw buffer"));
}

TEST(LogDeathTest, FailedAssertionLogsAndStops) {
    // The threadsafe style runs the death statement in a freshly started child process rather than
    // a fork of the current one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The callback is registered inside the dying statement and writes to stderr, because
    // EXPECT_DEATH matches its pattern against the child's stderr.
    EXPECT_DEATH(
        {
            lv_log_register_print_cb([](lv_log_level_t, const char* buf) { fputs(buf, stderr); });
            lv_display_create(0, 10);
        },
        "\\[Error\\] lv_display_create: Asserted at expression: hor_res > 0 && ver_res > 0 "
        "\\(display resolution must be positive\\)"
    );
}

} // namespace
