// The stage pickers of the pixel engine: the DrawPixels fast path over the
// 8-bit tables, the source side (unpack stages or a reader), the destination
// side (pack stages or a framebuffer writer), each family's member found by
// key in a constant table. The ReadPixels and texture-store fast paths are
// still to come: until they are, the general chain runs.
#include "context/context.h"
#include "context/gl_enums.h"
#include "imaging/tables.h"
#include "pixels/dest_stages.h"
#include "pixels/pixel_io.h"
#include "pixels/source_stages.h"
#include "software/device.h"
#include "textures/formats.h"
#include "wgl/wgl.h"

namespace gl_pickers
{

using namespace gl;

// One member of a stage family by its key.
struct Member {
    // A GL format or type enum, depending on the table. Keys must not repeat within a table,
    // because the lookup stops at the first match.
    uint32_t key;
    __GlSpanStage stage;
};
// Linear search that returns nullptr for an unlisted key. Callers hand the result straight to
// Append, which skips null, so a missing entry means that the chain simply has no such stage.
template <size_t N> constexpr __GlSpanStage Find(const Member (&table)[N], uint32_t key)
{
    for (const Member &m : table)
        if (m.key == key)
            return m.stage;
    return nullptr;
}
// Compares each pair of keys once. The quadratic cost falls on the compiler, as its use is in the
// static_assert below.
template <size_t N> constexpr bool Unique(const Member (&table)[N])
{
    for (size_t i = 0; i < N; i++)
        for (size_t j = i + 1; j < N; j++)
            if (table[i].key == table[j].key)
                return false;
    return true;
}

// Normalising converters of the source types.
constexpr Member kUnpackConverters[] = {
    {GL_UNSIGNED_BYTE, __glUnpackSpan_UNSIGNED_BYTE},
    {GL_BYTE, __glUnpackSpan_BYTE},
    {GL_UNSIGNED_SHORT, __glUnpackSpan_UNSIGNED_SHORT},
    {GL_SHORT, __glUnpackSpan_SHORT},
    {GL_UNSIGNED_INT, __glUnpackSpan_UNSIGNED_INT},
    {GL_INT, __glUnpackSpan_INT},
    {GL_HALF_FLOAT, __glUnpackSpan_HALF_FLOAT},
    {GL_UNSIGNED_BYTE_3_3_2, __glUnpackSpan_UNSIGNED_BYTE_3_3_2},
    {GL_UNSIGNED_BYTE_2_3_3_REV, __glUnpackSpan_UNSIGNED_BYTE_2_3_3_REV},
    {GL_UNSIGNED_SHORT_5_6_5, __glUnpackSpan_UNSIGNED_SHORT_5_6_5},
    {GL_UNSIGNED_SHORT_5_6_5_REV, __glUnpackSpan_UNSIGNED_SHORT_5_6_5_REV},
    {GL_UNSIGNED_SHORT_4_4_4_4, __glUnpackSpan_UNSIGNED_SHORT_4_4_4_4},
    {GL_UNSIGNED_SHORT_4_4_4_4_REV, __glUnpackSpan_UNSIGNED_SHORT_4_4_4_4_REV},
    {GL_UNSIGNED_SHORT_5_5_5_1, __glUnpackSpan_UNSIGNED_SHORT_5_5_5_1},
    {GL_UNSIGNED_SHORT_1_5_5_5_REV, __glUnpackSpan_UNSIGNED_SHORT_1_5_5_5_REV},
    {GL_UNSIGNED_INT_8_8_8_8, __glUnpackSpan_UNSIGNED_INT_8_8_8_8},
    {GL_UNSIGNED_INT_8_8_8_8_REV, __glUnpackSpan_UNSIGNED_INT_8_8_8_8_REV},
    {GL_UNSIGNED_INT_10_10_10_2, __glUnpackSpan_UNSIGNED_INT_10_10_10_2},
    {GL_UNSIGNED_INT_2_10_10_10_REV, __glUnpackSpan_UNSIGNED_INT_2_10_10_10_REV},
    {__GL_UNSIGNED_BYTE_4_4, __glUnpackSpan_UNSIGNED_BYTE_4_4},
    {GL_UNSIGNED_INT_10F_11F_11F_REV, __glUnpackSpan_UNSIGNED_INT_10F_11F_11F_REV},
    {GL_UNSIGNED_INT_5_9_9_9_REV, __glUnpackSpan_UNSIGNED_INT_5_9_9_9_REV},
    {GL_UNSIGNED_INT_24_8, __glUnpackSpan_UNSIGNED_INT_24_8},
    {GL_FLOAT_32_UNSIGNED_INT_24_8_REV, __glUnpackSpan_FLOAT_32_UNSIGNED_INT_24_8_REV},
    {__GL_UNSIGNED_INT_24, __glUnpackSpan_UNSIGNED_INT_24},
    {__GL_UNSIGNED_INT_24_HIGH, __glUnpackSpan_UNSIGNED_INT_24_HIGH},
};
// Raw converters of index, stencil and integer sources.
constexpr Member kRawConverters[] = {
    {GL_UNSIGNED_BYTE, __glUnpackRawSpan_UNSIGNED_BYTE}, {GL_BYTE, __glUnpackRawSpan_BYTE},
    {GL_UNSIGNED_SHORT, __glUnpackRawSpan_UNSIGNED_SHORT}, {GL_SHORT, __glUnpackRawSpan_SHORT},
    {GL_UNSIGNED_INT, __glUnpackRawSpan_UNSIGNED_INT},   {GL_INT, __glUnpackRawSpan_INT},
};
// Expansions to RGBA by source format (integer formats take their plain twin).
constexpr Member kExpansions[] = {
    {GL_RED, __glExpandSpan_RED},
    {GL_GREEN, __glExpandSpan_GREEN},
    {GL_BLUE, __glExpandSpan_BLUE},
    {GL_ALPHA, __glExpandSpan_ALPHA},
    {GL_RGB, __glExpandSpan_RGB},
    {GL_BGR, __glExpandSpan_BGR},
    {GL_RG, __glExpandSpan_RG},
    {GL_BGRA, __glSelectSpan_BGRA},
    {GL_ABGR_EXT, __glSelectSpan_ABGR},
    {GL_LUMINANCE, __glExpandSpan_LUMINANCE},
    {GL_LUMINANCE_ALPHA, __glExpandSpan_LUMINANCE_ALPHA},
    {GL_INTENSITY, __glExpandSpan_INTENSITY},
    {GL_RED_INTEGER, __glExpandSpan_RED},
    {GL_GREEN_INTEGER, __glExpandSpan_GREEN},
    {GL_BLUE_INTEGER, __glExpandSpan_BLUE},
    {GL_ALPHA_INTEGER, __glExpandSpan_ALPHA},
    {GL_RGB_INTEGER, __glExpandSpan_RGB},
    {GL_BGR_INTEGER, __glExpandSpan_BGR},
    {GL_RG_INTEGER, __glExpandSpan_RG},
    {GL_BGRA_INTEGER, __glSelectSpan_BGRA},
    {GL_LUMINANCE_INTEGER_EXT, __glExpandSpan_LUMINANCE},
    {__GL_INTENSITY_INTEGER, __glExpandSpan_INTENSITY},
    {GL_LUMINANCE_ALPHA_INTEGER_EXT, __glExpandSpan_LUMINANCE_ALPHA},
};
// Transfer stages of the colour formats that have one.
constexpr Member kColorTransfers[] = {
    {GL_RED, __glTransferStageRed},     {GL_GREEN, __glTransferStageGreen},
    {GL_BLUE, __glTransferStageBlue},   {GL_ALPHA, __glTransferStageAlpha},
    {GL_RGB, __glTransferStageRGB},     {GL_BGR, __glTransferStageBGR},
    {GL_RG, __glTransferStageRG},       {GL_RGBA, __glTransferStageRGBA},
    {GL_BGRA, __glTransferStageBGRA},   {GL_ABGR_EXT, __glTransferStageABGR},
    {GL_LUMINANCE, __glTransferStageLuminance}, {GL_LUMINANCE_ALPHA, __glTransferStageLuminanceAlpha},
};
// Selections of the destination format from RGBA (op 2 takes the averaging
// luminance forms, below).
constexpr Member kSelections[] = {
    {GL_RED, __glSelectSpan_RED},
    {GL_INTENSITY, __glSelectSpan_RED},
    {GL_RED_INTEGER, __glSelectSpan_RED},
    {GL_LUMINANCE_INTEGER_EXT, __glSelectSpan_RED},
    {__GL_INTENSITY_INTEGER, __glSelectSpan_RED},
    {GL_GREEN, __glSelectSpan_GREEN},
    {GL_GREEN_INTEGER, __glSelectSpan_GREEN},
    {GL_BLUE, __glSelectSpan_BLUE},
    {GL_BLUE_INTEGER, __glSelectSpan_BLUE},
    {GL_ALPHA, __glSelectSpan_ALPHA},
    {GL_ALPHA_INTEGER, __glSelectSpan_ALPHA},
    {GL_RGB, __glSelectSpan_RGB},
    {GL_RGB_INTEGER, __glSelectSpan_RGB},
    {GL_BGR, __glSelectSpan_BGR},
    {GL_BGR_INTEGER, __glSelectSpan_BGR},
    {GL_BGRA, __glSelectSpan_BGRA},
    {GL_BGRA_INTEGER, __glSelectSpan_BGRA},
    {GL_ABGR_EXT, __glSelectSpan_ABGR},
    {GL_RG, __glSelectSpan_RG},
    {GL_RG_INTEGER, __glSelectSpan_RG},
    {GL_LUMINANCE, __glSelectSpan_LUMINANCE},
    {GL_LUMINANCE_ALPHA, __glSelectSpan_LUMINANCE_ALPHA},
    {GL_LUMINANCE_ALPHA_INTEGER_EXT, __glSelectSpan_LUMINANCE_ALPHA},
};
// Base-format reductions of a texture store.
constexpr Member kBaseReductions[] = {
    {GL_ALPHA, __glReduceSpan_ALPHA},         {GL_RGB, __glReduceSpan_RGB},
    {GL_LUMINANCE, __glReduceSpan_LUMINANCE}, {GL_LUMINANCE_ALPHA, __glReduceSpan_LUMINANCE_ALPHA},
    {GL_INTENSITY, __glReduceSpan_INTENSITY},
};
// Normalising packers of the destination types.
constexpr Member kPackers[] = {
    {GL_UNSIGNED_BYTE, __glPackSpan_UNSIGNED_BYTE},
    {GL_BYTE, __glPackSpan_BYTE},
    {GL_UNSIGNED_SHORT, __glPackSpan_UNSIGNED_SHORT},
    {GL_SHORT, __glPackSpan_SHORT},
    {GL_UNSIGNED_INT, __glPackSpan_UNSIGNED_INT},
    {GL_INT, __glPackSpan_INT},
    {GL_HALF_FLOAT, __glPackSpan_HALF_FLOAT},
    {GL_UNSIGNED_BYTE_3_3_2, __glPackSpan_UNSIGNED_BYTE_3_3_2},
    {GL_UNSIGNED_BYTE_2_3_3_REV, __glPackSpan_UNSIGNED_BYTE_2_3_3_REV},
    {GL_UNSIGNED_SHORT_5_6_5, __glPackSpan_UNSIGNED_SHORT_5_6_5},
    {GL_UNSIGNED_SHORT_5_6_5_REV, __glPackSpan_UNSIGNED_SHORT_5_6_5_REV},
    {GL_UNSIGNED_SHORT_4_4_4_4, __glPackSpan_UNSIGNED_SHORT_4_4_4_4},
    {GL_UNSIGNED_SHORT_4_4_4_4_REV, __glPackSpan_UNSIGNED_SHORT_4_4_4_4_REV},
    {GL_UNSIGNED_SHORT_5_5_5_1, __glPackSpan_UNSIGNED_SHORT_5_5_5_1},
    {GL_UNSIGNED_SHORT_1_5_5_5_REV, __glPackSpan_UNSIGNED_SHORT_1_5_5_5_REV},
    {GL_UNSIGNED_INT_8_8_8_8, __glPackSpan_UNSIGNED_INT_8_8_8_8},
    {GL_UNSIGNED_INT_8_8_8_8_REV, __glPackSpan_UNSIGNED_INT_8_8_8_8_REV},
    {GL_UNSIGNED_INT_10_10_10_2, __glPackSpan_UNSIGNED_INT_10_10_10_2},
    {GL_UNSIGNED_INT_2_10_10_10_REV, __glPackSpan_UNSIGNED_INT_2_10_10_10_REV},
    {__GL_UNSIGNED_BYTE_4_4, __glPackSpan_UNSIGNED_BYTE_4_4},
    {GL_UNSIGNED_INT_10F_11F_11F_REV, __glPackSpan_UNSIGNED_INT_10F_11F_11F_REV},
    {GL_UNSIGNED_INT_5_9_9_9_REV, __glPackSpan_UNSIGNED_INT_5_9_9_9_REV},
    {GL_UNSIGNED_INT_24_8, __glPackSpan_UNSIGNED_INT_24_8},
    {__GL_UNSIGNED_INT_24, __glPackSpan_UNSIGNED_INT_24},
    {__GL_UNSIGNED_INT_24_HIGH, __glPackSpan_UNSIGNED_INT_24_HIGH},
    {GL_FLOAT_32_UNSIGNED_INT_24_8_REV, __glPackSpan_FLOAT_32_UNSIGNED_INT_24_8_REV},
};
// Packers for index, stencil and integer destinations, chosen by __glPickPackStage when
// IsIntegerOrIndex holds for the format. Unlike the normalising table this one also has GL_BITMAP.
constexpr Member kIndexPackers[] = {
    {GL_UNSIGNED_BYTE, __glPackIndexSpan_UNSIGNED_BYTE}, {GL_BYTE, __glPackIndexSpan_BYTE},
    {GL_UNSIGNED_SHORT, __glPackIndexSpan_UNSIGNED_SHORT}, {GL_SHORT, __glPackIndexSpan_SHORT},
    {GL_UNSIGNED_INT, __glPackIndexSpan_UNSIGNED_INT},   {GL_INT, __glPackIndexSpan_INT},
    {GL_BITMAP, __glPackBitmapSpan},
};
// Packers for raw values that skip conversion. The signed 8-bit and 16-bit types share the
// unsigned packers, while GL_INT has a separate one from GL_UNSIGNED_INT.
constexpr Member kRawPackers[] = {
    {GL_UNSIGNED_BYTE, __glPackRawSpan_UNSIGNED_BYTE},   {GL_BYTE, __glPackRawSpan_UNSIGNED_BYTE},
    {GL_UNSIGNED_SHORT, __glPackRawSpan_UNSIGNED_SHORT}, {GL_SHORT, __glPackRawSpan_UNSIGNED_SHORT},
    {GL_UNSIGNED_INT, __glPackRawSpan_UNSIGNED_INT},     {GL_INT, __glPackRawSpan_INT},
};
// Components a packed type holds (0: not a packed type).
struct Count {
    // A pixel type, which may be a packed element or a compressed block.
    uint32_t key;
    int32_t components;
};
// The count comes from the type and not from the format, so the pickers use it to overwrite
// srcComponents or dstComponents. The small-float, shared-exponent and depth types are left out,
// so for them Components gives 0 and this lookup leaves the count alone.
constexpr Count kPackedComponents[] = {
    {GL_UNSIGNED_BYTE_3_3_2, 3},          {GL_UNSIGNED_BYTE_2_3_3_REV, 3},    {GL_UNSIGNED_SHORT_5_6_5, 3},
    {GL_UNSIGNED_SHORT_5_6_5_REV, 3},     {GL_UNSIGNED_SHORT_4_4_4_4, 4},     {GL_UNSIGNED_SHORT_4_4_4_4_REV, 4},
    {GL_UNSIGNED_SHORT_5_5_5_1, 4},       {GL_UNSIGNED_SHORT_1_5_5_5_REV, 4}, {GL_UNSIGNED_INT_8_8_8_8, 4},
    {GL_UNSIGNED_INT_8_8_8_8_REV, 4},     {GL_UNSIGNED_INT_10_10_10_2, 4},    {GL_UNSIGNED_INT_2_10_10_10_REV, 4},
    {__GL_UNSIGNED_BYTE_4_4, 2},          {__GL_BLOCK_DXT1, 3},               {__GL_BLOCK_DXT1_ALPHA, 4},
    {__GL_BLOCK_DXT3, 4},                 {__GL_BLOCK_DXT5, 4},               {__GL_BLOCK_LATC1, 1},
    {__GL_BLOCK_SIGNED_LATC1, 1},         {__GL_BLOCK_RGTC1, 1},              {__GL_BLOCK_SIGNED_RGTC1, 1},
    {__GL_BLOCK_LATC2, 2},                {__GL_BLOCK_SIGNED_LATC2, 2},       {__GL_BLOCK_RGTC2, 2},
    {__GL_BLOCK_SIGNED_RGTC2, 2},
};
// Zero doubles as "not listed", which lets callers test the result and assign it in one if
// statement.
template <size_t N> constexpr int32_t Components(const Count (&table)[N], uint32_t key)
{
    for (const Count &c : table)
        if (c.key == key)
            return c.components;
    return 0;
}

// Adding a key twice to a stage table stops the build here; otherwise the second entry would be
// unreachable through Find without any sign of it.
static_assert(Unique(kUnpackConverters) && Unique(kRawConverters) && Unique(kExpansions) && Unique(kColorTransfers) &&
                  Unique(kSelections) && Unique(kBaseReductions) && Unique(kPackers) && Unique(kIndexPackers) &&
                  Unique(kRawPackers),
              "one member per key");
// Pins both outcomes of the lookup: a listed block type gives its count and an ordinary type such
// as GL_FLOAT gives 0.
static_assert(Components(kPackedComponents, __GL_BLOCK_DXT1) == 3 && Components(kPackedComponents, GL_FLOAT) == 0);

// Separates the block types whose values can be negative, which need the signed converter,
// quantizer and clamp.
constexpr bool IsSignedBlock(uint32_t t)
{
    return t == __GL_BLOCK_SIGNED_LATC1 || t == __GL_BLOCK_SIGNED_LATC2 || t == __GL_BLOCK_SIGNED_RGTC1 ||
           t == __GL_BLOCK_SIGNED_RGTC2;
}
// True for formats whose values must not be normalised. The range test relies on the integer
// format enums being consecutive from GL_RED_INTEGER to GL_LUMINANCE_ALPHA_INTEGER_EXT; the
// formats numbered outside that run are tested one by one.
constexpr bool IsIntegerOrIndex(uint32_t f)
{
    return f == GL_COLOR_INDEX || f == GL_STENCIL_INDEX || (f >= GL_RED_INTEGER && f <= GL_LUMINANCE_ALPHA_INTEGER_EXT) ||
           f == GL_RG_INTEGER || f == __GL_INTENSITY_INTEGER;
}
// Formats that __glPickSpanReader serves with a colour reader. The range runs over the consecutive
// enums GL_RED to GL_LUMINANCE_ALPHA, and of the integer formats just GL_RED_INTEGER and
// GL_RG_INTEGER are accepted.
constexpr bool IsReadColourFormat(uint32_t f)
{
    return (f >= GL_RED && f <= GL_LUMINANCE_ALPHA) || f == GL_ABGR_EXT || f == GL_INTENSITY || f == GL_BGR ||
           f == GL_BGRA || f == GL_RG || f == GL_RG_INTEGER || f == GL_RED_INTEGER;
}
// Narrower than the read test: GL_RG and the integer formats are absent, so __glPickSpanWriter
// assigns no writer for them.
constexpr bool IsWriteColourFormat(uint32_t f)
{
    return (f >= GL_RED && f <= GL_LUMINANCE_ALPHA) || f == GL_ABGR_EXT || f == GL_INTENSITY || f == GL_BGR ||
           f == GL_BGRA;
}

// Ignoring null lets the pickers append the result of Find or DepthStencilTransfer without testing
// it. The order of the calls is the order of the stages in the chain.
void Append(__GlSpanInfo *span, __GlSpanStage stage)
{
    if (stage)
        __glAppendSpanStage(span, stage);
}

// The depth-stencil transfer stage by the two transfer flags.
__GlSpanStage DepthStencilTransfer(const __GlPixelRequest &r)
{
    // colorTransfer governs the depth half and indexTransfer the stencil half. The combined case
    // must be tested first, or a request with both flags would get the depth stage alone.
    if (r.colorTransfer && r.indexTransfer)
        return __glDepthStencilTransferStage;
    if (r.colorTransfer)
        return __glDepthStencilDepthTransferStage;
    if (r.indexTransfer)
        return __glDepthStencilStencilTransferStage;
    return nullptr;
}

// Readers of the read-back image layouts; `final` marks the layouts whose
// reader delivers the destination's components itself (no selection).
struct StagingReader {
    // Both values must match, since the same format occurs with several types, for example GL_RGBA
    // with 8-bit and 16-bit components.
    uint32_t format, type;
    __GlSpanReader reader;
    bool final;
};
// Entries marked final make __glPickSpanReader clear reduceFormat. The others leave the flag as it
// was, so the pack side may still append a selection from RGBA.
constexpr StagingReader kColorStagingReaders[] = {
    {GL_BGRA, GL_UNSIGNED_BYTE, __glReadStagingSpan_BGRA8, false},
    {GL_RGBA, GL_UNSIGNED_BYTE, __glReadStagingSpan_RGBA8, false},
    {GL_RGBA, GL_UNSIGNED_SHORT, __glReadStagingSpan_RGBA16, false},
    {GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, __glReadStagingSpan_RGBA4444, true},
    {GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, __glReadStagingSpan_RGBA5551, true},
    {GL_RGBA, GL_UNSIGNED_INT_10_10_10_2, __glReadStagingSpan_RGBA1010102, true},
    {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, __glReadStagingSpan_RGB565, false},
    {GL_RG, GL_UNSIGNED_BYTE, __glReadStagingSpan_RG8, true},
    {GL_RG, GL_UNSIGNED_SHORT, __glReadStagingSpan_RG16, true},
    {GL_RED, GL_UNSIGNED_BYTE, __glReadStagingSpan_R8, true},
    {GL_RED, GL_UNSIGNED_SHORT, __glReadStagingSpan_R16, true},
};
struct ReaderMember {
    // The type alone is enough as a key because depth, stencil and depth-stencil each have their
    // own table.
    uint32_t type;
    __GlSpanReader reader;
};
// The two 24-bit layouts share one reader, although they keep the depth at different ends of the
// word.
constexpr ReaderMember kDepthStagingReaders[] = {
    {GL_UNSIGNED_SHORT, __glReadStagingSpan_DEPTH16},
    {GL_FLOAT, __glReadStagingSpan_FLOAT},
    {__GL_UNSIGNED_INT_24, __glReadStagingSpan_DEPTH24},
    {__GL_UNSIGNED_INT_24_HIGH, __glReadStagingSpan_DEPTH24},
};
constexpr ReaderMember kStencilStagingReaders[] = {
    {__GL_UNSIGNED_INT_STENCIL, __glReadStagingSpan_STENCIL_WORD},
    {GL_UNSIGNED_BYTE, __glReadStagingSpan_STENCIL_BYTE},
    {GL_FLOAT, __glReadStagingSpan_STENCIL_FLOAT},
};
constexpr ReaderMember kDepthStencilStagingReaders[] = {
    {GL_UNSIGNED_INT_24_8, __glReadStagingSpan_DEPTH_STENCIL_24_8},
    {GL_FLOAT_32_UNSIGNED_INT_24_8_REV, __glReadStagingSpan_DEPTH_STENCIL_FLOAT},
    {__GL_UNSIGNED_INT_24, __glReadStagingSpan_DEPTH_STENCIL_PLANES},
};
// Gives nullptr for a type the table does not list; __glPickSpanReader stores that result as it
// is.
template <size_t N> constexpr __GlSpanReader FindReader(const ReaderMember (&table)[N], uint32_t type)
{
    for (const ReaderMember &m : table)
        if (m.type == type)
            return m.reader;
    return nullptr;
}

} // namespace gl_pickers

// Returns true once the span holds a writer and at most one shrink stage. Each rejection comes
// before the span's stages, its writer and the active tables are touched, so after false the
// general chain can still be built on the same span.
bool __glPickDrawFastPath(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc)
{
    using namespace gl_pickers;
    const __GlPixelRequest &r = *request;
    __GlSpanInfo &s = *span;
    const __GlSwBuffer *b = gc->swDevice ? gc->swDevice->drawBuffer : nullptr;
    // The tables are indexed by source byte, so other source types cannot use them; imaging needs
    // the full chain, and without a draw buffer there are no channel maxima to check.
    if (r.imaging || s.srcType != GL_UNSIGNED_BYTE || !b)
        return false;
    // A plain source at a zoom of at least one can be handed over as it lies. Otherwise a
    // shrink-copy stage is put in front of the writer.
    const bool direct = s.srcPlain && r.zoomAtLeastOne;
    const bool small = r.zoomAtMostOne != 0;
    const float *tables[4] = {};
    if (s.srcFormat == GL_RGBA || s.srcFormat == GL_RGB) {
        // The RGB and RGBA tables are used just for buffers with a maximum of 255 in red, green
        // and blue. A 5_6_5 buffer, with maxima such as 31 and 63, goes to the general chain.
        if (b->redMax != 255 || b->greenMax != 255 || b->blueMax != 255)
            return false;
        if (r.colorTransfer) {
            // Set 0 holds the colour transfer tables and set 1, further down, the colour index
            // tables. Each is built only if the transfer summary says that its current contents
            // are not valid.
            __GlByteTableSet &set = gc->pixel.byteTables[0];
            // Tables that cannot be made leave the draw to the general chain.
            if (!__glTransferSummary(gc)->colorTablesValid && !__glBuildByteTransferTables(gc, &set))
                return false;
            for (int c = 0; c < 4; c++)
                tables[c] = set.table[c];
        } else {
            // With no transfer to apply, the context's ready component scale tables serve and
            // nothing is built.
            for (int c = 0; c < 4; c++)
                tables[c] = gc->pixel.componentScaleTables[c];
        }
    } else if (s.srcFormat == GL_COLOR_INDEX) {
        // Index sources use their tables whatever colorTransfer says, since an index has to be
        // mapped to colour in either case.
        __GlByteTableSet &set = gc->pixel.byteTables[1];
        if (!__glTransferSummary(gc)->indexTablesValid && !__glBuildIndexByteTables(gc, &set))
            return false;
        for (int c = 0; c < 4; c++)
            tables[c] = set.table[c];
    } else {
        // 32-bit depth words: the general chain (the fragment depth of a
        // 16-bit buffer is not the client's word).
        return false;
    }
    // One absent table is enough to give up the fast path, as all four are handed on below.
    for (const float *t : tables)
        if (!t)
            return false;
    // From here on the pick succeeds. Stages appended earlier are dropped, so the chain holds just
    // what follows.
    s.stageCount = 0;
    // The chosen tables are passed on through the context, not the span, so a later successful
    // pick on the same context replaces them.
    for (int c = 0; c < 4; c++)
        gc->pixel.activeByteTables[c] = tables[c];
    if (s.srcFormat == GL_RGBA) {
        // The shrink copy is chosen by bytes per pixel: 4 for RGBA, 3 for RGB and 1 for an index.
        if (!direct)
            Append(span, __glShrinkCopySpan_4);
        s.spanWriter = small ? __glWriteFastSpan_RGBA8 : __glWriteFastSpan_RGBA8_ZOOM;
    } else if (s.srcFormat == GL_RGB) {
        if (!direct)
            Append(span, __glShrinkCopySpan_3);
        s.spanWriter = small ? __glWriteFastSpan_RGB8 : __glWriteFastSpan_RGB8_ZOOM;
    } else {
        if (!direct)
            Append(span, __glShrinkCopySpan_1);
        s.spanWriter = small ? __glWriteFastSpan_INDEX8 : __glWriteFastSpan_INDEX8_ZOOM;
    }
    return true;
}

// On success a single reader delivers the finished destination pixels with no stages behind it.
// The span is changed only after a reader has been found, so false leaves it for the general
// chain.
bool __glPickReadFastPath(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *gc)
{
    using namespace gl_pickers;
    const __GlPixelRequest &r = *request;
    __GlSpanInfo &s = *span;
    const bool staging = s.srcStaging != nullptr;
    // Each of these flags asks for work that a stage would do, and this path has no stages.
    if (r.imaging || r.colorTransfer || r.indexTransfer || r.swapDest)
        return false;
    // Stencil or depth read back into staging is taken here just in float form; other layouts need
    // a conversion from the general chain.
    if (staging && (s.srcStagingFormat == GL_STENCIL_INDEX || s.srcStagingFormat == GL_DEPTH_COMPONENT) &&
        s.srcStagingType != GL_FLOAT)
        return false;
    const bool bgra8 = staging && s.srcStagingFormat == GL_BGRA && s.srcStagingType == GL_UNSIGNED_BYTE;
    __GlSpanReader reader = nullptr;
    switch (s.dstType) {
    case GL_UNSIGNED_BYTE:
        if (bgra8 && s.dstFormat == GL_RGB)
            reader = __glReadFastSpan_BGRA8_TO_RGB8;
        else if (bgra8 && s.dstFormat == GL_RGBA)
            reader = __glReadFastSpan_BGRA8_TO_RGBA8;
        break;
    case GL_UNSIGNED_INT:
        if (s.dstFormat == GL_DEPTH_COMPONENT && !staging && r.srcKind == 1) {
            const __GlSwBuffer *d = gc->readDrawable ? gc->readDrawable->swBuffers[kGlBufferDepth] : nullptr;
            // The largest depth value with the shift removed. The test against 32 avoids an
            // undefined shift, and a missing buffer gives 0, which the next test rejects.
            const uint32_t largest = d && d->depthShift < 32 ? d->maxDepth >> d->depthShift : 0;
            // True when the value is a run of one bits: 0xFFFFFF & 0x1000000 is 0, while 0xFFFFFE
            // & 0xFFFFFF is not. For 0xFFFFFFFF the sum wraps to 0 and the test still passes.
            if (largest && (largest & (largest + 1)) == 0)
                reader = __glReadFastSpan_DEPTH_UINT;
        }
        break;
    case GL_FLOAT:
        // Source and destination must both be float and of the same format. Formats other than
        // stencil and depth keep a null reader and so fall through to the general chain.
        if (staging && s.dstFormat == s.srcStagingFormat && s.srcStagingType == GL_FLOAT)
            reader = s.dstFormat == GL_STENCIL_INDEX   ? __glReadFastSpan_STENCIL_FLOAT
                     : s.dstFormat == GL_DEPTH_COMPONENT ? __glReadFastSpan_FLOAT
                                                         : nullptr;
        break;
    case GL_UNSIGNED_INT_8_8_8_8_REV:
        if (bgra8 && s.dstFormat == GL_BGRA)
            reader = __glReadFastSpan_BGRA8_TO_8888_REV;
        break;
    default: break;
    }
    if (!reader)
        return false;
    s.stageCount = 0;
    s.spanReader = reader;
    return true;
}

bool __glPickStoreFastPath(__GlPixelRequest *, __GlSpanInfo *, __GlContext *)
{
    WGL_NOT_BUILT("__glPickStoreFastPath");
    return false;
}

// Sets the reader of a read request and appends the transfer stages that follow it. It may also
// clear reduceFormat in the request, so it has to run before __glPickPackStage, which reads that
// flag.
void __glPickSpanReader(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *)
{
    using namespace gl_pickers;
    const __GlPixelRequest &r = *request;
    // At a zoom of at least one no source pixel is dropped, so the plain readers serve; below that
    // the _KEPT variants are chosen.
    const bool whole = r.zoomAtLeastOne != 0;
    const bool staging = r.srcKind == 2;
    const uint32_t f = span->dstFormat, st = span->srcStagingType, sf = span->srcStagingFormat;
    // Cleared first, so that an unsupported format or staging layout ends with a null reader and
    // not one from an earlier pick.
    span->spanReader = nullptr;
    if (f == GL_STENCIL_INDEX) {
        if (staging)
            span->spanReader = FindReader(kStencilStagingReaders, st);
        else
            span->spanReader = whole ? __glReadSpan_STENCIL : __glReadSpan_STENCIL_KEPT;
        if (r.indexTransfer)
            Append(span, __glStencilTransferStage);
    } else if (f == GL_DEPTH_COMPONENT) {
        if (staging)
            span->spanReader = FindReader(kDepthStagingReaders, st);
        else
            span->spanReader = whole ? __glReadSpan_DEPTH : __glReadSpan_DEPTH_KEPT;
        if (r.colorTransfer)
            Append(span, __glDepthTransferStage);
    } else if (IsReadColourFormat(f)) {
        if (staging) {
            for (const StagingReader &m : kColorStagingReaders)
                if (m.format == sf && m.type == st) {
                    span->spanReader = m.reader;
                    // The reader already yields the destination's components. Leaving the flag set
                    // would make the pack side select from them as if they were RGBA.
                    if (m.final)
                        request->reduceFormat = 0;
                }
        } else {
            span->spanReader = whole ? __glReadSpan_COLOR : __glReadSpan_COLOR_KEPT;
            // Framebuffer colours pass the unscale stage before any transfer, so the transfer
            // works on its output. Staging readers get no such stage.
            Append(span, __glUnscaleColorSpan);
        }
        if (r.colorTransfer)
            Append(span, __glTransferStageRGBA);
    } else if (f == GL_DEPTH_STENCIL) {
        if (staging)
            span->spanReader = FindReader(kDepthStencilStagingReaders, st);
        else
            span->spanReader = whole ? __glReadSpan_DEPTH_STENCIL : __glReadSpan_DEPTH_STENCIL_KEPT;
        Append(span, DepthStencilTransfer(r));
    }
}

// Builds the source half of the chain in a fixed order: gather and decode blocks, swap or shrink,
// convert the type, expand the format with its transfer, then the texture and table stages. Each
// step expects the layout left by the one before it.
void __glPickUnpackStage(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *)
{
    using namespace gl_pickers;
    const __GlPixelRequest &r = *request;
    __GlSpanInfo &s = *span;
    const uint32_t type = s.srcType, f = s.srcFormat;
    // Four rows a pass means block rows. Gathering is needed when the image is narrower than its
    // stored row, for example width 8 in a row length of 16.
    if (s.srcRowsPerPass == 4 && s.width < s.srcRowLength)
        Append(span, __glGatherBlockRows);
    const bool block = __glIsBlockType(type);
    if (block) {
        Append(span, __glBlockRowDecoder(type));
        // After decoding, the component count is that of the block type: 3 for __GL_BLOCK_DXT1 and
        // 4 for __GL_BLOCK_DXT5.
        s.srcComponents = Components(kPackedComponents, type);
    }
    // Swapping must come before conversion, while the elements still have their source width. When
    // pixels are also dropped, one combined stage does both jobs; any element size other than 2
    // takes the 4-byte form.
    if (r.swapSource) {
        if (r.shrinkSource)
            Append(span, s.srcElementSize == 2 ? __glSwapShrinkSpan2 : __glSwapShrinkSpan4);
        else
            Append(span, s.srcElementSize == 2 ? __glSwapSpan2 : __glSwapSpan4);
    } else if (r.shrinkSource) {
        Append(span, __glShrinkSpan);
    }
    if (r.convertSource) {
        if (IsIntegerOrIndex(f)) {
            // Bitmaps hold one bit per pixel and so have their own unpackers, with the direct one
            // used when no source pixel is skipped.
            if (type == GL_BITMAP)
                Append(span, r.zoomAtLeastOne ? __glUnpackBitmapSpanDirect : __glUnpackBitmapSpan);
            else
                Append(span, Find(kRawConverters, type));
        } else if (block) {
            // Blocks have already been decoded to bytes, so they take a byte-to-float stage and
            // not a converter looked up by type.
            Append(span, IsSignedBlock(type) ? __glSignedBlockBytesToFloatSpan : __glBlockBytesToFloatSpan);
        } else {
            Append(span, Find(kUnpackConverters, type));
            // A packed element fixes its own component count: 5_6_5 sets 3. Types outside the
            // table return 0 and keep the count set earlier.
            if (const int32_t n = Components(kPackedComponents, type))
                s.srcComponents = n;
        }
    } else if (s.rawValues) {
        Append(span, __glUnpackRawCountSpan);
    }
    if (r.expandFormat) {
        // Where a colour format has a transfer stage, that stage takes the place of the plain
        // expansion and is not added to it.
        const bool texture = s.srcIsTexture == 1;
        switch (f) {
        // The index transfer is appended without looking at indexTransfer, unlike the stencil case
        // below, because reaching RGBA from an index depends on it.
        case GL_COLOR_INDEX: Append(span, __glIndexTransferStage); break;
        case GL_STENCIL_INDEX:
            if (r.indexTransfer)
                Append(span, __glStencilTransferStage);
            break;
        case GL_DEPTH_COMPONENT:
            if (r.colorTransfer)
                Append(span, __glDepthTransferStage);
            break;
        // RGBA already has its four components in order, so without a transfer nothing is
        // appended.
        case GL_RGBA:
            if (r.colorTransfer)
                Append(span, __glTransferStageRGBA);
            break;
        case GL_DEPTH_STENCIL: Append(span, DepthStencilTransfer(r)); break;
        case GL_RGBA_INTEGER: break;
        case GL_LUMINANCE:
        case GL_LUMINANCE_ALPHA:
        case GL_INTENSITY:
            // GL_INTENSITY has no entry among the transfer stages, so it takes its expansion even
            // when colorTransfer is set.
            Append(span, r.colorTransfer && f != GL_INTENSITY ? Find(kColorTransfers, f) : Find(kExpansions, f));
            // Texture sources get one more stage after the expansion, which must come second
            // because it works on the expanded pixels. The luminance-alpha format takes the form
            // that keeps alpha.
            if (texture)
                Append(span, f == GL_LUMINANCE_ALPHA ? __glRedAlphaOnlySpan : __glRedOnlySpan);
            break;
        case GL_LUMINANCE_INTEGER_EXT:
        case __GL_INTENSITY_INTEGER:
        case GL_LUMINANCE_ALPHA_INTEGER_EXT:
            // Integer formats skip the colour transfer even if it was requested, here and in the
            // default case.
            Append(span, Find(kExpansions, f));
            if (texture)
                Append(span, f == GL_LUMINANCE_ALPHA_INTEGER_EXT ? __glRedAlphaOnlySpan : __glRedOnlySpan);
            break;
        default:
            // Relies on the enum order again; GL_RGBA_INTEGER lies inside this range too but has
            // its own empty case above.
            if (f >= GL_RED_INTEGER && f <= GL_BGRA_INTEGER)
                Append(span, Find(kExpansions, f));
            else if (f == GL_RG_INTEGER)
                Append(span, Find(kExpansions, f));
            else
                Append(span, r.colorTransfer ? Find(kColorTransfers, f) : Find(kExpansions, f));
            break;
        }
    }
    // Goes by the texture's base format, where the cases above go by the transfer format, so it
    // can apply to a source read as RGBA.
    if (s.srcIsTexture == 1 && r.expandBase) {
        if (s.srcBaseFormat == GL_LUMINANCE || s.srcBaseFormat == GL_INTENSITY)
            Append(span, __glRedOnlySpan);
        else if (s.srcBaseFormat == GL_LUMINANCE_ALPHA)
            Append(span, __glRedAlphaOnlySpan);
    }
    // Appended last so that it sees the result of the other stages: the plain form after an
    // expansion, the packed form when the components were left unexpanded.
    if (s.applyTableScaleBias)
        Append(span, r.expandFormat ? __glTableScaleBiasStage : __glTableScaleBiasPackedStage);
}

// Ends a chain that draws to the framebuffer. The zoom picks between the plain and _ZOOM writers,
// and a format outside the four branches leaves spanWriter unchanged.
void __glPickSpanWriter(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *)
{
    using namespace gl_pickers;
    const __GlPixelRequest &r = *request;
    // The clamp is appended here so that it is the last stage before the writer.
    if (r.clampBeforePack)
        Append(span, __glClampSpan);
    const bool small = r.zoomAtMostOne != 0;
    const uint32_t f = span->dstFormat;
    if (f == GL_STENCIL_INDEX)
        span->spanWriter = small ? __glWriteSpan_STENCIL : __glWriteSpan_STENCIL_ZOOM;
    else if (f == GL_DEPTH_COMPONENT)
        span->spanWriter = small ? __glWriteSpan_DEPTH : __glWriteSpan_DEPTH_ZOOM;
    else if (IsWriteColourFormat(f))
        span->spanWriter = small ? __glWriteSpan_COLOR : __glWriteSpan_COLOR_ZOOM;
    else if (f == GL_DEPTH_STENCIL)
        span->spanWriter = small ? __glWriteSpan_DEPTH_STENCIL : __glWriteSpan_DEPTH_STENCIL_ZOOM;
}

// Builds the destination half in the reverse sense of __glPickUnpackStage: reduce to the base
// format, select components, clamp, convert to the type, swap bytes, then encode and scatter
// blocks.
void __glPickPackStage(__GlPixelRequest *request, __GlSpanInfo *span, __GlContext *)
{
    using namespace gl_pickers;
    const __GlPixelRequest &r = *request;
    __GlSpanInfo &s = *span;
    const uint32_t f = s.dstFormat, type = s.dstType;
    // A base format without an entry, such as GL_RGBA, needs no reduction, and the null from Find
    // is skipped.
    if (r.reduceBase)
        Append(span, Find(kBaseReductions, s.dstBaseFormat));
    if (r.reduceFormat) {
        // For op 2 both luminance formats take the _READ selections; any other op finds the plain
        // ones in the table.
        if (r.op == 2 && f == GL_LUMINANCE)
            Append(span, __glSelectSpan_LUMINANCE_READ);
        else if (r.op == 2 && f == GL_LUMINANCE_ALPHA)
            Append(span, __glSelectSpan_LUMINANCE_ALPHA_READ);
        else
            Append(span, Find(kSelections, f));
    }
    const bool block = __glIsBlockType(type);
    // Clamping follows the selection so that combined values are limited too, and precedes the
    // packers that turn them into the destination type.
    if (r.clampBeforePack) {
        // Signed storage keeps its negative half.
        const bool signedStore = r.op == 5 && (type == GL_BYTE || IsSignedBlock(type));
        Append(span, signedStore ? __glClampSignedSpan : __glClampSpan);
    }
    if (r.convertDest) {
        if (IsIntegerOrIndex(f)) {
            // Index and integer values go to the index packers, which keeps them away from the
            // normalising ones.
            Append(span, Find(kIndexPackers, type));
        } else if (block) {
            // The quantizer and the encoder appended later work on the block type's own component
            // count, so it replaces the one derived from the format.
            s.dstComponents = Components(kPackedComponents, type);
            Append(span, IsSignedBlock(type) ? __glQuantizeBlockBytes_SIGNED : __glQuantizeBlockBytes_UNSIGNED);
        } else {
            __GlSpanStage stage = Find(kPackers, type);
            // The float depth-stencil packer is kept just for depth or depth-stencil sources. For
            // other sources the null stage is skipped by Append and no conversion is added.
            if (type == GL_FLOAT_32_UNSIGNED_INT_24_8_REV && s.srcFormat != GL_DEPTH_STENCIL &&
                s.srcFormat != GL_DEPTH_COMPONENT)
                stage = nullptr;
            Append(span, stage);
            if (const int32_t n = Components(kPackedComponents, type))
                s.dstComponents = n;
            // The depth word packers read pairs or single depths by dstComponents.
            if (type == GL_UNSIGNED_INT_24_8)
                s.dstComponents = r.op != 2 && s.srcFormat == GL_DEPTH_COMPONENT ? 1 : 2;
            else if (type == __GL_UNSIGNED_INT_24 || type == __GL_UNSIGNED_INT_24_HIGH ||
                     type == GL_FLOAT_32_UNSIGNED_INT_24_8_REV)
                s.dstComponents = s.srcFormat == GL_DEPTH_STENCIL ? 2 : 1;
        }
    } else if (s.rawValues) {
        Append(span, Find(kRawPackers, type));
    }
    // Bytes can be swapped only once the elements have their final width, so this follows the
    // packers.
    if (r.swapDest)
        Append(span, s.dstElementSize == 2 ? __glSwapPackSpan2 : __glSwapPackSpan4);
    // Encoding needs the quantized bytes from above and therefore comes after the conversion.
    if (block)
        Append(span, __glBlockRowEncoder(type));
    // The counterpart of the gather on the source side: an image narrower than its stored row has
    // its finished block rows placed separately.
    if (s.dstRowsPerPass == 4 && s.width < s.dstRowLength)
        Append(span, __glScatterBlockRows);
}
