// The fetch routine and its converters, run on four lanes through a thunk
// (call, EMMS) that also checks the general registers survive: every
// declaration type against a decoding written here from the type's
// definition, the other format codes, the lane pointers of short groups,
// rows that are unread or skipped, the stream advance, the indexed lanes of
// the attributes-only variant, and the generator's update and failures.
// Every stream ends flush against an inaccessible page.
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include "os/os.h"
#include "sim/win32_sim.h"
#include "routine_fixture.h"
#include "vsjit/fetch.h"
#include "vsjit/jit.h"
#include "vsjit/jit_runtime.h"

// Calls the routine with patterns in the general registers; the registers
// that changed, one bit each (eax, ecx, edx, ebx, esi, edi, ebp).
extern "C" uint32_t qxFetchThunk(uint32_t routine);

// After four pushes and the return address, the argument sits at [esp+20]. It is pushed again and
// called through [esp], so no general register has to hold the target and every one of them can
// carry a pattern. EMMS follows at once because MMX code leaves the x87 tags occupied, which would
// spoil later float code. EDX is saved on the stack before it becomes the result mask, then popped
// into ECX once ECX itself has been checked.
__asm__(".intel_syntax noprefix\n"
        ".pushsection .text\n"
        ".globl qxFetchThunk\n"
        "qxFetchThunk:\n"
        "    push ebp\n"
        "    push ebx\n"
        "    push esi\n"
        "    push edi\n"
        "    mov eax, [esp+20]\n"
        "    push eax\n"
        "    mov eax, 0x0A0A0A0A\n"
        "    mov ecx, 0x0C0C0C0C\n"
        "    mov edx, 0x0D0D0D0D\n"
        "    mov ebx, 0x0B0B0B0B\n"
        "    mov esi, 0x05050505\n"
        "    mov edi, 0x07070707\n"
        "    mov ebp, 0x0E0E0E0E\n"
        "    call dword ptr [esp]\n"
        "    emms\n"
        "    add esp, 4\n"
        "    push edx\n"
        "    xor edx, edx\n"
        "    cmp eax, 0x0A0A0A0A\n"
        "    je 1f\n"
        "    or edx, 1\n"
        "1:  cmp ecx, 0x0C0C0C0C\n"
        "    je 1f\n"
        "    or edx, 2\n"
        "1:  pop ecx\n"
        "    cmp ecx, 0x0D0D0D0D\n"
        "    je 1f\n"
        "    or edx, 4\n"
        "1:  cmp ebx, 0x0B0B0B0B\n"
        "    je 1f\n"
        "    or edx, 8\n"
        "1:  cmp esi, 0x05050505\n"
        "    je 1f\n"
        "    or edx, 16\n"
        "1:  cmp edi, 0x07070707\n"
        "    je 1f\n"
        "    or edx, 32\n"
        "1:  cmp ebp, 0x0E0E0E0E\n"
        "    je 1f\n"
        "    or edx, 64\n"
        "1:  mov eax, edx\n"
        "    pop edi\n"
        "    pop esi\n"
        "    pop ebx\n"
        "    pop ebp\n"
        "    ret\n"
        ".popsection\n"
        ".att_syntax prefix\n");

namespace
{

using jittest::GuardedBytes;

// A quiet NaN pattern that marks a lane as unwritten. It has to be compared as bits, since a NaN
// never compares equal as a float.
constexpr uint32_t kSentinel = 0x7FC0DEADu;

struct alignas(16) AlignedRun {
    JitRunRecord record;
};

class JitFetch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        // The heap, the globals and the context are set up in this order, and a failed ASSERT
        // leaves SetUp at once, so the later steps don't run on a half-built state.
        ASSERT_EQ(osCreateHeap(nullptr), 0u);
        jitInitGlobals();
        ASSERT_EQ(jitCreateContext(&context_), kJitOk);
        run_ = new AlignedRun{};
        // Reset writes to both the run record and the context's inputs, so it can only run once
        // both exist.
        Reset();
    }
    // A fresh run record and generator; every input lane holds the sentinel.
    void Reset()
    {
        // The generator was built for one variant and the old layout. Dropping it makes the next
        // Fetch build a new one; on the first call the pointer is null and delete does nothing.
        delete generator_;
        generator_ = nullptr;
        // Zeroing the record clears rows, masks and streams together, so a test sets only the
        // fields it uses and nothing carries over from the previous case.
        std::memset(&run_->record, 0, sizeof(run_->record));
        run_->record.outputCount = 8;
        for (JitRegister &r : context_->inputs)
            for (float &lane : r.lanes)
                std::memcpy(&lane, &kSentinel, 4);
    }
    void TearDown() override
    {
        // The generator was given the context and the record, so it goes before either of them.
        delete generator_;
        delete run_;
        jitDestroyContext(&context_);
        osDestroyHeap();
    }
    JitRunRecord &Run() { return run_->record; }
    // The rows are a view of the record's own layout storage, so a write here is what the
    // generator sees at its next Update.
    VertexElementRow *Rows() { return reinterpret_cast<VertexElementRow *>(Run().inputLayout); }
    void Stream(uint32_t s, const void *data, uint32_t stride)
    {
        // Base and stride are set together with the present bit; the routine does not advance a
        // stream whose bit is clear.
        Run().streams[s] = {data, stride};
        Run().streamsPresent |= 1u << s;
    }
    // Generates the variant's routine and runs it once.
    void Fetch(uint32_t variant = 0)
    {
        // The generator is kept between calls, so the variant counts only for the first Fetch
        // after a Reset. Later calls with another number still run the first variant.
        if (!generator_)
            generator_ = new JitFetchGenerator(context_, variant, &Run());
        // Update also returns 1 when the routine is still current, so repeated calls are fine
        // without marking it dirty.
        ASSERT_EQ(generator_->Update(), 1u);
        ASSERT_EQ(context_->fetchEntry, uint32_t(reinterpret_cast<uintptr_t>(generator_->Code())));
        EXPECT_EQ(qxFetchThunk(context_->fetchEntry), 0u) << "general registers changed";
    }
    uint32_t Bits(uint32_t reg, uint32_t row, uint32_t lane) const
    {
        // Registers are stored by component: row is x, y, z or w and lane is the vertex. The y of
        // vertex 2 is lanes[4 * 1 + 2], index 6.
        return std::bit_cast<uint32_t>(context_->inputs[reg].lanes[4 * row + lane]);
    }

    JitContext *context_ = nullptr;
    AlignedRun *run_ = nullptr;
    JitFetchGenerator *generator_ = nullptr;
};

// ---- Reference decoding of the element types -------------------------------------------

float Half(uint16_t h)
{
    // The fields are 5 exponent bits and 10 mantissa bits. A normal value is (1024 + m) * 2^(e -
    // 25), where 25 is the bias of 15 plus the 10 mantissa bits: 0x3C00 has e = 15 and m = 0, so
    // 1024 * 2^-10 = 1.
    const int e = (h >> 10) & 0x1F, m = h & 0x3FF;
    // Exponent 31 is read as an ordinary exponent: infinity gives 65536.
    const double v = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(double(1024 + m), e - 25);
    // Negating the finished value keeps the sign of zero: 0x8000 gives -0.0, which differs from
    // 0.0 in the bit comparison.
    return float((h & 0x8000) ? -v : v);
}

template <typename T> T Get(const uint8_t *p, uint32_t at)
{
    T v;
    // Copying the bytes allows any alignment. Streams are placed by where they end, so an element
    // need not start on a multiple of its size.
    std::memcpy(&v, p + at, sizeof(T));
    return v;
}

// Components of one element of a declaration type (count of them in *n).
void DecodeValues(uint32_t type, const uint8_t *p, float out[4], uint32_t *n)
{
    // Reading four bytes up front stays inside the element, because no declaration type is smaller
    // than that.
    const uint32_t word = Get<uint32_t>(p, 0);
    // Shifting left by 22 drops the higher fields and puts bit 9 in the sign position; the
    // arithmetic shift back extends it. 0x200 becomes -512 and 0x3FF becomes -1.
    const auto s10 = [](uint32_t v) { return int32_t(v << 22) >> 22; };
    switch (type) {
    case 4: // D3DCOLOR: a r g b from the top byte
        *n = 4;
        // Red comes from bits 16 to 23, not from the lowest byte. 0x80FF4000 therefore gives
        // 255/255, 64/255, 0/255 and 128/255.
        out[0] = float((word >> 16) & 0xFF) / 255.0f;
        out[1] = float((word >> 8) & 0xFF) / 255.0f;
        out[2] = float(word & 0xFF) / 255.0f;
        out[3] = float(word >> 24) / 255.0f;
        return;
    case 5:
    case 8:
        *n = 4;
        for (uint32_t k = 0; k < 4; k++)
            out[k] = type == 5 ? float(p[k]) : float(p[k]) / 255.0f;
        return;
    case 6:
    case 7:
    case 9:
    case 10:
        *n = type == 6 || type == 9 ? 2 : 4;
        for (uint32_t k = 0; k < *n; k++) {
            const int16_t v = Get<int16_t>(p, 2 * k);
            // There is no clamp: -32768 / 32767 comes out slightly below -1, and the routine has
            // to give the same.
            out[k] = type <= 7 ? float(v) : float(v) / 32767.0f;
        }
        return;
    case 11:
    case 12:
        *n = type == 11 ? 2 : 4;
        for (uint32_t k = 0; k < *n; k++)
            out[k] = float(Get<uint16_t>(p, 2 * k)) / 65535.0f;
        return;
    case 13:
        *n = 3;
        // Fields are taken from the low end, 10 bits each; the top two bits of the word belong to
        // no component.
        for (uint32_t k = 0; k < 3; k++)
            out[k] = float((word >> (10 * k)) & 0x3FF);
        return;
    case 14:
        *n = 3;
        // Multiplying by the rounded reciprocal can differ in the last bit from dividing by 511.
        // The results are compared bit for bit, so the form of this expression matters.
        for (uint32_t k = 0; k < 3; k++)
            out[k] = float(s10(word >> (10 * k))) * (1.0f / 511.0f);
        return;
    case 15:
    case 16:
        *n = type == 15 ? 2 : 4;
        for (uint32_t k = 0; k < *n; k++)
            out[k] = Half(Get<uint16_t>(p, 2 * k));
        return;
    }
    *n = 0;
}

// The bit patterns of the components; the float types are copied bit for bit.
void Decode(uint32_t type, const uint8_t *p, uint32_t out[4], uint32_t *n)
{
    // Types 0 to 3 hold one to four words, type 17 two and type 18 one. They bypass float
    // arithmetic so that NaN payloads such as 0x7FC12345 must arrive unchanged.
    if (type <= 3 || type == 17 || type == 18) {
        *n = type == 17 ? 2 : type == 18 ? 1 : type + 1;
        std::memcpy(out, p, 4 * *n);
        return;
    }
    float values[4];
    DecodeValues(type, p, values, n);
    std::memcpy(out, values, 4 * *n);
}

// Indexed by declaration type. These sizes lay out the test's streams, while the rows take theirs
// from jitFormatSizes, so the two tables are checked against each other.
const uint32_t kTypeSizes[19] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 8, 4};

// Four lanes of one type: lane 0 the given bytes, the others random.
struct TypeCase {
    uint32_t type;
    std::vector<uint8_t> lane0;
};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    // On little-endian x86 the low byte comes first in memory: 0x04030201 is stored as 1, 2, 3, 4.
    std::memcpy(bytes.data(), std::data(words), bytes.size());
    return bytes;
}

TEST_F(JitFetch, EveryDeclarationTypeConvertsAsItsDefinitionSays)
{
    const TypeCase cases[] = {
        {0, Words({0x3F800000})},
        {1, Words({0xC0000000, 0x7FC12345})},
        {2, Words({1, 2, 3})},
        {3, Words({0x80000000, 0x3F000000, 0x7F800000, 0x42280000})},
        {4, Words({0x80FF4000})},
        {5, Words({0x04030201})},
        {6, Words({0x80007FFF})},
        {7, Words({0xFFFF0001, 0x12348000})},
        {8, Words({0xFF8000FF})},
        {9, Words({0x7FFF8000})},
        {10, Words({0x00018001, 0x7FFF8000})},
        {11, Words({0x0000FFFF})},
        {12, Words({0x8000FFFF, 0x00010000})},
        {13, Words({0x3FFFFFFF})},
        {14, Words({0x00000200})},
        {15, Words({0x80003C00})},
        {16, Words({0x7C000001, 0xFC0003FF})},
        {17, Words({0x40400000, 0x40800000})},
        {18, Words({0xBF800000})},
    };
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(17);
    for (const TypeCase &c : cases) {
        SCOPED_TRACE(c.type);
        // The 4 spare bytes between elements show up a routine that steps by the element size
        // instead of the stride.
        const uint32_t size = kTypeSizes[c.type], stride = size + 4;
        // Counts below four check the short groups, in which the unused lanes must repeat lane 0.
        for (uint32_t pending : {4u, 3u, 2u, 1u}) {
            SCOPED_TRACE(pending);
            Reset();
            // The last element ends at the guard page.
            GuardedBytes data(3 * stride + size);
            for (size_t i = 0; i < data.size(); i++)
                data.data()[i] = uint8_t(random());
            // Lane 0 is overwritten after the random fill, so the chosen edge values survive and
            // lanes 1 to 3 stay random.
            std::memcpy(data.data(), c.lane0.data(), c.lane0.size());
            Stream(0, data.data(), stride);
            // The fields are stream, offset in the vertex, size, format and input register,
            // followed by the skip flag, which is 0 here.
            Rows()[0] = {0, 0, jitFormatSizes[jitDeclTypeFormats[c.type]], jitDeclTypeFormats[c.type], 5,
                         0, 0};
            // The end flag goes on the row after the last element, not on the last element itself.
            Rows()[1].end = 1;
            // The mask has one bit per input register; a row whose register is not in it is left
            // unread.
            Run().inputMasks[0] = 1u << 5;
            Run().pendingCount = pending;
            Fetch();
            for (uint32_t lane = 0; lane < 4; lane++) {
                uint32_t want[4];
                uint32_t n = 0;
                // With two vertices pending, the lanes read elements 0, 1, 0 and 0.
                Decode(c.type, data.data() + (lane < pending ? lane : 0) * stride, want, &n);
                for (uint32_t row = 0; row < 4; row++) {
                    // Components the type does not have must be left alone, not filled with
                    // defaults, so the sentinel has to survive there.
                    const uint32_t expect = row < n ? want[row] : kSentinel;
                    EXPECT_EQ(Bits(5, row, lane), expect) << "lane " << lane << " row " << row;
                }
            }
            // The stream moves by four strides even when fewer vertices were pending. Here that
            // pointer lies beyond the buffer, so it is only compared.
            EXPECT_EQ(Run().streams[0].data, data.data() + 4 * stride);
        }
    }
}

TEST_F(JitFetch, TheNamedCasesGiveTheirValues)
{
    // These expected values are written out by hand, so an error shared by the routine and the
    // reference decoder would still show.
    struct Named {
        uint32_t type, word;
        float expect[4];
        uint32_t count;
    } named[] = {
        {4, 0x80FF4000, {1.0f, 64.0f / 255.0f, 0.0f, 128.0f / 255.0f}, 4},
        {5, 0x04030201, {1, 2, 3, 4}, 4},
        {9, 0x7FFF8000, {-32768.0f / 32767.0f, 1.0f}, 2},
        {11, 0x0000FFFF, {1.0f, 0.0f}, 2},
        {13, 0x3FFFFFFF, {1023, 1023, 1023}, 3},
        {14, 0x00000200, {-512.0f * std::bit_cast<float>(0x3B004020u), 0, 0}, 3},
        {15, 0x80003C00, {1.0f, -0.0f}, 2},
        {15, 0x7C000001, {0x1p-24f, 65536.0f}, 2},
    };
    for (const Named &c : named) {
        SCOPED_TRACE(c.word);
        Reset();
        GuardedBytes data(16);
        for (uint32_t lane = 0; lane < 4; lane++)
            std::memcpy(data.data() + 4 * lane, &c.word, 4);
        Stream(0, data.data(), 4);
        // Each type in the table fits in one word, so size and stride are both 4.
        Rows()[0] = {0, 0, 4, jitDeclTypeFormats[c.type], 0, 0, 0};
        Rows()[1].end = 1;
        Run().inputMasks[0] = 1;
        Run().pendingCount = 4;
        Fetch();
        for (uint32_t row = 0; row < 4; row++)
            for (uint32_t lane = 0; lane < 4; lane++)
                EXPECT_EQ(Bits(0, row, lane),
                          row < c.count ? std::bit_cast<uint32_t>(c.expect[row]) : kSentinel);
    }
}

// The codes no declaration type produces: their components, read from
// exactly the element's bytes (the guard page follows the last lane's).
TEST_F(JitFetch, TheOtherFormatCodesReadOnlyTheirBytes)
{
    struct Code {
        uint32_t format, count;
        // Returns the component as a double, which holds any float exactly. Components that need
        // rounding are rounded to float inside the lambda, so narrowing the result later does not
        // round a second time.
        double (*component)(const uint8_t *p, uint32_t k);
    };
    const Code codes[] = {
        {13, 2, [](const uint8_t *p, uint32_t k) { return double(p[k]); }},
        {14, 3, [](const uint8_t *p, uint32_t k) { return double(p[k]); }},
        {17, 2, [](const uint8_t *p, uint32_t k) { return double(int8_t(p[k])); }},
        {18, 3, [](const uint8_t *p, uint32_t k) { return double(int8_t(p[k])); }},
        {19, 4, [](const uint8_t *p, uint32_t k) { return double(int8_t(p[k])); }},
        {38, 3, [](const uint8_t *p, uint32_t k) { return double(float(p[k]) / 255.0f); }},
        {25, 2, [](const uint8_t *p, uint32_t k) { return double(Get<int16_t>(p, 2 * k)); }},
        {47, 4,
         [](const uint8_t *p, uint32_t k) { return double(float(Get<uint16_t>(p, 2 * k)) / 65535.0f); }},
        {29, 2, [](const uint8_t *p, uint32_t k) { return double(float(Get<uint32_t>(p, 4 * k))); }},
        {30, 3, [](const uint8_t *p, uint32_t k) { return double(float(Get<uint32_t>(p, 4 * k))); }},
        {31, 4, [](const uint8_t *p, uint32_t k) { return double(float(Get<uint32_t>(p, 4 * k))); }},
        {33, 2, [](const uint8_t *p, uint32_t k) { return double(float(Get<int32_t>(p, 4 * k))); }},
        {35, 4, [](const uint8_t *p, uint32_t k) { return double(float(Get<int32_t>(p, 4 * k))); }},
        {60, 1, [](const uint8_t *p, uint32_t k) { return double(float(Get<double>(p, 8 * k))); }},
        {63, 4, [](const uint8_t *p, uint32_t k) { return double(float(Get<double>(p, 8 * k))); }},
        // No converter of their own: whole words unchanged, nothing under 4 bytes.
        {5, 1, [](const uint8_t *p, uint32_t k) { return double(Get<float>(p, 4 * k)); }},
        {12, 0, nullptr},
        {22, 1, [](const uint8_t *p, uint32_t k) { return double(Get<float>(p, 4 * k)); }},
        {58, 3, [](const uint8_t *p, uint32_t k) { return double(Get<float>(p, 4 * k)); }},
    };
    std::mt19937 random(5);
    for (const Code &c : codes) {
        SCOPED_TRACE(c.format);
        Reset();
        // The stride equals the size, so the elements are packed and lane 3 ends at the guard
        // page. Reading a 3-byte element as a whole word would fault there.
        const uint32_t size = jitFormatSizes[c.format];
        GuardedBytes data(4 * size);
        for (size_t i = 0; i < data.size(); i++)
            data.data()[i] = uint8_t(random());
        if (c.format >= 60) // finite doubles
            for (uint32_t i = 0; i < 4 * size / 8; i++) {
                const double v = std::ldexp(double(int32_t(random())), -int(random() % 40));
                std::memcpy(data.data() + 8 * i, &v, 8);
            }
        if (c.format == 5 || c.format >= 52) // finite floats compare as doubles
            for (uint32_t i = 0; i < 4 * size / 4; i++) {
                // The values run from -125 to 124.875 in steps of an eighth. They are exact as
                // floats, so widening to double and narrowing again gives back the same bits.
                const float v = float(int32_t(random() % 2000) - 1000) / 8.0f;
                std::memcpy(data.data() + 4 * i, &v, 4);
            }
        Stream(0, data.data(), size);
        Rows()[0] = {0, 0, size, c.format, 2, 0, 0};
        Rows()[1].end = 1;
        Run().inputMasks[0] = 1u << 2;
        Run().pendingCount = 4;
        Fetch();
        for (uint32_t lane = 0; lane < 4; lane++)
            for (uint32_t row = 0; row < 4; row++) {
                // A format with no components has a null function; the count of 0 keeps it from
                // being called.
                const uint32_t expect =
                    row < c.count
                        ? std::bit_cast<uint32_t>(float(c.component(data.data() + lane * size, row)))
                        : kSentinel;
                EXPECT_EQ(Bits(2, row, lane), expect) << "lane " << lane << " row " << row;
            }
    }
}

TEST_F(JitFetch, WithoutSse2TheWideIntegerAndDoubleCodesFailTheGeneration)
{
    // This global is put back at the end. The checks in between are EXPECTs, which don't leave the
    // function, so the restoring line is reached even when one fails.
    const uint32_t saved = jitHasSse2;
    GuardedBytes data(64);
    Stream(0, data.data(), 16);
    Rows()[1].end = 1;
    Run().inputMasks[0] = 1;
    Run().pendingCount = 4;
    // Built directly instead of through Fetch, which would assert that Update succeeds.
    generator_ = new JitFetchGenerator(context_, 0, &Run());
    jitHasSse2 = 0;
    for (uint32_t format : {31u, 33u, 61u}) {
        Rows()[0] = {0, 0, 16, format, 0, 0, 0};
        EXPECT_EQ(generator_->Update(), 0u) << format;
        EXPECT_TRUE(generator_->Dirty());
    }
    // No MarkDirty is needed: the failed updates left the routine dirty, so changing the format is
    // enough for the next Update to generate it.
    Rows()[0].format = 3;
    EXPECT_EQ(generator_->Update(), 1u);
    jitHasSse2 = saved;
}

TEST_F(JitFetch, RowsOutOfRangeFailAndKeepTheRoutineDirty)
{
    GuardedBytes data(64);
    Stream(0, data.data(), 16);
    // With 16 registers marked as read, the bad rows can't be passed over as unread.
    Run().inputMasks[0] = 0xFFFF;
    Run().pendingCount = 4;
    Rows()[1].end = 1;
    generator_ = new JitFetchGenerator(context_, 0, &Run());
    Rows()[0] = {0, 0, 16, 3, 0, 0, 0};
    ASSERT_EQ(generator_->Update(), 1u);
    const uint32_t entry = context_->fetchEntry;
    // In order: stream 16, register 16, format 64 and register 40. The other fields match the good
    // row, so each failure has a single cause.
    const VertexElementRow bad[] = {
        {16, 0, 16, 3, 0, 0, 0}, {0, 0, 16, 3, 16, 0, 0}, {0, 0, 16, 64, 0, 0, 0}, {0, 0, 16, 3, 40, 0, 0}};
    for (const VertexElementRow &row : bad) {
        Rows()[0] = row;
        generator_->MarkDirty();
        EXPECT_EQ(generator_->Update(), 0u);
        EXPECT_TRUE(generator_->Dirty());
        // A failed attempt is not counted, so the number stays at the one good generation.
        EXPECT_EQ(generator_->Generations(), 1u);
    }
    // Nothing pending, or no run record: nothing is generated.
    Rows()[0] = {0, 0, 16, 3, 0, 0, 0};
    Run().pendingCount = 0;
    EXPECT_EQ(generator_->Update(), 0u);
    Run().pendingCount = 4;
    ASSERT_EQ(generator_->Update(), 1u);
    EXPECT_EQ(generator_->Generations(), 2u);
    EXPECT_NE(context_->fetchEntry, 0u);
    (void)entry;
    JitFetchGenerator detached(context_, 0, nullptr);
    EXPECT_EQ(detached.Update(), 0u);
}

TEST_F(JitFetch, UnreadRowsSkippedRowsAndTheStreamAdvance)
{
    GuardedBytes a(4 * 12), b(4 * 8), c(4 * 20);
    for (uint32_t i = 0; i < 12; i++) {
        // Vertex n starts with the value 3n + 1, so the two floats at offset 4 are 3n + 2 and 3n +
        // 3: 8 and 9 for vertex 2.
        const float v = float(i + 1);
        std::memcpy(a.data() + 4 * i, &v, 4);
    }
    Stream(0, a.data(), 12);
    Stream(1, b.data(), 8);
    Stream(2, c.data(), 20);
    // v1 from stream 0; v7 (unread) from stream 1; a skipped row of stream 2.
    Rows()[0] = {0, 4, 8, 1, 1, 0, 0};
    Rows()[1] = {1, 0, 8, 1, 7, 0, 0};
    Rows()[2] = {2, 0, 4, 0, 2, 1, 0};
    Rows()[3].end = 1;
    // Register 2 is in the mask although its row is skipped, so only the skip flag can keep it
    // unwritten. Register 7 is left out, which makes the second row unread.
    Run().inputMasks[0] = (1u << 1) | (1u << 2);
    Run().pendingCount = 4;
    Fetch();
    // Streams 0 and 2 are set. A skipped row still counts its stream as used, and an unread row
    // does not.
    EXPECT_EQ(Run().streamMasks[0], 0x5u);
    for (uint32_t lane = 0; lane < 4; lane++) {
        EXPECT_EQ(context_->inputs[1].lanes[lane], float(3 * lane + 2));
        EXPECT_EQ(context_->inputs[1].lanes[4 + lane], float(3 * lane + 3));
        EXPECT_EQ(Bits(1, 2, lane), kSentinel);
        EXPECT_EQ(Bits(7, 0, lane), kSentinel);
        EXPECT_EQ(Bits(2, 0, lane), kSentinel);
    }
    EXPECT_EQ(Run().streams[0].data, a.data() + 48);
    EXPECT_EQ(Run().streams[1].data, b.data());
    EXPECT_EQ(Run().streams[2].data, c.data() + 80);
    // A stream that is not present is not advanced.
    Run().streamsPresent &= ~1u;
    // The first run moved this base to the end of the buffer. Setting it back makes the comparison
    // below show whether the second run moved it.
    Run().streams[0].data = a.data();
    generator_->MarkDirty();
    Fetch();
    EXPECT_EQ(Run().streams[0].data, a.data());
    // Two runs of 4 * 20 bytes. The second starts past the buffer, which does no harm because the
    // only row of this stream is skipped.
    EXPECT_EQ(Run().streams[2].data, c.data() + 160);
}

TEST_F(JitFetch, SixteenRowsWithoutAnEndFlagAreAllRead)
{
    GuardedBytes data(4 * 64);
    for (uint32_t i = 0; i < 64; i++) {
        const float v = float(i);
        std::memcpy(data.data() + 4 * i, &v, 4);
    }
    Stream(3, data.data(), 64);
    // Registers are filled in reverse, so a routine that confused row number and register would
    // put values in the wrong place. Row 3 goes to register 12, whose lane 2 must be 16 * 2 + 3 =
    // 35.
    for (uint32_t r = 0; r < 16; r++)
        Rows()[r] = {3, 4 * r, 4, 0, 15 - r, 0, 0};
    Run().inputMasks[0] = 0xFFFF;
    Run().pendingCount = 4;
    Fetch();
    for (uint32_t r = 0; r < 16; r++)
        for (uint32_t lane = 0; lane < 4; lane++)
            EXPECT_EQ(context_->inputs[15 - r].lanes[lane], float(16 * lane + r));
    // Sixteen rows share the stream, yet it advances only once, by 4 * 64 bytes.
    EXPECT_EQ(Run().streams[3].data, data.data() + 256);
}

TEST_F(JitFetch, TheAttributesOnlyVariantReadsThroughTheIndexList)
{
    constexpr uint32_t kStride = 8, kVertices = 16;
    GuardedBytes data(kVertices * kStride);
    // Vertex n holds 2n and 2n + 1; the row's offset of 4 picks the second.
    for (uint32_t i = 0; i < 2 * kVertices; i++) {
        const float v = float(i);
        std::memcpy(data.data() + 4 * i, &v, 4);
    }
    Stream(1, data.data(), kStride);
    Rows()[0] = {1, 4, 4, 0, 6, 0, 0};
    Rows()[1].end = 1;
    // The read masks are kept per variant, so variant 2 uses slot 2.
    Run().inputMasks[2] = 1u << 6;
    // Groups (a, 3, 1, 7): the next group starts 5 vertices on.
    const uint16_t list[12] = {0, 3, 1, 7, 5, 2, 0, 10, 0, 0, 0, 0};
    Run().indexList = list;
    Run().pendingCount = 8;
    Fetch(2);
    const uint32_t first[4] = {0, 3, 1, 7};
    for (uint32_t lane = 0; lane < 4; lane++)
        EXPECT_EQ(context_->inputs[6].lanes[lane], float(2 * first[lane] + 1));
    // The advance is the first index of the next group, 5, times the stride. Lane 0 reads at the
    // base itself, and the other three indices of a group count from there.
    EXPECT_EQ(Run().streams[1].data, data.data() + 5 * kStride);
    EXPECT_EQ(Run().streamMasks[2], 0x2u);
    // The output routine moves the list on; a short group reads lane 0 again.
    Run().indexList = list + 4;
    // The thunk is called without an Update, so the list pointer and the pending count must be
    // read at run time. Lane 1 reads vertex 5 + 2 = 7; lanes 2 and 3 fall back to vertex 5, and
    // the indices 0 and 10 go unused.
    Run().pendingCount = 2;
    EXPECT_EQ(qxFetchThunk(context_->fetchEntry), 0u);
    const uint32_t second[4] = {5, 7, 5, 5};
    for (uint32_t lane = 0; lane < 4; lane++)
        EXPECT_EQ(context_->inputs[6].lanes[lane], float(2 * second[lane] + 1));
}

TEST_F(JitFetch, AStrideChangeRegeneratesABaseChangeDoesNot)
{
    GuardedBytes data(4 * 32);
    for (uint32_t i = 0; i < 32; i++) {
        const float v = float(i);
        std::memcpy(data.data() + 4 * i, &v, 4);
    }
    Stream(0, data.data(), 16);
    Rows()[0] = {0, 0, 4, 0, 0, 0, 0};
    Rows()[1].end = 1;
    Run().inputMasks[0] = 1;
    Run().pendingCount = 4;
    Fetch();
    // A new base is read when the routine runs.
    Run().streams[0].data = data.data() + 4;
    Fetch();
    EXPECT_EQ(generator_->Generations(), 1u);
    EXPECT_EQ(context_->inputs[0].lanes[3], 13.0f);
    // A new stride is baked into a new routine; the copy is reused.
    const void *copy = generator_->Code();
    Run().streams[0] = {data.data(), 12};
    // The stride was written straight into the record, so the generator is told explicitly that
    // its routine is out of date.
    generator_->MarkDirty();
    Fetch();
    EXPECT_EQ(generator_->Generations(), 2u);
    EXPECT_EQ(generator_->Code(), copy);
    // Twelve bytes are three floats, so lane 3 now reads float 9; the old stride would have given
    // 12.
    EXPECT_EQ(context_->inputs[0].lanes[3], 9.0f);
    EXPECT_EQ(Run().streams[0].data, data.data() + 48);
}

} // namespace
