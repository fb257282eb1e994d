// The stream-binding entries and the stream preparation of the draws. The
// hardware reads vertices and indices only from GPU-visible buffers, so
// data in application memory, and system-memory buffers, are copied into
// upload rings or GPU copies and bound for the one draw; the application's
// bindings are put back afterwards (RestoreDrawStreams runs after every
// preparation, failed ones included, and touches only what was replaced).
//
// Input policy: every range is formed in 64 bits; a negative start, a range
// past a buffer's byte size or an index past the vertices it may reach is
// E_INVALIDARG before any byte is copied.
#include <cstring>

#include "ddi/draw_path.h"
#include "mm/mm.h"
#include "options/reg_options.h"
#include "os/os.h"
#include "windows.h"

namespace
{

// Compared with record.placement in IsSystemMemory, which decides whether a bound buffer has to be
// copied before a draw.
constexpr uint32_t kPoolSystemMemory = kCilPlaceSystem;
// Ring sizes are rounded up to a multiple of this. The rounding uses a mask, so the value has to
// stay a power of two: 5000 bytes needed become 8192.
constexpr uint64_t kRingRounding = 0x1000;
// The largest size or offset the rings' 32-bit fields can hold. Sums are formed in 64 bits and
// compared with this before they are narrowed.
constexpr uint64_t k32Bits = 0xFFFFFFFFull;
// Without this bit in the profile flags WaitDrawEvent returns at once and no draw waits.
constexpr uint64_t kProfileEventWait = 1u << 4;
constexpr uint64_t kEventWaitMilliseconds = 2000;

// A null buffer counts as not being system memory, so unbinding a stream or the indices also
// clears its bit in the systemMemory mask.
bool IsSystemMemory(const HwResource *buffer)
{
    return buffer && buffer->record.placement == kPoolSystemMemory;
}

// Buffers are created as one row, with the byte count as width and a height of 1, so the width is
// the byte size. The buffer must not be null.
uint32_t StreamByteSize(const HwResource *buffer)
{
    return buffer->record.width;
}

void SetMaskBit(uint32_t &mask, uint32_t bit, bool on)
{
    mask = on ? mask | bit : mask & ~bit;
}

// The driver entries take their arguments as words. The argument structures passed this way mostly
// live on the caller's stack, so they have to be complete before the call.
HwWord StreamWord(const void *p)
{
    return reinterpret_cast<HwWord>(p);
}

// A read-only lock taken and given back at once: the CPU address of a
// system-memory or locked buffer's bytes.
HRESULT ReadAddress(D3D9Device *device, HwResource *buffer, const uint8_t **out)
{
    D3DDDIARG_LOCK lock = {};
    lock.hResource = buffer;
    lock.Flags = kLockReadOnly;
    HRESULT status = hwCall(device->hw, kHwLock, StreamWord(&lock));
    if (FAILED(status))
        return status;
    const D3DDDIARG_UNLOCK unlock = {buffer, 0, 0};
    const HRESULT unlocked = hwCall(device->hw, kHwUnlock, StreamWord(&unlock));
    if (FAILED(unlocked))
        return unlocked;
    // Tested only after the unlock, so that a lock which succeeded without giving an address is
    // still given back.
    if (!lock.pSurfData)
        return E_FAIL;
    *out = static_cast<const uint8_t *>(lock.pSurfData);
    return S_OK;
}

// A dynamic buffer of format 100 made through the hardware device.
HRESULT CreateUploadBuffer(D3D9Device *device, uint32_t bytes, bool indices, HwResource **out)
{
    // The bytes go in as the width with a height of 1, which is what StreamByteSize later reads
    // back.
    return d3d9CreateDriverResource(device, kFormatVertexData,
                                    indices ? kDynamicIndexBufferFlags : kDynamicVertexBufferFlags, bytes, 1, out);
}

// Takes the pointer by reference and clears it, so a second call on the same field does nothing.
// The result of the destroy call is not passed on.
void DestroyBuffer(D3D9Device *device, HwResource *&buffer)
{
    if (buffer)
        hwCall(device->hw, kHwDestroyResource, StreamWord(buffer));
    buffer = nullptr;
}

// Locks a driver buffer write-only with the given flags and copies bytes to offset 'at'.
HRESULT WriteBuffer(D3D9Device *device, HwResource *buffer, uint32_t flags, uint32_t at, const uint8_t *source,
                    uint32_t bytes)
{
    // Nothing here compares at + bytes with the buffer's size; the caller must have made the range
    // fit.
    D3DDDIARG_LOCK lock = {};
    lock.hResource = buffer;
    lock.Flags = flags;
    HRESULT status = hwCall(device->hw, kHwLock, StreamWord(&lock));
    if (FAILED(status))
        return status;
    if (lock.pSurfData)
        std::memcpy(static_cast<uint8_t *>(lock.pSurfData) + at, source, bytes);
    // Runs even when the lock gave no address, so each successful lock is paired with an unlock.
    // The missing address is reported as E_FAIL afterwards, ahead of the unlock's own result.
    const D3DDDIARG_UNLOCK unlock = {buffer, 0, 0};
    status = hwCall(device->hw, kHwUnlock, StreamWord(&unlock));
    if (!lock.pSurfData)
        return E_FAIL;
    return status;
}

// Where the source bytes of a ring upload come from: a buffer (its binding
// offset added) or application memory.
struct UploadSource {
    // A non-null buffer decides: the bytes then come from it and user is ignored. Offset counts
    // only for a buffer.
    HwResource *buffer;
    uint32_t offset;
    const uint8_t *user;
};

// Copies the source's bytes [start, end) into the ring of 'stream': behind
// the data placed last when it fits there, else at the data's own offset
// with a discard lock. start may be negative for a buffer whose binding
// offset covers it.
HRESULT UploadToStreamRing(D3D9Device *device, uint32_t stream, int64_t start, int64_t end,
                           const UploadSource &source)
{
    // Keeps the unsigned byte count below from wrapping. An empty range, end equal to start, is
    // allowed.
    if (end < start)
        return E_INVALIDARG;
    const uint64_t bytes = uint64_t(end - start);
    const uint8_t *from = nullptr;
    if (source.buffer) {
        // The binding offset can lift a negative start back into the buffer: offset 256 with start
        // -64 and end 64 reads bytes 192 to 320, so the buffer must hold at least 320 bytes.
        const int64_t first = int64_t(source.offset) + start, last = int64_t(source.offset) + end;
        if (first < 0 || last > int64_t(StreamByteSize(source.buffer)))
            return E_INVALIDARG;
        const uint8_t *base = nullptr;
        const HRESULT status = ReadAddress(device, source.buffer, &base);
        if (FAILED(status))
            return status;
        from = base + first;
    } else {
        // The size of application memory is not known, so only a negative start and a null pointer
        // can be refused here.
        if (start < 0 || !source.user)
            return E_INVALIDARG;
        from = source.user + start;
    }

    D3D9UploadRing &ring = device->streams.rings[stream];
    // The data's own place in the ring; a negative start lands at 0.
    const uint64_t own = start < 0 ? 0 : uint64_t(start);
    // The ring must be able to hold the data at its own offset, not just its byte count, because
    // that is where the data goes when there is no room behind the last upload.
    const uint64_t ownEnd = own + bytes;
    if (ownEnd > k32Bits)
        return E_INVALIDARG;
    bool fresh = false;
    if (!ring.buffer || ring.size < ownEnd) {
        // The sum cannot wrap in 64 bits, but rounding an end close to 4 GB can give 0x100000000,
        // which the check below refuses before the size is narrowed.
        uint64_t size = (ownEnd + kRingRounding - 1) & ~(kRingRounding - 1);
        if (size < kRingMinimumBytes)
            size = kRingMinimumBytes;
        if (size > k32Bits)
            return E_INVALIDARG;
        // The old ring is given up before the new one is made, and all its fields are reset with
        // it. If the creation fails, no stale size or end position is left to be trusted by the
        // next upload.
        DestroyBuffer(device, ring.buffer);
        ring = {};
        const HRESULT status = CreateUploadBuffer(device, uint32_t(size), stream == kIndexStream, &ring.buffer);
        if (FAILED(status))
            return status;
        ring.size = uint32_t(size);
        fresh = true;
    }

    // Behind the current end, kept 4-byte aligned so that an index delta is
    // a whole number of indices of either size.
    uint64_t placed = own;
    // With a no-overwrite lock the caller promises not to touch bytes that earlier draws may still
    // read. That holds here because the data lands at or behind the end of the last upload.
    uint32_t flags = kLockNoOverwrite;
    // Rounds up to a multiple of 4: after an end of 101 the next free place is 104. If the data's
    // own offset is already at or past that place, it simply goes to its own offset.
    const uint64_t behind = (uint64_t(ring.placedEnd) + 3) & ~3ull;
    if (behind > own) {
        placed = behind;
        if (placed + bytes > ring.size) {
            // No room is left behind the last upload, so the data returns to its own offset, which
            // the size check above guarantees to fit. This may overlap bytes of earlier draws,
            // hence the discard lock instead of no-overwrite.
            placed = own;
            if (!fresh)
                flags = kLockDiscard;
        }
    }
    // The option changes only the kind of lock; the place chosen above stays as it is.
    if (device->options && device->options->QxGDW_AvoidMemoryOverlap)
        flags = kLockDiscard;
    // An empty range takes no lock, but the fields below are still set, so the caller can bind the
    // ring with a valid delta.
    if (bytes) {
        const HRESULT status = WriteBuffer(device, ring.buffer, flags, uint32_t(placed), from, uint32_t(bytes));
        if (FAILED(status))
            return status;
    }
    ring.placedStart = uint32_t(placed);
    ring.placedEnd = uint32_t(placed + bytes);
    // The distance from a byte's place as the draw addresses it to its place in the ring. It is
    // never negative, since placed is at least start: start 40 placed at 104 gives 64, and start
    // -64 placed at 104 gives 168.
    ring.delta = uint32_t(int64_t(placed) - start);
    return S_OK;
}

// Brings a system-memory buffer's GPU copy up to date: the whole buffer the
// first time, else its dirty range. Small uploads go through the blit
// engine, larger ones through a CPU copy.
HRESULT UploadSysmemStream(D3D9Device *device, HwResource *buffer)
{
    const uint32_t size = StreamByteSize(buffer);
    uint32_t first = 0, last = size;
    bool fresh = false;
    // A buffer without a GPU copy is uploaded whole, whatever its dirty range says. A buffer with
    // a copy and an empty dirty range needs no work at all.
    if (!buffer->gpuCopy) {
        const bool indices = (buffer->flags & D3DDDIRF_INDEXBUFFER) != 0;
        const HRESULT status = CreateUploadBuffer(device, size, indices, &buffer->gpuCopy);
        if (FAILED(status))
            return status;
        fresh = true;
    } else if (buffer->dirtyEnd > buffer->dirtyStart) {
        first = buffer->dirtyStart;
        // A dirty end past the buffer is cut back to its byte size.
        last = buffer->dirtyEnd < size ? buffer->dirtyEnd : size;
    } else {
        return S_OK;
    }
    HRESULT status = S_OK;
    if (last - first < kBlitUploadLimit) {
        // Source and destination offsets are equal because the GPU copy has the same layout as the
        // buffer; only the range [first, last) is moved.
        D3D9BufBltArgs blit = {buffer->gpuCopy, buffer, first, first, last - first};
        status = hwCall(device->hw, kHwBufBlt, StreamWord(&blit));
    } else {
        const uint8_t *from = nullptr;
        status = ReadAddress(device, buffer, &from);
        // A discard lock gives up the old contents, so this path writes the whole buffer from
        // offset 0 even if only part of it is dirty. A copy made just now has no earlier draws
        // reading it and can do without the discard.
        uint32_t flags = fresh ? kLockNoOverwrite : kLockDiscard;
        if (device->options && device->options->QxGDW_AvoidMemoryOverlap)
            flags = kLockDiscard;
        if (SUCCEEDED(status))
            status = WriteBuffer(device, buffer->gpuCopy, flags, 0, from, size);
    }
    if (FAILED(status))
        return status;
    // While the application still holds a lock it may go on writing, so the dirty range is kept
    // and the next draw uploads it again.
    if (buffer->lockCount == 0)
        buffer->dirtyStart = buffer->dirtyEnd = 0;
    return S_OK;
}

// Keeps the application's binding the first time a stream is replaced within a draw. The
// substituted bit stops a later call from saving the replacement over it, and tells
// RestoreDrawStreams which streams to put back.
void SaveStream(D3D9Device *device, uint32_t s)
{
    D3D9DrawStreams &ds = device->streams;
    if (!(ds.substituted & 1u << s)) {
        ds.saved[s] = device->state.streams[s];
        ds.substituted |= 1u << s;
    }
}

// The index source of an expansion: user memory, a locked or system-memory
// buffer read through a lock, or the CPU shadow. Its byte size in *limit
// (unknown for user memory: UINT64_MAX).
HRESULT IndexSource(D3D9Device *device, const uint8_t **out, uint64_t *limit)
{
    // User memory comes before any buffer. A buffer that is neither in system memory nor locked
    // can be read only through its CPU shadow, and without one the expansion is refused.
    const D3D9IndexBinding &b = device->state.indices;
    *limit = ~0ull;
    if (b.userPointer) {
        *out = static_cast<const uint8_t *>(b.userPointer);
        return S_OK;
    }
    HwResource *buffer = b.buffer;
    if (!buffer)
        return E_INVALIDARG;
    *limit = StreamByteSize(buffer);
    if (IsSystemMemory(buffer) || buffer->lockCount)
        return ReadAddress(device, buffer, out);
    *out = buffer->cpuShadowData;
    return *out ? S_OK : E_INVALIDARG;
}

} // namespace

HRESULT d3d9CreateDriverResource(D3D9Device *device, uint32_t format, uint32_t flags, uint32_t width, uint32_t height,
                                 HwResource **out, uint32_t pool)
{
    // Describes a resource of one surface and one mip level. Buffers use it with their byte count
    // as width.
    D3DDDI_SURFACEINFO surface = {};
    surface.Width = width;
    surface.Height = height;
    surface.Depth = 1;
    D3DDDIARG_CREATERESOURCE create = {};
    create.Format = format;
    create.Pool = pool;
    create.pSurfList = &surface;
    create.SurfCount = 1;
    create.MipLevels = 1;
    create.Flags = flags;
    HwCreateResourceRequest request = {&create, 1, nullptr};
    const HRESULT status = hwCall(device->hw, kHwCreateResource, StreamWord(&request));
    if (FAILED(status))
        return status;
    *out = static_cast<HwResource *>(create.hResource);
    // A call that succeeds without returning a handle is turned into E_FAIL, so callers may use
    // *out after any success.
    return *out ? S_OK : E_FAIL;
}

// ---- Stream-binding entries -----------------------------------------------------

HRESULT d3d9BindStream(D3D9Device *device, uint32_t stream, HwResource *buffer, uint32_t offset, uint32_t stride)
{
    // The limit also protects the masks: the vertex streams use the bits below kIndexBit, so a
    // larger number would reach into the index bit or beyond.
    if (stream >= kStreams)
        return E_INVALIDARG;
    const D3DDDIARG_SETSTREAMSOURCE arg = {stream, buffer, offset, stride};
    const HRESULT result = hwCall(device->hw, kHwSetStreamSource, StreamWord(&arg));
    D3D9DrawStreams &ds = device->streams;
    // At most one of the two bits is set for a stream. A buffer binding clears the user bit and
    // sets the system bit only for a system-memory buffer. When both masks are empty,
    // PrepareDrawStreams has nothing to do.
    SetMaskBit(ds.systemMemory, 1u << stream, IsSystemMemory(buffer));
    SetMaskBit(ds.userMemory, 1u << stream, false);
    return result;
}

HRESULT d3d9BindIndices(D3D9Device *device, HwResource *buffer, uint32_t size)
{
    const D3DDDIARG_SETINDICES arg = {buffer, size};
    const HRESULT result = hwCall(device->hw, kHwSetIndices, StreamWord(&arg));
    D3D9DrawStreams &ds = device->streams;
    // Same rule as for the streams, on the index bit. Binding a replacement passes through here
    // too, so the bits change during a draw and come back with RestoreDrawStreams.
    SetMaskBit(ds.systemMemory, kIndexBit, IsSystemMemory(buffer));
    SetMaskBit(ds.userMemory, kIndexBit, false);
    return result;
}

HRESULT d3d9BindIndicesUm(D3D9Device *device, uint32_t size, const void *pointer)
{
    const HRESULT result = hwCall(device->hw, kHwSetIndicesUm, size, StreamWord(pointer));
    D3D9DrawStreams &ds = device->streams;
    // Marks the indices as application memory, which sends the next draw that uses them through
    // the index ring or the expansion.
    SetMaskBit(ds.userMemory, kIndexBit, true);
    SetMaskBit(ds.systemMemory, kIndexBit, false);
    return result;
}

HRESULT APIENTRY d3d9SetStreamSource(HANDLE hDevice, const D3DDDIARG_SETSTREAMSOURCE *arg)
{
    auto *device = static_cast<D3D9Device *>(hDevice);
    if (!arg || arg->Stream >= kStreams)
        return E_INVALIDARG;
    HwResource *buffer = nullptr;
    // A null handle is a valid unbinding and passes as a null buffer. Any other handle has to be
    // found by d3d9LiveResource.
    if (arg->hVertexBuffer && !(buffer = d3d9LiveResource(device, arg->hVertexBuffer)))
        return E_INVALIDARG;
    return d3d9BindStream(device, arg->Stream, buffer, arg->Offset, arg->Stride);
}

HRESULT APIENTRY d3d9SetStreamSourceUm(HANDLE hDevice, const D3DDDIARG_SETSTREAMSOURCEUM *arg, const VOID *pointer)
{
    auto *device = static_cast<D3D9Device *>(hDevice);
    if (!arg || arg->Stream >= kStreams)
        return E_INVALIDARG;
    const HRESULT result = hwCall(device->hw, kHwSetStreamSourceUm, StreamWord(arg), StreamWord(pointer));
    D3D9DrawStreams &ds = device->streams;
    // The address is only bound here. Its bytes are read when a draw is prepared, so it is the
    // draw that copies them into the ring.
    SetMaskBit(ds.userMemory, 1u << arg->Stream, true);
    SetMaskBit(ds.systemMemory, 1u << arg->Stream, false);
    return result;
}

HRESULT APIENTRY d3d9SetIndices(HANDLE hDevice, const D3DDDIARG_SETINDICES *arg)
{
    auto *device = static_cast<D3D9Device *>(hDevice);
    if (!arg)
        return E_INVALIDARG;
    const D3D9IndexBinding &current = device->state.indices;
    // The same buffer and size is nothing to do; user-memory indices are
    // never "the same" as a buffer binding.
    if (arg->hIndexBuffer == current.buffer && arg->Stride == current.stride && !current.userPointer)
        return S_OK;
    HwResource *buffer = nullptr;
    if (arg->hIndexBuffer && !(buffer = d3d9LiveResource(device, arg->hIndexBuffer)))
        return E_INVALIDARG;
    return d3d9BindIndices(device, buffer, arg->Stride);
}

HRESULT APIENTRY d3d9SetIndicesUm(HANDLE hDevice, UINT size, const VOID *pointer)
{
    return d3d9BindIndicesUm(static_cast<D3D9Device *>(hDevice), size, pointer);
}

// ---- Stream preparation -------------------------------------------------------------

uint32_t d3d9DeclarationStreamMask(const D3D9Device *device)
{
    // The index bit is set in any case, even with no declaration. Elements on streams 0, 0 and 2
    // give the index bit plus binary 101. Stream numbers past the limit are skipped because their
    // shift would leave the range of stream bits.
    uint32_t mask = kIndexBit;
    if (const HwVertexDecl *decl = device->state.declaration)
        for (uint32_t i = 0; i < decl->elementCount; i++)
            if (decl->elements[i].stream < kStreams)
                mask |= 1u << decl->elements[i].stream;
    return mask;
}

bool d3d9IndexBufferBusy(const D3D9Device *device)
{
    const HwResource *buffer = device->state.indices.buffer;
    // These are the buffers IndexSource can read on the CPU although they are not in system
    // memory. With no buffer bound the answer is false.
    return buffer && (buffer->lockCount || buffer->cpuShadowData);
}

bool d3d9IndicesFromRing(const D3D9Device *device, uint32_t *delta)
{
    const D3D9DrawStreams &ds = device->streams;
    const HwResource *ring = ds.rings[kIndexStream].buffer;
    // A stream binding carries an offset that can take the delta, but an index binding has none,
    // so the draw has to shift its start itself. A delta of 104 bytes is 52 two-byte or 26
    // four-byte indices. Indices replaced by a GPU copy keep their place and answer false, with
    // *delta left unwritten.
    if (!(ds.substituted & kIndexBit) || !ring || device->state.indices.buffer != ring)
        return false;
    *delta = ds.rings[kIndexStream].delta;
    return true;
}

HRESULT PrepareDrawStreams(D3D9Device *device, uint32_t start, uint32_t count, int64_t base, uint32_t minIndex,
                           uint32_t numVertices, bool indexed, bool bytes)
{
    D3D9DrawStreams &ds = device->streams;
    DeviceStateBlock &s = device->state;
    // Cleared before the first return, so that a restore after a draw without replacements finds
    // nothing to put back.
    ds.substituted = 0;
    // A snapshot, because binding the replacement indices below already changes the two masks.
    const uint32_t bound = ds.userMemory | ds.systemMemory;
    if (!bound)
        return S_OK;

    if (indexed && (bound & kIndexBit) && (ds.draw & kIndexBit)) {
        // Saved and marked before anything can fail, so the restore is right after each of the
        // error returns below.
        ds.savedIndices = s.indices;
        ds.substituted |= kIndexBit;
        const uint32_t size = s.indices.stride;
        if (size != 2 && size != 4)
            return E_INVALIDARG;
        // With bytes set, start is already a byte offset; otherwise it counts indices. Start 6 and
        // count 12 with two-byte indices give the byte range 12 to 36.
        const uint64_t first = bytes ? uint64_t(start) : uint64_t(start) * size;
        const uint64_t last = first + uint64_t(count) * size;
        HwResource *buffer = s.indices.buffer;
        HwResource *replacement = nullptr;
        const bool user = (ds.userMemory & kIndexBit) != 0;
        if (!user && !buffer)
            return E_INVALIDARG;
        const uint64_t dirty = buffer ? uint64_t(buffer->dirtyEnd > buffer->dirtyStart ? buffer->dirtyEnd - buffer->dirtyStart : 0) : 0;
        // For a buffer this picks the smaller copy. If the dirty range is larger than half of what
        // the draw reads, only the draw's indices go to the ring; otherwise the GPU copy is
        // brought up to date. A draw of 24 bytes takes the ring from 13 dirty bytes on. User
        // memory has no GPU copy and goes to the ring in any case.
        if (user || dirty > (last - first) / 2) {
            const UploadSource source = {user ? nullptr : buffer, 0, static_cast<const uint8_t *>(s.indices.userPointer)};
            const HRESULT status = UploadToStreamRing(device, kIndexStream, int64_t(first), int64_t(last), source);
            if (FAILED(status))
                return status;
            replacement = ds.rings[kIndexStream].buffer;
        } else {
            const HRESULT status = UploadSysmemStream(device, buffer);
            if (FAILED(status))
                return status;
            replacement = buffer->gpuCopy;
        }
        const HRESULT status = d3d9BindIndices(device, replacement, size);
        if (FAILED(status))
            return status;
    }

    // Only vertex streams that the draw uses and that the GPU cannot read directly. Subtracting 1
    // from the index bit leaves the bits of the vertex streams.
    const uint32_t streams = bound & ds.draw & (kIndexBit - 1);
    for (uint32_t stream = 0; stream < kStreams && streams >> stream; stream++) {
        if (!(streams & 1u << stream))
            continue;
        SaveStream(device, stream);
        // A copy, since the binding in the state is replaced further down while these values are
        // still needed.
        const D3D9Stream binding = s.streams[stream];
        const int64_t stride = binding.stride;
        const int64_t v = bytes ? int64_t(base) : int64_t(base) * stride;
        const bool user = (ds.userMemory & 1u << stream) != 0;
        HRESULT status = S_OK;
        // A negative base goes through the ring as well. With base -10, stride 16, offset 320,
        // minIndex 0 and 20 vertices the range is -160 to 160, which the upload reads from buffer
        // bytes 160 to 480. Placed at 0, the delta is 160, so the draw's first vertex is read at
        // 160 - 160 = 0.
        if (user || v < 0) {
            const int64_t first = v + int64_t(minIndex) * stride;
            const int64_t last = v + (int64_t(minIndex) + numVertices) * stride;
            const UploadSource source = {user ? nullptr : binding.buffer, binding.offset,
                                         static_cast<const uint8_t *>(binding.userPointer)};
            if (!user && !binding.buffer)
                return E_INVALIDARG;
            status = UploadToStreamRing(device, stream, first, last, source);
            // The delta alone is the new offset; the application's offset was already used up when
            // the source bytes were chosen.
            if (SUCCEEDED(status))
                status = d3d9BindStream(device, stream, ds.rings[stream].buffer, ds.rings[stream].delta,
                                        binding.stride);
        } else {
            if (!binding.buffer)
                return E_INVALIDARG;
            status = UploadSysmemStream(device, binding.buffer);
            // The GPU copy has the buffer's layout, so the application's offset stays valid.
            if (SUCCEEDED(status))
                status = d3d9BindStream(device, stream, binding.buffer->gpuCopy, binding.offset, binding.stride);
        }
        if (FAILED(status))
            return status;
    }
    return S_OK;
}

// Makes an indexed draw drawable without indices: for each stream to be replaced, the vertex of
// each index is copied out in index order and the result is bound through the ring. The bindings
// stay replaced until RestoreDrawStreams.
HRESULT ExpandIndexedDraw(D3D9Device *device, uint32_t start, uint32_t count, int64_t base, uint32_t minIndex,
                          uint32_t numVertices, bool bytes)
{
    D3D9DrawStreams &ds = device->streams;
    DeviceStateBlock &s = device->state;
    ds.substituted = 0;
    const uint8_t *indices = nullptr;
    uint64_t indexLimit = 0;
    HRESULT status = IndexSource(device, &indices, &indexLimit);
    if (FAILED(status))
        return status;
    const uint32_t size = s.indices.stride;
    if (size != 2 && size != 4)
        return E_INVALIDARG;
    const uint64_t first = bytes ? uint64_t(start) : uint64_t(start) * size;
    if (first + uint64_t(count) * size > indexLimit)
        return E_INVALIDARG;
    // One past the highest index the draw may use; an index at or above it is refused in the copy
    // loop.
    const uint64_t reach = uint64_t(minIndex) + numVertices;

    const uint32_t streams = (ds.userMemory | ds.systemMemory) & ds.draw & (kIndexBit - 1);
    for (uint32_t stream = 0; stream < kStreams && streams >> stream; stream++) {
        if (!(streams & 1u << stream))
            continue;
        SaveStream(device, stream);
        const D3D9Stream binding = s.streams[stream];
        const uint64_t stride = binding.stride;
        if (!stride)
            return E_INVALIDARG;
        const uint8_t *vertices = nullptr;
        int64_t origin = bytes ? int64_t(base) : int64_t(base) * int64_t(stride);
        uint64_t limit = ~0ull;
        if (binding.userPointer) {
            vertices = static_cast<const uint8_t *>(binding.userPointer);
        } else {
            if (!binding.buffer)
                return E_INVALIDARG;
            status = ReadAddress(device, binding.buffer, &vertices);
            if (FAILED(status))
                return status;
            origin += binding.offset;
            limit = StreamByteSize(binding.buffer);
        }
        const uint64_t total = uint64_t(count) * stride;
        // A success code other than S_OK: the stride is not zero here, so the count is, and there
        // is nothing to draw. FAILED does not catch it; a caller has to compare with S_OK.
        if (total == 0)
            return 1;
        if (total > k32Bits)
            return E_INVALIDARG;
        D3D9ExpansionBuffer &expansion = ds.expansion[stream];
        if (expansion.size < total) {
            void *grown = nullptr;
            // The new block is obtained before the old one is freed, so a failed allocation leaves
            // the old one in use. The old contents are not carried over, because each expansion
            // writes its bytes anew.
            if (osAllocMem(uint32_t(total), kTagLongLived, &grown) != kOsOk || !grown)
                return E_OUTOFMEMORY;
            osFreeMem(expansion.data);
            expansion.data = static_cast<uint8_t *>(grown);
            expansion.size = uint32_t(total);
        }
        uint8_t *to = expansion.data;
        for (uint32_t i = 0; i < count; i++, to += stride) {
            const uint8_t *at = indices + first + uint64_t(i) * size;
            uint32_t index = 0;
            if (size == 2) {
                uint16_t v16;
                // Copied bytewise because a byte offset or a user pointer need not be aligned for
                // the index size.
                std::memcpy(&v16, at, 2);
                index = v16;
            } else {
                std::memcpy(&index, at, 4);
            }
            const int64_t offset = origin + int64_t(index) * int64_t(stride);
            // The whole vertex must lie inside the buffer: origin 32, stride 16 and index 5 give
            // bytes 112 to 128, which just fits a limit of 128. For user memory the limit is the
            // largest 64-bit value, so only the index and the sign are tested.
            if (index >= reach || offset < 0 || uint64_t(offset) + stride > limit)
                return E_INVALIDARG;
            std::memcpy(to, vertices + offset, stride);
        }
        const UploadSource source = {nullptr, 0, expansion.data};
        // The expanded vertices start at 0, so vertex i is read at delta + i * stride and the draw
        // that follows has to begin at vertex 0.
        status = UploadToStreamRing(device, stream, 0, int64_t(total), source);
        if (SUCCEEDED(status))
            status = d3d9BindStream(device, stream, ds.rings[stream].buffer, ds.rings[stream].delta,
                                    binding.stride);
        if (FAILED(status))
            return status;
    }
    return S_OK;
}

void RestoreDrawStreams(D3D9Device *device)
{
    D3D9DrawStreams &ds = device->streams;
    if (ds.substituted & kIndexBit) {
        const D3D9IndexBinding &saved = ds.savedIndices;
        // Going back through the bind functions also returns the index bits of both masks to what
        // they were before the draw.
        if (saved.userPointer)
            d3d9BindIndicesUm(device, saved.stride, saved.userPointer);
        else
            d3d9BindIndices(device, saved.buffer, saved.stride);
    }
    for (uint32_t stream = 0; stream < kStreams; stream++) {
        if (!(ds.substituted & 1u << stream))
            continue;
        const D3D9Stream &saved = ds.saved[stream];
        if (saved.userPointer) {
            const D3DDDIARG_SETSTREAMSOURCEUM arg = {stream, saved.stride};
            hwCall(device->hw, kHwSetStreamSourceUm, StreamWord(&arg), StreamWord(saved.userPointer));
            SetMaskBit(ds.userMemory, 1u << stream, true);
            SetMaskBit(ds.systemMemory, 1u << stream, false);
        } else {
            d3d9BindStream(device, stream, saved.buffer, saved.offset, saved.stride);
        }
    }
    // Makes a second restore do nothing.
    ds.substituted = 0;
}

void FlushShadowedBuffers(D3D9Device *device)
{
    // Cleared first, so WaitDrawEvent waits only if this draw refreshed a buffer.
    device->eventQueryPending = 0;
    if (!device->shadowLockCount)
        return;
    HardwareDevice *hw = device->hw;
    // One round more than there are streams; the last one takes the index buffer.
    for (uint32_t i = 0; i <= kStreams; i++) {
        HwResource *buffer = i < kStreams ? device->state.streams[i].buffer : device->state.indices.buffer;
        if (!buffer)
            continue;
        if (!buffer->renameCount && buffer->lockCount) {
            if (buffer->cpuShadowData) {
                // Copies the whole CPU shadow into the buffer the GPU reads, since the application
                // may still be writing under its lock. The caches are invalidated after the copy
                // has been issued, so that the draw does not read old contents.
                D3D9BufBltArgs blit = {buffer, buffer->cpuShadowResource, 0, 0, StreamByteSize(buffer)};
                hwCall(hw, kHwBufBlt, StreamWord(&blit));
            }
            hwCall(hw, kHwInvalidateCaches, StreamWord(buffer));
            device->eventQueryPending = 1;
        } else if (buffer->asyncUnlocked) {
            hwCall(hw, kHwInvalidateCaches, StreamWord(buffer));
        }
    }
}

// Waits for the GPU after a draw that refreshed shadowed buffers, for at
// most two seconds of the clock.
HRESULT WaitDrawEvent(D3D9Device *device)
{
    if (!(d3d9ProfileFlags(device->profile) & kProfileEventWait) || !device->eventQueryPending || !device->eventQuery)
        return S_OK;
    const D3DDDIARG_ISSUEQUERY issue = {device->eventQuery, D3DDDIISSUE_END};
    HRESULT status = hwCall(device->hw, kHwIssueQuery, StreamWord(&issue));
    if (FAILED(status))
        return status;
    uint32_t answer = 0;
    D3DDDIARG_GETQUERYDATA get = {device->eventQuery, &answer};
    uint64_t begin = 0, now = 0, frequency = 0;
    osQueryCounter(&begin);
    osQueryFrequency(&frequency);
    // Any success code other than S_OK means the query has no answer yet, so the loop polls again
    // after a millisecond.
    while ((status = hwCall(device->hw, kHwGetQueryData, StreamWord(&get))) != S_OK) {
        if (FAILED(status))
            return status;
        osQueryCounter(&now);
        // Multiplying before dividing keeps the milliseconds exact: 20,000,000 ticks at 10,000,000
        // per second give 2000 and end the wait. The first test keeps a frequency of 0 out of the
        // division.
        if (frequency && (now - begin) * 1000 / frequency >= kEventWaitMilliseconds) {
            OutputDebugStringA("QxD3D9: the draw event did not answer within 2000 ms\n");
            return E_FAIL;
        }
        osSleepMicro(1000);
    }
    device->eventQueryPending = 0;
    return S_OK;
}

void FreeUploadBuffers(D3D9Device *device)
{
    D3D9DrawStreams &ds = device->streams;
    // Expansion memory is ordinary system memory and is freed even without a hardware device. The
    // rings are driver resources and can be destroyed only through one.
    for (D3D9ExpansionBuffer &e : ds.expansion) {
        osFreeMem(e.data);
        e = {};
    }
    if (!device->hw)
        return;
    for (D3D9UploadRing &ring : ds.rings) {
        DestroyBuffer(device, ring.buffer);
        ring = {};
    }
}
