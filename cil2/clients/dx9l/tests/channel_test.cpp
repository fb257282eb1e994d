// The private command channel through the test runtime, the front end, the
// hardware device, the common layer and the kernel driver: creation, the
// commands written into its buffer and run at Unlock, the refusals of
// hostile requests, and the DES decryption of encrypted pixel shaders.
// Target pixels are read back through the runtime's locks.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "driver_fixture.h"

#include "d3d9_triangles.h"
#include "hw/channel.h"
#include "hw/des.h"
#include "hw/perf_counters.h"
#include "hw/resource.h"
#include "hw/shader_objects.h"
#include "sim/debug_bank.h"
#include "state/counters.h"
#include "util/live_objects.h"

namespace
{

constexpr uint32_t kChannelFormat = 0x50477851; // 'QxGP'
constexpr uint32_t kRgb24 = 20, kArgb32 = 21, kXrgb32 = 22;

std::vector<uint8_t> Hex(const std::string &s)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

// The lines of the known-answer file that start with 'kind', split into words.
std::vector<std::vector<std::string>> VectorLines(const char *kind)
{
    std::ifstream in(std::string(QX_DX9L_TEST_DATA) + "/des_vectors.txt");
    EXPECT_TRUE(in.good());
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (!w.empty() && w[0] == kind)
            lines.push_back(w);
    }
    return lines;
}

// ps_2_0: def c0, then mov oC0, c0, a nop and the end: twelve tokens, whole DES blocks.
const std::vector<uint32_t> kPlainShader = {0xFFFF0200, 0x05000051, 0xA00F0000, 0x3F800000, 0x3F000000, 0x3E800000,
                                            0x3F800000, 0x02000001, 0x800F0800, 0xA0E40000, 0x00000000, 0x0000FFFF};

// A device whose private-kind resources are destroyed with it.
class PrivateKindTest : public DriverTest
{
  protected:
    void TearDown() override
    {
        if (runtime_ && runtime_->DriverDevice())
            for (HANDLE r : resources_)
                F().pfnDestroyResource(H(), r);
        DriverTest::TearDown();
    }
    D3DDDI_DEVICEFUNCS &F() { return runtime_->Funcs(); }
    HANDLE H() { return runtime_->DriverDevice(); }
    HardwareDevice *Hw() { return Device()->hw; }
    std::vector<HANDLE> resources_;
};

class ChannelTest : public PrivateKindTest
{
  protected:
    void SetUp() override
    {
        // Copies by the processor: the simulated engine's blits do not
        // sample their source yet.
        SetUpOpened({{"QxGDW_UseCPUBlt", 1}});
        if (HasFatalFailure())
            return;
        HRESULT result = E_FAIL;
        channel_ = MakeChannel(kChannelWidth, kChannelHeight, D3DDDIPOOL_LOCALVIDMEM, 1, &result);
        ASSERT_EQ(result, S_OK);
        target_ = Make(kArgb32, 64, 64);
        ASSERT_NE(target_, nullptr);
        const D3DDDIARG_BLT point = {channel_, 0, {0, 0, 61, 31}, target_, 0, {0, 0, 64, 64}, 0, 0};
        ASSERT_EQ(F().pfnBlt(H(), &point), S_OK);
    }

    HANDLE MakeChannel(uint32_t width, uint32_t height, uint32_t pool, uint32_t count, HRESULT *result)
    {
        const D3DDDI_SURFACEINFO surfaces[2] = {{width, height, 1, nullptr, 0, 0}, {width, height, 1, nullptr, 0, 0}};
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(surfaces, kChannelFormat, pool, 0);
        create.SurfCount = count;
        *result = F().pfnCreateResource(H(), &create);
        if (SUCCEEDED(*result))
            resources_.push_back(create.hResource);
        return create.hResource;
    }
    HANDLE Make(uint32_t format, uint32_t width, uint32_t height)
    {
        const D3DDDI_SURFACEINFO s = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create =
            d3d9_triangles::OneSurface(&s, format, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
        EXPECT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        if (create.hResource)
            resources_.push_back(create.hResource);
        return create.hResource;
    }

    // Writes the command into the locked buffer; Unlock runs it. The result word.
    HRESULT Run(uint32_t command, const void *parameters, HANDLE channel = nullptr)
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = channel ? channel : channel_;
        EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
        auto *c = static_cast<ChannelCommand *>(lock.pSurfData);
        if (!c)
            return E_FAIL;
        c->command = command;
        c->result = HRESULT(0xDEADBEEF);
        c->parameters = const_cast<void *>(parameters);
        const D3DDDIARG_UNLOCK unlock = {lock.hResource, 0, 0};
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        return c->result;
    }

    std::vector<uint32_t> ReadTarget()
    {
        EXPECT_EQ(F().pfnFlush(H()), S_OK);
        EXPECT_TRUE(WaitIdle());
        std::vector<uint32_t> out(64 * 64, 0xEEEEEEEE);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = target_;
        lock.Flags = D3DDDILF_READONLY;
        if (F().pfnLock(H(), &lock) != S_OK || !lock.pSurfData) {
            ADD_FAILURE() << "the target cannot be read";
            return out;
        }
        for (uint32_t y = 0; y < 64; y++)
            std::memcpy(&out[y * 64], static_cast<const uint8_t *>(lock.pSurfData) + size_t(y) * lock.Pitch, 256);
        const D3DDDIARG_UNLOCK unlock = {target_, 0, 0};
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        return out;
    }
    void FillTarget()
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = target_;
        ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
        for (uint32_t y = 0; y < 64; y++)
            for (uint32_t x = 0; x < 64; x++) {
                const uint32_t v = 0xFF000000 | (y * 64 + x) * 2654435761u >> 8;
                std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + size_t(y) * lock.Pitch + x * 4, &v, 4);
            }
        const D3DDDIARG_UNLOCK unlock = {target_, 0, 0};
        ASSERT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
    }

    HRESULT SetKey(const std::vector<uint8_t> &key)
    {
        const ChannelKeyParams p = {uint32_t(key.size()), key.data()};
        return Run(2, &p);
    }
    HRESULT CreateEncrypted(const std::vector<uint8_t> &bytes, HANDLE *handle)
    {
        ChannelShaderParams p = {uint32_t(bytes.size()), reinterpret_cast<HANDLE>(0x1234),
                                 reinterpret_cast<const uint32_t *>(bytes.data())};
        const HRESULT result = Run(3, &p);
        *handle = p.handle;
        return result;
    }
    // The shader plain creation gives, through the hardware device.
    HANDLE CreatePlain()
    {
        D3DDDIARG_CREATEPIXELSHADER create = {UINT(kPlainShader.size() * 4), nullptr};
        EXPECT_EQ(hwCall(Hw(), kHwCreatePixelShader, HwWord(&create), HwWord(kPlainShader.data())), S_OK);
        return create.ShaderHandle;
    }

    HANDLE channel_ = nullptr, target_ = nullptr;
};

TEST_F(ChannelTest, CreationAcceptsOnlyTheOneSurfaceOf61By31)
{
    struct Case {
        const char *name;
        uint32_t width, height, pool, count;
        HRESULT result;
    } cases[] = {
        {"61 x 31 in video memory", 61, 31, D3DDDIPOOL_LOCALVIDMEM, 1, S_OK},
        {"64 x 31", 64, 31, D3DDDIPOOL_LOCALVIDMEM, 1, E_INVALIDARG},
        {"61 x 32", 61, 32, D3DDDIPOOL_LOCALVIDMEM, 1, E_INVALIDARG},
        {"system memory", 61, 31, D3DDDIPOOL_SYSTEMMEM, 1, E_INVALIDARG},
        {"two surfaces", 61, 31, D3DDDIPOOL_LOCALVIDMEM, 2, E_INVALIDARG},
    };
    for (const Case &c : cases) {
        HRESULT result = E_FAIL;
        HANDLE channel = MakeChannel(c.width, c.height, c.pool, c.count, &result);
        EXPECT_EQ(result, c.result) << c.name;
        if (FAILED(result))
            continue;
        D3DDDIARG_LOCK lock = {};
        lock.hResource = channel;
        ASSERT_EQ(F().pfnLock(H(), &lock), S_OK);
        EXPECT_NE(lock.pSurfData, nullptr);
        EXPECT_EQ(lock.Pitch, 0xFFFFFFFFu);
        EXPECT_EQ(lock.SlicePitch, 0xFFFFFFFFu);
        // The whole buffer is the client's to write.
        std::memset(lock.pSurfData, 0x5A, kChannelBufferBytes);
        const D3DDDIARG_UNLOCK unlock = {channel, 0, 0};
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK);
        EXPECT_EQ(static_cast<ChannelCommand *>(lock.pSurfData)->result, E_INVALIDARG) << "command 0x5A5A5A5A";
    }
}

TEST_F(ChannelTest, InformationAnswersItsWordsAndTheSize)
{
    uint32_t info[3] = {7, 7, 0x10};
    ChannelInfoParams p = {3, 0, info};
    EXPECT_EQ(Run(0, &p), S_OK);
    EXPECT_EQ(p.size, 3u * 69);
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 2u);
    EXPECT_EQ(info[2], 0x11u);
}

// A 2 x 2 R8G8B8 image goes up widened to four bytes a pixel and comes back
// narrowed; the read-back flag keeps client memory as it was.
TEST_F(ChannelTest, CopiesWidenAndNarrowTwentyFourBitPixels)
{
    FillTarget();
    std::vector<uint32_t> want = ReadTarget();
    // Rows of 8 bytes: 6 of pixels and 2 of padding.
    uint8_t image[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAA, 0xAA,
                         0x77, 0x88, 0x99, 0xA0, 0xB0, 0xC0, 0xAA, 0xAA};
    ChannelMemorySurface memory = {image, kRgb24, 2, 2, 1, 8, 16};
    const int32_t at[6] = {5, 7, 7, 9, 0, 1};
    ChannelCopyParams up = {&memory, 1, nullptr, at, 0};
    ASSERT_EQ(Run(1, &up), S_OK);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 2; x++) {
            const uint8_t *p = image + y * 8 + x * 3;
            want[(7 + y) * 64 + 5 + x] = p[0] | p[1] << 8 | p[2] << 16;
        }
    const std::vector<uint32_t> got = ReadTarget();
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], want[i]) << "pixel " << i % 64 << "," << i / 64;

    // Back into a larger image at (1, 0): only the box's bytes change.
    uint8_t back[3 * 8 * 2];
    std::memset(back, 0xCD, sizeof back);
    ChannelMemorySurface into = {back, kRgb24, 4, 2, 1, 24, 48};
    const int32_t from[6] = {5, 7, 7, 9, 0, 1}, to[6] = {1, 0, 3, 2, 0, 1};
    ChannelCopyParams down = {&into, 0, from, to, 1};
    ASSERT_EQ(Run(1, &down), S_OK);
    for (uint8_t b : back)
        ASSERT_EQ(b, 0xCD) << "no read-back asked for";
    down.noReadBack = 0;
    ASSERT_EQ(Run(1, &down), S_OK);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t i = 0; i < 24; i++) {
            const bool inside = i >= 3 && i < 9;
            EXPECT_EQ(back[y * 24 + i], inside ? image[y * 8 + i - 3] : 0xCD) << "row " << y << " byte " << i;
        }

    // X8R8G8B8 comes back row by row as it is.
    std::vector<uint32_t> rows(3 * 2, 0xCDCDCDCD);
    ChannelMemorySurface xrgb = {rows.data(), kXrgb32, 3, 2, 1, 12, 24};
    const int32_t whole[6] = {0, 0, 3, 2, 0, 1};
    ChannelCopyParams xdown = {&xrgb, 0, at, whole, 0};
    EXPECT_EQ(Run(1, &xdown), E_INVALIDARG) << "a 2 x 2 box into a 3 x 2 one";
    const int32_t topLeft[6] = {4, 7, 7, 9, 0, 1};
    xdown.srcBox = topLeft;
    ASSERT_EQ(Run(1, &xdown), S_OK);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 3; x++)
            EXPECT_EQ(rows[y * 3 + x], want[(7 + y) * 64 + 4 + x]) << x << "," << y;

    // After the refused box the channel still works.
    uint32_t info[3] = {};
    ChannelInfoParams p = {1, 0, info};
    EXPECT_EQ(Run(0, &p), S_OK);
    EXPECT_EQ(p.size, 69u);
}

// A 24-bit image whose width or height makes the widened sizes pass 32 bits
// (four bytes a pixel): only the source box is widened, so a small box of
// it goes up as a small box of any other image would. The image's memory is
// claimed, not there: it lies low in the address space so that its claimed
// span fits, and only the bytes of its first two rows' boxes are mapped.
TEST_F(ChannelTest, TwentyFourBitUploadsWidenOnlyTheirBox)
{
    constexpr size_t kMapped = 0x20000;
    void *mapped = MAP_FAILED;
    for (uintptr_t low = 0x00100000; low < 0x20000000 && mapped == MAP_FAILED; low += 0x00100000)
        mapped = mmap(reinterpret_cast<void *>(low), kMapped, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED) << "low memory for the claimed image";
    auto *pixels = static_cast<uint8_t *>(mapped);
    for (size_t i = 0; i < kMapped; i++)
        pixels[i] = static_cast<uint8_t>(i * 7 + 1);
    struct Case {
        const char *name;
        uint32_t width, height;
    } cases[] = {
        {"2^30 + 1 wide: a row of 2^32 + 4 bytes", (1u << 30) + 1, 1},
        {"2^30 wide: a row of 2^32 bytes", 1u << 30, 1},
        {"0x50000000 wide: a row of 2^32 + 2^30 bytes", 0x50000000u, 1},
        {"16384 x 65537: an image of 2^32 + 65536 bytes", 16384, 65537},
    };
    for (const Case &c : cases) {
        FillTarget();
        std::vector<uint32_t> want = ReadTarget();
        const uint32_t pitch = c.width * 3;
        ChannelMemorySurface memory = {pixels, kRgb24, c.width, c.height, 1, pitch, 0};
        // Two pixels of the first row and, when there is one, two of the second.
        const int32_t rows = c.height > 1 ? 2 : 1;
        const int32_t from[6] = {1, 0, 3, rows, 0, 1}, to[6] = {5, 7, 7, 7 + rows, 0, 1};
        ChannelCopyParams up = {&memory, 1, from, to, 0};
        ASSERT_EQ(Run(1, &up), S_OK) << c.name;
        for (int32_t y = 0; y < rows; y++)
            for (uint32_t x = 0; x < 2; x++) {
                const uint8_t *p = pixels + size_t(y) * pitch + (1 + x) * 3;
                want[(7 + y) * 64 + 5 + x] = p[0] | p[1] << 8 | p[2] << 16;
            }
        const std::vector<uint32_t> got = ReadTarget();
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], want[i]) << c.name << ": pixel " << i % 64 << "," << i / 64;
    }
    munmap(mapped, kMapped);
}

// Every hostile request is refused with the target, the key and the
// device's shaders as they were, and the channel works afterwards.
TEST_F(ChannelTest, HostileRequestsAreRefusedAndChangeNothing)
{
    FillTarget();
    const std::vector<uint32_t> before = ReadTarget();
    const std::vector<std::string> shader = VectorLines("shader")[0];
    const std::vector<uint8_t> key16 = Hex(shader[1]), encrypted = Hex(shader[2]);
    ASSERT_EQ(SetKey(key16), S_OK);
    const uint32_t shaders = drvLiveCount(kLivePixelShader);

    uint8_t keyBytes[32] = {};
    uint8_t pixels[64 * 4 * 2] = {};
    std::vector<uint32_t> notAShader(64, 0x600DF00D);
    const auto copyOf = [&](uint32_t format, uint32_t width, uint32_t height, uint32_t depth, uint32_t pitch,
                            uint32_t slice) { return ChannelMemorySurface{pixels, format, width, height, depth, pitch, slice}; };
    const ChannelKeyParams keys[3] = {{0, keyBytes}, {17, keyBytes}, {0x7FFFFFFF, keyBytes}};
    // Exactly 12 bytes, so that reading the rounded-up 16 would leave the buffer.
    const std::vector<uint32_t> twelveBytes(3, 0);
    ChannelShaderParams twelve = {12, nullptr, twelveBytes.data()};
    ChannelShaderParams huge = {(1u << 20) + 8, nullptr, reinterpret_cast<const uint32_t *>(encrypted.data())};
    uint32_t info[3] = {};
    ChannelInfoParams count = {0x7FFFFFFF, 0, info};
    const ChannelMemorySurface shortRow = copyOf(kArgb32, 4, 2, 1, 15, 32);
    const ChannelMemorySurface shortSlice = copyOf(kArgb32, 4, 2, 2, 16, 31);
    const ChannelMemorySurface noFormat = copyOf(0x31545844, 4, 2, 1, 16, 32);
    const int32_t outside[6] = {60, 0, 65, 2, 0, 1}, empty[6] = {0, 0, 0, 2, 0, 1}, negative[6] = {-1, 0, 3, 2, 0, 1};
    const ChannelMemorySurface fine = copyOf(kArgb32, 4, 2, 1, 16, 32);
    const ChannelCopyParams copies[] = {
        {&shortRow, 1, nullptr, nullptr, 0}, {&shortSlice, 1, nullptr, nullptr, 0},
        {&noFormat, 1, nullptr, nullptr, 0}, {&fine, 1, nullptr, outside, 0},
        {&fine, 1, empty, nullptr, 0},       {&fine, 1, negative, nullptr, 0},
        {nullptr, 1, nullptr, nullptr, 0},
    };
    struct Case {
        std::string name;
        uint32_t command;
        const void *parameters;
    };
    std::vector<Case> cases = {
        {"key length 0", 2, &keys[0]},
        {"key length 17", 2, &keys[1]},
        {"key length 0x7FFFFFFF", 2, &keys[2]},
        {"encrypted length 12", 3, &twelve},
        {"encrypted length over 1 MB", 3, &huge},
        {"information count 0x7FFFFFFF", 0, &count},
        {"a short row pitch", 1, &copies[0]},
        {"a short slice pitch", 1, &copies[1]},
        {"a format without a size", 1, &copies[2]},
        {"a destination box outside the target", 1, &copies[3]},
        {"an empty source box", 1, &copies[4]},
        {"a negative source box", 1, &copies[5]},
        {"no memory surface", 1, &copies[6]},
        {"set: not a live shader", 4, notAShader.data()},
        {"delete: not a live shader", 5, notAShader.data()},
        {"no parameters", 3, nullptr},
        {"command 6", 6, &count},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.command, c.parameters), E_INVALIDARG) << c.name;
        EXPECT_EQ(drvLiveCount(kLivePixelShader), shaders) << c.name;
        EXPECT_EQ(twelve.handle, nullptr) << c.name;
    }
    for (uint32_t word : notAShader)
        ASSERT_EQ(word, 0x600DF00Du) << "the shader handle's memory was touched";
    EXPECT_EQ(ReadTarget(), before);
    // The key is the one set before the refusals.
    HANDLE handle = nullptr;
    EXPECT_EQ(CreateEncrypted(encrypted, &handle), S_OK);
    EXPECT_TRUE(drvIsLive(handle, kLivePixelShader));
    EXPECT_EQ(Run(5, handle), S_OK);
    EXPECT_FALSE(drvIsLive(handle, kLivePixelShader));
}

// A destroyed target is no longer the channel's.
TEST_F(ChannelTest, ADestroyedTargetIsForgotten)
{
    HANDLE other = Make(kArgb32, 8, 8);
    const D3DDDIARG_BLT point = {channel_, 0, {0, 0, 61, 31}, other, 0, {0, 0, 8, 8}, 0, 0};
    ASSERT_EQ(F().pfnBlt(H(), &point), S_OK);
    uint32_t pixels[4] = {};
    ChannelMemorySurface memory = {pixels, kArgb32, 2, 2, 1, 8, 16};
    ChannelCopyParams up = {&memory, 1, nullptr, nullptr, 0};
    ASSERT_EQ(Run(1, &up), S_OK);
    ASSERT_EQ(F().pfnDestroyResource(H(), other), S_OK);
    resources_.erase(std::find(resources_.begin(), resources_.end(), other));
    EXPECT_EQ(Run(1, &up), E_INVALIDARG);
}

TEST(ChannelDes, KnownAnswers)
{
    struct Vector {
        std::vector<uint8_t> key, plain, cipher;
    };
    // FIPS 81 and NIST SP 800-17 single-DES answers.
    std::vector<Vector> vectors = {
        {Hex("0123456789ABCDEF"), Hex("4E6F772069732074"), Hex("3FA40E8A984D4815")},
        {Hex("133457799BBCDFF1"), Hex("0123456789ABCDEF"), Hex("85E813540F0AB405")},
        {Hex("0101010101010101"), Hex("8000000000000000"), Hex("95F8A5E5DD31D900")},
        {Hex("0101010101010101"), Hex("0000000000000000"), Hex("8CA64DE9C1B123A7")},
    };
    const auto kats = VectorLines("kat");
    ASSERT_EQ(kats.size(), 4u);
    for (const auto &w : kats)
        vectors.push_back({Hex(w[1]), Hex(w[2]), Hex(w[3])});
    for (const Vector &v : vectors) {
        uint8_t out[8] = {};
        ASSERT_TRUE(DesDecryptBlocks(out, v.key.data(), v.cipher.data(), 8, uint32_t(v.key.size())));
        EXPECT_EQ(std::vector<uint8_t>(out, out + 8), v.plain) << "key of " << v.key.size() << " bytes";
    }
    // Two blocks decrypt independently; a single-DES key is zero-padded.
    const Vector &first = vectors[0];
    std::vector<uint8_t> two = first.cipher;
    two.insert(two.end(), first.cipher.begin(), first.cipher.end());
    uint8_t out[16] = {};
    ASSERT_TRUE(DesDecryptBlocks(out, first.key.data(), two.data(), 16, 8));
    EXPECT_EQ(std::memcmp(out + 8, first.plain.data(), 8), 0);
    // A key of 8 bytes and one of 16 whose second half is the first: the same.
    std::vector<uint8_t> doubled = first.key;
    doubled.insert(doubled.end(), first.key.begin(), first.key.end());
    ASSERT_TRUE(DesDecryptBlocks(out, doubled.data(), first.cipher.data(), 8, 16));
    EXPECT_EQ(std::memcmp(out, first.plain.data(), 8), 0);
    // Refusals write nothing.
    uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(DesDecryptBlocks(untouched, first.key.data(), first.cipher.data(), 0, 8));
    EXPECT_FALSE(DesDecryptBlocks(untouched, first.key.data(), first.cipher.data(), 0x7FFFFFF9, 8));
    EXPECT_FALSE(DesDecryptBlocks(untouched, nullptr, first.cipher.data(), 8, 8));
    EXPECT_EQ(untouched[0], 1);
}

// Command 3 under a 16-byte key (triple DES) and an 8-byte one (single DES)
// gives the shader plain creation gives; commands 4 and 5 bind and delete it.
TEST_F(ChannelTest, EncryptedShadersDecryptIntoThePlainShader)
{
    HANDLE plain = CreatePlain();
    ASSERT_TRUE(drvIsLive(plain, kLivePixelShader));
    const uint32_t crc = static_cast<HwShaderObject *>(plain)->tokenCrc;
    hwCall(Hw(), kHwDeletePixelShader, HwWord(plain));
    const auto shaders = VectorLines("shader");
    ASSERT_EQ(shaders.size(), 2u);
    for (const auto &w : shaders) {
        const std::vector<uint8_t> key = Hex(w[1]), encrypted = Hex(w[2]);
        ASSERT_EQ(encrypted.size(), kPlainShader.size() * 4);
        ASSERT_EQ(SetKey(key), S_OK);
        HANDLE handle = nullptr;
        ASSERT_EQ(CreateEncrypted(encrypted, &handle), S_OK) << key.size() << "-byte key";
        ASSERT_TRUE(drvIsLive(handle, kLivePixelShader));
        const auto *object = static_cast<HwShaderObject *>(handle);
        EXPECT_EQ(object->tokenBytes, kPlainShader.size() * 4);
        EXPECT_EQ(object->tokenCrc, crc) << key.size() << "-byte key";
        EXPECT_EQ(Run(4, handle), S_OK);
        EXPECT_EQ(Hw()->pixelStage.program, &object->program);
        EXPECT_EQ(Run(5, handle), S_OK);
        EXPECT_FALSE(drvIsLive(handle, kLivePixelShader));
    }
    // The wrong key's output is no shader: refused, handle 0.
    ASSERT_EQ(SetKey(Hex("0011223344556677")), S_OK);
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    EXPECT_NE(CreateEncrypted(Hex(shaders[0][2]), &handle), S_OK);
    EXPECT_EQ(handle, nullptr);
}

// ---- Performance-counter resources -------------------------------------------------------

class PerfCounterTest : public PrivateKindTest
{
  protected:
    void SetUp() override { SetUpOpened(); }

    HANDLE Make(uint32_t kind, uint32_t width = 4, uint32_t height = 4, bool keep = true)
    {
        const D3DDDI_SURFACEINFO s = {width, height, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create = d3d9_triangles::OneSurface(&s, kind, D3DDDIPOOL_LOCALVIDMEM, 0);
        EXPECT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        if (create.hResource && keep)
            resources_.push_back(create.hResource);
        return create.hResource;
    }
    // Lock: the result area, its pitch.
    uint8_t *Lock(HANDLE r, uint32_t *pitch = nullptr)
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        lock.Pitch = 0xCCCC;
        EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
        if (pitch)
            *pitch = lock.Pitch;
        const D3DDDIARG_UNLOCK unlock = {r, 0, 0};
        EXPECT_EQ(F().pfnUnlock(H(), &unlock), S_OK); // the area is still not a command
        return static_cast<uint8_t *>(lock.pSurfData);
    }
    // Writes {tag, command} into the locked area; Unlock runs it.
    HRESULT Command(HANDLE r, uint32_t command, uint32_t tag = kPerfCommandTag)
    {
        D3DDDIARG_LOCK lock = {};
        lock.hResource = r;
        EXPECT_EQ(F().pfnLock(H(), &lock), S_OK);
        const uint32_t area[2] = {tag, command};
        std::memcpy(lock.pSurfData, area, sizeof area);
        const D3DDDIARG_UNLOCK unlock = {r, 0, 0};
        return F().pfnUnlock(H(), &unlock);
    }
    static uint64_t Counter(const uint8_t *area, uint32_t i)
    {
        uint64_t v;
        std::memcpy(&v, area + 8 * i, 8);
        return v;
    }
    static CilCounterQuery *Block(HANDLE r, uint32_t which)
    {
        return reinterpret_cast<CilCounterQuery *>(static_cast<uint8_t *>(r) + (which ? 1572 : 524));
    }
    void Settle()
    {
        EXPECT_EQ(F().pfnFlush(H()), S_OK);
        EXPECT_TRUE(WaitIdle());
    }
    // Every counter is 0 (not sampled) or 'difference'; some are the latter.
    void ExpectDifferences(HANDLE r, uint64_t difference)
    {
        const uint8_t *area = Lock(r);
        ASSERT_NE(area, nullptr);
        uint32_t sampled = 0;
        for (uint32_t i = 0; i < 64; i++) {
            const uint64_t v = Counter(area, i);
            EXPECT_TRUE(v == 0 || v == difference) << i << ": " << v;
            sampled += v == difference;
        }
        EXPECT_GT(sampled, 0u);
    }
};

// The group is chosen by the first surface's size; commands 1 and 2 sample
// through the engine and Lock answers B - A; command 3 skips one command; a
// command area without the tag does nothing; other commands are refused.
TEST_F(PerfCounterTest, HardwareCountersSnapshotThroughTheEngine)
{
    HANDLE hc = Make(kHwKindCounterHc, 40, 22);
    ASSERT_NE(hc, nullptr);
    EXPECT_EQ(Block(hc, 0)->group, ((22u & 0x1FE) << 7) | 20u);
    EXPECT_EQ(Block(hc, 1)->group, ((22u & 0x1FE) << 7) | 20u);
    EXPECT_EQ(static_cast<HwResource *>(hc)->privateKind, 1u);

    // Before any snapshot the used area reads as zeros, whatever was there.
    uint8_t *area = Lock(hc);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area, static_cast<uint8_t *>(hc) + 2620);
    std::memset(area, 0xAB, 1024);
    area = Lock(hc);
    EXPECT_EQ(std::count(area, area + 512, 0), 512);
    EXPECT_EQ(area[512], 0xAB) << "only the used part is cleared";

    engine_->SetCounterValue(100);
    ASSERT_EQ(Command(hc, 1), S_OK);
    Settle();
    engine_->SetCounterValue(250);
    ASSERT_EQ(Command(hc, 2), S_OK);
    Settle();
    ExpectDifferences(hc, 150);

    // Skipped: A keeps 100. Untagged: nothing. Then A is taken again.
    engine_->SetCounterValue(40);
    EXPECT_EQ(Command(hc, 3), S_OK);
    EXPECT_EQ(Command(hc, 1), S_OK);
    EXPECT_EQ(Command(hc, 1, 0x45517850), S_OK);
    Settle();
    ExpectDifferences(hc, 150);
    EXPECT_EQ(Command(hc, 1), S_OK);
    Settle();
    ExpectDifferences(hc, 210);

    for (uint32_t bad : {0u, 6u, 0xFFFFFFFFu})
        EXPECT_EQ(Command(hc, bad), E_INVALIDARG) << bad;
    ExpectDifferences(hc, 210);
}

// The execution units' counters: commands 1 and 2 sample them through the
// engine, and Lock answers B - A.
TEST_F(PerfCounterTest, ExecutionUnitCountersSnapshotThroughTheEngine)
{
    HANDLE eu = Make(kHwKindCounterEu, 40, 22);
    ASSERT_NE(eu, nullptr);
    engine_->SetCounterValue(300);
    ASSERT_EQ(Command(eu, 1), S_OK);
    Settle();
    engine_->SetCounterValue(377);
    ASSERT_EQ(Command(eu, 2), S_OK);
    Settle();
    ExpectDifferences(eu, 77);
}

// A failed read marks the Lock's pitch and writes no result.
TEST_F(PerfCounterTest, AFailedReadMarksThePitch)
{
    HANDLE hc = Make(kHwKindCounterHc);
    ASSERT_EQ(Command(hc, 1), S_OK);
    ASSERT_EQ(Command(hc, 2), S_OK);
    Settle();
    uint32_t pitch = 7;
    Lock(hc, &pitch);
    EXPECT_EQ(pitch, 0u);
    CilCounterQuery *b = Block(hc, 1);
    const int32_t block = b->block;
    b->block = int32_t(kCilCounterBlocksPerChunk); // outside the pool
    b->readDone = 0;
    uint8_t *area = static_cast<uint8_t *>(hc) + 2620;
    std::memset(area, 0x5A, 512);
    Lock(hc, &pitch);
    EXPECT_EQ(pitch, 1u);
    EXPECT_EQ(std::count(area, area + 512, 0x5A), 512);
    b->block = block;
}

// Commands 4 and 5 arm the blocks the next draw samples; Destroy disarms
// them and gives both blocks back to the pool.
TEST_F(PerfCounterTest, ArmedBlocksAndDestroy)
{
    for (uint32_t kind : {kHwKindCounterHc, kHwKindCounterEu}) {
        HANDLE r = Make(kind, 4, 4, false);
        ASSERT_NE(r, nullptr);
        const uint32_t slot = kind == kHwKindCounterEu ? 2 : 0;
        ASSERT_EQ(Command(r, 4), S_OK);
        ASSERT_EQ(Command(r, 5), S_OK);
        EXPECT_EQ(Hw()->counterSampleRequests[slot], Block(r, 0));
        EXPECT_EQ(Hw()->counterSampleRequests[slot + 1], Block(r, 1));
        EXPECT_EQ(F().pfnDestroyResource(H(), r), S_OK);
        EXPECT_EQ(Hw()->counterSampleRequests[slot], nullptr);
        EXPECT_EQ(Hw()->counterSampleRequests[slot + 1], nullptr);
    }
    // 40 blocks made and given back stay in one chunk of 16.
    int32_t chunk = -1;
    for (int i = 0; i < 20; i++) {
        HANDLE r = Make(kHwKindCounterHc, 4, 4, false);
        ASSERT_NE(r, nullptr);
        if (chunk < 0)
            chunk = Block(r, 0)->chunk;
        EXPECT_EQ(Block(r, 0)->chunk, chunk);
        EXPECT_EQ(Block(r, 1)->chunk, chunk);
        EXPECT_EQ(F().pfnDestroyResource(H(), r), S_OK);
    }
}

// 'QxDS': counters 5 and 6 as they stand, the others differences; the
// kernel's submission count (at 0x220 of its block) moves with a flush.
TEST_F(PerfCounterTest, StatisticsSnapshots)
{
    HANDLE ds = Make(kHwKindCounterDs);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(std::count(Lock(ds), Lock(ds) + 640, 0), 640);
    ASSERT_EQ(Command(ds, 1), S_OK);
    ASSERT_EQ(Command(ds, 5), S_OK) << "as 1";
    HANDLE target = nullptr;
    {
        const D3DDDI_SURFACEINFO s = {16, 16, 1, nullptr, 0, 0};
        D3DDDIARG_CREATERESOURCE create =
            d3d9_triangles::OneSurface(&s, kArgb32, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_RENDERTARGET);
        ASSERT_EQ(F().pfnCreateResource(H(), &create), S_OK);
        target = create.hResource;
        resources_.push_back(target);
    }
    const D3DDDIARG_COLORFILL fill = {target, 0, {0, 0, 16, 16}, 0xFF00FF00, 0};
    ASSERT_EQ(F().pfnColorFill(H(), &fill), S_OK);
    Settle();
    ASSERT_EQ(Command(ds, 2), S_OK);
    const uint8_t *area = Lock(ds);
    constexpr uint32_t kSubmissions = (56 + 0x220) / 8;
    EXPECT_GE(Counter(area, kSubmissions), 1u);

    // Known blocks: result = B - A but for 5 and 6.
    auto *a = static_cast<uint8_t *>(ds) + 524, *b = static_cast<uint8_t *>(ds) + 1164;
    for (uint32_t i = 0; i < 80; i++) {
        const uint64_t va = i, vb = 10 * i + 7;
        std::memcpy(a + 8 * i, &va, 8);
        std::memcpy(b + 8 * i, &vb, 8);
    }
    area = Lock(ds);
    for (uint32_t i = 0; i < 80; i++)
        EXPECT_EQ(Counter(area, i), i == 5 || i == 6 ? 10 * i + 7 : 9 * i + 7) << i;
    EXPECT_EQ(Command(ds, 9), E_INVALIDARG);
}

// 'QxMC': both snapshots through the counter escape; an escape block read
// twice without work between differs by nothing.
TEST_F(PerfCounterTest, EscapeCountersAndRefusals)
{
    HANDLE mc = Make(kHwKindCounterMc);
    ASSERT_NE(mc, nullptr);
    ASSERT_EQ(Command(mc, 1), S_OK);
    ASSERT_EQ(Command(mc, 2), S_OK);
    const uint8_t *area = Lock(mc);
    EXPECT_EQ(area, static_cast<uint8_t *>(mc) + 1548);
    auto *a = static_cast<uint8_t *>(mc) + 524, *b = static_cast<uint8_t *>(mc) + 1036;
    for (uint32_t i = 0; i < 64; i++) {
        const uint64_t va = 3 * i, vb = 5 * i;
        std::memcpy(a + 8 * i, &va, 8);
        std::memcpy(b + 8 * i, &vb, 8);
    }
    area = Lock(mc);
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_EQ(Counter(area, i), 2u * i) << i;
    EXPECT_EQ(Command(mc, 6), E_INVALIDARG);
}

// 'QxMC' through qxkmd and the chip's debug bank: snapshot A (request 0)
// only restores the register window, so it reads nothing; snapshot B reads
// the bank into each of the four groups. Counter k of a group is register
// k's bytes at indices 0-7 (k = 10: register 0x8B7F), counters 11-15 are
// the bytes the driver sent, zero; Lock answers B - A for the bank as it
// stood at the last B.
TEST_F(PerfCounterTest, EscapeCountersDifferByWhatTheDebugBankCounted)
{
    simhw::DebugBank &bank = simhw::DebugBank::AttachTo(*simdxgk::Hardware(index_));
    const auto setBank = [&](uint32_t seed) {
        for (uint32_t index = 0; index < simhw::kDebugBankIndices; index++)
            for (uint32_t position = 0; position <= simhw::kDebugBankRun; position++)
                bank.Set(index, position, uint8_t(seed * (index * 11 + position + 1)));
    };
    const auto expected = [](uint32_t seed, uint32_t counter) {
        const uint32_t k = counter % 16;
        if (k > simhw::kDebugBankRun)
            return uint64_t(0);
        uint64_t v = 0;
        for (uint32_t index = 0; index < 8; index++)
            v |= uint64_t(uint8_t(seed * (index * 11 + k + 1))) << 8 * index;
        return v;
    };
    HANDLE mc = Make(kHwKindCounterMc);
    ASSERT_NE(mc, nullptr);
    setBank(3);
    ASSERT_EQ(Command(mc, 1), S_OK);
    setBank(7);
    ASSERT_EQ(Command(mc, 2), S_OK);
    const uint8_t *area = Lock(mc);
    for (uint32_t i = 0; i < 64; i++)
        ASSERT_EQ(Counter(area, i), expected(7, i)) << i;
    // The bank moved on: a new B, the same A.
    setBank(13);
    ASSERT_EQ(Command(mc, 2), S_OK);
    area = Lock(mc);
    for (uint32_t i = 0; i < 64; i++)
        ASSERT_EQ(Counter(area, i), expected(13, i)) << i;
}

} // namespace
