/*
 * Logs the firmware's version banner and boot mode, then starts each VANTREL_SERVICES entry as a
 * service thread in table order. vantrel_init calls these steps in that order and logs "Startup
 * complete" once every thread has been started, not when any thread finishes.
 */
#include "vantrel.h"

#include <core/log.h>
#include <hal/nvm/nvm.h>
#include <hal/version/version.h>

namespace {

// Tag for the banner and start-up messages; the launcher logs under its own tag.
constexpr const char* tag = "Vantrel";
constexpr const char* launcher_tag = "SvcStartup";

} // namespace

void vantrel_print_version(const char* target, const Version* version) {
    // Without a version record, only a one-line notice is logged.
    if (version == nullptr) {
        KOVI_LOG_I(tag, "No build info for %s", target);
        return;
    }
    KOVI_LOG_I(
        tag,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
        "Branch:\t\t%s",
        target,
        version_get_version(version),
        version_get_builddate(version),
        version_get_githash(version),
        version_get_gitbranchnum(version),
        version_get_dirty_flag(version) ? " (dirty)" : "",
        version_get_gitbranch(version)
    );
}

void vantrel_init_services(void) {
    KOVI_LOG_I(launcher_tag, "Starting %d services", static_cast<int>(VANTREL_SERVICES_COUNT));
    for (size_t i = 0; i < VANTREL_SERVICES_COUNT; ++i) {
        const VantrelInternalApplication& service = VANTREL_SERVICES[i];
        KOVI_LOG_D(launcher_tag, "Starting service %s", service.name);
        // Each thread gets a null context, and its stack size is narrowed from size_t to uint32_t.
        KoviThread* thread = kovi_thread_alloc_service(
            service.name, static_cast<uint32_t>(service.stack_size), service.app, nullptr
        );
        // The application id is set before the thread starts; the handle is not kept afterwards.
        kovi_thread_set_appid(thread, service.appid);
        kovi_thread_start(thread);
    }
}

void vantrel_init(void) {
    vantrel_print_version("Firmware", kovi_hal_version_get_firmware_version());
    KOVI_LOG_I(tag, "Boot mode %d", static_cast<int>(kovi_hal_nvm_get_boot_mode()));
    vantrel_init_services();
    KOVI_LOG_I(tag, "Startup complete");
}
