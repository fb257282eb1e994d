// The composite's filter per texture: point sampling where nothing is
// scaled (or for a fill), bilinear otherwise, the scaling filter for a
// reduction of a source up to 1,280 x 720, and the colour enhancement's
// own choices by its mode and level.
#include "resource/record.h"
#include "video/composite/composite.h"

namespace
{

int64_t Extent(const int32_t rect[4], uint32_t axis)
{
    return int64_t(rect[2 + axis]) - rect[axis];
}

// The target surface narrower and lower than the source, which is at most 1,280 x 720.
bool Reduction(const VideoCompositeArgs *args)
{
    const CilResource *s = args->source, *t = args->target;
    return s && t && t->width < s->width && t->height < s->height && s->width < 1281 && s->height < 721;
}

} // namespace

CompositeSampling CompositeSamplingFor(const VideoCompositeArgs *args, const CompositeOptions &options,
                                       uint32_t texture)
{
    const bool unscaled =
        Extent(args->srcRect, 0) == Extent(args->dstRect, 0) && Extent(args->srcRect, 1) == Extent(args->dstRect, 1);
    CompositeSampling s = {unscaled || (args->operation & kCompositeFill) ? CompositeFilter::Point
                                                                          : CompositeFilter::Bilinear,
                           CompositeFilterTable::None};
    if (Reduction(args))
        s = {CompositeFilter::Table, CompositeFilterTable::B};
    const uint32_t mode = options.tintoraMode & ~0x400u, level = options.tintoraLevel;
    if (!(args->operation & kCompositeEnhance) || !mode)
        return s;
    s = {CompositeFilter::Bilinear, CompositeFilterTable::None};
    if ((mode & 9) && level)
        s = {CompositeFilter::Table, level == 1 ? CompositeFilterTable::A : CompositeFilterTable::B};
    else if (mode & 0x10)
        s = {CompositeFilter::Table, level ? CompositeFilterTable::B : CompositeFilterTable::A};
    else if ((mode & 0x20) && texture == 1)
        s = {CompositeFilter::Point, CompositeFilterTable::None};
    return s;
}
