// The processor draws: a draw offered by the DDI entries (or forced by the
// hardware device's profile work-arounds) is checked, its vertex and index
// data found, the vertex program run on the processor, and the result drawn
// through the hardware device's methods: transformed vertices from the
// upload ring in transform mode, the surviving indices of the application's
// own vertices in cull mode. The application's bindings are put back.
#include <cstring>

#include "cull/sw_cull.h"
#include "ddi/draw_path.h"
#include "hw/shader_objects.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "upload/upload.h"

namespace
{

// The values are those of D3DPRIMITIVETYPE and match the cases of Vertices64: 1 is a point list, 4
// a triangle list.
constexpr uint32_t kCullTypePointList = 1, kCullTypeTriangleList = 4;
// The D3DCULL and D3DFILLMODE values that SwDrawIndexedPrimitive and SwPrepareDraw compare with
// the render states.
constexpr uint32_t kCullNone = 1, kCullClockwise = 2, kFillSolid = 3;
constexpr uint32_t kRsClippingState = 136;
constexpr uint32_t kRingAllocFlags = 6;
// Smallest block, 1 MiB, taken for cull-mode output, so that a run of small draws of growing size
// does not reallocate each time.
constexpr uint32_t kSystemOutputMinimum = 0x100000;
// No draw's processed vertices may take more than this.
constexpr uint64_t kOutputLimit = 0x4000000;

HwWord CullDrawWord(const void *p)
{
    return reinterpret_cast<HwWord>(p);
}

// Null while the device has no software state. Callers rely on this: FenceRing and MarkDirty can
// run before the first draw has made one.
SwvpDrawContext *ContextOf(D3D9Device *device)
{
    SwCullState *state = d3d9SwCullState(device);
    return state ? state->context : nullptr;
}

// Looks up the program kept on the bound vertex shader's hardware object. The draws call this
// before CompileSwProgram, so the worthwhile tests may be handed null.
SwProgram *ProgramOf(D3D9Device *device)
{
    HwShaderObject *shader = d3d9HwShader(device, device->state.vertexShader, false);
    return shader ? static_cast<SwProgram *>(shader->software) : nullptr;
}

// True when no declaration is bound or its positions are already transformed. Admit refuses such
// draws, so code after Admit may dereference the bound declaration.
bool GeneratedDeclaration(const D3D9Device *device)
{
    const HwVertexDecl *d = device->state.declaration;
    return !d || (d->flags & kDeclPositionTransformed);
}

// Reports how many ring bytes the draw really used: its output size on success, 0 when it failed
// or nothing survived culling. The figure is also kept in the context as lastRingBytes.
void FenceRing(D3D9Device *device, uint32_t bytes)
{
    hwCall(device->hw, kHwUploadRingFence, bytes);
    if (SwvpDrawContext *c = ContextOf(device))
        c->lastRingBytes = bytes;
}

// The constant-update record: three entries, every register dirty.
bool InitConstantTracking(SwvpDrawContext *c)
{
    // The block is made once and kept for later draws; only its contents are rewritten on each
    // call.
    if (!c->constants) {
        c->constants = static_cast<SwConstantUpdate *>(swvpAllocBlock(c, 3 * sizeof(SwConstantUpdate)));
        if (!c->constants)
            return false;
        c->constantCapacity = 3;
    }
    D3D9StageConstants &k = c->device->state.vertexConstants;
    c->constantCount = 3;
    // Entry 0 holds the float registers, 1 the integers, 2 the booleans, the same numbering
    // MarkDirty uses. One dirty word covers 32 registers, so 256 floats need eight words while 16
    // registers fill only the low half of one, hence 0xFFFF.
    c->constants[0] = SwConstantUpdate{1, 256, {}, k.floats};
    std::memset(c->constants[0].dirty, 0xFF, sizeof c->constants[0].dirty);
    c->constants[1] = SwConstantUpdate{2, 16, {0xFFFF}, k.ints};
    c->constants[2] = SwConstantUpdate{3, 16, {0xFFFF}, k.bools};
    return true;
}

void MarkDirty(D3D9Device *device, uint32_t entry, uint32_t first, uint32_t count)
{
    SwvpDrawContext *c = ContextOf(device);
    // A change made before the record exists can be dropped, because InitConstantTracking starts
    // with all registers marked.
    if (!c || !c->constants || count == 0)
        return;
    D3D9StageConstants &k = device->state.vertexConstants;
    SwConstantUpdate &u = c->constants[entry];
    static const uint16_t kKinds[3] = {1, 2, 3};
    static const uint16_t kCounts[3] = {256, 16, 16};
    u.kind = kKinds[entry];
    u.count = kCounts[entry];
    u.source = entry == 0 ? static_cast<const void *>(k.floats)
                          : entry == 1 ? static_cast<const void *>(k.ints) : static_cast<const void *>(k.bools);
    // The last register is clamped when the sum wraps, and the loop stops at the entry's count.
    // With first 250 and count 10, last is 259 and registers 250 to 255 are marked. Register 40
    // sets bit 8 of word 1.
    const uint32_t last = first + count - 1 < first ? 0xFFFFFFFFu : first + count - 1;
    for (uint32_t r = first; r <= last && r < u.count; r++)
        u.dirty[r / 32] |= 1u << (r % 32);
}

// A read-only lock of a buffer: its CPU address, or null.
const uint8_t *LockBuffer(D3D9Device *device, HwResource *buffer)
{
    D3DDDIARG_LOCK lock = {};
    lock.hResource = buffer;
    lock.Flags = kLockReadOnly;
    if (FAILED(hwCall(device->hw, kHwLock, CullDrawWord(&lock))) || !lock.pSurfData)
        return nullptr;
    return static_cast<const uint8_t *>(lock.pSurfData);
}

void UnlockBuffer(D3D9Device *device, HwResource *buffer)
{
    D3DDDIARG_UNLOCK unlock = {};
    unlock.hResource = buffer;
    hwCall(device->hw, kHwUnlock, CullDrawWord(&unlock));
}

// Buffers are one row high, so the width is the size in bytes. It is returned in 64 bits so that
// range tests against 64-bit offsets cannot wrap.
uint64_t BufferBytes(const HwResource *buffer)
{
    return buffer->record.width;
}

// Brings a stale system-memory shadow up to date: the whole buffer, so that
// no range stays stale behind a partial copy.
bool RefreshShadow(D3D9Device *device, HwResource *buffer)
{
    const uint8_t *data = LockBuffer(device, buffer);
    if (!data)
        return false;
    // The lock may hand back the shadow itself; copying a block onto itself with memcpy is
    // undefined, so that case is skipped.
    if (data != buffer->shadow)
        std::memcpy(buffer->shadow, data, size_t(BufferBytes(buffer)));
    UnlockBuffer(device, buffer);
    buffer->shadowState = kHwShadowUploaded;
    return true;
}

// Either of the two low bits of the state means the shadow may not be read before RefreshShadow
// has run.
bool ShadowStale(const HwResource *buffer)
{
    return (buffer->shadowState & 0x3) != 0;
}

// The draw's 16-bit indices, proved inside their buffer.
HRESULT SwMapIndices(SwvpDrawContext *c)
{
    // Sets indexPointer to the draw's first index from one of three sources: the buffer's shadow,
    // a read-only lock, or user memory. Only the lock leaves something to undo, which UnmapIndices
    // does.
    D3D9Device *device = c->device;
    const D3D9IndexBinding &b = device->state.indices;
    // Worked out in 64 bits so that a large start index cannot wrap past the range test. With
    // startIndex 100, 30 indices and a stride of 2, start is 200 and bytes 60, so the buffer must
    // hold at least 260 bytes.
    const uint64_t start = uint64_t(c->startIndex) * b.stride, bytes = uint64_t(c->indexCount) * 2;
    if (b.stride != 2)
        return E_FAIL;
    if (HwResource *buffer = b.buffer) {
        if (start + bytes > BufferBytes(buffer))
            return E_FAIL;
        if (buffer->shadow && buffer->record.placement != 1) {
            if (ShadowStale(buffer) && !RefreshShadow(device, buffer))
                return E_FAIL;
            c->indexPointer = reinterpret_cast<const uint16_t *>(buffer->shadow + start);
            return S_OK;
        }
        const uint8_t *data = LockBuffer(device, buffer);
        if (!data)
            return E_FAIL;
        // The lock is recorded before use because the indices may still be read after
        // SwPrepareDraw has returned; UnmapIndices finds the buffer here.
        c->indexLocked = 1;
        c->lockedIndexBuffer = buffer;
        c->indexPointer = reinterpret_cast<const uint16_t *>(data + start);
        return S_OK;
    }
    if (!b.userPointer)
        return E_FAIL;
    c->indexPointer = reinterpret_cast<const uint16_t *>(static_cast<const uint8_t *>(b.userPointer) + start);
    return S_OK;
}

// May be called repeatedly: the flag and buffer are cleared after the first unlock, so
// SwPrepareDraw and the end of SwDrawIndexedPrimitive can both call it for the same draw.
void UnmapIndices(SwvpDrawContext *c)
{
    if (c->indexLocked && c->lockedIndexBuffer)
        UnlockBuffer(c->device, c->lockedIndexBuffer);
    c->indexLocked = 0;
    c->lockedIndexBuffer = nullptr;
}

// The program's copy of the bound declaration and its stream mask.
HRESULT SwBindInputLayout(SwvpDrawContext *c, const HwVertexDecl *declaration)
{
    SwProgram *p = c->program;
    // The declaration is compared by pointer, so repeated draws with the same one skip the copy
    // and leave inputDirty alone.
    if (p->declaration == declaration && p->elements)
        return S_OK;
    const uint32_t count = declaration->elementCount;
    // One entry more than the declaration's count is needed for the terminator written after the
    // loop. The new block is obtained before the old one is freed, so a failed allocation leaves
    // the program's table intact.
    if (count + 1 > p->elementCapacity) {
        auto *grown = static_cast<SwVertexElement *>(swvpAllocBlock(c, (count + 1) * sizeof(SwVertexElement)));
        if (!grown)
            return E_FAIL;
        swvpFreeTracked(c, p->elements);
        p->elements = grown;
        p->elementCapacity = count + 1;
    }
    uint32_t mask = 0, n = 0;
    for (uint32_t i = 0; i < count; i++) {
        const HwVertexElement &e = declaration->elements[i];
        // Stream 0xFF is the end marker of a Direct3D 9 declaration; the elements after it are not
        // read.
        if (e.stream == 0xFF)
            break;
        p->elements[n++] = SwVertexElement{e.stream, e.offset, e.type, e.method, e.usage, e.usageIndex};
        // One bit per stream used. Elements on streams 0, 0 and 2 give mask 5 and a streamCount of
        // 2, which is the number of entries SwBindInputStreams fills.
        mask |= 1u << (e.stream & 31);
    }
    p->elements[n] = SwVertexElement{0xFF, 0, kSwTypeUnused, 0, 0, 0};
    p->elementCount = n;
    p->declaration = declaration;
    if (mask != p->streamMask)
        p->inputDirty = 1;
    p->inputDirty = 1; // the elements themselves may differ under the same mask
    p->streamMask = mask;
    p->streamCount = uint32_t(__builtin_popcount(mask));
    return S_OK;
}

// Releases the locks taken by SwBindInputStreams. Entries are cleared as they are released, so a
// second call unlocks nothing. Entries read from a shadow or user memory have no lock flag and are
// only reset.
void SwUnlockStreams(SwvpDrawContext *c)
{
    for (uint32_t i = 0; i < c->streamCount; i++) {
        SwStreamEntry &e = c->streamTable[i];
        if (e.lockedFlag && e.locked)
            UnlockBuffer(c->device, e.locked);
        e.lockedFlag = 0;
        e.locked = nullptr;
    }
}

// The bytes of a stream's elements beyond the start of a vertex.
uint32_t ElementEnd(const SwProgram *p, uint32_t stream)
{
    // Sizes in bytes, indexed by the element's type; types of 18 and above are ignored. An element
    // of type 2 at offset 12 ends at 12 + 12 = 24, and the largest such end in the stream is
    // returned.
    static constexpr uint8_t kTypeBytes[18] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};
    uint32_t end = 0;
    for (uint32_t i = 0; i < p->elementCount; i++) {
        const SwVertexElement &e = p->elements[i];
        if (e.stream == stream && e.type < 18 && uint32_t(e.offset) + kTypeBytes[e.type] > end)
            end = e.offset + kTypeBytes[e.type];
    }
    return end;
}

// Ring space for this draw's output: a resource over the whole ring made
// on first use, then the range.
HRESULT RingBuffer(SwvpDrawContext *c, bool vertices, HwResource **buffer)
{
    // On success ringBase and ringSize are set in the context, which RingAlloc and the callers'
    // pointer arithmetic depend on, so this must run before RingAlloc. Vertices and indices each
    // have their own resource over the same ring memory.
    D3D9Device *device = c->device;
    if (!*buffer) {
        CilAllocRecord *allocation = nullptr;
        if (FAILED(hwCall(device->hw, kHwGetUploadRingInfo, CullDrawWord(&allocation), CullDrawWord(&c->ringBase), CullDrawWord(&c->ringSize))) ||
            !allocation || !c->ringBase)
            return E_FAIL;
        D3DDDI_SURFACEINFO surface = {};
        surface.Width = c->ringSize;
        surface.Height = 1;
        surface.Depth = 1;
        D3DDDIARG_CREATERESOURCE create = {};
        create.Format = vertices ? kFormatVertexData : 101;
        create.Pool = 4;
        create.pSurfList = &surface;
        create.SurfCount = 1;
        create.MipLevels = 1;
        create.Flags = vertices ? 0x2080004 : 0x2100004;
        HwCreateResourceRequest request = {&create, 2, allocation};
        // The option is held at 1 only while the resource is created. It is put back before the
        // result is examined, so a failed creation does not leave it changed for other buffers.
        uint32_t &noCache = device->options->QxGDW_D3D_DisableVBSysCache;
        const uint32_t saved = noCache;
        noCache = 1;
        const HRESULT status = hwCall(device->hw, kHwCreateResource, CullDrawWord(&request));
        noCache = saved;
        if (FAILED(status) || !create.hResource)
            return E_FAIL;
        *buffer = static_cast<HwResource *>(create.hResource);
    } else {
        // The resource is reused, but the ring's base and size are asked for again on every draw.
        CilAllocRecord *allocation = nullptr;
        if (FAILED(hwCall(device->hw, kHwGetUploadRingInfo, CullDrawWord(&allocation), CullDrawWord(&c->ringBase), CullDrawWord(&c->ringSize))))
            return E_FAIL;
    }
    return S_OK;
}

HRESULT RingAlloc(SwvpDrawContext *c, uint32_t bytes, uint32_t *offset)
{
    CilUploadRingRequest request = {bytes, kRingAllocFlags, 0};
    if (bytes == 0 || FAILED(hwCall(c->device->hw, kHwUploadRingAlloc, CullDrawWord(&request))))
        return E_FAIL;
    // The sum is formed in 64 bits, since an offset near the top of the 32-bit range plus the size
    // could wrap and pass the test. A range that does not fit is given up with a fence of 0 bytes.
    if (uint64_t(request.offset) + bytes > c->ringSize) {
        FenceRing(c->device, 0);
        return E_FAIL;
    }
    *offset = request.offset;
    return S_OK;
}

// Processor pointers to the draw's vertices of every used stream, each
// range proved inside its buffer; then the output.
HRESULT SwBindInputStreams(SwvpDrawContext *c, uint64_t outputBytes)
{
    // Needs SwBindInputLayout to have run for this draw, as the stream mask, stream count and
    // elements come from the program's copy of the declaration. On failure all locks taken so far
    // are released before returning; on success the caller releases them after the run.
    D3D9Device *device = c->device;
    SwProgram *p = c->program;
    if (p->streamCount > c->streamCapacity) {
        auto *grown = static_cast<SwStreamEntry *>(swvpAllocBlock(c, p->streamCount * sizeof(SwStreamEntry)));
        if (!grown)
            return E_FAIL;
        swvpFreeTracked(c, c->streamTable);
        c->streamTable = grown;
        c->streamCapacity = p->streamCount;
    }
    c->streamCount = 0;
    // baseVertex is stored unsigned but may hold a negative value, so it is read back as signed.
    // With minIndex 10, a base of -4 gives first vertex 6, while -12 gives -2 and the draw is
    // refused below.
    const int64_t first = int64_t(c->minIndex) + int64_t(int32_t(c->baseVertex));
    HRESULT status = S_OK;
    for (uint32_t stream = 0; stream < kStreams && SUCCEEDED(status); stream++) {
        if (!(p->streamMask & (1u << stream)))
            continue;
        const D3D9Stream &s = device->state.streams[stream];
        SwStreamEntry &e = c->streamTable[c->streamCount];
        // The entry is reset before any test, so a lock flag left from an earlier draw can never
        // cause a wrong unlock.
        e = SwStreamEntry{nullptr, nullptr, s.stride, 0};
        // A frequency above 1, as used for instancing, is refused: the address below assumes one
        // step of the stride per vertex.
        if (s.frequency > 1 || first < 0) {
            status = E_FAIL;
            break;
        }
        const uint64_t offset = uint64_t(first) * s.stride + s.offset;
        const uint32_t end = ElementEnd(p, stream);
        // The last vertex counts only up to the end of its elements, not a full stride, because a
        // buffer may end right there. For 100 vertices of stride 32 whose elements end at 28, the
        // span is 99 * 32 + 28 = 3196 bytes.
        const uint64_t span = c->vertexCount ? uint64_t(c->vertexCount - 1) * s.stride + end : 0;
        if (HwResource *buffer = s.buffer) {
            // Taken from the first buffer-backed stream with a stride; the draws set it to 0
            // beforehand, so later streams do not replace it.
            if (c->vertexCapacity == 0 && s.stride)
                c->vertexCapacity = uint32_t(BufferBytes(buffer) / s.stride);
            if (offset + span > BufferBytes(buffer)) {
                status = E_FAIL;
                break;
            }
            const uint8_t *base = nullptr;
            if (buffer->shadow && buffer->record.placement != 1) {
                // Without SWVP_ALWAYS a stale shadow refuses the draw instead of locking the
                // buffer to refresh it. The same rule holds below for buffers that could only be
                // read through a lock.
                if (ShadowStale(buffer) && (!(c->mode & SWVP_ALWAYS) || !RefreshShadow(device, buffer))) {
                    status = E_FAIL;
                    break;
                }
                base = buffer->shadow;
            } else {
                if (!(c->mode & SWVP_ALWAYS) || !(base = LockBuffer(device, buffer))) {
                    status = E_FAIL;
                    break;
                }
                e.locked = buffer;
                e.lockedFlag = 1;
            }
            e.address = base + offset;
        } else {
            // User memory: the runtime gives no size, as for the hardware path's copy.
            if (!s.userPointer) {
                status = E_FAIL;
                break;
            }
            e.address = static_cast<const uint8_t *>(s.userPointer) + offset;
        }
        // Counted only when the entry is complete. Failures leave the loop before the current
        // entry records a lock, so SwUnlockStreams, which walks streamCount entries, covers
        // exactly the locks held.
        c->streamCount++;
    }
    // The entries are in stream order; the JIT is told each by its number.
    if (FAILED(status)) {
        SwUnlockStreams(c);
        return status;
    }
    if (outputBytes > kOutputLimit) {
        SwUnlockStreams(c);
        return E_FAIL;
    }
    // Culling alone draws the application's own vertices, so its processed output is only read on
    // the processor and stays in system memory. Every other mode writes to the ring, from which
    // the hardware fetches it.
    const bool cull = (c->mode & SWVP_CULL) && !(c->mode & SWVP_CULL_IN_TRANSFORM);
    if (cull) {
        // The block only grows. The old one is freed after the new one has been obtained, so a
        // failure keeps the previous output block and its size in agreement.
        if (c->systemOutputSize < outputBytes) {
            const uint32_t size = outputBytes > kSystemOutputMinimum ? uint32_t(outputBytes) : kSystemOutputMinimum;
            void *block = swvpAllocBlock(c, size + 15);
            if (!block) {
                SwUnlockStreams(c);
                return E_FAIL;
            }
            swvpFreeTracked(c, c->systemOutput);
            c->systemOutput = static_cast<uint8_t *>(block);
            c->systemOutputSize = size;
        }
        c->outputPointer = c->systemOutput;
        c->outputSize = uint32_t(outputBytes);
        return S_OK;
    }
    uint32_t offset = 0;
    if (FAILED(RingBuffer(c, true, &c->dynamicVertexBuffer)) || FAILED(RingAlloc(c, uint32_t(outputBytes), &offset))) {
        SwUnlockStreams(c);
        return E_FAIL;
    }
    // A byte offset here, used by SwBindOutput as the stream offset. In cull mode the same field
    // holds an index number instead, set by SwPrepareDraw.
    c->ringOffset = offset;
    c->outputPointer = c->ringBase + offset;
    c->outputSize = uint32_t(outputBytes);
    return S_OK;
}

void SwSetViewport(SwvpDrawContext *c)
{
    const DeviceStateBlock &s = c->device->state;
    SwViewportCopy &v = c->viewport;
    const float x = float(s.viewport[0]), y = float(s.viewport[1]);
    const float w = float(s.viewport[2]), h = float(s.viewport[3]);
    // The copy keeps the depth range as a difference: limits of 0.25 and 1 are stored as minZ 0.25
    // and depthRange 0.75. swvpBuildClipParams uses these as offset and scale.
    const float minZ = s.zRange[0], range = s.zRange[1] - s.zRange[0];
    if (v.x != x || v.y != y || v.width != w || v.height != h || v.minZ != minZ || v.depthRange != range ||
        !v.changed)
        v.changed = 1;
    v.x = x, v.y = y, v.width = w, v.height = h, v.minZ = minZ, v.depthRange = range;
}

// The clip codes of one run: a u32 per vertex in whole groups of four.
bool EnsureClipCodes(SwvpDrawContext *c)
{
    // Rounded up to a multiple of four: 5 vertices need 8 codes. Capacity is counted in codes, not
    // bytes, and starts at 0x10000, which is 256 KiB.
    const uint32_t needed = (c->vertexCount + 3) & ~3u;
    if (needed <= c->clipCodeCapacity && c->clipCodes)
        return true;
    const uint32_t capacity = needed > 0x10000 ? needed : 0x10000;
    auto *codes = static_cast<uint32_t *>(swvpAllocBlock(c, capacity * 4));
    if (!codes)
        return false;
    swvpFreeTracked(c, c->clipCodes);
    c->clipCodes = codes;
    c->clipCodeCapacity = capacity;
    return true;
}

// Gathers inputs and output for one draw and runs the vertex program. It changes no hardware
// bindings, so callers can return on failure without restoring any; they only fence the ring with
// 0 bytes.
HRESULT SwPrepareDraw(SwCullState *state)
{
    SwvpDrawContext *c = state->context;
    D3D9Device *device = c->device;
    // In the clip-and-draw mode the record is rebuilt for every draw, which marks all constants
    // dirty each time; otherwise it is built once and MarkDirty keeps it current.
    if ((!c->constants || (c->mode & SWVP_CULL_IN_TRANSFORM)) && !InitConstantTracking(c))
        return E_FAIL;
    const bool cull = (c->mode & SWVP_CULL) && !(c->mode & SWVP_CULL_IN_TRANSFORM);
    c->indexPointer = nullptr;
    // Culling and clipping read the indices on the processor.
    if (c->indexCount && (c->mode & (SWVP_CULL | SWVP_ADAPTIVE | SWVP_CULL_IN_TRANSFORM))) {
        if (FAILED(SwMapIndices(c)))
            return E_FAIL;
        if (cull) {
            const uint32_t mode = device->state.renderStates[kRsCullMode];
            c->cullRecord->clockwise = mode == kCullClockwise;
            c->cullRecord->culling = mode != kCullNone;
            uint32_t offset = 0;
            // Room is reserved for all of the draw's indices, since it is not known before the run
            // how many will be culled. The indices are already mapped, so a failure here has to
            // unmap them.
            if (FAILED(RingBuffer(c, false, &c->dynamicIndexBuffer)) ||
                FAILED(RingAlloc(c, c->indexCount * 2, &offset))) {
                UnmapIndices(c);
                return E_FAIL;
            }
            // The ring offset is in bytes while a draw's start index counts 16-bit indices: offset
            // 0x200 becomes start index 256, with the index buffer bound from the ring's
            // beginning.
            c->ringOffset = offset / 2;
            c->cullRecord->startIndex = offset / 2;
            c->cullRecord->inputCount = c->indexCount;
            c->cullRecord->output = reinterpret_cast<uint16_t *>(c->ringBase + offset);
            c->cullRecord->minimumIndex = c->minIndex;
        }
    }
    // The layout comes before the streams, which take their mask and element sizes from it.
    HRESULT status = SwBindInputLayout(c, device->state.declaration);
    // Cull mode writes 16 bytes per vertex, the other modes the program's full output vertex. The
    // vertex count is rounded up to a group of four, so 5 vertices at stride 32 reserve 8 * 32 =
    // 256 bytes.
    const uint32_t stride = cull ? 16 : c->outputStride;
    if (SUCCEEDED(status))
        status = SwBindInputStreams(c, uint64_t((uint64_t(c->vertexCount) + 3) & ~3ull) * stride);
    if (SUCCEEDED(status)) {
        SwSetViewport(c);
        status = swvpRunProgram(c);
        SwUnlockStreams(c);
    }
    // The clip-and-draw path keeps reading the indices: it unlocks them itself.
    if (FAILED(status) || !(c->mode & SWVP_CULL_IN_TRANSFORM) || cull)
        UnmapIndices(c);
    return status;
}

// Binds the processor's output to the hardware.
HRESULT SwBindOutput(SwCullState *state)
{
    SwvpDrawContext *c = state->context;
    D3D9Device *device = c->device;
    HardwareDevice *hw = device->hw;
    const bool cull = (c->mode & SWVP_CULL) && !(c->mode & SWVP_CULL_IN_TRANSFORM);
    if (cull) {
        // Only the index buffer changes: the surviving indices still refer to the application's
        // vertices, whose streams, declaration and shader stay bound.
        return d3d9BindIndices(device, c->dynamicIndexBuffer, 2);
    }
    SwProgram *p = c->program;
    // The declaration for the processed vertices is kept on the program and made again only when
    // its outputs have changed. The old one is released after the new one exists, so a failure
    // does not leave the program with a released handle.
    if (p->outputDeclDirty || !p->outputDecl) {
        D3DDDIARG_CREATEVERTEXSHADERDECL create = {p->outputElementCount, nullptr};
        const HRESULT status = CreateDeclCached(device, &create, p->outputElements);
        if (FAILED(status) || !create.ShaderHandle)
            return E_FAIL;
        if (p->outputDecl)
            ReleaseDecl(device, p->outputDecl);
        p->outputDecl = create.ShaderHandle;
        p->outputDeclDirty = 0;
    }
    if (!c->dynamicVertexBuffer)
        return E_FAIL;
    hwCall(hw, kHwSetVertexShaderDecl, CullDrawWord(p->outputDecl));
    // The stream starts at this draw's offset in the ring, so its vertex 0 is the first processed
    // vertex. Both draw methods adjust their base or start vertex to suit.
    return d3d9BindStream(device, 0, c->dynamicVertexBuffer, c->ringOffset, c->outputStride);
}

// Has to run before SwBindOutput, which replaces stream 0 and the declaration in the same state
// block that is read here.
void SaveTransformBindings(SwCullState *state)
{
    const DeviceStateBlock &s = state->device->state;
    state->savedDeclaration = s.declaration;
    state->savedShader = s.vertexShader;
    state->savedStream0 = s.streams[0].buffer;
    state->savedStream0Pointer = s.streams[0].userPointer;
    state->savedStream0Offset = s.streams[0].offset;
    state->savedStream0Stride = s.streams[0].stride;
}

void RestoreTransformBindings(SwCullState *state)
{
    D3D9Device *device = state->device;
    HardwareDevice *hw = device->hw;
    // Stream 0 goes back the way it was bound: as a buffer, as user memory, or, when neither was
    // set, as an empty binding through the buffer path.
    if (state->savedStream0 || !state->savedStream0Pointer) {
        d3d9BindStream(device, 0, state->savedStream0, state->savedStream0Offset, state->savedStream0Stride);
    } else {
        const D3DDDIARG_SETSTREAMSOURCEUM stream = {0, state->savedStream0Stride};
        d3d9SetStreamSourceUm(device, &stream, state->savedStream0Pointer);
    }
    hwCall(hw, kHwSetVertexShaderDecl, CullDrawWord(state->savedDeclaration));
    hwCall(hw, kHwSetVertexShader, CullDrawWord(state->savedShader));
}

// Used where the index binding is about to be replaced: by cull mode's ring indices, or around the
// clip-and-draw call.
void SaveIndexBinding(SwCullState *state)
{
    const D3D9IndexBinding &b = state->device->state.indices;
    state->savedIndexBuffer = b.buffer;
    state->savedIndexPointer = b.userPointer;
}

void RestoreIndexBinding(SwCullState *state)
{
    D3D9Device *device = state->device;
    if (state->savedIndexBuffer || !state->savedIndexPointer)
        d3d9BindIndices(device, state->savedIndexBuffer, 2);
    else
        d3d9BindIndicesUm(device, 2, state->savedIndexPointer);
}

// The vertices (or indices) of a draw, in 64 bits.
uint64_t Vertices64(uint32_t count, uint32_t type)
{
    // With 64 bits the product cannot wrap: 0x60000000 triangles need 0x120000000 vertices, which
    // 32 bits would cut to 0x20000000. The callers can then refuse the draw by comparing with
    // 0x7FFFFFFF.
    const uint64_t n = count;
    if (n == 0)
        return 0;
    // The cases follow D3DPRIMITIVETYPE: points, line list, line strip, triangle list, strip and
    // fan. Four triangles take 12 vertices as a list but 6 as a strip or fan. An unknown type
    // gives 0, which the draws refuse.
    switch (type) {
    case 1:
        return n;
    case 2:
        return 2 * n;
    case 3:
        return n + 1;
    case 4:
        return 3 * n;
    case 5:
    case 6:
        return n + 2;
    default:
        return 0;
    }
}

// The offer's common checks; the state in *out.
HRESULT Admit(D3D9Device *device, uint32_t type, SwCullState **out)
{
    if (!device || !device->options || GeneratedDeclaration(device) || type == kCullTypePointList)
        return E_FAIL;
    // Creates the state on first need, so it has to come before the lookup below.
    if (FAILED(CreateSwCullState(device)))
        return E_FAIL;
    SwCullState *state = d3d9SwCullState(device);
    // The clipper's own draws go through the DDI entries: never back here.
    if (!state || state->context->clipping || !(state->context->mode & (SWVP_TRANSFORM | SWVP_CULL)))
        return E_FAIL;
    *out = state;
    return S_OK;
}

// The clip-and-draw arrangement on the processed vertices.
HRESULT ClipAndDraw(SwCullState *state, bool indexed)
{
    SwvpDrawContext *c = state->context;
    if (FAILED(SwSetupOutputObject(c)))
        return E_FAIL;
    // Draws with user clip planes enabled are refused by this path.
    if (c->output->clipPlaneEnable)
        return E_FAIL;
    // SwPrepareDraw leaves the indices mapped in this mode, and the pointer must stay valid until
    // swvpClipAndDraw returns; the caller unmaps them afterwards.
    if (indexed && !c->indexPointer)
        return E_FAIL;
    SaveIndexBinding(state);
    // The cull bit is raised only around this call and taken off whatever the result. Left on, it
    // would make the next indexed draw count as a cull-mode draw and make ForceClipInTransform
    // refuse.
    c->mode |= SWVP_CULL;
    const HRESULT status = swvpClipAndDraw(c);
    c->mode &= ~SWVP_CULL;
    RestoreIndexBinding(state);
    return status;
}

} // namespace

uint32_t VerticesForPrimitives(uint32_t count, uint32_t type)
{
    // The result is cut to 32 bits; the draws in this code use Vertices64 directly where the count
    // has to be checked.
    return uint32_t(Vertices64(count, type));
}

// Works in three stages: checks that refuse the draw with no binding touched, the processor's run,
// then binding, drawing and restoring. Once the bindings have been saved, both success and failure
// pass through the restore.
HRESULT SwDrawIndexedPrimitive(D3D9Device *device, D3D9Device *, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg)
{
    SwCullState *state = nullptr;
    if (!arg || FAILED(Admit(device, arg->PrimitiveType, &state)))
        return E_FAIL;
    SwvpDrawContext *c = state->context;
    const DeviceStateBlock &s = device->state;
    const uint64_t indices = Vertices64(arg->PrimitiveCount, arg->PrimitiveType);
    if (indices > 0x7FFFFFFF || indices == 0 || arg->NumVertices == 0)
        return E_FAIL;
    const uint32_t indexCount = uint32_t(indices);
    const bool cullMode = (c->mode & SWVP_CULL) != 0;
    if (cullMode) {
        // Cull mode handles only solid triangle lists with 16-bit indices, with clipping on and a
        // cull direction set; without a direction no triangle could be dropped for its facing.
        if (arg->PrimitiveType != kCullTypeTriangleList || s.indices.stride != 2 || !s.renderStates[kRsClippingState] ||
            s.renderStates[kRsCullMode] == kCullNone || s.renderStates[kRsFillMode] != kFillSolid)
            return E_FAIL;
        if (!swvpCullWorthwhile(ProgramOf(device), c, arg->NumVertices, indexCount))
            return E_FAIL;
    } else if (!(c->mode & SWVP_ALWAYS) && !swvpTransformWorthwhile(ProgramOf(device), c, arg->NumVertices)) {
        return E_FAIL;
    }
    // The hardware methods draw from resources only; user and system memory
    // reach the GPU through the DDI draw's uploads, so such a draw stays there.
    const D3D9DrawStreams &ds = device->streams;
    // Each mode tests what it leaves for the hardware to fetch from the application. Cull mode
    // keeps the vertex streams and replaces the indices, so the declared streams count; transform
    // mode keeps the indices and replaces the vertices, so only the index bit does.
    if ((ds.userMemory | ds.systemMemory) & (cullMode ? (d3d9DeclarationStreamMask(device) & 0xFFFF) : kIndexBit))
        return E_FAIL;
    // Compiling comes after the cheaper tests, so a refused draw does not pay for it.
    if (FAILED(CompileSwProgram(device)))
        return E_FAIL;
    c->primitiveType = arg->PrimitiveType;
    c->indexCount = indexCount;
    c->baseVertex = uint32_t(arg->BaseVertexIndex);
    c->minIndex = arg->MinIndex;
    c->startIndex = arg->StartIndex;
    c->vertexCount = arg->NumVertices;
    c->indexPointer = nullptr;
    // Cleared so that the first buffer-backed stream of this draw sets it, not one from an earlier
    // draw.
    c->vertexCapacity = 0;
    // SwPrepareDraw writes into this record without testing it, so it must exist beforehand. It is
    // kept for later draws.
    if (cullMode && !c->cullRecord) {
        c->cullRecord = static_cast<SwCullRecord *>(swvpAllocBlock(c, sizeof(SwCullRecord)));
        if (!c->cullRecord)
            return E_FAIL;
    }
    HRESULT status = SwPrepareDraw(state);
    if (FAILED(status)) {
        FenceRing(device, 0);
        return status;
    }
    // With all triangles culled there is nothing to draw, and the draw counts as done. No binding
    // has been saved or changed yet, so none is restored.
    if (cullMode && c->cullRecord->survivingCount == 0) {
        FenceRing(device, 0);
        UpdateSwCullStatistics(device, 0, 0);
        return S_OK;
    }
    // Each mode saves just the bindings that SwBindOutput is about to replace, and the same test
    // picks the matching restore below.
    if (cullMode)
        SaveIndexBinding(state);
    else
        SaveTransformBindings(state);
    status = SwBindOutput(state);
    D3DDDIARG_DRAWINDEXEDPRIMITIVE draw = *arg;
    if (SUCCEEDED(status)) {
        SelectGeneratedShader(device, arg->PrimitiveType);
        FlushShadowedBuffers(device);
        if (cullMode) {
            // Three indices make a triangle, so 30 surviving indices draw 10. The start is the
            // place of the output in the ring; the base vertex stays the application's.
            draw.PrimitiveCount = c->cullRecord->survivingCount / 3;
            draw.StartIndex = c->cullRecord->startIndex;
        } else {
            // Processed vertex 0 corresponds to MinIndex, since the application's base was already
            // applied when the inputs were read. With MinIndex 100, index 105 fetches processed
            // vertex 5.
            draw.BaseVertexIndex = -int32_t(arg->MinIndex);
        }
        if ((c->mode & SWVP_CULL_IN_TRANSFORM) && !cullMode)
            status = ClipAndDraw(state, true);
        else
            status = hwCall(device->hw, kHwDrawIndexedPrimitive, CullDrawWord(&draw));
    }
    // Must follow the draw, because clip-and-draw reads the mapped indices; for the other modes
    // they are already unmapped and this does nothing.
    UnmapIndices(c);
    if (cullMode)
        RestoreIndexBinding(state);
    else
        RestoreTransformBindings(state);
    if (FAILED(status)) {
        FenceRing(device, 0);
        return status;
    }
    UpdateSwCullStatistics(device, kSwEventIndexedDraw, draw.PrimitiveCount);
    // In cull mode only the surviving indices are counted, two bytes each, although space for all
    // of them was reserved.
    FenceRing(device, cullMode ? c->cullRecord->survivingCount * 2 : c->outputSize);
    return status;
}

// Without indices there is nothing to cull in the ring's index form, so this entry serves only the
// transform mode, and only when ForceSWTL is set. Otherwise it follows the indexed draw's
// sequence.
HRESULT SwDrawPrimitive(D3D9Device *device, D3D9Device *, const D3DDDIARG_DRAWPRIMITIVE *arg, const UINT *flags)
{
    SwCullState *state = nullptr;
    if (!arg || !device || !device->options || !device->options->QxGDW_D3D_ForceSWTL ||
        FAILED(Admit(device, arg->PrimitiveType, &state)))
        return E_FAIL;
    SwvpDrawContext *c = state->context;
    if (!(c->mode & SWVP_TRANSFORM))
        return E_FAIL;
    const uint64_t count = Vertices64(arg->PrimitiveCount, arg->PrimitiveType);
    if (count == 0 || count > 0x7FFFFFFF)
        return E_FAIL;
    const uint32_t vertices = uint32_t(count);
    if (!(c->mode & SWVP_ALWAYS) && !swvpTransformWorthwhile(ProgramOf(device), c, vertices))
        return E_FAIL;
    if (FAILED(CompileSwProgram(device)))
        return E_FAIL;
    c->primitiveType = arg->PrimitiveType;
    // The start vertex becomes the base and minIndex is 0, so SwBindInputStreams reads from vertex
    // VStart onward.
    c->baseVertex = arg->VStart;
    c->indexCount = 0;
    c->minIndex = 0;
    c->startIndex = 0;
    c->vertexCount = vertices;
    c->indexPointer = nullptr;
    c->vertexCapacity = 0;
    HRESULT status = SwPrepareDraw(state);
    if (FAILED(status)) {
        FenceRing(device, 0);
        return status;
    }
    SaveTransformBindings(state);
    status = SwBindOutput(state);
    if (SUCCEEDED(status)) {
        SelectGeneratedShader(device, arg->PrimitiveType);
        // The start vertex is 0 because stream 0 is bound at the first processed vertex; VStart
        // was used up when reading the inputs.
        const D3DDDIARG_DRAWPRIMITIVE draw = {arg->PrimitiveType, 0, arg->PrimitiveCount};
        if (c->mode & SWVP_CULL_IN_TRANSFORM) {
            const uint32_t app = d3d9ProfileId(device->profile);
            // For these three profile ids the processed vertices are drawn directly, skipping
            // ClipAndDraw even in this mode.
            status = app == 175 || app == 176 || app == 183 ? hwCall(device->hw, kHwDrawPrimitive, CullDrawWord(&draw), CullDrawWord(flags))
                                                             : ClipAndDraw(state, false);
        } else {
            status = hwCall(device->hw, kHwDrawPrimitive, CullDrawWord(&draw), CullDrawWord(flags));
        }
    }
    RestoreTransformBindings(state);
    if (FAILED(status)) {
        FenceRing(device, 0);
        return status;
    }
    FenceRing(device, c->outputSize);
    UpdateSwCullStatistics(device, kSwEventDraw, arg->PrimitiveCount);
    return status;
}

namespace
{

// The profile work-arounds' offer: the clip-and-draw arrangement for this draw.
HRESULT ForceClipInTransform(D3D9Device *device)
{
    CilRegOptions *o = device ? device->options : nullptr;
    // Refused when software culling is chosen by option or already active in the state, as the
    // forced arrangement is a transform mode and would conflict with it.
    if (!o || o->QxGDW_D3D_SwCulling)
        return E_FAIL;
    SwCullState *state = d3d9SwCullState(device);
    if (state && (state->context->mode & SWVP_CULL))
        return E_FAIL;
    // On a first draw there may be no state yet; then only the option bit below is set here, and
    // Admit creates the state afterwards.
    if (state)
        state->context->mode |= SWVP_CULL_IN_TRANSFORM;
    o->QxGDW_D3D_ForceSWTL |= 0x100000;
    // The first slot tells whether the fence memories were made, so later calls skip the loop.
    // There is one per GPU context, bounded by the array's kMaxGpuContexts.
    if (!device->swFenceMemory[0])
        for (uint32_t i = 0; i < device->cm.contextCount && i < kMaxGpuContexts; i++)
            hwCall(device->hw, kHwCreateFenceMemory, CullDrawWord(&device->swFenceMemory[i]), i);
    // The option doubles as the mark that the ring is attached, so the attach is asked for only
    // while it is off.
    if (!o->QxGDW_D3D_EnableTMPBuffer) {
        hwCall(device->hw, kHwUploadRingAttach);
        o->QxGDW_D3D_EnableTMPBuffer = 1;
    }
    o->QxGDW_D3D_DisableVBSysCache = 0;
    return S_OK;
}

// Takes back only the forced option bit and the mode bit; fence memories and the attached ring
// stay for later draws. With restore 0 the forced arrangement remains in force.
void EndForced(D3D9Device *device, uint32_t restore)
{
    if (!restore)
        return;
    device->options->QxGDW_D3D_ForceSWTL &= ~0x100000u;
    if (SwCullState *state = d3d9SwCullState(device))
        state->context->mode &= ~SWVP_CULL_IN_TRANSFORM;
}

} // namespace

HRESULT SwForcedDrawPrimitive(D3D9Device *device, const D3DDDIARG_DRAWPRIMITIVE *arg, const UINT *flags,
                              uint32_t restore)
{
    if (FAILED(ForceClipInTransform(device)))
        return E_FAIL;
    const HRESULT status = SwDrawPrimitive(device, device, arg, flags);
    // Runs whether or not the draw succeeded, so a refused draw does not leave the forced mode on
    // when restore is set.
    EndForced(device, restore);
    return status;
}

HRESULT SwForcedDrawIndexedPrimitive(D3D9Device *device, const D3DDDIARG_DRAWINDEXEDPRIMITIVE *arg,
                                     uint32_t restore)
{
    if (FAILED(ForceClipInTransform(device)))
        return E_FAIL;
    const HRESULT status = SwDrawIndexedPrimitive(device, device, arg);
    EndForced(device, restore);
    return status;
}

const SwDrawCallbacks kSwDrawCallbacks = {SwForcedDrawIndexedPrimitive, SwForcedDrawPrimitive, 0};

// The range is given in registers, not bytes; the entry numbers 0, 1 and 2 in these three methods
// must match the order set by InitConstantTracking.
void SwMarkConstFDirty(D3D9Device *device, uint32_t first, uint32_t count)
{
    MarkDirty(device, 0, first, count);
}

void SwMarkConstIDirty(D3D9Device *device, uint32_t first, uint32_t count)
{
    MarkDirty(device, 1, first, count);
}

void SwMarkConstBDirty(D3D9Device *device, uint32_t first, uint32_t count)
{
    MarkDirty(device, 2, first, count);
}

HRESULT SwSetupOutputObject(SwvpDrawContext *c)
{
    if (!c->output) {
        c->output = static_cast<SwOutputObject *>(swvpAllocBlock(c, sizeof(SwOutputObject)));
        if (!c->output)
            return E_FAIL;
    }
    // The states are copied again on each call, so ClipAndDraw tests the clip planes of the
    // current draw and not those of the one that first made the object.
    const DeviceStateBlock &s = c->device->state;
    c->output->shadeMode = s.renderStates[kRsShadeMode];
    c->output->fillMode = s.renderStates[kRsFillMode];
    c->output->clipPlaneEnable = s.renderStates[kRsClipPlaneEnable];
    return S_OK;
}

// The clip codes are sized with the draw (whole groups of four).
HRESULT swvpBuildClipParams(SwvpDrawContext *c, JitRunParams *params)
{
    if (!EnsureClipCodes(c))
        return E_OUTOFMEMORY;
    // Clears the rounded-up count, so the padding codes of the last group of four do not carry
    // values from an earlier draw.
    std::memset(c->clipCodes, 0, ((c->vertexCount + 3) & ~3u) * 4);
    if (!c->clipper) {
        c->clipper = static_cast<ClipperState *>(swvpAllocBlock(c, sizeof(ClipperState)));
        if (!c->clipper)
            return E_OUTOFMEMORY;
        // A new clipper holds no viewport terms yet, so they are forced to be worked out below.
        c->viewport.changed = 1;
    }
    ClipperState &k = *c->clipper;
    if (c->viewport.changed) {
        c->viewport.changed = 0;
        const SwViewportCopy &v = c->viewport;
        const float W = v.width, H = v.height, X = v.x, Y = v.y;
        // Scales, then offsets. Since the scale is the full width, horizontal 0 maps to X and 1 to
        // X + W; vertical 0 maps to the bottom edge Y + H and 1 to the top edge Y, hence the
        // negative height.
        k.viewportTransform[0] = W;
        k.viewportTransform[1] = -H;
        k.viewportTransform[2] = v.depthRange;
        k.viewportTransform[3] = X;
        k.viewportTransform[4] = Y + H;
        k.viewportTransform[5] = v.minZ;
        // These pairs map the same coordinates so that 0 to 1 spans the guard band from -32677 to
        // 32676. With W 640 and X 0, ax is 640 / 65353, about 0.0098, and bx about 0.5, so the
        // viewport's right edge lands near 0.51.
        const float span = 32676.0f + 32677.0f;
        k.ax = W / span;
        k.bx = -(-32677.0f - X) / span;
        k.ay = H / span;
        k.by = -(Y + H - 32676.0f) / span;
        // The guard band's edges in the coordinates before the viewport transform: for W 640 and X
        // 0 about -51.06 and 51.06, for H 480 and Y 0 about -67.08 and 69.08. A viewport of no
        // width or height gives 0 instead of dividing by zero.
        k.gL = W ? (-32677.0f - X) / W : 0;
        k.gR = W ? (32676.0f - X) / W : 0;
        k.gB = H ? 1.0f - (32676.0f - Y) / H : 0;
        k.gT = H ? 1.0f + (32677.0f + Y) / H : 0;
    }
    // The parameters are filled on every call, even when the viewport terms are reused, because
    // params belongs to the single run.
    params->guardBand[0] = k.ax;
    params->guardBand[1] = k.bx;
    params->guardBand[2] = k.ay;
    params->guardBand[3] = k.by;
    params->clipCodes = c->clipCodes;
    return S_OK;
}
