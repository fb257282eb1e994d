// Programs encoded by hand from the published token formats (tests/data:
// "<name>.tokens", one token per line with its reading in a comment) and the
// IL each must parse into, as the list printer renders it ("<name>.il"),
// worked out by hand. They check both parsers against the formats
// themselves rather than against the project's own assemblers.
#include "compiler/core/tests/test_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string g_il; // the IL list right after the parse

HRESULT parseD3D9ThenPrint(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.parseD3D9(ctx);
    g_il = listsText(ctx);
    return hr;
}

HRESULT parseSm4ThenPrint(ScContext *ctx)
{
    const HRESULT hr = g_scDefaultPasses.parseSm4(ctx);
    g_il = listsText(ctx);
    return hr;
}

std::string dataPath(const std::string &file)
{
    return std::string(SC_TEST_DATA) + "/" + file;
}

// The first word of every line that is not only a comment.
std::vector<ULONG> readTokens(const std::string &file)
{
    std::ifstream in(dataPath(file));
    EXPECT_TRUE(in.good()) << file;
    std::vector<ULONG> tokens;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (words >> word)
            tokens.push_back(static_cast<ULONG>(std::stoul(word, nullptr, 0)));
    }
    return tokens;
}

std::string readText(const std::string &file)
{
    std::ifstream in(dataPath(file));
    EXPECT_TRUE(in.good()) << file;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HandEncoded : public ::testing::TestWithParam<const char *>
{
  protected:
    void SetUp() override { TestHeap::get().reset(); }
    void TearDown() override { TestHeap::get().reset(); }
};

TEST_P(HandEncoded, ParsesIntoTheILWorkedOutByHand)
{
    const std::string name = GetParam();
    const std::vector<ULONG> tokens = readTokens(name + ".tokens");
    ASSERT_FALSE(tokens.empty());
    ScOptions options = testOptions();
    ScPassTable table = beforeSelectionPasses();
    table.parseD3D9 = parseD3D9ThenPrint;
    table.parseSm4 = parseSm4ThenPrint;
    g_il.clear();
    EXPECT_EQ(compileExactCopy(tokens, &options, table), S_OK);
    EXPECT_EQ(g_il, readText(name + ".il"));
}

INSTANTIATE_TEST_SUITE_P(Programs, HandEncoded,
                         ::testing::Values("ps_2_x_predicated", "vs_3_0_relative_output", "ps_1_4_phase",
                                           "ps_4_0_icb_relative_cb"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param);
                         });

} // namespace
