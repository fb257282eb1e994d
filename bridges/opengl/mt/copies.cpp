// The stubs whose block of application memory is copied out of line: the
// 1D, 3D and sub-image uploads, the compressed images, the uniform vectors
// and matrices, the program parameter batches, the buffer clears, the
// object-buffer update, buffer data and sub-data, program strings, texture
// priorities, the names of the deletes and the transform-feedback
// varyings. Sizes are formed in 64 bits; a negative count
// copies nothing (the record goes with a null block and the GL refuses it);
// a size or block that cannot be had runs the GL's own call on the client
// once the worker has drained.
#include <cstring>
#include <utility>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "mt/client_memory.h"
#include "mt/queue.h"
#include "mt/shadows.h"

using namespace gl;

namespace
{

enum CopyBytes : uint8_t {
    kImageBytes,      // an upload's unpack size
    kCompressedBytes, // the image size argument
    kCountBytes,      // count x element size
    kClearBytes,      // 16 for a colour buffer, else 4
    kSizeBytes,       // the size argument
};

enum CopyLayout : uint8_t {
    kFlagThenBlock,  // the arguments, the flag, the block 8-aligned
    kBlockInPlace,   // the arguments before the pointer, the block, the rest, the flag
    kMatrixLayout,   // location, count, transpose and flag bytes, the block
    kRangeLayout,    // target, then offset and size in 8-byte fields, the block, the flag
};

struct CopySlot {
    uint32_t slot;
    uint8_t words;     // 32-bit parameters besides the pointer
    uint8_t pointerAt; // the pointer's place among the parameters
    CopyLayout layout;
    CopyBytes bytes;
    // kImageBytes: width, height, depth (0xFF: 1), format, type indices;
    // kCompressedBytes / kSizeBytes: [0] the size index; kCountBytes: [0]
    // the count index, unit the element bytes.
    uint8_t at[5];
    uint32_t unit;
};

constexpr uint8_t kOne = 0xFF;

constexpr CopySlot kCopySlots[] = {
    {kGlSlotTexImage1D, 7, 7, kFlagThenBlock, kImageBytes, {3, kOne, kOne, 5, 6}, 0},
    {kGlSlotTexImage3D, 9, 9, kFlagThenBlock, kImageBytes, {3, 4, 5, 7, 8}, 0},
    {kGlSlotTexSubImage1D, 6, 6, kFlagThenBlock, kImageBytes, {3, kOne, kOne, 4, 5}, 0},
    {kGlSlotTexSubImage2D, 8, 8, kFlagThenBlock, kImageBytes, {4, 5, kOne, 6, 7}, 0},
    {kGlSlotTexSubImage3D, 10, 10, kFlagThenBlock, kImageBytes, {5, 6, 7, 8, 9}, 0},
    {kGlSlotCompressedTexImage1D, 6, 6, kFlagThenBlock, kCompressedBytes, {5}, 0},
    {kGlSlotCompressedTexImage2D, 7, 7, kFlagThenBlock, kCompressedBytes, {6}, 0},
    {kGlSlotCompressedTexImage3D, 8, 8, kFlagThenBlock, kCompressedBytes, {7}, 0},
    {kGlSlotCompressedTexSubImage1D, 6, 6, kFlagThenBlock, kCompressedBytes, {5}, 0},
    {kGlSlotCompressedTexSubImage2D, 8, 8, kFlagThenBlock, kCompressedBytes, {7}, 0},
    {kGlSlotCompressedTexSubImage3D, 10, 10, kFlagThenBlock, kCompressedBytes, {9}, 0},
    {kGlSlotUniform1fv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 4},
    {kGlSlotUniform2fv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 8},
    {kGlSlotUniform3fv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 12},
    {kGlSlotUniform4fv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 16},
    {kGlSlotUniform1iv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 4},
    {kGlSlotUniform2iv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 8},
    {kGlSlotUniform3iv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 12},
    {kGlSlotUniform4iv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 16},
    {kGlSlotUniform1uiv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 4},
    {kGlSlotUniform2uiv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 8},
    {kGlSlotUniform3uiv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 12},
    {kGlSlotUniform4uiv, 2, 2, kFlagThenBlock, kCountBytes, {1}, 16},
    {kGlSlotUniformMatrix2fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 16},
    {kGlSlotUniformMatrix3fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 36},
    {kGlSlotUniformMatrix4fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 64},
    {kGlSlotUniformMatrix2x3fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 24},
    {kGlSlotUniformMatrix2x4fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 32},
    {kGlSlotUniformMatrix3x2fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 24},
    {kGlSlotUniformMatrix3x4fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 48},
    {kGlSlotUniformMatrix4x2fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 32},
    {kGlSlotUniformMatrix4x3fv, 3, 3, kMatrixLayout, kCountBytes, {1}, 48},
    {kGlSlotProgramEnvParameters4fvEXT, 3, 3, kBlockInPlace, kCountBytes, {2}, 16},
    {kGlSlotProgramLocalParameters4fvEXT, 3, 3, kBlockInPlace, kCountBytes, {2}, 16},
    {kGlSlotClearBufferiv, 2, 2, kFlagThenBlock, kClearBytes, {}, 0},
    {kGlSlotClearBufferuiv, 2, 2, kFlagThenBlock, kClearBytes, {}, 0},
    {kGlSlotClearBufferfv, 2, 2, kFlagThenBlock, kClearBytes, {}, 0},
    {kGlSlotUpdateObjectBufferATI, 4, 3, kBlockInPlace, kSizeBytes, {2}, 0},
    {kGlSlotBufferData, 3, 2, kBlockInPlace, kSizeBytes, {1}, 0},
    {kGlSlotBufferSubData, 3, 3, kRangeLayout, kSizeBytes, {2}, 0},
    {kGlSlotProgramStringARB, 3, 3, kBlockInPlace, kCountBytes, {2}, 1},
    {kGlSlotDeleteTextures, 1, 1, kBlockInPlace, kCountBytes, {0}, 4},
    {kGlSlotDeleteQueries, 1, 1, kBlockInPlace, kCountBytes, {0}, 4},
    {kGlSlotDeleteBuffers, 1, 1, kBlockInPlace, kCountBytes, {0}, 4},
    {kGlSlotDeleteVertexArrays, 1, 1, kBlockInPlace, kCountBytes, {0}, 4},
    {kGlSlotDeleteProgramsARB, 1, 1, kBlockInPlace, kCountBytes, {0}, 4},
    {kGlSlotDeleteRenderbuffers, 1, 1, kBlockInPlace, kCountBytes, {0}, 4},
    {kGlSlotDeleteFramebuffers, 1, 1, kBlockInPlace, kCountBytes, {0}, 4},
};

// Where a record's pieces lie.
constexpr uint32_t kCopyMostWords = 10;
struct CopyPlaces {
    uint32_t word[kCopyMostWords];
    uint32_t flag, block, size;
    bool byteFlag;
};

CopyPlaces PlacesOf(const CopySlot &s)
{
    CopyPlaces p;
    std::memset(&p, 0, sizeof p);
    if (s.layout == kMatrixLayout) {
        p.word[0] = 4, p.word[1] = 8, p.word[2] = 12;
        p.flag = 14, p.block = 16, p.size = 24, p.byteFlag = true;
        return p;
    }
    if (s.layout == kRangeLayout) {
        p.word[0] = 4, p.word[1] = 8, p.word[2] = 16;
        p.block = 24, p.flag = 32, p.size = 40;
        return p;
    }
    if (s.layout == kFlagThenBlock) {
        for (uint32_t k = 0; k < s.words && k < kCopyMostWords; k++)
            p.word[k] = 4 + 4 * k;
        p.flag = 4 + 4 * s.words;
        p.block = (p.flag + 4 + 7) & ~7u;
        p.size = p.block + 8;
        return p;
    }
    for (uint32_t k = 0; k < s.pointerAt; k++)
        p.word[k] = 4 + 4 * k;
    p.block = (4 + 4 * s.pointerAt + 7) & ~7u;
    for (uint32_t k = s.pointerAt; k < s.words && k < kCopyMostWords; k++)
        p.word[k] = p.block + 8 + 4 * (k - s.pointerAt);
    p.flag = p.block + 8 + 4 * (s.words - s.pointerAt);
    p.size = (p.flag + 4 + 7) & ~7u;
    return p;
}

const CopySlot *FindCopySlot(uint32_t slot)
{
    for (const CopySlot &s : kCopySlots)
        if (s.slot == slot)
            return &s;
    return nullptr;
}

// The call's parameters in order, the pointer at its place.
struct CopyCall {
    uint32_t value[11];
    uint32_t count;
};

template <size_t> using CopyWord = uint32_t;
template <size_t... I> void CallCopyWords(__GlProc entry, const uint32_t *w, std::index_sequence<I...>)
{
    reinterpret_cast<void(WINAPI *)(CopyWord<I>...)>(reinterpret_cast<void *>(entry))(w[I]...);
}

void CallCopy(uint32_t slot, const CopyCall &c)
{
    const __GlProc entry = __glStubOf(slot);
    switch (c.count) {
    case 2:
        return CallCopyWords(entry, c.value, std::make_index_sequence<2>());
    case 3:
        return CallCopyWords(entry, c.value, std::make_index_sequence<3>());
    case 4:
        return CallCopyWords(entry, c.value, std::make_index_sequence<4>());
    case 5:
        return CallCopyWords(entry, c.value, std::make_index_sequence<5>());
    case 6:
        return CallCopyWords(entry, c.value, std::make_index_sequence<6>());
    case 7:
        return CallCopyWords(entry, c.value, std::make_index_sequence<7>());
    case 8:
        return CallCopyWords(entry, c.value, std::make_index_sequence<8>());
    case 9:
        return CallCopyWords(entry, c.value, std::make_index_sequence<9>());
    case 10:
        return CallCopyWords(entry, c.value, std::make_index_sequence<10>());
    case 11:
        return CallCopyWords(entry, c.value, std::make_index_sequence<11>());
    default:
        return;
    }
}

// The words of a call, the pointer apart.
uint32_t WordOf(const CopySlot &s, const uint8_t *args, uint32_t k)
{
    return __mtArgWord(args, k < s.pointerAt ? k : k + 1);
}

// The bytes the call reads from its pointer; false for a size that cannot
// be had. *pass: the pointer goes as given (an unpack buffer's offset, a
// null pointer, nothing to read); *refused: a negative count, a null block.
bool CopySize(const __MtQueue *q, const CopySlot &s, const uint8_t *args, const void *pointer, uint64_t *bytes,
              uint64_t *room, bool *pass, bool *refused)
{
    *bytes = *room = 0;
    *pass = *refused = false;
    auto word = [&](uint8_t k) { return WordOf(s, args, k); };
    switch (s.bytes) {
    case kImageBytes: {
        if (q->bufferBinding[3] || !pointer) {
            *pass = true;
            return true;
        }
        const bool threeD = s.at[2] != kOne;
        const int32_t width = int32_t(word(s.at[0]));
        const int32_t height = s.at[1] == kOne ? 1 : int32_t(word(s.at[1]));
        const int32_t depth = threeD ? int32_t(word(s.at[2])) : 1;
        *bytes = __mtUnpackImageSize(q, width, height, depth, word(s.at[3]), word(s.at[4]), threeD, room);
        break;
    }
    case kCompressedBytes: {
        if (q->bufferBinding[3] || !pointer) {
            *pass = true;
            return true;
        }
        const int32_t size = int32_t(word(s.at[0]));
        if (size < 0) {
            *refused = true;
            return true;
        }
        *bytes = *room = uint64_t(size);
        break;
    }
    case kCountBytes: {
        const int32_t count = int32_t(word(s.at[0]));
        if (count < 0) {
            *refused = true;
            return true;
        }
        *bytes = *room = uint64_t(count) * s.unit;
        break;
    }
    case kClearBytes:
        *bytes = *room = word(0) == GL_COLOR ? 16 : 4;
        break;
    case kSizeBytes:
        *bytes = *room = word(s.at[0]);
        break;
    }
    if (*bytes == 0 || !pointer) {
        *pass = true;
        return true;
    }
    return *room <= 0x7FFFFFF0u;
}

// The record with its block; false when no copy could be had.
bool QueueCopy(__MtQueue *q, const CopySlot &s, const uint8_t *args)
{
    const void *pointer = reinterpret_cast<const void *>(uintptr_t(__mtArgWord(args, s.pointerAt)));
    uint64_t bytes, room;
    bool pass, refused;
    if (!CopySize(q, s, args, pointer, &bytes, &room, &pass, &refused))
        return false;
    __MtBlock block = {const_cast<void *>(pointer), 0};
    if (refused) {
        block.pointer = nullptr;
    } else if (!pass) {
        block = __mtAllocData(q, uint32_t(room));
        if (!block.pointer)
            return false;
        std::memcpy(block.pointer, pointer, size_t(bytes));
        std::memset(static_cast<uint8_t *>(block.pointer) + bytes, 0, size_t(room - bytes));
    }
    const CopyPlaces p = PlacesOf(s);
    alignas(8) uint8_t record[64] = {};
    const __MtCommand header = {int16_t(kMtFirstSlotOpcode + s.slot), int16_t(p.size)};
    std::memcpy(record, &header, sizeof header);
    for (uint32_t k = 0; k < s.words && k < kCopyMostWords; k++) {
        const uint32_t w = WordOf(s, args, k);
        if (s.layout == kMatrixLayout && k == 2)
            record[p.word[k]] = uint8_t(w);
        else
            std::memcpy(record + p.word[k], &w, 4);
    }
    if (p.byteFlag)
        record[p.flag] = uint8_t(block.isHeap);
    else
        std::memcpy(record + p.flag, &block.isHeap, 4);
    const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(block.pointer));
    std::memcpy(record + p.block, &address, 4);
    __mtQueueRecord(q, record, p.size);
    return true;
}

// glTransformFeedbackVaryings: one block of count pointers followed by the
// names with their zeros, pointer i at name i inside the block (program 4,
// count 8, flag 12, block 16, bufferMode 24); false when no block can be had.
bool QueueVaryings(__MtQueue *q, const uint8_t *args)
{
    const uint32_t program = __mtArgWord(args, 0), bufferMode = __mtArgWord(args, 3);
    const int32_t count = int32_t(__mtArgWord(args, 1));
    const auto *names = reinterpret_cast<const char *const *>(uintptr_t(__mtArgWord(args, 2)));
    __MtBlock block = {nullptr, 0};
    if (count > 0) {
        if (!names)
            return false;
        uint64_t total = 0;
        for (int32_t i = 0; i < count; i++) {
            if (!names[i])
                return false;
            total += uint64_t(std::strlen(names[i])) + 5;
        }
        if (total > 0x7FFFFFF0u)
            return false;
        block = __mtAllocData(q, uint32_t(total));
        if (!block.pointer)
            return false;
        auto *pointers = static_cast<uint32_t *>(block.pointer);
        char *text = static_cast<char *>(block.pointer) + 4 * size_t(count);
        for (int32_t i = 0; i < count; i++) {
            const size_t length = std::strlen(names[i]) + 1;
            std::memcpy(text, names[i], length);
            pointers[i] = uint32_t(reinterpret_cast<uintptr_t>(text));
            text += length;
        }
    }
    alignas(8) uint8_t record[32] = {};
    const __MtCommand header = {int16_t(kMtFirstSlotOpcode + kGlSlotTransformFeedbackVaryings), 32};
    const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(block.pointer));
    std::memcpy(record, &header, sizeof header);
    std::memcpy(record + 4, &program, 4);
    std::memcpy(record + 8, &count, 4);
    std::memcpy(record + 12, &block.isHeap, 4);
    std::memcpy(record + 16, &address, 4);
    std::memcpy(record + 24, &bufferMode, 4);
    __mtQueueRecord(q, record, 32);
    return true;
}

// glPrioritizeTextures: the names and the priorities each in a block (n 4,
// blocks 8 and 16, their flags 24 and 28); false when a block cannot be had.
bool QueuePriorities(__MtQueue *q, const uint8_t *args)
{
    const int32_t n = int32_t(__mtArgWord(args, 0));
    const void *from[2] = {reinterpret_cast<const void *>(uintptr_t(__mtArgWord(args, 1))),
                           reinterpret_cast<const void *>(uintptr_t(__mtArgWord(args, 2)))};
    __MtBlock block[2] = {{const_cast<void *>(from[0]), 0}, {const_cast<void *>(from[1]), 0}};
    if (n < 0) {
        block[0].pointer = block[1].pointer = nullptr;
    } else if (n > 0) {
        if (uint64_t(n) * 4 > 0x7FFFFFF0u)
            return false;
        for (int i = 0; i < 2; i++) {
            if (!from[i])
                continue;
            block[i] = __mtAllocData(q, uint32_t(n) * 4);
            if (!block[i].pointer) {
                if (i == 1 && block[0].isHeap)
                    __mtFreeData(block[0].pointer);
                return false;
            }
            std::memcpy(block[i].pointer, from[i], size_t(n) * 4);
        }
    }
    alignas(8) uint8_t record[32] = {};
    const __MtCommand header = {int16_t(kMtFirstSlotOpcode + kGlSlotPrioritizeTextures), 32};
    std::memcpy(record, &header, sizeof header);
    std::memcpy(record + 4, &n, 4);
    for (int i = 0; i < 2; i++) {
        const uint32_t address = uint32_t(reinterpret_cast<uintptr_t>(block[i].pointer));
        std::memcpy(record + 8 + 8 * i, &address, 4);
        std::memcpy(record + 24 + 4 * i, &block[i].isHeap, 4);
    }
    __mtQueueRecord(q, record, 32);
    return true;
}

} // namespace

bool __mtCopyCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    if (slot == kGlSlotPrioritizeTextures) {
        if (q && QueuePriorities(q, args))
            return true;
        if (q) {
            __mtSyncIfPending(q);
            q->syncCalls++;
        }
        CallCopy(slot, {{__mtArgWord(args, 0), __mtArgWord(args, 1), __mtArgWord(args, 2)}, 3});
        return true;
    }
    if (slot == kGlSlotTransformFeedbackVaryings) {
        if (q && QueueVaryings(q, args))
            return true;
        if (q) {
            __mtSyncIfPending(q);
            q->syncCalls++;
        }
        CallCopy(slot, {{__mtArgWord(args, 0), __mtArgWord(args, 1), __mtArgWord(args, 2), __mtArgWord(args, 3)}, 4});
        return true;
    }
    const CopySlot *s = FindCopySlot(slot);
    if (!s)
        return false;
    if (q && QueueCopy(q, *s, args))
        return true;
    // No queue, or no copy to be had: the GL's own call once the worker drained.
    if (q) {
        __mtSyncIfPending(q);
        q->syncCalls++;
    }
    CopyCall c = {};
    c.count = uint32_t(s->words) + 1;
    for (uint32_t k = 0; k < c.count; k++)
        c.value[k] = __mtArgWord(args, k);
    CallCopy(slot, c);
    return true;
}

void WINAPI __mtExecCopy(const uint8_t *record)
{
    __MtCommand header;
    std::memcpy(&header, record, sizeof header);
    const uint32_t slot = uint32_t(header.opcode - kMtFirstSlotOpcode);
    if (slot == kGlSlotTransformFeedbackVaryings) {
        uint32_t w[6];
        std::memcpy(w, record + 4, sizeof w);
        CallCopy(slot, {{w[0], w[1], w[3], w[5]}, 4});
        if (w[2])
            __mtFreeData(reinterpret_cast<void *>(uintptr_t(w[3])));
        return;
    }
    const CopySlot *s = FindCopySlot(slot);
    if (!s)
        return;
    const CopyPlaces p = PlacesOf(*s);
    CopyCall c = {};
    c.count = uint32_t(s->words) + 1;
    for (uint32_t k = 0; k < s->words && k < kCopyMostWords; k++) {
        uint32_t w;
        if (s->layout == kMatrixLayout && k == 2)
            w = record[p.word[k]];
        else
            std::memcpy(&w, record + p.word[k], 4);
        c.value[k < s->pointerAt ? k : k + 1] = w;
    }
    uint32_t block, isHeap = 0;
    std::memcpy(&block, record + p.block, 4);
    if (p.byteFlag)
        isHeap = record[p.flag];
    else
        std::memcpy(&isHeap, record + p.flag, 4);
    c.value[s->pointerAt] = block;
    CallCopy(slot, c);
    if (isHeap)
        __mtFreeData(reinterpret_cast<void *>(uintptr_t(block)));
}

bool __mtIsCopySlot(uint32_t slot)
{
    return slot == kGlSlotTransformFeedbackVaryings || FindCopySlot(slot) != nullptr;
}
