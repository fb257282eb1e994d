#pragma once
// The stream-output unit's declared form (sim/engine_3d.h has its
// registers): per declaration entry the components of one vertex output go
// to one target, packed in entry order, and each target's filled size counts
// the bytes written. Also the rasterizer-discard switch.
#include <cstdint>

#include "draw_context.h"

namespace simhw
{

class DeclaredStreamOutput
{
  public:
    DeclaredStreamOutput(Engine3D &engine, DrawRecord &record);
    bool Active() const { return active_; }
    // The draw's triangles reach the rasteriser (11:206 bit 0 clear).
    bool Rasterizes() const { return !discard_; }
    // Writes one primitive's vertices (three for a triangle, one for a
    // point); a primitive that does not fit a target writes nothing, and
    // nothing more of the draw is written. False when memory does not
    // resolve.
    bool Primitive(const ClipVertex *const *v, uint32_t n);
    bool Triangle(const ClipVertex *const v[3]) { return Primitive(v, 3); }

  private:
    struct Entry {
        uint32_t target, reg, mask;
    };
    Engine3D &e_;
    DrawRecord &rec_;
    bool active_ = false, discard_ = false, stopped_ = false;
    Entry entries_[Engine3D::kStreamOutEntries] = {};
    uint32_t count_ = 0;
    uint32_t stride_[4] = {};
    uint32_t base_[4] = {}, end_[4] = {};
};

} // namespace simhw
