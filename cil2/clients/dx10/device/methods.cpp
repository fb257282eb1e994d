// The method table of the hardware device, written once in slot order from
// the list in hw_device10.h: the methods this object defines (the client
// hook's request, Flush, Destroy; the resource methods are in
// resources.cpp and resource_copies.cpp), the stubs that answer E_NOTIMPL or 0, and
// the named placeholders of the methods that later work defines, which log
// their name with "(not built yet)" once and answer S_OK, or E_NOTIMPL for
// those that create or answer something. The two format questions are in
// format_support.cpp.
#include "device/bindings.h"
#include "device/hw_device10.h"
#include "device/present.h"
#include "device/queries.h"
#include "device/resources.h"
#include "device/state_objects.h"
#include "device/views.h"
#include "shaders/shader_objects.h"

namespace
{

HRESULT PrivateRequestMethod(HardwareDevice10 *hw, const Hw10Args *args)
{
    return hw10PrivateRequest(hw, reinterpret_cast<Hw10PrivateRequest *>(args->word[0]));
}

HRESULT FlushMethod(HardwareDevice10 *hw, const Hw10Args *)
{
    return hw10Flush(hw);
}

HRESULT DestroyMethod(HardwareDevice10 *hw, const Hw10Args *)
{
    return hw10Destroy(hw);
}

HRESULT NotImplStub(HardwareDevice10 *, const Hw10Args *)
{
    return E_NOTIMPL;
}

HRESULT ZeroStub(HardwareDevice10 *, const Hw10Args *)
{
    return 0;
}

template <Hw10Slot Slot> HRESULT Setter(HardwareDevice10 *, const Hw10Args *)
{
    QX_D3D10_NOT_BUILT(kHw10MethodNames[Slot]);
    return S_OK;
}

template <Hw10Slot Slot> HRESULT Create(HardwareDevice10 *, const Hw10Args *)
{
    QX_D3D10_NOT_BUILT(kHw10MethodNames[Slot]);
    return E_NOTIMPL;
}

#define HW10_METHOD_Built(name) name##Method
#define HW10_METHOD_Setter(name) Setter<kHw10##name>
#define HW10_METHOD_Create(name) Create<kHw10##name>
#define HW10_METHOD_NotImpl(name) NotImplStub
#define HW10_METHOD_Zero(name) ZeroStub
// Slot 78 (the rasterizer-state size) is the depth-stencil-state size method.
#define HW10_METHOD_SameAsDepthStencilStateSize(name) CalcPrivateDepthStencilStateSizeMethod

} // namespace

#define HW10_NAME(name, kind) #name,
const char *const kHw10MethodNames[kHw10MethodCount] = {HW10_METHODS(HW10_NAME)};
#undef HW10_NAME

#define HW10_ENTRY(name, kind) HW10_METHOD_##kind(name),
const Hw10MethodTable kHw10Methods = {{HW10_METHODS(HW10_ENTRY)}};
#undef HW10_ENTRY

void hw10InstallMethods(HardwareDevice10 *hw)
{
    hw->methods = &kHw10Methods;
}
