// Named placeholder of the composite's pass on the 3D engine: the state
// template, the programs and the draw are not built yet.
#include "hw/hw_device.h"
#include "video/composite/composite.h"

HRESULT DrawVideoComposite(__CilDevice *, VideoCompositeArgs *)
{
    QX_NOT_BUILT("DrawVideoComposite");
    return E_NOTIMPL;
}
