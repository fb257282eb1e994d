// The stubs whose few values follow from a parameter name: the values are
// copied into the record itself. And glArrayElement: client arrays expand on
// the client into the immediate-mode records of the element, arrays in
// buffer objects go as the plain record, a mix waits for the worker.
#include <cstring>

#include "context/dispatch.h"
#include "context/gl_enums.h"
#include "mt/arrays.h"
#include "mt/client_memory.h"
#include "mt/queue.h"
#include "mt/shadows.h"

using namespace gl;

namespace
{

template <typename F> F InlineClientEntry(uint32_t slot)
{
    auto *table = static_cast<const __GlDispatchTable *>(__mtClientProcTable());
    return reinterpret_cast<F>(reinterpret_cast<void *>(table->entries[slot]));
}

// Where a slot's values go: after one leading parameter at 8, after two at
// 12, or (doubles) after two at 16.
enum InlineForm { kOneLead, kTwoLeads, kTwoLeadsDoubles };

struct InlineSlot {
    uint32_t slot;
    InlineForm form;
};

constexpr InlineSlot kInlineSlots[] = {
    {kGlSlotFogfv, kOneLead},
    {kGlSlotFogiv, kOneLead},
    {kGlSlotLightModelfv, kOneLead},
    {kGlSlotLightModeliv, kOneLead},
    {kGlSlotPointParameterfv, kOneLead},
    {kGlSlotPointParameteriv, kOneLead},
    {kGlSlotDrawBuffers, kOneLead},
    {kGlSlotLightfv, kTwoLeads},
    {kGlSlotLightiv, kTwoLeads},
    {kGlSlotMaterialfv, kTwoLeads},
    {kGlSlotMaterialiv, kTwoLeads},
    {kGlSlotTexParameterfv, kTwoLeads},
    {kGlSlotTexParameteriv, kTwoLeads},
    {kGlSlotTexParameterIiv, kTwoLeads},
    {kGlSlotTexParameterIuiv, kTwoLeads},
    {kGlSlotTexEnvfv, kTwoLeads},
    {kGlSlotTexEnviv, kTwoLeads},
    {kGlSlotTexGenfv, kTwoLeads},
    {kGlSlotTexGeniv, kTwoLeads},
    {kGlSlotConvolutionParameterfv, kTwoLeads},
    {kGlSlotConvolutionParameteriv, kTwoLeads},
    {kGlSlotBindAttribLocation, kTwoLeads},
    {kGlSlotTexGendv, kTwoLeadsDoubles},
};

const InlineSlot *FindInlineSlot(uint32_t slot)
{
    for (const InlineSlot &s : kInlineSlots)
        if (s.slot == slot)
            return &s;
    return nullptr;
}

// The values a call's parameter name takes.
uint32_t InlineCount(uint32_t slot, uint32_t target, uint32_t pname)
{
    switch (slot) {
    case kGlSlotFogfv:
    case kGlSlotFogiv:
        return pname == 0x0B66 ? 4 : 1; // GL_FOG_COLOR
    case kGlSlotLightModelfv:
    case kGlSlotLightModeliv:
        return pname == 0x0B53 ? 4 : 1; // GL_LIGHT_MODEL_AMBIENT
    case kGlSlotPointParameterfv:
    case kGlSlotPointParameteriv:
        return pname == 0x8129 ? 3 : 1; // GL_POINT_DISTANCE_ATTENUATION
    case kGlSlotLightfv:
    case kGlSlotLightiv:
        // ambient, diffuse, specular, position; spot direction
        return pname >= 0x1200 && pname <= 0x1203 ? 4 : pname == 0x1204 ? 3 : 1;
    case kGlSlotMaterialfv:
    case kGlSlotMaterialiv:
        // ambient, diffuse, specular, emission, ambient and diffuse; colour indexes
        if ((pname >= 0x1200 && pname <= 0x1202) || pname == 0x1600 || pname == 0x1602)
            return 4;
        return pname == 0x1603 ? 3 : 1;
    case kGlSlotTexParameterfv:
    case kGlSlotTexParameteriv:
    case kGlSlotTexParameterIiv:
    case kGlSlotTexParameterIuiv:
        return pname == 0x1004 ? 4 : 1; // GL_TEXTURE_BORDER_COLOR
    case kGlSlotTexEnvfv:
    case kGlSlotTexEnviv:
        return target == 0x2300 && pname == 0x2201 ? 4 : 1; // GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR
    case kGlSlotTexGenfv:
    case kGlSlotTexGeniv:
    case kGlSlotTexGendv:
        return pname == 0x2501 || pname == 0x2502 ? 4 : 1; // object and eye planes
    case kGlSlotConvolutionParameterfv:
    case kGlSlotConvolutionParameteriv:
        return pname == 0x8014 || pname == 0x8015 || pname == 0x8154 ? 4 : 1; // scale, bias, border colour
    default:
        return 0;
    }
}

// The largest inline record: what the command buffer's slack past its limit
// holds.
constexpr uint32_t kInlineRecordMost = 268;

// The record of a call, or false when it takes the synchronous path (a null
// pointer, a refused count, data past the slack).
bool WriteInline(__MtQueue *q, const InlineSlot &s, const uint8_t *args)
{
    alignas(8) uint8_t record[kInlineRecordMost + 8] = {};
    const uint32_t a0 = __mtArgWord(args, 0), a1 = __mtArgWord(args, 1);
    uint32_t size = 0;
    if (s.slot == kGlSlotDrawBuffers) {
        const auto *buffers = reinterpret_cast<const uint8_t *>(uintptr_t(a1));
        const int32_t n = int32_t(a0);
        if (n < 0 || (n > 0 && !buffers) || n > 64)
            return false;
        size = (4 * uint32_t(n) + 15) & ~7u;
        std::memcpy(record + 4, &a0, 4);
        if (n > 0)
            std::memcpy(record + 8, buffers, 4 * size_t(n));
    } else if (s.slot == kGlSlotBindAttribLocation) {
        const char *name = reinterpret_cast<const char *>(uintptr_t(__mtArgWord(args, 2)));
        if (!name)
            return false;
        const size_t length = strnlen(name, 252);
        if (length > 251)
            return false;
        size = (uint32_t(length) + 20) & ~7u;
        std::memcpy(record + 4, &a0, 4);
        std::memcpy(record + 8, &a1, 4);
        std::memcpy(record + 12, name, length + 1);
    } else if (s.form == kOneLead) {
        const auto *values = reinterpret_cast<const uint8_t *>(uintptr_t(a1));
        if (!values)
            return false;
        const uint32_t count = InlineCount(s.slot, 0, a0);
        size = (4 * count + 15) & ~7u;
        std::memcpy(record + 4, &a0, 4);
        std::memcpy(record + 8, values, 4 * count);
    } else {
        const auto *values = reinterpret_cast<const uint8_t *>(uintptr_t(__mtArgWord(args, 2)));
        if (!values)
            return false;
        const uint32_t count = InlineCount(s.slot, a0, a1);
        std::memcpy(record + 4, &a0, 4);
        std::memcpy(record + 8, &a1, 4);
        if (s.form == kTwoLeadsDoubles) {
            size = 8 * count + 16;
            std::memcpy(record + 16, values, 8 * count);
        } else {
            size = 8 * (count / 2) + 16;
            std::memcpy(record + 12, values, 4 * count);
        }
    }
    const __MtCommand header = {int16_t(kMtFirstSlotOpcode + s.slot), int16_t(size)};
    std::memcpy(record, &header, sizeof header);
    __mtQueueRecord(q, record, size);
    return true;
}

// The GL's own call, once the worker has drained.
void RunInlineOnClient(__MtQueue *q, const InlineSlot &s, const uint8_t *args)
{
    if (q) {
        __mtSyncIfPending(q);
        q->syncCalls++;
    }
    const __GlProc entry = __glStubOf(s.slot);
    if (s.form == kOneLead)
        reinterpret_cast<void(WINAPI *)(uint32_t, const void *)>(reinterpret_cast<void *>(entry))(
            __mtArgWord(args, 0), reinterpret_cast<const void *>(uintptr_t(__mtArgWord(args, 1))));
    else
        reinterpret_cast<void(WINAPI *)(uint32_t, uint32_t, const void *)>(reinterpret_cast<void *>(entry))(
            __mtArgWord(args, 0), __mtArgWord(args, 1), reinterpret_cast<const void *>(uintptr_t(__mtArgWord(args, 2))));
}

// The immediate-mode command of an array's element, by GL type: byte,
// unsigned byte, short, unsigned short, int, unsigned int, float, double
// (0: none).
using TypedSlots = uint32_t[8];

int TypeColumn(uint32_t type)
{
    switch (type) {
    case GL_BYTE:
        return 0;
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
        return 2;
    case GL_UNSIGNED_SHORT:
        return 3;
    case GL_INT:
        return 4;
    case GL_UNSIGNED_INT:
        return 5;
    case GL_FLOAT:
        return 6;
    case GL_DOUBLE:
        return 7;
    default:
        return -1;
    }
}

constexpr TypedSlots kNormalSlots = {kGlSlotNormal3bv, 0, kGlSlotNormal3sv, 0, kGlSlotNormal3iv, 0,
                                     kGlSlotNormal3fv, kGlSlotNormal3dv};
constexpr TypedSlots kColor3Slots = {kGlSlotColor3bv, kGlSlotColor3ubv, kGlSlotColor3sv, kGlSlotColor3usv,
                                     kGlSlotColor3iv, kGlSlotColor3uiv, kGlSlotColor3fv, kGlSlotColor3dv};
constexpr TypedSlots kColor4Slots = {kGlSlotColor4bv, kGlSlotColor4ubv, kGlSlotColor4sv, kGlSlotColor4usv,
                                     kGlSlotColor4iv, kGlSlotColor4uiv, kGlSlotColor4fv, kGlSlotColor4dv};
constexpr TypedSlots kSecondaryColorSlots = {kGlSlotSecondaryColor3bv,  kGlSlotSecondaryColor3ubv,
                                             kGlSlotSecondaryColor3sv,  kGlSlotSecondaryColor3usv,
                                             kGlSlotSecondaryColor3iv,  kGlSlotSecondaryColor3uiv,
                                             kGlSlotSecondaryColor3fv,  kGlSlotSecondaryColor3dv};
constexpr TypedSlots kFogCoordSlots = {0, 0, 0, 0, 0, 0, kGlSlotFogCoordfv, kGlSlotFogCoorddv};
// By size 1 to 4: short, int, float, double.
constexpr uint32_t kMultiTexCoordSlots[4][4] = {
    {kGlSlotMultiTexCoord1sv, kGlSlotMultiTexCoord1iv, kGlSlotMultiTexCoord1fv, kGlSlotMultiTexCoord1dv},
    {kGlSlotMultiTexCoord2sv, kGlSlotMultiTexCoord2iv, kGlSlotMultiTexCoord2fv, kGlSlotMultiTexCoord2dv},
    {kGlSlotMultiTexCoord3sv, kGlSlotMultiTexCoord3iv, kGlSlotMultiTexCoord3fv, kGlSlotMultiTexCoord3dv},
    {kGlSlotMultiTexCoord4sv, kGlSlotMultiTexCoord4iv, kGlSlotMultiTexCoord4fv, kGlSlotMultiTexCoord4dv},
};
constexpr uint32_t kVertexSlots[3][4] = {
    {kGlSlotVertex2sv, kGlSlotVertex2iv, kGlSlotVertex2fv, kGlSlotVertex2dv},
    {kGlSlotVertex3sv, kGlSlotVertex3iv, kGlSlotVertex3fv, kGlSlotVertex3dv},
    {kGlSlotVertex4sv, kGlSlotVertex4iv, kGlSlotVertex4fv, kGlSlotVertex4dv},
};
// Generic attributes of four components: normalized, then not.
constexpr TypedSlots kAttrib4NSlots = {kGlSlotVertexAttrib4Nbv, kGlSlotVertexAttrib4Nubv, kGlSlotVertexAttrib4Nsv,
                                       kGlSlotVertexAttrib4Nusv, kGlSlotVertexAttrib4Niv, kGlSlotVertexAttrib4Nuiv,
                                       0, 0};
constexpr TypedSlots kAttrib4Slots = {kGlSlotVertexAttrib4bv, kGlSlotVertexAttrib4ubv, 0, kGlSlotVertexAttrib4usv,
                                      kGlSlotVertexAttrib4iv, kGlSlotVertexAttrib4uiv, 0, 0};
// By size 1 to 4: short, float, double.
constexpr uint32_t kAttribSlots[4][3] = {
    {kGlSlotVertexAttrib1sv, kGlSlotVertexAttrib1fv, kGlSlotVertexAttrib1dv},
    {kGlSlotVertexAttrib2sv, kGlSlotVertexAttrib2fv, kGlSlotVertexAttrib2dv},
    {kGlSlotVertexAttrib3sv, kGlSlotVertexAttrib3fv, kGlSlotVertexAttrib3dv},
    {kGlSlotVertexAttrib4sv, kGlSlotVertexAttrib4fv, kGlSlotVertexAttrib4dv},
};

// The column of short, int, float, double (-1 for another type).
int SifdColumn(uint32_t type)
{
    switch (type) {
    case GL_SHORT:
        return 0;
    case GL_INT:
        return 1;
    case GL_FLOAT:
        return 2;
    case GL_DOUBLE:
        return 3;
    default:
        return -1;
    }
}

const void *ElementOf(const __MtArrayDesc &d, int32_t i)
{
    return reinterpret_cast<const void *>(uintptr_t(d.pointer + uint32_t(i) * uint32_t(d.effectiveStride)));
}

void CallVector(uint32_t slot, const void *v)
{
    InlineClientEntry<void(WINAPI *)(const void *)>(slot)(v);
}
void CallIndexedVector(uint32_t slot, uint32_t index, const void *v)
{
    InlineClientEntry<void(WINAPI *)(uint32_t, const void *)>(slot)(index, v);
}

// The command of generic attribute 'index''s element, or 0.
uint32_t AttribSlot(const __MtArrayDesc &d)
{
    const int column = TypeColumn(d.type);
    if (column < 0 || d.size < 1 || d.size > 4)
        return 0;
    if (d.type == GL_FLOAT || d.type == GL_DOUBLE)
        return kAttribSlots[d.size - 1][d.type == GL_FLOAT ? 1 : 2];
    if (d.type == GL_SHORT) {
        if (d.normalized)
            return d.size == 4 ? uint32_t(kGlSlotVertexAttrib4Nsv) : 0u;
        return kAttribSlots[d.size - 1][0];
    }
    if (d.size != 4)
        return 0;
    return d.normalized ? kAttrib4NSlots[column] : kAttrib4Slots[column];
}

} // namespace

void __mtArrayElementOnClient(const __MtArrayState *state, int32_t i)
{
    const uint32_t enabled = state->enabledMask;
    auto on = [&](uint32_t bit) { return (enabled >> bit & 1u) != 0; };
    auto typed = [&](uint32_t bit, const TypedSlots &slots) {
        const __MtArrayDesc &d = state->array[bit];
        const int column = TypeColumn(d.type);
        if (column >= 0 && slots[column])
            CallVector(slots[column], ElementOf(d, i));
    };
    if (on(kMtArrayNormal))
        typed(kMtArrayNormal, kNormalSlots);
    if (on(kMtArrayColor)) {
        const int32_t size = state->array[kMtArrayColor].size;
        if (size == 3 || size == 4)
            typed(kMtArrayColor, size == 3 ? kColor3Slots : kColor4Slots);
    }
    if (on(kMtArraySecondaryColor) && state->array[kMtArraySecondaryColor].size == 3)
        typed(kMtArraySecondaryColor, kSecondaryColorSlots);
    if (on(kMtArrayFogCoord))
        typed(kMtArrayFogCoord, kFogCoordSlots);
    for (uint32_t unit = 0; unit < 8; unit++) {
        if (!on(kMtArrayTexCoord + unit))
            continue;
        const __MtArrayDesc &d = state->array[kMtArrayTexCoord + unit];
        const int column = SifdColumn(d.type);
        if (column >= 0 && d.size >= 1 && d.size <= 4)
            CallIndexedVector(kMultiTexCoordSlots[d.size - 1][column], GL_TEXTURE0 + unit, ElementOf(d, i));
    }
    if (on(kMtArrayEdgeFlag))
        CallVector(kGlSlotEdgeFlagv, ElementOf(state->array[kMtArrayEdgeFlag], i));
    for (uint32_t index = 1; index < 16; index++) {
        if (!on(kMtArrayAttrib + index))
            continue;
        const __MtArrayDesc &d = state->array[kMtArrayAttrib + index];
        if (const uint32_t slot = AttribSlot(d))
            CallIndexedVector(slot, index, ElementOf(d, i));
    }
    // The element's vertex comes last: generic attribute 0 over the vertex array.
    if (on(kMtArrayAttrib)) {
        const __MtArrayDesc &d = state->array[kMtArrayAttrib];
        if (const uint32_t slot = AttribSlot(d))
            CallIndexedVector(slot, 0, ElementOf(d, i));
    } else if (on(kMtArrayVertex)) {
        const __MtArrayDesc &d = state->array[kMtArrayVertex];
        const int column = SifdColumn(d.type);
        if (column >= 0 && d.size >= 2 && d.size <= 4)
            CallVector(kVertexSlots[d.size - 2][column], ElementOf(d, i));
    }
}

bool __mtInlineCall(__MtQueue *q, uint32_t slot, const uint8_t *args)
{
    if (slot == kGlSlotArrayElement) {
        const int32_t i = int32_t(__mtArgWord(args, 0));
        if (!q) {
            reinterpret_cast<void(WINAPI *)(int32_t)>(reinterpret_cast<void *>(__glStubOf(slot)))(i);
            return true;
        }
        const __MtArrayState *state = q->arrays;
        const uint32_t enabled = state->enabledMask, inBuffers = enabled & state->bufferMask;
        if (inBuffers == 0) {
            __mtArrayElementOnClient(state, i);
            return true;
        }
        // All in buffer objects: the plain record; a mix: the worker reads
        // the client arrays in place while the client waits.
        const bool plain = inBuffers == enabled;
        alignas(8) uint8_t record[8];
        const __MtCommand header = {int16_t(plain ? kMtFirstSlotOpcode + kGlSlotArrayElement : 6), 8};
        std::memcpy(record, &header, sizeof header);
        std::memcpy(record + 4, &i, 4);
        uint8_t *at = *q->clientCursor;
        std::memcpy(at, record, sizeof record);
        *q->clientCursor = at + sizeof record;
        q->syncState = 0;
        q->queuedCalls++;
        if (!plain)
            __mtAwaitReply(q, 6);
        else if (uintptr_t(at + sizeof record) >= uintptr_t(*q->clientLimit))
            __mtHandOver(q);
        return true;
    }
    const InlineSlot *s = FindInlineSlot(slot);
    if (!s)
        return false;
    if (!q || !WriteInline(q, *s, args))
        RunInlineOnClient(q, *s, args);
    return true;
}
