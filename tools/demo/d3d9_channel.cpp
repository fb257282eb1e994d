// The command-channel section (see d3d9_channel.h), as a client drives it:
// Blt from the channel names the target, each command is written into the
// locked buffer and runs at Unlock, its result in the buffer's second word.
#include "d3d9_channel.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "hw/channel.h"
#include "hw/perf_counters.h"
#include "tests/d3d9_triangles.h"
#include "util/crc32.h"

namespace
{

// Walks one device through a fixed sequence: a channel and a texture are created and joined by a
// Blt, numbered commands go through Run, and counter commands go through Count. Both helpers use
// the same cycle of Lock, write and Unlock. Order carries meaning here: the Blt comes before the
// image copies, the key before the shader, and the two counter commands stand on either side of
// the fill.
constexpr uint32_t kChannelKind = 0x50477851, kFormatArgb = 21, kFormatRgb24 = 20, kImage = 16;

// A ps_2_0 writing a constant colour, encrypted with two-key triple DES
// under kKey (ECB).
const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                          0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
// Triple DES works on 8-byte blocks and ECB adds no padding, so the length must stay a multiple of
// 8: these 48 bytes are 6 blocks, or 12 shader tokens.
const uint8_t kEncryptedShader[48] = {
    0x51, 0x7A, 0xC1, 0xF5, 0x95, 0xB1, 0xF2, 0x1F, 0x3C, 0xF4, 0xED, 0x91, 0x95, 0x53, 0x13, 0x1E,
    0xF5, 0x26, 0xD3, 0x2C, 0xDF, 0xD6, 0x48, 0xEA, 0x3E, 0x0A, 0x1E, 0xF2, 0x95, 0xF8, 0xFE, 0x09,
    0xA6, 0x04, 0xE7, 0xB8, 0x51, 0x8F, 0x82, 0x6F, 0xE8, 0x0B, 0x8D, 0xE0, 0x0D, 0xFB, 0x34, 0xD9};

// The result is read through the locked pointer after the Unlock, so this relies on the channel's
// buffer staying mapped. E_FAIL can mean that the lock gave no memory, in which case no command
// was sent.
HRESULT Run(D3DDDI_DEVICEFUNCS &f, HANDLE device, HANDLE channel, uint32_t command, void *parameters)
{
    D3DDDIARG_LOCK lock = {};
    lock.hResource = channel;
    if (FAILED(f.pfnLock(device, &lock)) || !lock.pSurfData)
        return E_FAIL;
    auto *c = static_cast<ChannelCommand *>(lock.pSurfData);
    c->command = command;
    c->parameters = parameters;
    // Command and parameters must both be in the buffer before this Unlock, because the command
    // runs inside it; 'parameters' has to stay valid until then.
    const D3DDDIARG_UNLOCK unlock = {channel, 0, 0};
    f.pfnUnlock(device, &unlock);
    return c->result;
}

// Writes {'QxQE', command} into the counter resource's area; Unlock runs it.
HRESULT Count(D3DDDI_DEVICEFUNCS &f, HANDLE device, HANDLE counters, uint32_t command)
{
    // Unlike Run, the answer is the Unlock's own return value. The area is left for the counters,
    // which the caller reads with a later lock.
    D3DDDIARG_LOCK lock = {};
    lock.hResource = counters;
    if (FAILED(f.pfnLock(device, &lock)) || !lock.pSurfData)
        return E_FAIL;
    const uint32_t area[2] = {kPerfCommandTag, command};
    std::memcpy(lock.pSurfData, area, sizeof area);
    const D3DDDIARG_UNLOCK unlock = {counters, 0, 0};
    return f.pfnUnlock(device, &unlock);
}

} // namespace

void DemonstrateD3D9Channel(simd3d9::Runtime &runtime, void (*waitForBoard)(int), int index)
{
    D3DDDI_DEVICEFUNCS &f = runtime.Funcs();
    const HANDLE device = runtime.DriverDevice();
    const D3DDDI_SURFACEINFO channelSurface = {kChannelWidth, kChannelHeight, 1, nullptr, 0, 0};
    const D3DDDI_SURFACEINFO textureSurface = {64, 64, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE channel =
        d3d9_triangles::OneSurface(&channelSurface, kChannelKind, D3DDDIPOOL_LOCALVIDMEM, 0);
    D3DDDIARG_CREATERESOURCE texture =
        d3d9_triangles::OneSurface(&textureSurface, kFormatArgb, D3DDDIPOOL_LOCALVIDMEM, D3DDDIRF_TEXTURE);
    const HRESULT made = f.pfnCreateResource(device, &channel);
    std::printf("direct3d9: channel: CreateResource 'QxGP' 61 x 31 -> 0x%08x\n", static_cast<unsigned>(made));
    if (FAILED(made) || FAILED(f.pfnCreateResource(device, &texture)))
        return;
    // The rectangles span both surfaces whole. The literals 61 and 31 are the channel's size, so
    // they must follow kChannelWidth and kChannelHeight.
    const D3DDDIARG_BLT point = {channel.hResource, 0, {0, 0, 61, 31}, texture.hResource, 0, {0, 0, 64, 64}, 0, 0};
    std::printf("direct3d9: channel: Blt channel -> 64 x 64 texture (names the target) -> 0x%08x\n",
                static_cast<unsigned>(f.pfnBlt(device, &point)));

    // A 16 x 16 R8G8B8 gradient up at (8, 8) and back.
    std::vector<uint8_t> image(kImage * kImage * 3), back(image.size(), 0);
    // 48 is the byte length of a row, so each row is offset from the one above and a misplaced row
    // changes the checksum. The cast keeps the low 8 bits: byte 100 is 700 + 2 = 702, stored as
    // 190.
    for (uint32_t i = 0; i < image.size(); i++)
        image[i] = uint8_t(i * 7 + i / 48);
    ChannelMemorySurface up = {image.data(), kFormatRgb24, kImage, kImage, 1, kImage * 3, kImage * kImage * 3};
    ChannelMemorySurface down = {back.data(), kFormatRgb24, kImage, kImage, 1, kImage * 3, kImage * kImage * 3};
    // Left, top, right, bottom, front, back, with exclusive ends: 8 to 24 is 16 pixels.
    const int32_t box[6] = {8, 8, 8 + int32_t(kImage), 8 + int32_t(kImage), 0, 1};
    const int32_t whole[6] = {0, 0, int32_t(kImage), int32_t(kImage), 0, 1};
    // Command 1 serves both directions, and the second field selects one: 1 for upload, 0 for
    // download. The texture's box is the destination on the way up and the source on the way down.
    ChannelCopyParams upload = {&up, 1, nullptr, box, 0}, download = {&down, 0, box, whole, 0};
    const HRESULT u = Run(f, device, channel.hResource, 1, &upload);
    // The upload must be finished on the board before the download reads the same texels.
    f.pfnFlush(device);
    waitForBoard(index);
    // 'back' starts as zeros, so a download that writes nothing shows up as two different
    // checksums.
    const HRESULT d = Run(f, device, channel.hResource, 1, &download);
    std::printf("direct3d9: channel: upload 16 x 16 R8G8B8 -> 0x%08x, download -> 0x%08x; CRC-32 0x%08x / 0x%08x\n",
                static_cast<unsigned>(u), static_cast<unsigned>(d),
                static_cast<unsigned>(crc32Compute(uint32_t(image.size()), image.data())),
                static_cast<unsigned>(crc32Compute(uint32_t(back.size()), back.data())));

    // The key, then the encrypted shader.
    ChannelKeyParams key = {sizeof kKey, kKey};
    // The null field is the handle, which the command fills in; it stays null when no shader is
    // made, and the delete below is then skipped.
    ChannelShaderParams shader = {sizeof kEncryptedShader, nullptr,
                                  reinterpret_cast<const uint32_t *>(kEncryptedShader)};
    const HRESULT k = Run(f, device, channel.hResource, 2, &key);
    const HRESULT s = Run(f, device, channel.hResource, 3, &shader);
    std::printf("direct3d9: channel: set 16-byte key -> 0x%08x; create encrypted ps_2_0 (triple DES) -> 0x%08x, "
                "handle %s\n",
                static_cast<unsigned>(k), static_cast<unsigned>(s), shader.handle ? "given" : "none");
    // Command 5 takes the handle itself as its parameter pointer, not a structure holding it.
    if (shader.handle)
        std::printf("direct3d9: channel: delete the shader -> 0x%08x\n",
                    static_cast<unsigned>(Run(f, device, channel.hResource, 5, shader.handle)));

    // Driver and kernel statistics around a flush of a fill.
    const D3DDDI_SURFACEINFO statsSurface = {4, 4, 1, nullptr, 0, 0};
    D3DDDIARG_CREATERESOURCE stats =
        d3d9_triangles::OneSurface(&statsSurface, kHwKindCounterDs, D3DDDIPOOL_LOCALVIDMEM, 0);
    if (SUCCEEDED(f.pfnCreateResource(device, &stats))) {
        const HRESULT before = Count(f, device, stats.hResource, 1);
        const D3DDDIARG_COLORFILL fill = {texture.hResource, 0, {0, 0, 64, 64}, 0xFF204080, 0};
        f.pfnColorFill(device, &fill);
        // The fill has to be submitted and completed before the second sample, or its work could
        // fall outside the measured interval.
        f.pfnFlush(device);
        waitForBoard(index);
        const HRESULT after = Count(f, device, stats.hResource, 2);
        D3DDDIARG_LOCK lock = {};
        lock.hResource = stats.hResource;
        // The lock comes last in the chain, so a failed sample leaves nothing to unlock.
        if (SUCCEEDED(before) && SUCCEEDED(after) && SUCCEEDED(f.pfnLock(device, &lock)) && lock.pSurfData) {
            uint64_t c[kPerfLayoutStats.counters];
            std::memcpy(c, lock.pSurfData, sizeof c);
            // Byte offsets are turned into indices of 8-byte counters. The kernel's block follows
            // the driver's, and 0x220 lies 68 counters into it; the fills at 0x10 lie 2 in.
            const uint32_t submissions = (kPerfDriverStatsBytes + 0x220) / 8;
            std::printf("direct3d9: counters: 'QxDS' around a flushed fill: driver submissions +%llu, queued buffers "
                        "+%llu, kernel submissions +%llu, fills +%llu\n",
                        static_cast<unsigned long long>(c[0]), static_cast<unsigned long long>(c[1]),
                        static_cast<unsigned long long>(c[submissions]),
                        static_cast<unsigned long long>(c[(kPerfDriverStatsBytes + 0x10) / 8]));
            const D3DDDIARG_UNLOCK unlock = {stats.hResource, 0, 0};
            f.pfnUnlock(device, &unlock);
        }
        f.pfnDestroyResource(device, stats.hResource);
    }
    f.pfnDestroyResource(device, texture.hResource);
    f.pfnDestroyResource(device, channel.hResource);
}
