// The private command channel ('QxGP'): creation, the command buffer's lock,
// the commands run at Unlock, and destruction.
#include "hw/channel.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "cm/cm.h"
#include "copy/copy.h"
#include "ddi/d3d9_device.h"
#include "hw/des.h"
#include "hw/formats.h"
#include "hw/hw_device.h"
#include "hw/shader_objects.h"
#include "mm/mm.h"
#include "os/os.h"
#include "resource/resource.h"
#include "surface/surface.h"

namespace
{

constexpr uint32_t kTagChannel = osTag("DQx ");
constexpr uint32_t kFormatR8G8B8 = 20, kFormatA8R8G8B8 = 21, kFormatX8R8G8B8 = 22;

// The channel's words. They follow a zeroed common record, so that code
// reading any resource's record sees an empty one for a channel.
struct ChannelWords {
    // Allocated with osAllocUserMem and handed to the client by LockCommandChannel. It is set once
    // at creation and stays put until DestroyCommandChannel, so ExecuteChannelCommand reads it
    // without a null check.
    ChannelCommand *buffer;
    // The other side of a copy; not owned. It is null until SetChannelTarget stores one and again
    // after ForgetChannelTarget, and ChannelCopy refuses a null target.
    HwResource *target;
    uint32_t keyLength;
    // The channel's own copy of the key, null until command 2 succeeds. Its mere presence makes
    // CreateShader treat the client's tokens as encrypted.
    uint8_t *key;
};
constexpr size_t kChannelHeaderBytes = sizeof(HwResource);
constexpr size_t kChannelRecordBytes = kChannelHeaderBytes + sizeof(ChannelWords);

// Plain address arithmetic with no check of the kind: the words exist only in blocks of
// kChannelRecordBytes, as CreateCommandChannel allocates them, so no other resource may be passed
// here.
ChannelWords &Words(HwResource *channel)
{
    return *reinterpret_cast<ChannelWords *>(reinterpret_cast<uint8_t *>(channel) + kChannelHeaderBytes);
}

// Every live channel, so that a destroyed resource stops being a target.
std::mutex g_channelListLock;
// Holds bare pointers and owns nothing. A channel enters once it is fully set up and leaves before
// its memory is freed, both under the lock above.
std::vector<HwResource *> g_channelList;

// Extents and boxes: {left, top, right, bottom, front, back}.
struct Extent {
    uint32_t width, height, depth;
};
using Box = int32_t[6];

// The right, bottom and back edges are exclusive: on a 64-wide side, {0, 64} fits and {64, 65}
// does not. Empty and inverted boxes fail the strict comparisons. The extents are unsigned and the
// edges signed, so both are widened to 64 bits; a width of 0x80000000 would otherwise turn
// negative.
bool BoxInside(const int32_t *b, const Extent &e)
{
    return b[0] >= 0 && b[1] >= 0 && b[4] >= 0 && b[0] < b[2] && b[1] < b[3] && b[4] < b[5] &&
           int64_t(b[2]) <= int64_t(e.width) && int64_t(b[3]) <= int64_t(e.height) &&
           int64_t(b[5]) <= int64_t(e.depth);
}

// The source box (default: the whole source) and the destination box
// (default: the source box), each non-empty and inside its side, of one size.
HRESULT ValidateChannelBoxes(const Extent &src, const Extent &dst, const int32_t *srcIn, const int32_t *dstIn,
                             Box srcBox, Box dstBox)
{
    // With neither box given, a 64x64 source yields {0, 0, 64, 64, 0, 1} for both sides, so a
    // 32-wide destination is refused instead of being clipped. The boxes are copied out first and
    // the checks run on the copies, which are also what the caller goes on to use.
    if (srcIn) {
        std::memcpy(srcBox, srcIn, sizeof(Box));
    } else {
        // The extents are capped at the largest signed value so that the default box cannot come
        // out with negative edges.
        const Box whole = {0, 0, int32_t(std::min(src.width, 0x7FFFFFFFu)), int32_t(std::min(src.height, 0x7FFFFFFFu)),
                           0, int32_t(std::min(src.depth, 0x7FFFFFFFu))};
        std::memcpy(srcBox, whole, sizeof(Box));
    }
    if (!BoxInside(srcBox, src))
        return E_INVALIDARG;
    std::memcpy(dstBox, dstIn ? dstIn : srcBox, sizeof(Box));
    if (!BoxInside(dstBox, dst))
        return E_INVALIDARG;
    // Nothing here scales: width, height and depth must match exactly, though the two boxes may
    // sit at different positions.
    if (dstBox[2] - dstBox[0] != srcBox[2] - srcBox[0] || dstBox[3] - dstBox[1] != srcBox[3] - srcBox[1] ||
        dstBox[5] - dstBox[4] != srcBox[5] - srcBox[4])
        return E_INVALIDARG;
    return S_OK;
}

// A system-memory resource over 'data' with the given pitches; destroyed
// with DestroyWrapper.
HRESULT WrapSystemMemory(__CilDevice *cil, uint32_t d3dFormat, const Extent &e, void *data, uint32_t pitch,
                         uint32_t slicePitch, CilResource **out)
{
    uint32_t code = 0;
    if (FAILED(D3dFormatToFormatCode(d3dFormat, &code)) || !code)
        return E_INVALIDARG;
    // The kind follows from the extent alone: 64x64x4 is a volume, 64x64x1 is 2D and 64x1x1 is 1D.
    const uint32_t kind = e.depth > 1 ? kResKindVolume : e.height > 1 ? kResKind2D : kResKind1D;
    CilResourceDesc desc = {};
    desc.layout = kResLayoutSystemMemory;
    desc.kind = kind;
    desc.subresourceCount = 1;
    desc.depth = e.depth;
    desc.openCount = 1;
    uint32_t bytes = 0;
    // The record's size depends on the descriptor, so it is asked for before allocating. The
    // usage, hints and state stored in the record below are read from the same descriptor after
    // this call.
    if (FAILED(resGetRecordSize(cil, &desc, &bytes)))
        return E_INVALIDARG;
    void *block = nullptr;
    if (osAllocMem(bytes, kTagChannel, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, bytes);
    auto *r = static_cast<CilResource *>(block);
    r->placement = kCilPlaceSystem;
    r->kind = kind;
    r->width = e.width, r->height = e.height, r->depth = e.depth;
    r->mipCount = r->arraySize = r->subresourceCount = r->sampleCount = 1;
    r->format = r->logicalFormat = code;
    r->usage = desc.usage, r->hints = desc.hints, r->layout = desc.layout, r->state = desc.state;
    r->logicalWidth = e.width, r->logicalHeight = e.height;
    // The wrapper describes the caller's memory and takes no copy here, so 'data' has to outlive
    // the wrapper. Both paths of ChannelCopy free their temporary storage only after
    // DestroyWrapper.
    CilSurfaceEntry surface = {e.width, e.height, e.depth, data, pitch, slicePitch};
    CilCreateArgs args = {};
    args.record = r;
    args.recordBlockSize = bytes;
    args.source = &surface;
    const HRESULT result = resCreate(cil, &args);
    // A failed creation is still passed to resDestroy before the block goes, and 'out' is left
    // unset, so the caller has nothing to clean up.
    if (FAILED(result)) {
        resDestroy(cil, r);
        osFreeMem(block);
        return result;
    }
    *out = r;
    return S_OK;
}

// Moves the rows of a wrapper between its memory and what a lock of it
// maps, where the two differ (an allocation over the memory that keeps its
// own storage).
HRESULT SyncWrapper(__CilDevice *cil, CilResource *r, uint8_t *data, uint32_t pitch, uint32_t slicePitch,
                    uint32_t rowBytes, bool intoWrapper)
{
    void *address = nullptr;
    uint32_t lockPitch = 0, lockSlice = 0;
    // Copying out of the wrapper asks for a read-only lock; copying into it must not.
    CilLockRequest lock = {r, 0, kResLockThisResource | (intoWrapper ? 0u : uint32_t(kResLockReadOnly)), nullptr,
                           &address, &lockPitch, &lockSlice};
    HRESULT result = resLockSubresource(cil, &lock);
    if (FAILED(result))
        return result;
    auto *mapped = static_cast<uint8_t *>(address);
    // If the lock maps the very memory that was wrapped, the rows are already in place and only
    // the lock and unlock happen.
    if (mapped && mapped != data && lockPitch >= rowBytes)
        for (uint32_t z = 0; z < r->depth; z++)
            for (uint32_t y = 0; y < r->height; y++) {
                // The two sides can have different pitches, so each row is addressed on its own
                // and just rowBytes of it are moved; padding at the end of a row is never touched.
                uint8_t *own = data + size_t(z) * slicePitch + size_t(y) * pitch;
                uint8_t *map = mapped + size_t(z) * lockSlice + size_t(y) * lockPitch;
                std::memcpy(intoWrapper ? map : own, intoWrapper ? own : map, rowBytes);
            }
    const CilUnlockRequest unlock = {r, 0, 0};
    result = resUnlockSubresource(cil, &unlock);
    // The unlock runs even when the lock gave no address; that case is then reported as a failure,
    // since no rows were moved.
    return mapped ? result : E_FAIL;
}

// The record lives inside the block itself, so the resource is torn down first and the block freed
// second. The pixel memory is left to whoever allocated it.
void DestroyWrapper(__CilDevice *cil, CilResource *r)
{
    resDestroy(cil, r);
    osFreeMem(r);
}

// One side must be a system-memory wrapper and the other must not be: the wait below finds the
// wrapper by its placement, looking at the source first. ChannelCopy guarantees this by refusing
// system-memory targets.
HRESULT CopyBox(__CilDevice *cil, CilResource *src, const Box srcBox, CilResource *dst, const Box dstBox)
{
    CilBltArgs args = {};
    args.srcResource = src, args.dstResource = dst;
    std::memcpy(args.srcBox, srcBox, sizeof args.srcBox);
    std::memcpy(args.dstBox, dstBox, sizeof args.dstBox);
    const HRESULT result = resCopy(cil, &args);
    if (FAILED(result))
        return result;
    // The wrapper's memory is the engine's until the copy ran: submit it and
    // wait for the wrapper's allocations to go idle before it goes.
    CilResource *wrapper = src->placement == kCilPlaceSystem ? src : dst;
    if (cil->cm)
        cmFlushAll(cil->cm);
    // A wrapper without allocation records skips the loop, and records with a null handle are
    // passed over.
    for (uint32_t i = 0; wrapper->allocRecords && i < wrapper->allocRecordCount; i++) {
        auto *allocation = reinterpret_cast<__SvcAllocation *>(uintptr_t(wrapper->allocRecords[i].handle));
        if (!allocation || !cil->cm)
            continue;
        __MmLockRequest lock = {};
        lock.record = allocation;
        // The lock is taken only for its wait; the address is not used, so it is released at once.
        if (SUCCEEDED(mmLock(cil->cm, &lock))) {
            __MmUnlockRequest unlock = {1, &allocation};
            mmUnlock(&unlock, cil->cm);
        }
    }
    return S_OK;
}

// Takes the size in 64 bits so that callers can pass a product that has outgrown 32 bits and have
// it refused here instead of truncated. Zero bytes also gives null. The result is released with
// osFreeUserMem, not osFreeMem.
uint8_t *Allocate(uint64_t bytes)
{
    void *block = nullptr;
    if (bytes == 0 || bytes > 0xFFFFFFFFu || osAllocUserMem(uint32_t(bytes), kTagChannel, &block) != kOsOk)
        return nullptr;
    return static_cast<uint8_t *>(block);
}

// Moves a box between client memory and the channel's target, in the direction p.upload gives.
// Either way the client's side is wrapped as a system-memory resource, directly or through
// temporary storage, so that the engine's ordinary copy can do the work. Format 20 has three bytes
// per pixel and goes through a four-byte format.
HRESULT ChannelCopy(HardwareDevice *hw, ChannelWords &w, const ChannelCopyParams &p)
{
    HwResource *target = w.target;
    if (!target || target->record.placement == kCilPlaceSystem || !target->record.subresources ||
        !target->record.subresourceCount || !p.surface)
        return E_INVALIDARG;
    // The descriptor sits in the client's memory, so it is copied once; the checks and the later
    // uses then see the same values.
    const ChannelMemorySurface m = *p.surface;
    const uint32_t bpe = FormatBytesPerElement(m.format);
    const Extent memory = {m.width, m.height, std::max(m.depth, 1u)};
    // The slice pitch matters only with more than one slice, so a 2D surface may leave it at
    // anything. A format unknown to FormatBytesPerElement has zero bytes per element and is
    // refused here.
    if (!bpe || !m.data || !memory.width || !memory.height || uint64_t(m.rowPitch) < uint64_t(m.width) * bpe ||
        (memory.depth > 1 && uint64_t(m.slicePitch) < uint64_t(m.rowPitch) * m.height))
        return E_INVALIDARG;
    // The client's memory as the descriptor claims it, inside the address space.
    const uint64_t span = uint64_t(m.slicePitch) * (memory.depth - 1) + uint64_t(m.rowPitch) * (m.height - 1) +
                          uint64_t(m.width) * bpe;
    if (span > 0xFFFFFFFFu - uintptr_t(m.data))
        return E_INVALIDARG;
    const CilResource &t = target->record;
    // A height or depth recorded as zero counts as one, so that the default box of a 1D or 2D
    // target is not empty.
    const Extent targetExtent = {t.width, std::max(t.height, 1u), std::max(t.depth, 1u)};
    const bool upload = p.upload != 0;
    Box srcBox, dstBox;
    if (FAILED(ValidateChannelBoxes(upload ? memory : targetExtent, upload ? targetExtent : memory, p.srcBox,
                                    p.dstBox, srcBox, dstBox)))
        return E_INVALIDARG;
    __CilDevice *cil = hw->cil;
    const bool rgb24 = m.format == kFormatR8G8B8;

    if (upload) {
        uint8_t *widened = nullptr;
        void *data = m.data;
        uint32_t format = m.format, pitch = m.rowPitch, slicePitch = m.slicePitch;
        Extent wrapped = memory;
        if (rgb24) {
            // Three bytes and a zero per pixel, of the source box alone: the
            // copy reads nothing else. Sizes in 64 bits, refused past 32.
            const Extent box = {uint32_t(srcBox[2] - srcBox[0]), uint32_t(srcBox[3] - srcBox[1]),
                                uint32_t(srcBox[5] - srcBox[4])};
            // The temporary rows are packed tightly: a source box {2, 1, 6, 3, 0, 1} is 4x2
            // pixels, giving a pitch of 16 and a slice of 32 bytes.
            const uint64_t boxPitch = uint64_t(box.width) * 4, boxSlice = boxPitch * box.height;
            if (boxSlice * box.depth > 0xFFFFFFFFu)
                return E_INVALIDARG;
            widened = Allocate(boxSlice * box.depth);
            if (!widened)
                return E_OUTOFMEMORY;
            const auto *in = static_cast<const uint8_t *>(m.data);
            for (uint32_t z = 0; z < box.depth; z++)
                for (uint32_t y = 0; y < box.height; y++) {
                    // Reading starts at the box's corner using the client's pitches and three
                    // bytes per pixel; for the box {2, 1, 6, 3, 0, 1} that is one row pitch plus 6
                    // bytes in.
                    const uint8_t *row = in + size_t(srcBox[4] + z) * m.slicePitch +
                                         size_t(srcBox[1] + y) * m.rowPitch + size_t(srcBox[0]) * 3;
                    uint8_t *to = widened + size_t(z * boxSlice + y * boxPitch);
                    for (uint32_t x = 0; x < box.width; x++) {
                        std::memcpy(to + x * 4, row + x * 3, 3);
                        to[x * 4 + 3] = 0;
                    }
                }
            data = widened, format = kFormatA8R8G8B8, pitch = uint32_t(boxPitch),
            slicePitch = uint32_t(boxSlice);
            // The temporary holds the box alone, so the source box is rebased to start at zero.
            // Keeping the old offsets would read past it. The destination box is unchanged.
            wrapped = box;
            const Box whole = {0, 0, int32_t(box.width), int32_t(box.height), 0, int32_t(box.depth)};
            std::memcpy(srcBox, whole, sizeof whole);
        }
        CilResource *wrapper = nullptr;
        HRESULT result = WrapSystemMemory(cil, format, wrapped, data, pitch, slicePitch, &wrapper);
        if (SUCCEEDED(result)) {
            // Uploading fills the wrapper before the copy reads it. For unconverted formats a row
            // is width times bytes per element, not the pitch, because the last row of the
            // client's memory may end without padding.
            result = SyncWrapper(cil, wrapper, static_cast<uint8_t *>(data), pitch, slicePitch,
                                 rgb24 ? pitch : memory.width * bpe, true);
            if (SUCCEEDED(result))
                result = CopyBox(cil, wrapper, srcBox, &target->record, dstBox);
            // The wrapper goes before the widened pixels it refers to are freed.
            DestroyWrapper(cil, wrapper);
        }
        if (widened)
            osFreeUserMem(widened);
        return result;
    }

    // Download: the target's box into storage of the box's size, then into
    // the client's memory at the destination box.
    const Extent box = {uint32_t(dstBox[2] - dstBox[0]), uint32_t(dstBox[3] - dstBox[1]),
                        uint32_t(dstBox[5] - dstBox[4])};
    const uint32_t format = rgb24 ? kFormatA8R8G8B8 : m.format;
    const uint32_t stagedBpe = rgb24 ? 4 : bpe;
    const uint32_t stagedPitch = box.width * stagedBpe;
    const uint64_t stagedSlice = uint64_t(stagedPitch) * box.height;
    uint8_t *staged = Allocate(stagedSlice * box.depth);
    if (!staged || stagedSlice > 0xFFFFFFFFu) {
        if (staged)
            osFreeUserMem(staged);
        return E_OUTOFMEMORY;
    }
    std::memset(staged, 0, size_t(stagedSlice * box.depth));
    CilResource *wrapper = nullptr;
    HRESULT result = WrapSystemMemory(cil, format, box, staged, stagedPitch, uint32_t(stagedSlice), &wrapper);
    if (SUCCEEDED(result)) {
        const Box whole = {0, 0, int32_t(box.width), int32_t(box.height), 0, int32_t(box.depth)};
        // The staging storage begins at the box's own corner, so the copy writes to offset zero;
        // the destination box's position is applied later, when the rows go to the client.
        result = CopyBox(cil, &target->record, srcBox, wrapper, whole);
        // Downloading reverses the upload's order: the rows can be fetched from the wrapper only
        // after the copy has run.
        if (SUCCEEDED(result))
            result = SyncWrapper(cil, wrapper, staged, stagedPitch, uint32_t(stagedSlice), stagedPitch, false);
        DestroyWrapper(cil, wrapper);
    }
    if (SUCCEEDED(result) && !p.noReadBack && (rgb24 || m.format == kFormatX8R8G8B8)) {
        auto *out = static_cast<uint8_t *>(m.data);
        for (uint32_t z = 0; z < box.depth; z++)
            for (uint32_t y = 0; y < box.height; y++) {
                // The staged side starts at zero, while the client's side is shifted by the
                // destination box: with left 2 and top 1, the first pixel lands one row pitch plus
                // 2 * bpe bytes in.
                const uint8_t *from = staged + z * stagedSlice + size_t(y) * stagedPitch;
                uint8_t *row = out + size_t(dstBox[4] + z) * m.slicePitch + size_t(dstBox[1] + y) * m.rowPitch +
                               size_t(dstBox[0]) * bpe;
                if (rgb24) {
                    // Drops the fourth byte of each staged pixel: pixel 5 is read at byte 20 and
                    // written at byte 15 of its row.
                    for (uint32_t x = 0; x < box.width; x++)
                        std::memcpy(row + x * 3, from + x * 4, 3);
                } else {
                    // In this branch the staged pitch is exactly the box's width in bytes, so
                    // client pixels to the right of the box are kept.
                    std::memcpy(row, from, stagedPitch);
                }
            }
    }
    osFreeUserMem(staged);
    return result;
}

HRESULT SetKey(ChannelWords &w, const ChannelKeyParams &p)
{
    // Only 16 bytes are ever used.
    if (p.length == 0 || p.length > kChannelMaxKeyBytes || !p.key)
        return E_INVALIDARG;
    // The new copy is made before the old key is released, so a failed allocation leaves the
    // previous key in force.
    uint8_t *key = Allocate(p.length);
    if (!key)
        return E_OUTOFMEMORY;
    std::memcpy(key, p.key, p.length);
    if (w.key)
        osFreeUserMem(w.key);
    w.key = key;
    w.keyLength = p.length;
    return S_OK;
}

// Without a key the client's tokens go to the create call as they are. With one, they are first
// decrypted into a private buffer, leaving the client's memory unchanged. For example, 16 bytes
// pass as two blocks, while 12 are refused.
HRESULT CreateShader(HardwareDevice *hw, ChannelWords &w, ChannelShaderParams &p)
{
    D3DDDIARG_CREATEPIXELSHADER create = {p.length, nullptr};
    const uint32_t *tokens = p.tokens;
    uint8_t *plain = nullptr;
    HRESULT result = S_OK;
    if (!tokens) {
        result = E_INVALIDARG;
    } else if (w.key) {
        // Whole blocks only, so that nothing past the client's tokens is read.
        if (p.length == 0 || p.length % 8 || p.length > kChannelMaxEncryptedBytes) {
            result = E_INVALIDARG;
        } else if (!(plain = Allocate(p.length))) {
            result = E_OUTOFMEMORY;
        } else if (!DesDecryptBlocks(plain, w.key, reinterpret_cast<const uint8_t *>(tokens), p.length,
                                     w.keyLength)) {
            result = E_INVALIDARG;
        } else {
            tokens = reinterpret_cast<const uint32_t *>(plain);
        }
    }
    if (SUCCEEDED(result))
        result = hwCall(hw, kHwCreatePixelShader, reinterpret_cast<HwWord>(&create), reinterpret_cast<HwWord>(tokens));
    // The decrypted tokens are released whether or not the create call succeeded, and only after
    // it has returned.
    if (plain)
        osFreeUserMem(plain);
    // The handle is written on every path, so a failed creation leaves null there and not a stale
    // value.
    p.handle = SUCCEEDED(result) ? create.ShaderHandle : nullptr;
    return result;
}

// Runs one command; what 'parameters' means depends on its number. For 0 to 3 it points to a
// parameter block, while for 4 and 5 it is the shader handle itself, so the null check also
// refuses a null handle.
HRESULT RunCommand(HardwareDevice *hw, ChannelWords &w, uint32_t command, void *parameters)
{
    if (!parameters)
        return E_INVALIDARG;
    switch (command) {
    case 0: {
        auto &p = *static_cast<ChannelInfoParams *>(parameters);
        const uint64_t size = uint64_t(p.count) * kChannelInfoBytes;
        if (size > 0xFFFFFFFFu || !p.info)
            return E_INVALIDARG;
        p.info[0] = 1;
        p.info[1] = 2;
        // The first two words are overwritten, but this one only gains its lowest bit; the
        // caller's other bits stay.
        p.info[2] |= 1;
        p.size = uint32_t(size);
        return S_OK;
    }
    case 1:
        return ChannelCopy(hw, w, *static_cast<const ChannelCopyParams *>(parameters));
    case 2:
        return SetKey(w, *static_cast<const ChannelKeyParams *>(parameters));
    case 3:
        return CreateShader(hw, w, *static_cast<ChannelShaderParams *>(parameters));
    case 4:
    case 5:
        // The argument is a shader handle: only a pixel shader of this device.
        if (!hwLiveObject<HwShaderObject>(hw, static_cast<HANDLE>(parameters), kLivePixelShader))
            return E_INVALIDARG;
        return hwCall(hw, command == 4 ? kHwSetPixelShader : kHwDeletePixelShader, reinterpret_cast<HwWord>(parameters));
    default:
        return E_INVALIDARG;
    }
}

} // namespace

// Maps a Direct3D format number to the bytes of one pixel. Zero means the format is not in the
// table, which includes every four-character code; callers must test for it before using the
// result in pitch arithmetic.
uint32_t FormatBytesPerElement(uint32_t f)
{
    switch (f) {
    case 28: case 50:
        return 1;
    case 23: case 24: case 25: case 26: case 30: case 51: case 60: case 61: case 81: case 111:
        return 2;
    case 20:
        return 3;
    case 21: case 22: case 31: case 32: case 33: case 34: case 35: case 62: case 63: case 64: case 67:
    case 112: case 114:
        return 4;
    case 36: case 110: case 113: case 115:
        return 8;
    case 116:
        return 16;
    default:
        return 0;
    }
}

// Accepts one surface of the fixed channel size, outside system memory and with at most one mip
// level (0 passes too). Failure at any step frees what was allocated and leaves c->hResource as it
// came in.
HRESULT CreateCommandChannel(D3DDDIARG_CREATERESOURCE *c)
{
    if (!c->pSurfList || c->Pool == D3DDDIPOOL_SYSTEMMEM || c->SurfCount != 1 || c->MipLevels > 1 ||
        c->pSurfList[0].Width != kChannelWidth || c->pSurfList[0].Height != kChannelHeight)
        return E_INVALIDARG;
    void *block = nullptr;
    if (osAllocMem(kChannelRecordBytes, kTagChannel, &block) != kOsOk || !block)
        return E_OUTOFMEMORY;
    std::memset(block, 0, kChannelRecordBytes);
    auto *channel = static_cast<HwResource *>(block);
    void *buffer = nullptr;
    if (osAllocUserMem(kChannelBufferBytes, kTagChannel, &buffer) != kOsOk || !buffer) {
        osFreeMem(block);
        return E_OUTOFMEMORY;
    }
    std::memset(buffer, 0, kChannelBufferBytes);
    // c->hResource carries the runtime's handle in and the channel out, so it has to be saved here
    // before it is overwritten at the end.
    channel->svc.runtimeResource = c->hResource;
    channel->flags = c->Flags;
    // The format field holds a kind mark for channels, not a pixel format.
    channel->format = kHwKindCommandChannel;
    channel->surfaceCount = 1;
    Words(channel).buffer = static_cast<ChannelCommand *>(buffer);
    {
        const std::lock_guard<std::mutex> hold(g_channelListLock);
        g_channelList.push_back(channel);
    }
    c->hResource = channel;
    return S_OK;
}

HRESULT LockCommandChannel(HwResource *channel, D3DDDIARG_LOCK *lock)
{
    // Gives out the command buffer itself, not a copy, so what the client writes is what
    // ExecuteChannelCommand later reads. There are no rows, and both pitches are set to all ones.
    lock->pSurfData = Words(channel).buffer;
    lock->Pitch = 0xFFFFFFFF;
    lock->SlicePitch = 0xFFFFFFFF;
    return S_OK;
}

void ExecuteChannelCommand(HardwareDevice *hw, HwResource *channel)
{
    ChannelWords &w = Words(channel);
    ChannelCommand &c = *w.buffer;
    // The outcome goes back through the same buffer and is not returned, so the client has to read
    // the result from there.
    c.result = RunCommand(hw, w, c.command, c.parameters);
}

// Stores the pointer without taking ownership. The target's destruction has to go through
// ForgetChannelTarget, or the next copy would use a freed resource.
void SetChannelTarget(HwResource *channel, HwResource *target)
{
    Words(channel).target = target;
}

void ForgetChannelTarget(HwResource *resource)
{
    const std::lock_guard<std::mutex> hold(g_channelListLock);
    // The scan does not stop at the first match, because several channels may share one target.
    for (HwResource *channel : g_channelList)
        if (Words(channel).target == resource)
            Words(channel).target = nullptr;
}

void DestroyCommandChannel(HwResource *channel)
{
    {
        const std::lock_guard<std::mutex> hold(g_channelListLock);
        // The channel leaves the list before anything is freed; otherwise ForgetChannelTarget,
        // running on another thread, could read its words after they are gone.
        g_channelList.erase(std::remove(g_channelList.begin(), g_channelList.end(), channel), g_channelList.end());
    }
    // The words lie in the channel's own block, so the key and the buffer they point to are
    // released first and the block last. The target is not owned and is left alone.
    ChannelWords &w = Words(channel);
    if (w.key)
        osFreeUserMem(w.key);
    osFreeUserMem(w.buffer);
    osFreeMem(channel);
}
