// Named placeholders of the routines the hardware device's construction and
// destruction call that are not built yet: each logs its name with
// "(not built yet)" once; services answer S_OK without effect. The built-in
// shader is not made (its pointer stays null); the state invalidation marks
// the one dirty word that exists.
#include "hw/hw_device.h"

void cilInitDefault3DState(__CilDevice *, void *)
{
    QX_NOT_BUILT("cilInitDefault3DState");
}

HRESULT cilCreateShaderGroup(__CilDevice *, HwStateGroup *)
{
    QX_NOT_BUILT("cilCreateShaderGroup");
    return S_OK;
}

HRESULT cilEmitStartupState(__CilDevice *, HwStateGroup *, HwStateGroup *, HwStateGroup *, uint32_t **)
{
    QX_NOT_BUILT("cilEmitStartupState");
    return S_OK;
}

HRESULT cilCreateStateBuffer(__CilDevice *)
{
    QX_NOT_BUILT("cilCreateStateBuffer");
    return S_OK;
}

HRESULT cilInitTextureCompress(__CilDevice *)
{
    QX_NOT_BUILT("cilInitTextureCompress");
    return S_OK;
}

uint32_t BuildEmitSlotTable(HardwareDevice *)
{
    QX_NOT_BUILT("BuildEmitSlotTable");
    return 0;
}

HRESULT CreateBuiltinShader(HardwareDevice *)
{
    QX_NOT_BUILT("CreateBuiltinShader");
    return S_OK;
}

HardwareDevice *InvalidateHwState(HardwareDevice *hw)
{
    QX_NOT_BUILT("InvalidateHwState");
    hw->dirtyAll = -1;
    return hw;
}

uint32_t ReleaseDeviceVideoState(HardwareDevice *)
{
    QX_NOT_BUILT("ReleaseDeviceVideoState");
    return 0;
}

void cilDumpTimeStamps(__CilDevice *)
{
    QX_NOT_BUILT("cilDumpTimeStamps");
}
