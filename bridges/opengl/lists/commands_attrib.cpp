// The list commands of the further vertex attributes: texture coordinates
// of a unit, fog coordinates, secondary colours, generic attributes (float,
// normalised and integer forms) and window positions. The unit and the
// attribute index are stored unchecked: the replayed command checks them.
#include "context/context.h"
#include "context/entries.h"
#include "lists/compile.h"
#include "lists/exec_table.h"

namespace gllist_attrib
{

using gllist::EntryOf;
using gllist::Floats;
using gllist::Norm;
using gllist::Plain;
using gllist::Words;

// Maps the many typed entry points of these attributes to a few stored forms and replays them. The
// macros expand to table rows that name an op, an argument type and a conversion, so several entry
// points share one op and one payload layout. At replay a handler calls a single entry point with
// the stored values and returns the address just after its payload. LedCurrent does this for
// payloads that begin with a texture unit or attribute index. The size a handler steps over must
// agree with what the rows store for its op.
uint32_t LeadOf(const uint8_t *p)
{
    uint32_t w;
    // A copy instead of a pointer cast keeps the read valid whatever the alignment of the payload.
    std::memcpy(&w, p, 4);
    return w;
}

// A handler replaying a vector form after a leading word through the table
// in force.
template <uint32_t Slot, uint32_t Bytes> const uint8_t *LedCurrent(const uint8_t *payload)
{
    // The values start at byte 4, after the leading word, and are passed in place, so the command
    // reads them straight from the list's memory.
    EntryOf<void(WINAPI *)(uint32_t, const float *)>(__glCurrentDispatch(__glCurrentContext())[Slot])(
        LeadOf(payload), reinterpret_cast<const float *>(payload + 4));
    // Bytes counts the leading word too. A wrong size would make the replay take part of this
    // payload for the next command, or skip into the middle of it.
    return payload + Bytes;
}


} // namespace gllist_attrib

using namespace gllist_attrib;

// The unit's texture coordinates of one component count: d, f, i, s.
#define GL_LIST_UNIT_TEXCOORD(n, op, m)                                                                            \
    GL_LIST_LED_SCALAR(MultiTexCoord##n##d, op, Current, double, n, Floats<Plain, n, m>),                          \
        GL_LIST_LED_VECTOR(MultiTexCoord##n##dv, op, Current, double, Floats<Plain, n, m>),                        \
        GL_LIST_LED_SCALAR(MultiTexCoord##n##f, op, Current, float, n, Floats<Plain, n, m>),                       \
        GL_LIST_LED_VECTOR(MultiTexCoord##n##fv, op, Current, float, Floats<Plain, n, m>),                         \
        GL_LIST_LED_SCALAR(MultiTexCoord##n##i, op, Current, int32_t, n, Floats<Plain, n, m>),                     \
        GL_LIST_LED_VECTOR(MultiTexCoord##n##iv, op, Current, int32_t, Floats<Plain, n, m>),                       \
        GL_LIST_LED_SCALAR(MultiTexCoord##n##s, op, Current, int16_t, n, Floats<Plain, n, m>),                     \
        GL_LIST_LED_VECTOR(MultiTexCoord##n##sv, op, Current, int16_t, Floats<Plain, n, m>)
// The window positions of one component count: d, f, i, s.
#define GL_LIST_WINDOW_POS(n, op)                                                                                  \
    GL_LIST_FORMS(WindowPos##n, d, op, Direct, double, n, Floats<Plain, n>),                                       \
        GL_LIST_FORMS(WindowPos##n, f, op, Direct, float, n, Floats<Plain, n>),                                    \
        GL_LIST_FORMS(WindowPos##n, i, op, Direct, int32_t, n, Floats<Plain, n>),                                  \
        GL_LIST_FORMS(WindowPos##n, s, op, Direct, int16_t, n, Floats<Plain, n>)
// Float generic attributes of one component count: d, f, s (missing z 0.0,
// w 1.0).
#define GL_LIST_ATTRIB(n)                                                                                          \
    GL_LIST_LED_SCALAR(VertexAttrib##n##d, kGlListOpVertexAttrib, Current, double, n, Floats<Plain, n, 4, true>),  \
        GL_LIST_LED_VECTOR(VertexAttrib##n##dv, kGlListOpVertexAttrib, Current, double,                            \
                           Floats<Plain, n, 4, true>),                                                             \
        GL_LIST_LED_SCALAR(VertexAttrib##n##f, kGlListOpVertexAttrib, Current, float, n, Floats<Plain, n, 4, true>), \
        GL_LIST_LED_VECTOR(VertexAttrib##n##fv, kGlListOpVertexAttrib, Current, float, Floats<Plain, n, 4, true>), \
        GL_LIST_LED_SCALAR(VertexAttrib##n##s, kGlListOpVertexAttrib, Current, int16_t, n,                         \
                           Floats<Plain, n, 4, true>),                                                             \
        GL_LIST_LED_VECTOR(VertexAttrib##n##sv, kGlListOpVertexAttrib, Current, int16_t, Floats<Plain, n, 4, true>)
// Integer generic attributes of one component count: i, ui as words.
#define GL_LIST_ATTRIB_INT(n)                                                                                      \
    GL_LIST_LED_SCALAR(VertexAttribI##n##i, kGlListOpVertexAttrib, Current, int32_t, n, Words<n>),                 \
        GL_LIST_LED_VECTOR(VertexAttribI##n##iv, kGlListOpVertexAttrib, Current, int32_t, Words<n>),               \
        GL_LIST_LED_SCALAR(VertexAttribI##n##ui, kGlListOpVertexAttrib, Current, uint32_t, n, Words<n>),           \
        GL_LIST_LED_VECTOR(VertexAttribI##n##uiv, kGlListOpVertexAttrib, Current, uint32_t, Words<n>)

const __GlEntryTable &__glListAttribCompileEntries()
{
    // In a row the type must be the one the entry point takes, and the conversion says how many
    // components come in and how many are stored. Plain keeps the number, so a byte of 255 given
    // to glVertexAttrib4ubv is stored as 255.0, while Norm scales it, so glVertexAttrib4Nubv
    // stores 1.0. Picking the wrong one changes the values without any error. The rows are static,
    // so they are set up once and outlive the call.
    static const __GlEntryRow rows[] = {
        GL_LIST_UNIT_TEXCOORD(1, kGlListOpMultiTexCoord2, 2),
        GL_LIST_UNIT_TEXCOORD(2, kGlListOpMultiTexCoord2, 2),
        GL_LIST_UNIT_TEXCOORD(3, kGlListOpMultiTexCoord3, 3),
        GL_LIST_UNIT_TEXCOORD(4, kGlListOpMultiTexCoord4, 4),
        GL_LIST_FORMS(FogCoord, f, kGlListOpFogCoord, Current, float, 1, Floats<Plain, 1>),
        GL_LIST_FORMS(FogCoord, d, kGlListOpFogCoord, Current, double, 1, Floats<Plain, 1>),
        GL_LIST_FORMS(SecondaryColor3, b, kGlListOpSecondaryColor, Current, int8_t, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(SecondaryColor3, d, kGlListOpSecondaryColor, Current, double, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(SecondaryColor3, f, kGlListOpSecondaryColor, Current, float, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(SecondaryColor3, i, kGlListOpSecondaryColor, Current, int32_t, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(SecondaryColor3, s, kGlListOpSecondaryColor, Current, int16_t, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(SecondaryColor3, ub, kGlListOpSecondaryColor, Current, uint8_t, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(SecondaryColor3, ui, kGlListOpSecondaryColor, Current, uint32_t, 3, Floats<Norm, 3>),
        GL_LIST_FORMS(SecondaryColor3, us, kGlListOpSecondaryColor, Current, uint16_t, 3, Floats<Norm, 3>),
        GL_LIST_WINDOW_POS(2, kGlListOpWindowPos2),
        GL_LIST_WINDOW_POS(3, kGlListOpWindowPos3),
        GL_LIST_ATTRIB(1),
        GL_LIST_ATTRIB(2),
        GL_LIST_ATTRIB(3),
        GL_LIST_ATTRIB(4),
        GL_LIST_LED_VECTOR(VertexAttrib4bv, kGlListOpVertexAttrib, Current, int8_t, Floats<Plain, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4iv, kGlListOpVertexAttrib, Current, int32_t, Floats<Plain, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4ubv, kGlListOpVertexAttrib, Current, uint8_t, Floats<Plain, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4usv, kGlListOpVertexAttrib, Current, uint16_t, Floats<Plain, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4uiv, kGlListOpVertexAttrib, Current, uint32_t, Floats<Plain, 4>),
        GL_LIST_LED_SCALAR(VertexAttrib4Nub, kGlListOpVertexAttrib, Current, uint8_t, 4, Floats<Norm, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4Nubv, kGlListOpVertexAttrib, Current, uint8_t, Floats<Norm, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4Nbv, kGlListOpVertexAttrib, Current, int8_t, Floats<Norm, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4Nsv, kGlListOpVertexAttrib, Current, int16_t, Floats<Norm, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4Niv, kGlListOpVertexAttrib, Current, int32_t, Floats<Norm, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4Nusv, kGlListOpVertexAttrib, Current, uint16_t, Floats<Norm, 4>),
        GL_LIST_LED_VECTOR(VertexAttrib4Nuiv, kGlListOpVertexAttrib, Current, uint32_t, Floats<Norm, 4>),
        GL_LIST_ATTRIB_INT(1),
        GL_LIST_ATTRIB_INT(2),
        GL_LIST_ATTRIB_INT(3),
        GL_LIST_ATTRIB_INT(4),
        GL_LIST_LED_VECTOR(VertexAttribI4bv, kGlListOpVertexAttrib, Current, int8_t, Words<4>),
        GL_LIST_LED_VECTOR(VertexAttribI4sv, kGlListOpVertexAttrib, Current, int16_t, Words<4>),
        GL_LIST_LED_VECTOR(VertexAttribI4ubv, kGlListOpVertexAttrib, Current, uint8_t, Words<4>),
        GL_LIST_LED_VECTOR(VertexAttribI4usv, kGlListOpVertexAttrib, Current, uint16_t, Words<4>),
    };
    // Fails the build when a row is lost or added without thought. The sum is 32 texture
    // coordinates, 4 fog coordinates, 16 secondary colours, 16 window positions, 24 float
    // attributes from the macro, 12 further four-component ones, and 16 plus 4 integer ones, which
    // makes 124. Adding an entry point means raising the number as well.
    static_assert(sizeof rows / sizeof rows[0] == 124, "every entry point of the further attributes");
    return __glEntryTableOf("display-list further attributes", rows);
}

// ---- Handlers -------------------------------------------------------------------------

const uint8_t *__glListExec_MultiTexCoord2fv(const uint8_t *payload)
{
    // The unit word and two floats make 4 + 8 = 12 bytes. One-coordinate calls land here too:
    // their rows use this op and store two components, so the handler need not know which form was
    // called.
    return LedCurrent<kGlSlotMultiTexCoord2fv, 12>(payload);
}
const uint8_t *__glListExec_MultiTexCoord3fv(const uint8_t *payload)
{
    // The unit word and three floats make 4 + 12 = 16 bytes.
    return LedCurrent<kGlSlotMultiTexCoord3fv, 16>(payload);
}
const uint8_t *__glListExec_MultiTexCoord4fv(const uint8_t *payload)
{
    // The unit word and four floats make 4 + 16 = 20 bytes.
    return LedCurrent<kGlSlotMultiTexCoord4fv, 20>(payload);
}

const uint8_t *__glListExec_FogCoordf(const uint8_t *payload)
{
    float f;
    // This command takes its value directly and not through a pointer, so the float is copied out
    // first. The double form was narrowed when compiled, so four bytes are the whole payload.
    std::memcpy(&f, payload, 4);
    // The table is looked up at replay and not at compile time, so the list follows whichever
    // table is current when it is called.
    EntryOf<void(WINAPI *)(float)>(__glCurrentDispatch(__glCurrentContext())[kGlSlotFogCoordf])(f);
    return payload + 4;
}

const uint8_t *__glListExec_SecondaryColor3fv(const uint8_t *payload)
{
    // There is no leading word, so the floats begin at the payload itself. Integer colours were
    // already scaled when compiled: an unsigned byte of 255 is stored as 1.0, and the float
    // command takes it as it stands.
    EntryOf<void(WINAPI *)(const float *)>(__glCurrentDispatch(__glCurrentContext())[kGlSlotSecondaryColor3fv])(
        reinterpret_cast<const float *>(payload));
    // Three floats of four bytes each.
    return payload + 12;
}

const uint8_t *__glListExec_WindowPos2fv(const uint8_t *payload)
{
    // Window positions go to the main template and not to the current table, which is why their
    // rows say Direct where the other attributes here say Current. Keep the two in step when
    // changing either.
    EntryOf<void(WINAPI *)(const float *)>(__glMainTemplate().entries[kGlSlotWindowPos2fv])(
        reinterpret_cast<const float *>(payload));
    // Only x and y are stored, so the step is 8 bytes; the form with z has an op and a handler of
    // its own.
    return payload + 8;
}
const uint8_t *__glListExec_WindowPos3fv(const uint8_t *payload)
{
    EntryOf<void(WINAPI *)(const float *)>(__glMainTemplate().entries[kGlSlotWindowPos3fv])(
        reinterpret_cast<const float *>(payload));
    // Steps over x, y and z, 4 bytes each.
    return payload + 12;
}

const uint8_t *__glListExec_VertexAttrib4fv(const uint8_t *payload)
{
    // The index and four floats make 20 bytes. The shorter float forms are widened to four
    // components when compiled, so this handler serves them as well: glVertexAttrib2f(3, 5, 6) is
    // stored as index 3 and the values 5, 6, 0, 1.
    return LedCurrent<kGlSlotVertexAttrib4fv, 20>(payload);
}
