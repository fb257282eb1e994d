// Named placeholders of the routines of later work that the hardware
// device's initialisation, destruction and write window call: each logs its
// name with "(not built yet)" once. The linked-GPU set-up fails, so every
// device runs on one GPU; the others answer S_OK without effect.
#include "device/hw_device10.h"

HRESULT InitLinkedGpus(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("InitLinkedGpus");
    return E_NOTIMPL;
}

HRESULT ChooseLinkedGpuMode(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("ChooseLinkedGpuMode");
    return S_OK;
}

HRESULT ResetLinkedContexts(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("ResetLinkedContexts");
    return S_OK;
}

void BroadcastRecordedCommands(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("BroadcastRecordedCommands");
}

void ShutdownLinkedGpus(HardwareDevice10 *)
{
    QX_D3D10_NOT_BUILT("ShutdownLinkedGpus");
}

