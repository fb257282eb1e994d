// The image stubs' copies: every byte the GL's unpack reads from the
// application's pointer under the client's pixel-store shadow (row length,
// alignment, the three skips, the image height of 3D images), copied into
// the queue before the stub returns.
#include <algorithm>
#include <cstring>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "mt/client_memory.h"
#include "mt/queue.h"
#include "mt/shadows.h"
#include "pixels/span.h"

using namespace gl;

// Queues TexImage2D, DrawPixels and Bitmap calls together with a private copy of their image.
// __mtImageCall picks the arguments by slot and has __mtUnpackImageSize work out, from the unpack
// state kept in the queue, how far the GL would read. ImageBlock then copies those bytes or passes
// the pointer value on, and Queue appends the finished record at the client cursor, handing the
// buffer over once it is full. Without a queue or a copy, the same arguments go straight to the GL
// entry with the caller's own pointer.
uint32_t __mtFormatComponents(uint32_t type, uint32_t format)
{
    // A packed type keeps a whole pixel in one element, so it counts as 1 whatever the format.
    // This has to be tested before the format: GL_RGBA with 0x8036 would otherwise count four
    // elements per pixel.
    const bool packed = (type >= 0x8032 && type <= 0x8036) || (type >= 0x8362 && type <= 0x8368) ||
                        type == 0x84FA || type == 0x8C3B || type == 0x8C3E || type == 0x8DAD;
    if (packed)
        return 1;
    switch (format) {
    case GL_RGB:
    case GL_BGR:
    case 0x8D98: // GL_RGB_INTEGER
    case 0x8D9A: // GL_BGR_INTEGER
        return 3;
    case GL_RGBA:
    case GL_BGRA:
    case 0x8000: // GL_ABGR_EXT
    case 0x8D99: // GL_RGBA_INTEGER
    case 0x8D9B: // GL_BGRA_INTEGER
        return 4;
    case GL_LUMINANCE_ALPHA:
    case 0x8227: // GL_RG
    case 0x8228: // GL_RG_INTEGER
    case 0x8D9D: // GL_LUMINANCE_ALPHA_INTEGER_EXT
        return 2;
    default:
        return 1;
    }
}

// Bytes from the pointer up to the last one the unpack of a width x height
// x depth image reads; 0 for an image of no pixels or a negative size.
uint64_t __mtUnpackImageSize(const __MtQueue *q, int32_t width, int32_t height, int32_t depth, uint32_t format,
                             uint32_t type, bool threeD, uint64_t *room)
{
    // Cleared first so that the early returns leave the caller a defined size.
    if (room)
        *room = 0;
    // Tested while still signed; -1 cast to uint64_t would become an enormous size.
    if (width <= 0 || height <= 0 || depth <= 0)
        return 0;
    // A row length of 0 means rows are as long as the image is wide; the image height below
    // follows the same rule, for 3D images only.
    const uint64_t length = q->unpackRowLength ? uint64_t(q->unpackRowLength) : uint64_t(width);
    const uint64_t rows = threeD && q->unpackImageHeight ? uint64_t(q->unpackImageHeight) : uint64_t(height);
    // 0 counts as 4, the GL's default, which also keeps the stride division from dividing by zero.
    const uint64_t alignment = uint64_t(q->unpackAlignment ? q->unpackAlignment : 4);
    if (type == GL_BITMAP) {
        // Rows of bits; the skipped pixels are bits of the first bytes.
        const uint64_t rowBytes = (length + 7) / 8, stride = (rowBytes + alignment - 1) / alignment * alignment;
        // Whole skipped bytes go into skip, the leftover bits into last. Width 10 with 13 skipped
        // pixels: skip gains 1 byte, and last is (5 + 10 + 7) / 8 = 2, since bits 13 to 22 lie in
        // bytes 1 and 2.
        const uint64_t skip = uint64_t(q->unpackSkipRows) * stride + uint64_t(q->unpackSkipPixels) / 8;
        const uint64_t last = (uint64_t(q->unpackSkipPixels) % 8 + uint64_t(width) + 7) / 8;
        // Either term can be the larger. Width 32 with 5 skipped pixels at alignment 4 reaches 5
        // bytes into the last row, past its stride of 4.
        if (room)
            *room = std::max(skip + (uint64_t(height) - 1) * stride + last, skip + uint64_t(height) * stride);
        return skip + (uint64_t(height) - 1) * stride + last;
    }
    const uint64_t pixel = uint64_t(__mtFormatComponents(type, format)) * __glTypeByteSize(type);
    if (pixel == 0)
        return 0; // a type the GL refuses: it reads nothing
    // Rounds a row up to the alignment: 5 pixels of three 1-byte components are 15 bytes, with a
    // stride of 16 at alignment 4.
    const uint64_t rowBytes = length * pixel, stride = (rowBytes + alignment - 1) / alignment * alignment;
    const uint64_t image = stride * rows;
    const uint64_t skip = (threeD ? uint64_t(q->unpackSkipImages) * image : 0) +
                          uint64_t(q->unpackSkipRows) * stride + uint64_t(q->unpackSkipPixels) * pixel;
    // The last row counts only up to its last pixel, as the application need not own the padding
    // after it. A 5 x 2 image of 3-byte pixels at alignment 4, with no skips, reads 16 + 15 = 31
    // bytes and gets a room of 32.
    const uint64_t read = skip + (uint64_t(depth) - 1) * image + (uint64_t(height) - 1) * stride + uint64_t(width) * pixel;
    // Room for the last row's padding too, zeroed, for a GL that reads whole rows.
    if (room)
        *room = std::max(read, read - uint64_t(width) * pixel + stride);
    return read;
}

namespace
{

uint32_t UnpackArg(const uint8_t *args, uint32_t index)
{
    // The arguments are an array of 32-bit words; memcpy reads one without asking for alignment or
    // a matching type.
    uint32_t v;
    std::memcpy(&v, args + 4 * index, 4);
    return v;
}

// The application's image copied, or its value passed on (an unpack buffer
// bound, a null pointer, no pixels); false when no copy could be had.
bool ImageBlock(__MtQueue *q, const void *pointer, uint64_t bytes, uint64_t room, bool nullAllowed, __MtBlock *block)
{
    *block = {const_cast<void *>(pointer), 0};
    // With an unpack buffer bound the pointer is an offset into that buffer and must not be read
    // here. The test comes before the one for null because offset 0 is valid.
    if (q->bufferBinding[3] || (nullAllowed && !pointer))
        return true;
    // Still a success, so the call is queued with a null pointer: an empty glBitmap, for one,
    // still moves the raster position.
    if (bytes == 0 || !pointer) {
        block->pointer = nullptr;
        return true;
    }
    // Keeps the size within 32 bits for the cast below; a larger image takes the direct call
    // instead.
    if (room > 0x7FFFFFF8u)
        return false;
    *block = __mtAllocData(q, uint32_t(room));
    if (!block->pointer)
        return false;
    std::memcpy(block->pointer, pointer, size_t(bytes));
    // Needs room >= bytes, which the std::max in __mtUnpackImageSize guarantees for each non-empty
    // image.
    std::memset(static_cast<uint8_t *>(block->pointer) + bytes, 0, size_t(room - bytes));
    return true;
}

// A command put together on the stack before it enters the queue. The array fits the largest
// record, TexImage2D with 48 bytes; words that are not set stay zero, such as the last one of the
// 32-byte DrawPixels record.
struct alignas(8) ImageRecord {
    uint8_t bytes[48] = {};
    int16_t size;
    ImageRecord(uint32_t slot, int16_t recordSize) : size(recordSize)
    {
        const __MtCommand header = {int16_t(kMtFirstSlotOpcode + slot), recordSize};
        std::memcpy(bytes, &header, sizeof header);
    }
    void Word(uint32_t offset, uint32_t value) { std::memcpy(bytes + offset, &value, 4); }
};

void Queue(__MtQueue *q, const ImageRecord &r)
{
    // The cursor is fetched through the queue on each call, since the swap thread points
    // clientCursor at the other buffer after a hand-over.
    uint8_t *at = *q->clientCursor;
    std::memcpy(at, r.bytes, size_t(r.size));
    *q->clientCursor = at + r.size;
    // Marks work queued since the last reply; __mtAwaitReply sets the state again.
    q->syncState = 0;
    q->queuedCalls++;
    // The limit is tested after the write, so a buffer must have space for a whole record beyond a
    // cursor that is just below the limit.
    if (uintptr_t(at + r.size) >= uintptr_t(*q->clientLimit))
        __mtHandOver(q);
}

// Records hold an address in one 32-bit word, as the argument words do, so this relies on 32-bit
// pointers.
uint32_t ImageAddress(const void *p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// Answers false only for a slot it does not handle. True means the call was queued or has already
// been made, so the caller must not issue it again.
bool __mtImageCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    if (slot != kGlSlotTexImage2D && slot != kGlSlotDrawPixels && slot != kGlSlotBitmap)
        return false;
    __MtBlock block = {};
    bool copied = false;
    uint64_t room = 0;
    if (q) {
        if (slot == kGlSlotTexImage2D) {
            const void *pixels = reinterpret_cast<const void *>(uintptr_t(UnpackArg(args, 8)));
            const uint64_t bytes = __mtUnpackImageSize(q, int32_t(UnpackArg(args, 3)), int32_t(UnpackArg(args, 4)), 1,
                                                       UnpackArg(args, 6), UnpackArg(args, 7), false, &room);
            // The record holds arguments 0 to 7 at bytes 4 to 35, then the heap flag and the
            // address. The flag is 0 when the pointer was passed on and not copied.
            if ((copied = ImageBlock(q, pixels, bytes, room, true, &block))) {
                ImageRecord r(slot, 48);
                for (uint32_t i = 0; i < 8; i++)
                    r.Word(4 + 4 * i, UnpackArg(args, i));
                r.Word(36, block.isHeap);
                r.Word(40, ImageAddress(block.pointer));
                Queue(q, r);
            }
        } else if (slot == kGlSlotDrawPixels) {
            const void *pixels = reinterpret_cast<const void *>(uintptr_t(UnpackArg(args, 4)));
            const uint64_t bytes = __mtUnpackImageSize(q, int32_t(UnpackArg(args, 0)), int32_t(UnpackArg(args, 1)), 1,
                                                       UnpackArg(args, 2), UnpackArg(args, 3), false, &room);
            if ((copied = ImageBlock(q, pixels, bytes, room, false, &block))) {
                ImageRecord r(slot, 32);
                for (uint32_t i = 0; i < 4; i++)
                    r.Word(4 + 4 * i, UnpackArg(args, i));
                r.Word(20, block.isHeap);
                r.Word(24, ImageAddress(block.pointer));
                Queue(q, r);
            }
        } else {
            const void *bitmap = reinterpret_cast<const void *>(uintptr_t(UnpackArg(args, 6)));
            // glBitmap has no format or type argument; GL_BITMAP selects the sizing by bits, which
            // ignores the format.
            const uint64_t bytes = __mtUnpackImageSize(q, int32_t(UnpackArg(args, 0)), int32_t(UnpackArg(args, 1)), 1,
                                                       GL_COLOR_INDEX, GL_BITMAP, false, &room);
            if ((copied = ImageBlock(q, bitmap, bytes, room, false, &block))) {
                ImageRecord r(slot, 40);
                // Words 2 to 5 are floats, copied as raw bits and never converted.
                for (uint32_t i = 0; i < 6; i++)
                    r.Word(4 + 4 * i, UnpackArg(args, i));
                r.Word(28, block.isHeap);
                r.Word(32, ImageAddress(block.pointer));
                Queue(q, r);
            }
        }
    }
    if (copied)
        return true;
    // No queue, or no copy to be had: the GL's own call once the worker drained.
    if (q) {
        // Calls queued earlier have to take effect first, or this direct one would overtake them.
        __mtSyncIfPending(q);
        q->syncCalls++;
    }
    const __GlProc entry = __glStubOf(slot);
    auto w = [&](uint32_t i) { return UnpackArg(args, i); };
    // Each cast must match the entry's real signature: under 32-bit WINAPI the callee removes its
    // arguments from the stack, so a wrong count would corrupt it.
    if (slot == kGlSlotTexImage2D) {
        reinterpret_cast<void(WINAPI *)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                        const void *)>(reinterpret_cast<void *>(entry))(
            w(0), int32_t(w(1)), int32_t(w(2)), int32_t(w(3)), int32_t(w(4)), int32_t(w(5)), w(6), w(7),
            reinterpret_cast<const void *>(uintptr_t(w(8))));
    } else if (slot == kGlSlotDrawPixels) {
        reinterpret_cast<void(WINAPI *)(int32_t, int32_t, uint32_t, uint32_t, const void *)>(
            reinterpret_cast<void *>(entry))(int32_t(w(0)), int32_t(w(1)), w(2), w(3),
                                             reinterpret_cast<const void *>(uintptr_t(w(4))));
    } else {
        // The same four float words, reread as floats; passing them through w() would turn their
        // bit patterns into integers.
        float f[4];
        std::memcpy(f, args + 8, sizeof f);
        reinterpret_cast<void(WINAPI *)(int32_t, int32_t, float, float, float, float, const void *)>(
            reinterpret_cast<void *>(entry))(int32_t(w(0)), int32_t(w(1)), f[0], f[1], f[2], f[3],
                                             reinterpret_cast<const void *>(uintptr_t(w(6))));
    }
    return true;
}
