// package_builder: builds an update package from a firmware binary, the co-processor's images, a
// resource folder and the manifest's values, into a host folder and/or onto the main partition of
// an SD card image with the pointer file that leads the device to it.

#include "package.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using package_builder::PackageFiles;
using package_builder::PackageInputs;

// Exit status for every failure that goes through fail; main returns 0 only after a whole package
// has been written, and also for --help.
constexpr int kBadInput = 2;

// Help goes to whichever stream the caller passes; main sends it to stdout for --help and then
// returns 0 without building anything.
void usage(FILE* out) {
    std::fprintf(
        out,
        "usage: package_builder --stage FILE [parts] [manifest values] (--out DIR | --sd-image "
        "IMG)\n"
        "parts:\n"
        "  --firmware FILE          main firmware binary, made into a DfuSe file\n"
        "  --firmware-address ADDR  where it goes in flash (default 0x08000000)\n"
        "  --flash-size BYTES       the device's flash size (default 2097152)\n"
        "  --radio FILE             co-processor radio (network processor) image\n"
        "  --application FILE       co-processor application image\n"
        "  --resources DIR          resource folder, extracted under /ext on the device\n"
        "  --resource NAME=FILE     one more resource file at NAME under /ext\n"
        "manifest values:\n"
        "  --stage FILE             the updater stage image (required; its CRC-32 goes in the "
        "manifest)\n"
        "  --target N               hardware target (default 21)\n"
        "  --version N              manifest format version (default 1)\n"
        "  --name TEXT              update name\n"
        "  --timestamp N            the resource manifest's time stamp (default 0)\n"
        "output:\n"
        "  --out DIR                write the package's files into DIR\n"
        "  --sd-image IMG           put the package into /ext/FOLDER of a card image laid out by\n"
        "                           sd_image (layout device) and point /ext/.sys_update.txt at it\n"
        "  --folder FOLDER          the package folder on the card (default update)\n"
        "  --sd-image-tool PATH     the sd_image program (default: the one built with this tool)\n"
        "example:\n"
        "  sd_image card.img create 400M && sd_image card.img layout device\n"
        "  package_builder --stage updater.bin --firmware firmware.bin --radio radio.rps \\\n"
        "      --application app.rps --resources assets/ --name demo --sd-image card.img\n"
    );
}

// The process exits here, so callers never see fail return and no caller needs an error path after
// it.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "package_builder: %s\n", message.c_str());
    std::exit(kBadInput);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw, so a missing path, a folder and a path whose status
    // cannot be read all end in the same message.
    if (!fs::is_regular_file(path, error)) {
        fail("cannot read " + path + ": no such file");
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from parsing as a function
    // declaration.
    std::vector<uint8_t> bytes(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()
    );
    // Reading to the end sets eof, so a stream that is not good but reached eof is a whole read;
    // an empty file comes back as an empty vector for the caller to judge.
    if (!in.good() && !in.eof()) {
        fail("cannot read " + path);
    }
    return bytes;
}

uint32_t parse_number(const std::string& option, const std::string& text) {
    char* end = nullptr;
    // Base 0 takes decimal, 0x hex and leading-0 octal: "0x08000000" gives 134217728 and "010"
    // gives 8.
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // Empty text is tested on its own because strtoull then leaves end at the terminator and would
    // pass it as 0; "12k" stops at 'k' and fails, and anything above 32 bits is refused rather
    // than cut.
    if (text.empty() || *end != '\0' || value > 0xFFFFFFFFull) {
        fail(option + " takes a number: \"" + text + "\"");
    }
    return static_cast<uint32_t>(value);
}

/// Every folder and file under `root`, in name order, parents before children.
void add_resource_folder(const std::string& root, PackageInputs* inputs) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        fail("cannot read " + root + ": no such folder");
    }
    std::vector<fs::path> entries;
    // Entries are collected first and sorted afterwards because the iterator gives no order.
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::end(it);
         it.increment(error)) {
        entries.push_back(it->path());
    }
    // A folder's path is a prefix of its children's, so sorting puts "img" before "img/logo.png",
    // the parents-first order resource_folders needs.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        // Names are relative to root with forward slashes: root "assets/" and entry
        // "assets/img/logo.png" give "img/logo.png", its path under /ext.
        const std::string name = fs::relative(entry, root).generic_string();
        // The iterator does not descend through a linked folder but still lists the link itself,
        // so this test catches links to files and to folders.
        if (fs::is_symlink(entry)) {
            fail("resource " + name + " is a symbolic link, which the package cannot carry");
        }
        if (fs::is_directory(entry)) {
            inputs->resource_folders.push_back(name);
        } else {
            inputs->resource_files.push_back({name, read_file(entry.string())});
        }
    }
    // Set even for an empty folder, so the package still gets resources.tar, holding only the
    // resource manifest.
    inputs->has_resources = true;
}

void write_host_files(const fs::path& folder, const PackageFiles& files) {
    std::error_code error;
    // create_directories also succeeds when the folder is already there; files of the same name in
    // it are truncated and overwritten.
    fs::create_directories(folder, error);
    if (error) {
        fail("cannot make " + folder.string() + ": " + error.message());
    }
    for (const auto& [name, bytes] : files) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(
            reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())
        );
        // A stream that failed to open also fails the write, so this one test covers both open and
        // write errors.
        if (!out) {
            fail("cannot write " + (folder / name).string());
        }
    }
}

bool run(const std::string& command) {
    // std::system runs the command through the shell; " >&2" moves the tool's stdout to stderr so
    // that this program's stdout holds only the closing summary. Any nonzero status counts as
    // failure.
    return std::system((command + " >&2").c_str()) == 0;
}

// Single quotes stop all shell expansion; each embedded quote closes the quoting, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

/// Copies the package and the pointer file onto the card's main partition with the SD image tool.
void write_sd_image(
    const std::string& tool,
    const std::string& image,
    const std::string& folder,
    const PackageFiles& files
) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/package_builder_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        fail("cannot make a temporary folder");
    }
    const fs::path staging = pattern;
    write_host_files(staging / "package", files);
    // The device path of the manifest in the package folder: folder "update" gives
    // "/ext/update/update.json".
    const std::string manifest = "/ext/" + folder + "/update.json";
    {
        std::ofstream pointer(staging / "pointer", std::ios::binary);
        pointer << manifest; // read byte for byte on the device: no line end
    }
    const std::string base = quoted(tool) + " " + quoted(image) + " -p 2 ";
    // && runs the pointer copy only after the package copy has succeeded.
    const bool written =
        run(base + "put " + quoted((staging / "package").string()) + " " + quoted("/" + folder)) &&
        run(base + "put " + quoted((staging / "pointer").string()) + " /.sys_update.txt");
    // The staging folder is removed before the failure is reported because fail exits without
    // returning.
    fs::remove_all(staging);
    if (!written) {
        fail("the SD image tool could not write the package into " + image);
    }
}

} // namespace

int main(int argc, char** argv) {
    PackageInputs inputs;
    std::string stage_path;
    std::string out_folder;
    std::string sd_image;
    std::string folder = "update";
    // SD_IMAGE_TOOL is a preprocessor macro that names the default tool; --sd-image-tool replaces
    // it.
    std::string tool = SD_IMAGE_TOOL;
    std::vector<std::pair<std::string, std::string>> extra_resources;
    for (int i = 1; i < argc; i++) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            usage(stdout);
            return 0;
        }
        // Every option except --help takes a value, so an option with nothing after it, known or
        // not, fails here before its name is checked.
        if (i + 1 >= argc) {
            fail("unknown option or missing value: " + option + " (see --help)");
        }
        const std::string value = argv[++i];
        if (option == "--stage") {
            stage_path = value;
        } else if (option == "--firmware") {
            // Files are read as soon as they are parsed; repeating an option replaces the earlier
            // value, while --resources and --resource keep adding.
            inputs.firmware = read_file(value);
            if (inputs.firmware.empty()) {
                fail("the firmware " + value + " is empty");
            }
        } else if (option == "--firmware-address") {
            inputs.firmware_address = parse_number(option, value);
        } else if (option == "--flash-size") {
            inputs.flash_size = parse_number(option, value);
        } else if (option == "--radio") {
            inputs.radio = read_file(value);
        } else if (option == "--application") {
            inputs.application = read_file(value);
        } else if (option == "--resources") {
            add_resource_folder(value, &inputs);
        } else if (option == "--resource") {
            // The split is at the first '=', so NAME cannot hold '=' but FILE can: "a=b=c" gives
            // name "a" and file "b=c".
            const size_t equals = value.find('=');
            if (equals == std::string::npos) {
                fail("--resource takes NAME=FILE: \"" + value + "\"");
            }
            inputs.resource_files.push_back(
                {value.substr(0, equals), read_file(value.substr(equals + 1))}
            );
            inputs.has_resources = true;
        } else if (option == "--target") {
            inputs.target = parse_number(option, value);
        } else if (option == "--version") {
            inputs.version = parse_number(option, value);
        } else if (option == "--name") {
            inputs.name = value;
        } else if (option == "--timestamp") {
            inputs.timestamp = parse_number(option, value);
        } else if (option == "--out") {
            out_folder = value;
        } else if (option == "--sd-image") {
            sd_image = value;
        } else if (option == "--folder") {
            folder = value;
        } else if (option == "--sd-image-tool") {
            tool = value;
        } else {
            fail("unknown option: " + option + " (see --help)");
        }
    }
    if (stage_path.empty()) {
        fail("--stage FILE is required (see --help)");
    }
    if (out_folder.empty() && sd_image.empty()) {
        fail("nothing to write: give --out DIR or --sd-image IMG (see --help)");
    }
    // The folder must be one plain name: resource_name_is_inside refuses empty, ".", "..", a
    // leading "/" and backslashes, and the slash test then excludes nested paths.
    if (!package_builder::resource_name_is_inside(folder) ||
        folder.find('/') != std::string::npos) {
        fail("--folder takes one folder name: \"" + folder + "\"");
    }
    // The image has to exist already; this tool never creates one.
    if (!sd_image.empty() && !fs::is_regular_file(sd_image)) {
        fail("cannot open the SD image " + sd_image + ": no such file");
    }
    // The stage is read only after every option check has passed; an empty stage is refused later,
    // by build_package.
    inputs.stage = read_file(stage_path);

    PackageFiles files;
    std::string error;
    // build_package checks every input before building, so a failure here leaves nothing written
    // anywhere.
    if (!package_builder::build_package(inputs, &files, &error)) {
        fail(error);
    }
    // The host folder is written first, so a later failure on the card image leaves the host copy
    // in place.
    if (!out_folder.empty()) {
        write_host_files(out_folder, files);
    }
    if (!sd_image.empty()) {
        write_sd_image(tool, sd_image, folder, files);
    }
    size_t total = 0;
    // Sums every package file's bytes, update.json included.
    for (const auto& [name, bytes] : files) {
        total += bytes.size();
    }
    std::string places = out_folder;
    if (!sd_image.empty()) {
        // "--out pkg --sd-image card.img" gives "pkg and card.img at /ext/update".
        places += (places.empty() ? "" : " and ") + sd_image + " at /ext/" + folder;
    }
    std::printf(
        "package of %zu files, %zu bytes, written to %s\n", files.size(), total, places.c_str()
    );
    return 0;
}
