// The command-line tool: its output is the library's stream, with or without the "HSDS" header,
// and it refuses what it cannot do with a message and no output file.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec.h"
#include "hsds_header.h"
#include "sample_data.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Set by main from its only argument.
std::string g_tool;

class HeatshrinkTool : public ::testing::Test {
  protected:
    // Runs the quoted tool path followed by `arguments` through the shell via run_command.
    CommandResult tool(const std::string& arguments) {
        return run_command(shell_quoted(g_tool) + " " + arguments);
    }
    fs::path file(const std::string& name) const { return scratch_.path() / name; }

    ScratchDir scratch_;
};

constexpr codec::Params kParams[] = {{8, 4}, {10, 5}, {11, 4}, {13, 4}};

TEST_F(HeatshrinkTool, CompressesWithTheHeaderAndBack) {
    const Bytes input = sample_data::make(sample_data::Kind::Firmware, 50000);
    scratch_.write_file("in.bin", input);
    for (const codec::Params params : kParams) {
        const std::string sizes = "-w " + std::to_string(params.window_sz2) + " -l " +
                                  std::to_string(params.lookahead_sz2);
        SCOPED_TRACE(sizes);
        CommandResult result = tool(
            "-e -s " + sizes + " " + shell_quoted(file("in.bin")) + " " +
            shell_quoted(file("out.hs"))
        );
        ASSERT_EQ(result.status, 0) << result.output;
        const Bytes compressed = scratch_.read_file("out.hs");
        // Ensures the file is long enough before the header and body are sliced.
        ASSERT_GE(compressed.size(), kHsdsHeaderSize);
        // Header layout: "HSDS", the version, the window bits and the look-ahead bits.
        EXPECT_EQ(
            Bytes(compressed.begin(), compressed.begin() + kHsdsHeaderSize),
            (Bytes{'H', 'S', 'D', 'S', kHsdsVersion, params.window_sz2, params.lookahead_sz2})
        );
        // After the header, the body must equal the library's whole-buffer encoding of the same
        // input.
        EXPECT_EQ(
            Bytes(compressed.begin() + kHsdsHeaderSize, compressed.end()),
            codec::encode(params, input, {1 << 20, 1 << 20})
        );

        // The header's sizes win over the defaults when decompressing.
        result =
            tool("-d -s " + shell_quoted(file("out.hs")) + " " + shell_quoted(file("back.bin")));
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(scratch_.read_file("back.bin"), input);
    }
}

TEST_F(HeatshrinkTool, PlainStreamThroughStandardInputAndOutput) {
    const Bytes input = sample_data::make(sample_data::Kind::Text, 20000);
    scratch_.write_file("in.txt", input);
    // Without -s, the plain stream goes to standard output and is piped to the decoder, which
    // reads standard input through "-". Both sides are given the same sizes, since a plain stream
    // carries none.
    const CommandResult result = run_command(
        shell_quoted(g_tool) + " -w 11 -l 4 < " + shell_quoted(file("in.txt")) + " | " +
        shell_quoted(g_tool) + " -d -w 11 -l 4 - " + shell_quoted(file("back.txt"))
    );
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(scratch_.read_file("back.txt"), input);
}

TEST_F(HeatshrinkTool, RefusalsExplainAndLeaveNoOutput) {
    scratch_.write_file("plain.tar", Bytes(1024, 0));
    struct Case {
        const char* arguments;
        int status;
        const char* message;
    };
    // A file of zeros has no "HSDS" magic. Rejected size values exit with 1, and arguments that
    // cannot be parsed exit with 2.
    const Case cases[] = {
        {"-d -s", 1, "has no \"HSDS\" stream header"},
        {"-e -w 16", 1, "window must be 4 to 15"},
        {"-e -s -w 8 -l 8", 1, "window must be 4 to 15"},
        {"-e -w x", 2, "-w needs a number"},
        {"-e -q", 2, "unexpected argument \"-q\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // Removes any earlier output so the exists check sees only what this run wrote.
        fs::remove(file("out"));
        const CommandResult result = tool(
            std::string(c.arguments) + " " + shell_quoted(file("plain.tar")) + " " +
            shell_quoted(file("out"))
        );
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_FALSE(fs::exists(file("out")));
    }
}

TEST(HsdsHeader, DecodesOnlyWithTheMagic) {
    // The trailing 0xAA shows that bytes after the header are allowed.
    const Bytes good = {'H', 'S', 'D', 'S', 9, 13, 4, 0xAA};
    const auto header = hsds_header_decode(good);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->version, 9); // any version is accepted
    EXPECT_EQ(header->window_sz2, 13);
    EXPECT_EQ(header->lookahead_sz2, 4);
    // Six bytes are shorter than the header, so decoding yields no value.
    EXPECT_FALSE(hsds_header_decode(Bytes(good.begin(), good.begin() + 6)).has_value());
    EXPECT_FALSE(hsds_header_decode(Bytes{'H', 'S', 'D', 'X', 1, 13, 4}).has_value());
    EXPECT_FALSE(hsds_header_decode(Bytes{'S', 'D', 'S', 'H', 1, 13, 4}).has_value())
        << "byte order";
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // After InitGoogleTest removes gtest's flags, only the tool path must remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: heatshrink_tool_test PATH_TO_TOOL\n");
        return 2;
    }
    g_tool = argv[1];
    return RUN_ALL_TESTS();
}
