// The hardware side of the extension vertex shaders: the object's shader
// record (made at its first bind, rewound at each definition, recompiled
// when its code changed) and its release.
#include <cstring>

#include "context/context.h"
#include "hw/hw_context.h"
#include "hw/shaders/records.h"
#include "shaders/ext/vertex_shader.h"

namespace
{

__GlExtVsObject *ExtObjectOf(uintptr_t a)
{
    return reinterpret_cast<__GlExtVsObject *>(a);
}

uintptr_t HwExtVsBegin(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlExtVsObject *object = ExtObjectOf(a);
    __GlHwShaderOwner owner = {object->hwRecord, object->name, 0};
    __glHwResetShaderRecord(__glHwContextOf(gc), &owner);
    return 1;
}

// Makes the record on first use and recompiles a changed definition; true
// when it recompiled or the record's bindings moved on.
uintptr_t HwExtVsBind(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlExtVsObject *object = ExtObjectOf(a);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (!hw)
        return 0;
    __GlHwShaderOwner owner = {object->hwRecord, object->name, 0};
    const bool changed = __glHwUpdateVertexShaderCode(hw, &owner);
    object->hwRecord = owner.record;
    if (owner.failed)
        object->status = (object->status | kGlExtVsFailed) & ~kGlExtVsCompiled;
    return changed ? 1 : 0;
}

uintptr_t HwExtVsRelease(__GlContext *gc, uintptr_t a, uintptr_t, uintptr_t)
{
    __GlExtVsObject *object = ExtObjectOf(a);
    __GlHwContext *hw = __glHwContextOf(gc);
    if (hw && object->hwRecord)
        __glHwFreeShaderRecord(hw, object->hwRecord);
    object->hwRecord = nullptr;
    return 1;
}

} // namespace

void __glHwInstallExtVsProcs(__GlContext *gc)
{
    __GlHwProc *s = gc->hwProcs.slot;
    s[kGlHwExtVsBegin] = HwExtVsBegin;
    s[kGlHwExtVsBind] = HwExtVsBind;
    s[kGlHwExtVsRelease] = HwExtVsRelease;
    s[kGlHwExtVsGenSymbols] = __glHwGenExtSymbols;
    __glHwInstallExtVsBindingProcs(gc);
}
