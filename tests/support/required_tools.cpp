// Compiled into every test that runs outside programs (kovi_add_test's TOOLS). Without one of them
// such a test would fail late and obscurely: a receiver that never answers, a fixture that was
// never written. So before any case runs, each program is looked up on PATH the way the shell
// would find it, and a missing one ends the test at once with one line that names it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (true) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const std::string candidate =
            (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(colon + 1);
    }
}

// The first program of the space-separated list that is not on PATH, or an empty string.
std::string first_missing(std::string_view programs) {
    while (!programs.empty()) {
        const size_t space = programs.find(' ');
        const std::string program(programs.substr(0, space));
        if (!program.empty() && !on_path(program)) {
            return program;
        }
        programs.remove_prefix(space == std::string_view::npos ? programs.size() : space + 1);
    }
    return {};
}

[[maybe_unused]] const bool kToolsPresent = [] {
    const std::string missing = first_missing(KOVI_REQUIRED_TOOLS);
    if (!missing.empty()) {
        std::fprintf(
            stderr,
            "missing tool: %s is not on PATH; this peer test needs it (scripts/setup installs "
            "it)\n",
            missing.c_str()
        );
        std::exit(1);
    }
    return true;
}();

} // namespace
