// Our encoder's streams decoded by an independent decoder (a JavaScript package from the npm
// registry, installed by the test set-up) must give back the original bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "codec.h"
#include "sample_data.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using sample_data::Kind;

// Both globals are set by main from its arguments before the tests run.
std::string g_decoder_script; // decode.js next to its node_modules
std::string g_tool;

// Four size pairs times three sample kinds give twelve parameterised cases.
constexpr codec::Params kParams[] = {{8, 4}, {10, 5}, {11, 4}, {13, 4}};
constexpr Kind kKinds[] = {Kind::Text, Kind::Random, Kind::Firmware};

class HeatshrinkPeer : public ::testing::TestWithParam<std::tuple<codec::Params, Kind>> {};

TEST_P(HeatshrinkPeer, IndependentDecoderGivesBackTheInput) {
    const auto [params, kind] = GetParam();
    ScratchDir scratch;
    const Bytes input = sample_data::make(kind, 60000, 3);
    // Writes a plain stream with no header, encoded in 1000-byte sinks and 333-byte polls. The
    // script is therefore given the window and look-ahead sizes as arguments.
    scratch.write_file("stream.hs", codec::encode(params, input, {1000, 333}));
    const CommandResult result = run_command(
        "node " + shell_quoted(g_decoder_script) + " " + std::to_string(params.window_sz2) + " " +
        std::to_string(params.lookahead_sz2) + " " + shell_quoted(scratch.path() / "stream.hs") +
        " " + shell_quoted(scratch.path() / "decoded.bin")
    );
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(scratch.read_file("decoded.bin"), input);
}

// Names a case from the kind name followed by, for example, "_w8_l4" for sizes {8, 4}.
std::string peer_name(const testing::TestParamInfo<std::tuple<codec::Params, Kind>>& info) {
    const auto [params, kind] = info.param;
    return std::string(sample_data::kind_name(kind)) + "_w" + std::to_string(params.window_sz2) +
           "_l" + std::to_string(params.lookahead_sz2);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    HeatshrinkPeer,
    testing::Combine(testing::ValuesIn(kParams), testing::ValuesIn(kKinds)),
    peer_name
);

// With -e -s the tool writes a stream with a header. The script is given --stream-header and no
// sizes, so it must read the sizes from that header.
TEST(HeatshrinkPeerTool, StreamWithHeaderFromTheToolIsDecoded) {
    ScratchDir scratch;
    const Bytes input = sample_data::make(Kind::Firmware, 80000, 5);
    scratch.write_file("in.bin", input);
    CommandResult result = run_command(
        shell_quoted(g_tool) + " -e -s -w 13 -l 4 " + shell_quoted(scratch.path() / "in.bin") +
        " " + shell_quoted(scratch.path() / "in.hs")
    );
    ASSERT_EQ(result.status, 0) << result.output;
    result = run_command(
        "node " + shell_quoted(g_decoder_script) + " --stream-header " +
        shell_quoted(scratch.path() / "in.hs") + " " + shell_quoted(scratch.path() / "out.bin")
    );
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(scratch.read_file("out.bin"), input);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed gtest's own flags from argv, so exactly the script path
    // and the tool path must remain.
    if (argc != 3) {
        std::fprintf(stderr, "usage: heatshrink_peer_test DECODE_JS PATH_TO_TOOL\n");
        return 2;
    }
    g_decoder_script = argv[1];
    g_tool = argv[2];
    return RUN_ALL_TESTS();
}
