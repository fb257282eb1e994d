// Texture completeness (cached in the object's flags) and the effective
// maximum level.
#include "context/gl_enums.h"
#include "textures/objects.h"

// Decides whether a texture's levels form a usable set for its filters, and works out the last mip
// level that sampling may reach. The verdict is kept in two flag bits, one for known and one for
// complete, so repeated checks cost a single test. The check reads the effective maximum level as
// stored, so that level has to be updated before completeness is asked for after a change.
bool __glIsIntegerInternalFormat(uint32_t f)
{
    return (f >= 0x8231 && f <= 0x823C) || (f >= 0x8D70 && f <= 0x8D93);
}

namespace gl_tex_complete
{

bool Answer(__GlTextureObject *object, bool complete)
{
    // Both bits are set in one assignment, and a complete bit left from an earlier answer is
    // removed first.
    object->flags = (object->flags & ~kGlTexComplete) | kGlTexCompletenessKnown |
                    (complete ? uint32_t(kGlTexComplete) : 0u);
    return complete;
}

inline int32_t Half(int32_t v)
{
    // A size of 5 goes 5, 2, 1 and then stays at 1.
    v >>= 1;
    return v ? v : 1;
}

// The mip chain of one face from level b + 1 to m: each level halves the
// sizes (0 becomes 1) and keeps the base's border and format; the chain
// ends once every size is 1.
bool ChainComplete(const __GlTextureObject *object, const __GlTexLevel *levels, int32_t b, int32_t m,
                   bool withDepth)
{
    const __GlTexLevel &base = levels[b];
    int32_t w = base.widthNoBorder, h = base.heightNoBorder, d = withDepth ? base.depthNoBorder : 1;
    for (int32_t i = b + 1; i <= m; i++) {
        // An 8x2 base needs 4x1, 2x1 and 1x1; levels after that are not looked at, even if m is
        // larger.
        if (w == 1 && h == 1 && d == 1)
            break;
        w = Half(w);
        h = Half(h);
        d = withDepth ? Half(d) : 1;
        if (i >= object->levelCount)
            return false;
        const __GlTexLevel &l = levels[i];
        if (l.border != base.border || l.requestedFormat != base.requestedFormat || l.widthNoBorder != w ||
            l.heightNoBorder != h || (withDepth && l.depthNoBorder != d))
            return false;
    }
    return true;
}

} // namespace gl_tex_complete

bool __glCheckTextureComplete(__GlTextureObject *object)
{
    using gl_tex_complete::Answer;
    // Once known, the answer ignores later changes to levels or parameters until this flag is
    // cleared.
    if (object->flags & kGlTexCompletenessKnown)
        return (object->flags & kGlTexComplete) != 0;
    const int32_t b = object->params.baseLevel;
    if (!object->faces || b < 0 || b >= object->levelCount)
        return Answer(object, false);
    const __GlTexLevel &base = object->faces[0][b];
    if (base.width == 0 || base.height == 0 || base.depth == 0)
        return Answer(object, false);
    const bool cube = object->targetKind == kGlTexCubeMap;
    if (cube) {
        if (base.widthNoBorder != base.heightNoBorder)
            return Answer(object, false);
        // Face 0 is the reference; the other five must match its format, border and size at the
        // base level.
        for (int32_t f = 1; f < 6; f++) {
            const __GlTexLevel &l = object->faces[f][b];
            if (l.requestedFormat != base.requestedFormat || l.border != base.border ||
                l.widthNoBorder != base.widthNoBorder || l.heightNoBorder != base.heightNoBorder)
                return Answer(object, false);
        }
    }
    if (object->targetKind == kGlTexBuffer)
        return Answer(object, true);
    const __GlTexParams &p = object->params;
    // Integer texels cannot be blended, so a filter that interpolates makes the texture
    // incomplete.
    if (__glIsIntegerInternalFormat(base.requestedFormat) &&
        (p.magFilter != gl::GL_NEAREST ||
         (p.minFilter != gl::GL_NEAREST && p.minFilter != gl::GL_NEAREST_MIPMAP_NEAREST)))
        return Answer(object, false);
    // Without mipmapping the base level alone decides.
    if (p.minFilter == gl::GL_NEAREST || p.minFilter == gl::GL_LINEAR)
        return Answer(object, true);
    const int32_t m = object->effectiveMaxLevel;
    if (m < b)
        return Answer(object, false);
    if (!gl_tex_complete::ChainComplete(object, object->faces[0], b, m, !cube))
        return Answer(object, false);
    if (cube) {
        for (int32_t f = 1; f < 6; f++)
            if (!gl_tex_complete::ChainComplete(object, object->faces[f], b, m, false))
                return Answer(object, false);
    } else {
        // Layer counts do not halve down the chain, so they are compared with the base unchanged.
        for (int32_t i = b + 1; i <= m; i++)
            if (i >= object->levelCount || object->faces[0][i].layerCount != base.layerCount)
                return Answer(object, false);
    }
    return Answer(object, true);
}

void __glUpdateEffectiveMaxLevel(__GlTextureObject *object)
{
    const __GlTexParams &p = object->params;
    if (object->targetKind == kGlTexBuffer) {
        object->effectiveMaxLevel = 0;
        return;
    }
    int32_t m = p.baseLevel;
    const bool mipmapped = p.minFilter != gl::GL_NEAREST && p.minFilter != gl::GL_LINEAR;
    if (mipmapped && !object->baseLevelOnly && object->faces && p.baseLevel >= 0 &&
        p.baseLevel < object->levelCount) {
        const __GlTexLevel &l = object->faces[0][p.baseLevel];
        // The largest of the three logarithms gives the number of halvings until every size is 1.
        int32_t top = l.widthLog2;
        if (l.heightLog2 > top)
            top = l.heightLog2;
        if (l.depthLog2 > top)
            top = l.depthLog2;
        // With base level 2 and size 64x16, top is 6 and m is 8; a maxLevel of 5 then cuts it to
        // 5. A maxLevel below the base puts m under the base, which the completeness check rejects
        // for mipmapped filters.
        m = p.baseLevel + top;
        if (m > p.maxLevel)
            m = p.maxLevel;
    }
    object->effectiveMaxLevel = m;
}
