// File-system drivers and the routing of paths to them. "X:rest" goes to the driver with letter X
// as "rest"; any other path goes unchanged to the default drive.
#include "lv_private.h"

using lv::g;

namespace {

// Result of splitting a path: the driver it goes to, null when no registered driver matches, and
// the part of the path that driver receives.
struct Route {
    lv_fs_drv_t* drv;
    const char* path;
};

// Only an uppercase letter followed by a colon counts as a drive prefix. "C:/a.txt" goes to driver
// 'C' as "/a.txt". "c:/a.txt" and "/a.txt" go whole to the default drive. A null path yields a
// null driver and a null path.
Route route(const char* path) {
    if (path == nullptr) {
        return {nullptr, nullptr};
    }
    // path[1] is read only after path[0] matched a letter, so a one-character path stops at its
    // terminator.
    if (path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':') {
        return {lv_fs_get_drv(path[0]), path + 2};
    }
    return {lv_fs_get_drv(LV_FS_DEFAULT_DRIVE_LETTER), path};
}

// A missing driver gives NOT_EX. A driver without ready_cb counts as ready. Otherwise its ready_cb
// decides, and a false answer gives HW_ERR.
lv_fs_res_t check_ready(const lv_fs_drv_t* drv) {
    if (drv == nullptr) {
        return LV_FS_RES_NOT_EX;
    }
    if (drv->ready_cb != nullptr && !drv->ready_cb(const_cast<lv_fs_drv_t*>(drv))) {
        return LV_FS_RES_HW_ERR;
    }
    return LV_FS_RES_OK;
}

} // namespace

// Zeroes every field, so each callback the caller leaves unset stays null and the matching
// operation below returns NOT_IMP; an unset ready_cb means the drive is always ready.
void lv_fs_drv_init(lv_fs_drv_t* drv) {
    lv_memzero(drv, sizeof(*drv));
}

// The list grows by one pointer per call and stores the caller's pointer, so the driver struct
// must outlive its registration. Registering a letter twice keeps both entries, and lookups find
// the earlier one.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    g.fs_drivers = static_cast<lv_fs_drv_t**>(
        lv_realloc(g.fs_drivers, (g.fs_driver_cnt + 1) * sizeof(lv_fs_drv_t*))
    );
    g.fs_drivers[g.fs_driver_cnt++] = drv;
}

// Linear search in registration order; the first match wins; null when no driver has the letter,
// including before any registration.
lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for (uint32_t i = 0; i < g.fs_driver_cnt; i++) {
        if (g.fs_drivers[i]->letter == letter) {
            return g.fs_drivers[i];
        }
    }
    return nullptr;
}

bool lv_fs_is_ready(char letter) {
    return check_ready(lv_fs_get_drv(letter)) == LV_FS_RES_OK;
}

// The handle is cleared first, so after any failure file_p has a null driver and later read, write
// or close calls on it return INV_PARAM without reaching a driver.
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    if (path == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    Route r = route(path);
    lv_fs_res_t res = check_ready(r.drv);
    if (res != LV_FS_RES_OK) {
        return res;
    }
    // Checked after readiness, so a driver that is not ready reports HW_ERR even when it also
    // lacks open_cb.
    if (r.drv->open_cb == nullptr) {
        return LV_FS_RES_NOT_IMP;
    }
    void* file_d = r.drv->open_cb(r.drv, r.path, mode);
    // A driver reports failure only as a null handle, which carries no reason, hence UNKNOWN.
    if (file_d == nullptr) {
        return LV_FS_RES_UNKNOWN;
    }
    file_p->file_d = file_d;
    file_p->drv = r.drv;
    return LV_FS_RES_OK;
}

// The handle is cleared even when the driver reports an error or has no close_cb, so a second
// close returns INV_PARAM.
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if (file_p->drv == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    lv_fs_res_t res = file_p->drv->close_cb != nullptr
                          ? file_p->drv->close_cb(file_p->drv, file_p->file_d)
                          : LV_FS_RES_NOT_IMP;
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return res;
}

// br is optional. The counter is zeroed before any check, so the caller reads 0 after every early
// failure, and the driver callback always receives a non-null counter (dummy when br is null).
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    uint32_t dummy = 0;
    uint32_t* count = br != nullptr ? br : &dummy;
    *count = 0;
    if (file_p->drv == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    if (file_p->drv->read_cb == nullptr) {
        return LV_FS_RES_NOT_IMP;
    }
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, count);
}

// Same optional-counter rule as lv_fs_read: bw reads 0 after an early failure, and the driver
// always gets a counter.
lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    uint32_t dummy = 0;
    uint32_t* count = bw != nullptr ? bw : &dummy;
    *count = 0;
    if (file_p->drv == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    if (file_p->drv->write_cb == nullptr) {
        return LV_FS_RES_NOT_IMP;
    }
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, count);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if (file_p->drv == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    if (file_p->drv->seek_cb == nullptr) {
        return LV_FS_RES_NOT_IMP;
    }
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

// pos must be non-null: it is written before any check and reads 0 on an early failure.
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if (file_p->drv == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    if (file_p->drv->tell_cb == nullptr) {
        return LV_FS_RES_NOT_IMP;
    }
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

// Same routing and readiness sequence as lv_fs_open; the handle is cleared first, so a failed open
// leaves a directory that every other call rejects.
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    if (path == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    Route r = route(path);
    lv_fs_res_t res = check_ready(r.drv);
    if (res != LV_FS_RES_OK) {
        return res;
    }
    if (r.drv->dir_open_cb == nullptr) {
        return LV_FS_RES_NOT_IMP;
    }
    void* dir_d = r.drv->dir_open_cb(r.drv, r.path);
    if (dir_d == nullptr) {
        return LV_FS_RES_UNKNOWN;
    }
    rddir_p->dir_d = dir_d;
    rddir_p->drv = r.drv;
    return LV_FS_RES_OK;
}

// fn is emptied whenever it has room, so the caller sees an empty name on failure. fn_len 0 is
// rejected without touching fn.
lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    if (fn_len > 0) {
        fn[0] = '\0';
    }
    if (rddir_p->drv == nullptr || fn_len == 0) {
        return LV_FS_RES_INV_PARAM;
    }
    if (rddir_p->drv->dir_read_cb == nullptr) {
        return LV_FS_RES_NOT_IMP;
    }
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

// Like lv_fs_close: the handle is cleared whatever the driver answers.
lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if (rddir_p->drv == nullptr) {
        return LV_FS_RES_INV_PARAM;
    }
    lv_fs_res_t res = rddir_p->drv->dir_close_cb != nullptr
                          ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d)
                          : LV_FS_RES_NOT_IMP;
    rddir_p->dir_d = nullptr;
    rddir_p->drv = nullptr;
    return res;
}
