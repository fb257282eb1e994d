// The composite's one triangle: legs twice the target rectangle, so that
// the rectangle is covered and the scissor at the rectangle cuts the rest,
// arranged by the rotation code; texture coordinates of the source (and of
// the second texture) in the same order whatever the rotation.
#include <cstring>
#include <utility>

#include "resource/record.h"
#include "video/composite/composite.h"

namespace
{

// The texture's sub-resource size, false when it has none.
bool TextureSize(const CompositeTexture &t, float *w, float *h)
{
    // Refuses a missing resource or an index past the end before the sub-resource is read. On
    // failure the outputs are not written.
    if (!t.resource || !t.resource->subresources || t.index >= t.resource->subresourceCount)
        return false;
    const CilSubresource &s = t.resource->subresources[t.index];
    // A zero size must stop here, because the texture coordinates are divided by it.
    if (!s.width || !s.height)
        return false;
    *w = float(s.width), *h = float(s.height);
    return true;
}

// The texture coordinates of vertex v (0-2) of a texture.
void TexCoord(const CompositeTexture &t, float w, float h, uint32_t v, float *uv)
{
    // Vertex 1 doubles the width and vertex 2 the height, matching the doubled legs of the
    // triangle, so the rectangle itself still maps to the source rectangle. With left 0, right 64
    // and a texture 128 wide, u is 0, 1 and 0 for the three vertices.
    const float l = float(t.rect[0]), top = float(t.rect[1]), r = float(t.rect[2]), b = float(t.rect[3]);
    uv[0] = (v == 1 ? 2 * r - l : l) / w;
    uv[1] = (v == 2 ? 2 * b - top : top) / h;
}

} // namespace

bool BuildCompositeGeometry(const VideoCompositeArgs *args, uint32_t kind, uint32_t rotation, CompositeGeometry *out)
{
    // Cleared before any check, so a refusal never leaves an earlier geometry behind; textures set
    // before a later refusal do remain.
    std::memset(out, 0, sizeof *out);
    if (rotation > 4)
        return false;
    const CompositeTexture source = {args->source, args->sourceIndex,
                                     {args->srcRect[0], args->srcRect[1], args->srcRect[2], args->srcRect[3]}};
    out->textures[0] = source;
    out->textureCount = 1;
    // The kind decides what the second texture is: none, the target's own rectangle, the request's
    // second surface, or the source once more.
    switch (kind) {
    case 0: case 1: case 6: case 11: case 13: case 14:
        break;
    case 2: case 3: case 4:
        out->textures[1] = {args->target, args->targetIndex,
                            {args->dstRect[0], args->dstRect[1], args->dstRect[2], args->dstRect[3]}};
        out->textureCount = 2;
        break;
    case 5:
        out->textures[1] = {args->second, args->secondIndex,
                            {args->secondRect[0], args->secondRect[1], args->secondRect[2], args->secondRect[3]}};
        out->textureCount = 2;
        break;
    case 12:
        out->textures[1] = source;
        out->textureCount = 2;
        break;
    default:
        return false;
    }
    float w[2], h[2];
    // Only textures in use are measured, so the second size is set just when there are two; the
    // vertex loop keeps to the same count.
    for (uint32_t i = 0; i < out->textureCount; ++i)
        if (!TextureSize(out->textures[i], &w[i], &h[i]))
            return false;

    const float l = float(args->dstRect[0]), t = float(args->dstRect[1]);
    const float r = float(args->dstRect[2]), b = float(args->dstRect[3]);
    float xy[3][2];
    // Vertex 0 is where the source's top left corner lands, vertex 1 lies along its width and
    // vertex 2 along its height. For code 2 and target 10, 20, 110, 70 they are (10, 70), (10,
    // -30) and (210, 70), a quarter turn counterclockwise. Code 3 is a half turn, code 4 a quarter
    // turn clockwise, and 0 and 1 are upright.
    switch (rotation) {
    case 2:
        xy[0][0] = l, xy[0][1] = b, xy[1][0] = l, xy[1][1] = 2 * t - b, xy[2][0] = 2 * r - l, xy[2][1] = b;
        break;
    case 3:
        xy[0][0] = r, xy[0][1] = b, xy[1][0] = 2 * l - r, xy[1][1] = b, xy[2][0] = r, xy[2][1] = 2 * t - b;
        break;
    case 4:
        xy[0][0] = r, xy[0][1] = t, xy[1][0] = r, xy[1][1] = 2 * b - t, xy[2][0] = 2 * l - r, xy[2][1] = t;
        break;
    default:
        xy[0][0] = l, xy[0][1] = t, xy[1][0] = 2 * r - l, xy[1][1] = t, xy[2][0] = l, xy[2][1] = 2 * b - t;
        break;
    }
    // Four floats of position plus three for each texture. Vertices are packed at this stride, so
    // one texture gives 7 * 3 * 4 = 84 bytes and two give 120.
    out->floatsPerVertex = out->textureCount == 2 ? 10 : 7;
    for (uint32_t v = 0; v < 3; ++v) {
        float *p = &out->vertices[v * out->floatsPerVertex];
        p[0] = xy[v][0], p[1] = xy[v][1], p[2] = 0, p[3] = 1;
        for (uint32_t i = 0; i < out->textureCount; ++i) {
            TexCoord(out->textures[i], w[i], h[i], v, &p[4 + 3 * i]);
            p[6 + 3 * i] = 0;
        }
    }
    out->bytes = out->floatsPerVertex * 3 * 4;
    return true;
}

bool CompositeTargetRegisters(const VideoCompositeArgs *args, uint32_t rotation, CompositeTargetWords *out)
{
    *out = {};
    const CilResource *t = args->target;
    const int32_t *d = args->dstRect;
    // Edges may reach 0x10000 but not pass it: the last covered pixel, edge less one, must fit in
    // 16 bits below. Empty and negative rectangles are refused as well.
    if (!t || !t->subresources || args->targetIndex >= t->subresourceCount || d[0] < 0 || d[1] < 0 ||
        d[0] >= d[2] || d[1] >= d[3] || d[2] > 0x10000 || d[3] > 0x10000)
        return false;
    const CilSubresource &s = t->subresources[args->targetIndex];
    if (!s.width || !s.height)
        return false;
    uint32_t w = s.width, h = s.height;
    // Quarter turns exchange the target's width and height, unless the resource has flag 0x1000
    // set.
    if ((rotation == 2 || rotation == 4) && !(t->miscFlags & 0x1000))
        std::swap(w, h);
    // Extents hold the size less one in the upper half. A 1920 x 1080 target gives extentX
    // 0x077F0000 and the combined word 0x0437077F.
    out->extentX = (w - 1) << 16;
    out->extentY = (h - 1) << 16;
    out->extent = (w - 1) | (h - 1) << 16;
    // The first pixel goes in the low half and the last, inclusive, in the high half: columns 10
    // to 110 become 10 and 109, or 0x006D000A.
    out->scissorX = uint32_t(d[0]) | uint32_t(d[2] - 1) << 16;
    out->scissorY = uint32_t(d[1]) | uint32_t(d[3] - 1) << 16;
    return true;
}
