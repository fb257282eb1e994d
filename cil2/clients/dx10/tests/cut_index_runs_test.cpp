// Cut-index runs: random partial updates of an index buffer keep the run
// list equal to the maximal all-ones stretches a full scan in the test finds.
#include <cstring>
#include <random>
#include <vector>

#include "d3d10_fixture.h"
#include "device/cut_index_runs.h"

namespace
{

// Checks the incrementally kept list of cut-index runs against a plain scan of the same bytes. A
// test fills a buffer, builds the list once, then repeatedly changes a few bytes and tells the
// list only which byte range changed. After each step Listed reads the driver's runs and Scan
// recomputes them, both as half-open index ranges in ascending order, so plain vector equality
// suffices.
struct Stretch {
    uint32_t first, end;
    bool operator==(const Stretch &o) const { return first == o.first && end == o.end; }
};

void PrintTo(const Stretch &s, std::ostream *os)
{
    *os << "[" << s.first << ", " << s.end << ")";
}

std::vector<Stretch> Scan(const std::vector<uint8_t> &data, uint32_t size)
{
    std::vector<Stretch> out;
    const uint32_t count = uint32_t(data.size() / size);
    // An index counts as a cut only if all its bytes are 0xFF. Adjacent cuts extend the last
    // stretch, so cut, cut, other, cut gives [0, 2) and [3, 4).
    for (uint32_t i = 0; i < count;) {
        bool cut = true;
        for (uint32_t k = 0; k < size; k++)
            cut = cut && data[i * size + k] == 0xFF;
        if (!cut) {
            i++;
            continue;
        }
        if (!out.empty() && out.back().end == i)
            out.back().end = i + 1;
        else
            out.push_back({i, i + 1});
        i++;
    }
    return out;
}

std::vector<Stretch> Listed(__CilSlotPool *list)
{
    // Called with no array, the function only returns the number of runs, which sizes the vector
    // for the second call.
    std::vector<CutIndexRun> runs(ListCutIndexRuns(list, nullptr, 0));
    ListCutIndexRuns(list, runs.data(), uint32_t(runs.size()));
    std::vector<Stretch> out;
    for (const CutIndexRun &r : runs)
        out.push_back({r.first, r.end});
    return out;
}

struct CutCase {
    uint32_t format, size;
};

class CutIndexRunsTest : public D3D10Test, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P(CutIndexRunsTest, PartialUpdatesKeepTheMaximalStretches)
{
    const CutCase c = GetParam();
    // The seed is fixed per index size, so a failing step number can be reproduced.
    std::mt19937 random(1234 + c.size);
    constexpr uint32_t kIndices = 300;
    std::vector<uint8_t> data(kIndices * c.size, 0);
    for (uint32_t i = 0; i < kIndices; i++)
        if (random() % 3 == 0)
            std::memset(&data[i * c.size], 0xFF, c.size);
    __CilSlotPool *list = nullptr;
    ASSERT_TRUE(RebuildCutIndexRuns(&list, data.data(), uint32_t(data.size()), c.format));
    ASSERT_EQ(Listed(list), Scan(data, c.size));
    for (int step = 0; step < 400; step++) {
        // A span of whole indices written with all ones, zeros or a mix
        // (or, now and then, a single byte of one index).
        const uint32_t first = uint32_t(random() % kIndices);
        const uint32_t length = 1 + uint32_t(random() % 24);
        // Clamped to the last index; as first is below kIndices and length is at least 1, the span
        // is never empty.
        const uint32_t end = first + length < kIndices ? first + length : kIndices;
        const uint32_t mode = uint32_t(random() % 3);
        uint32_t firstByte = first * c.size, endByte = end * c.size;
        // Changing one byte can make or break a cut while the index's other bytes lie outside the
        // reported range, so the update has to look at whole indices. It can also join or split
        // the stretches on either side.
        if (step % 17 == 0) {
            endByte = firstByte + 1;
            data[firstByte] = uint8_t(random() % 2 ? 0xFF : 0x00);
        } else {
            for (uint32_t i = first; i < end; i++) {
                const bool cut = mode == 0 || (mode == 2 && random() % 2);
                std::memset(&data[i * c.size], cut ? 0xFF : 0x00, c.size);
            }
        }
        ASSERT_TRUE(
            UpdateCutIndexRuns(&list, data.data(), uint32_t(data.size()), c.format, firstByte, endByte));
        ASSERT_EQ(Listed(list), Scan(data, c.size)) << "after step " << step;
    }
    // A range past the buffer's end is clamped; an empty one changes nothing.
    EXPECT_TRUE(UpdateCutIndexRuns(&list, data.data(), uint32_t(data.size()), c.format, uint32_t(data.size()),
                                   uint32_t(data.size()) + 64));
    EXPECT_EQ(Listed(list), Scan(data, c.size));
    // Destroying takes the address of the pointer and clears it, as the next line checks.
    DestroyCutIndexRuns(&list);
    EXPECT_EQ(list, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CutIndexRunsTest,
                         ::testing::Values(CutCase{kCutIndexR16, 2}, CutCase{42, 4}));

} // namespace
