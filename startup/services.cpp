#include "vantrel.h"

#include <applications/services/back_display/back_display.h>
#include <applications/services/front_display/front_display.h>
#include <applications/services/gui/gui.h>
#include <applications/services/power/power_i.h>
#include <applications/services/storage/storage_processing.h>
#include <applications/system/updater/update_app.h>

// clang-format off
const VantrelInternalApplication VANTREL_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, VantrelInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, VantrelInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, VantrelInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, VantrelInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, VantrelInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 2048, VantrelInternalApplicationFlagDefault},
};
// clang-format on

const size_t VANTREL_SERVICES_COUNT = sizeof VANTREL_SERVICES / sizeof VANTREL_SERVICES[0];
