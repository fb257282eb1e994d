// Transform state: user clip planes (they reach the hardware through the
// vertex variant's constants), the viewport, the depth range, the w range
// and the scissor rectangle. Viewport, w range and scissor mark without
// comparing; the depth range changes nothing when both floats are equal.
#include "state/setter_support.h"

HRESULT HwSetClipPlane_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    const auto *arg = Record<const D3DDDIARG_SETCLIPPLANE>(a);
    if (!s)
        return S_OK;
    if (arg->Index >= kClipPlanes)
        return E_INVALIDARG;
    hw->st.changeMask |= kChangeClipPlane;
    float *plane = s->clipPlanes[arg->Index];
    plane[0] = 0;
    std::memcpy(plane + 1, arg->Plane, sizeof arg->Plane);
    // Profile 158: a plane x = +-y through the origin is moved off it a little.
    const auto unit = [](float v) { return v == 1.0f || v == -1.0f; };
    if (ProfileId(hw) == 158 && unit(plane[1]) && unit(plane[2]) && plane[3] == 0 && plane[4] == 0)
        plane[4] = 0.0005f;
    hw->st.vertexChange |= kVertexChangeClip;
    return S_OK;
}

HRESULT HwSetViewport_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *arg = Record<const D3DDDIARG_VIEWPORTINFO>(a);
    hw->st.changeMask |= kChangeViewport;
    s->viewport[0] = arg->X;
    s->viewport[1] = arg->Y;
    s->viewport[2] = arg->Width;
    s->viewport[3] = arg->Height;
    MarkStateDirty(hw, StateMark(SG_VIEWPORT));
    return S_OK;
}

HRESULT HwSetZRange_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *arg = Record<const D3DDDIARG_ZRANGE>(a);
    // Compared as floats: a NaN always counts as a change.
    if (arg->MinZ == s->zRange[0] && arg->MaxZ == s->zRange[1])
        return S_OK;
    hw->st.drawFlags.zRangeChanged = 1;
    hw->st.changeMask |= kChangeZRange;
    s->zRange[0] = arg->MinZ;
    s->zRange[1] = arg->MaxZ;
    MarkStateDirty(hw, StateMark(SG_Z_RANGE));
    return S_OK;
}

HRESULT HwUpdateWInfo_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *arg = Record<const D3DDDIARG_WINFO>(a);
    hw->st.changeMask |= kChangeWInfo;
    s->wRange[0] = arg->WNear;
    s->wRange[1] = arg->WFar;
    MarkStateDirty(hw, StateMark(SG_W_INFO));
    return S_OK;
}

HRESULT HwSetScissorRect_(HardwareDevice *hw, HwWord a, HwWord, HwWord, HwWord)
{
    DeviceStateBlock *s = Shadow(hw);
    if (!s)
        return S_OK;
    const auto *rect = Record<const RECT>(a);
    hw->st.changeMask |= kChangeScissor;
    s->scissor[0] = rect->left;
    s->scissor[1] = rect->top;
    s->scissor[2] = rect->right;
    s->scissor[3] = rect->bottom;
    MarkStateDirty(hw, StateMark(SG_SCISSOR));
    return S_OK;
}
