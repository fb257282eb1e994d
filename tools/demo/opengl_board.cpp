// The OpenGL section's access to the board's adapter (opengl_triangles.h).
#include "sim/dxgk_sim.h"

namespace simhw
{
class Adapter;
}
simhw::Adapter *GlDemoAdapter(int index);

simhw::Adapter *GlDemoAdapter(int index)
{
    return simdxgk::Hardware(index);
}
