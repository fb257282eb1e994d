// The two device function tables (normal and stereoscopic) in the runtime's
// 121-entry layout, and the entries that do no more than forward, answer a
// constant, or flush. Forwarding to a method passes the entry's arguments
// unchanged; the entries of the decode, video-processing, overlay, capture
// and video-processor families first refuse a null device with
// E_INVALIDARG. Entries whose own code is not built yet are named
// placeholders: they log their name once and answer S_OK, or E_NOTIMPL when
// they create or answer something. The stereoscopic table replaces the
// entries that draw, clear, copy, lock, make and present resources and
// remember the application's bindings with their stereoscopic forms
// (ddi/stereo.h).
#include <type_traits>

#include "ddi/d3d9_device.h"
#include "ddi/draw_path.h"
#include "ddi/stereo.h"
#include "hw/hw_device.h"
#include "options/reg_options.h"

namespace
{

// A name as a template argument.
struct Name {
    // Holds the terminating zero too, so a name may have up to 47 characters. The rest is
    // zero-filled by the constructor, so equal names compare equal as template arguments.
    char text[48];
    template <uint32_t N> constexpr Name(const char (&s)[N]) : text{}
    {
        // A name that is too long stops the build here instead of being cut short.
        static_assert(N <= sizeof(text));
        for (uint32_t i = 0; i < N; i++)
            text[i] = s[i];
    }
};

// Turns one entry argument into the word hwCall takes. Handles are pointers and keep their
// address; integers and enumerations are converted by value.
template <typename T> HwWord Word(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<HwWord>(value);
    else
        return static_cast<HwWord>(value);
}

// Reads through the handle without a test, so the device must not be null. Entries that allow a
// null handle have to check it before they call this.
HardwareDevice *Hw(HANDLE hDevice)
{
    return static_cast<D3D9Device *>(hDevice)->hw;
}

// Only the partial specialization below has a body. It takes the argument types from the table
// member's own pointer type, so Call fits the member exactly, and a member of any other shape does
// not compile.
template <HwSlot Slot, typename F> struct Forward;
template <HwSlot Slot, typename... A> struct Forward<Slot, HRESULT(APIENTRY *)(HANDLE, A...)> {
    static HRESULT APIENTRY Call(HANDLE hDevice, A... args)
    {
        // Expands to one word per argument, in the entry's own order. The compiler does not check
        // that the slot expects these arguments; member and slot have to be paired correctly in
        // the table.
        return hwCall(Hw(hDevice), Slot, Word(args)...);
    }
};

template <HwSlot Slot, typename F> struct ForwardChecked;
template <HwSlot Slot, typename... A> struct ForwardChecked<Slot, HRESULT(APIENTRY *)(HANDLE, A...)> {
    static HRESULT APIENTRY Call(HANDLE hDevice, A... args)
    {
        // Has to come before Hw, which reads through the handle.
        if (!hDevice)
            return E_INVALIDARG;
        return hwCall(Hw(hDevice), Slot, Word(args)...);
    }
};

template <HRESULT Result, typename F> struct Constant;
template <HRESULT Result, typename... A> struct Constant<Result, HRESULT(APIENTRY *)(HANDLE, A...)> {
    // Touches neither the device nor the arguments, so it works with any handle. The table uses it
    // with S_OK, with E_NOTIMPL and with 1, which is a success code as well because it is not
    // negative.
    static HRESULT APIENTRY Call(HANDLE, A...) { return Result; }
};

template <Name N, HRESULT Result, typename F> struct Pending;
// The name is part of the type, so two entries with the same signature and result still get
// functions of their own, which is not so for Constant.
template <Name N, HRESULT Result, typename... A>
struct Pending<N, Result, HRESULT(APIENTRY *)(HANDLE, A...)> {
    static HRESULT APIENTRY Call(HANDLE, A...)
    {
        QX_NOT_BUILT(N.text);
        return Result;
    }
};

// A stereo-table entry of its own that runs the normal one unchanged.
template <auto Normal> struct Same;
// Takes the function itself as a template argument and reads the argument types off it. The call
// is therefore bound at compile time, and a null entry would match no specialization and fail to
// build.
template <typename... A, HRESULT(APIENTRY *Normal)(HANDLE, A...)> struct Same<Normal> {
    static HRESULT APIENTRY Call(HANDLE hDevice, A... args) { return Normal(hDevice, args...); }
};

HRESULT APIENTRY ValidateDevice(HANDLE, D3DDDIARG_VALIDATETEXTURESTAGESTATE *validate)
{
    // Answers a single pass without asking the hardware device. The argument is written
    // unconditionally and must not be null.
    validate->NumPasses = 1;
    return S_OK;
}

HRESULT APIENTRY SetVertexShaderConst(HANDLE hDevice, const D3DDDIARG_SETVERTEXSHADERCONST *arg,
                                      const VOID *data)
{
    const HRESULT result = hwCall(Hw(hDevice), kHwSetVertexShaderConst, Word(arg), Word(data));
    // The register range is marked after the forward, whatever its result, so the software vertex
    // path sees the change too. The argument is read here, so it must not be null.
    SwMarkConstFDirty(static_cast<D3D9Device *>(hDevice), arg->Register, arg->Count);
    return result;
}

HRESULT APIENTRY SetVertexShaderConstI(HANDLE hDevice, const D3DDDIARG_SETVERTEXSHADERCONSTI *arg,
                                       const INT *data)
{
    const HRESULT result = hwCall(Hw(hDevice), kHwSetVertexShaderConstI, Word(arg), Word(data));
    // Same order as for the float constants, but marks the integer registers, which are tracked
    // separately.
    SwMarkConstIDirty(static_cast<D3D9Device *>(hDevice), arg->Register, arg->Count);
    return result;
}

HRESULT APIENTRY SetVertexShaderConstB(HANDLE hDevice, const D3DDDIARG_SETVERTEXSHADERCONSTB *arg,
                                       const BOOL *data)
{
    const HRESULT result = hwCall(Hw(hDevice), kHwSetVertexShaderConstB, Word(arg), Word(data));
    // The boolean registers have a mark of their own as well; using one of the other two here
    // would leave a changed register unnoticed.
    SwMarkConstBDirty(static_cast<D3D9Device *>(hDevice), arg->Register, arg->Count);
    return result;
}

HRESULT APIENTRY Flush(HANDLE hDevice)
{
    auto *device = static_cast<D3D9Device *>(hDevice);
    const CilRegOptions *o = device->options;
    // The options may be missing, which counts as both being off. With either one set, the culling
    // statistics are updated before the flush.
    if (o && (o->QxGDW_D3D_ForceSWTL || o->QxGDW_D3D_SwCulling))
        UpdateSwCullStatistics(device, 0x20000, 0);
    // The flush's own result is what the runtime gets; the statistics update does not affect it.
    return cmFlushAll(&device->cm);
}

HRESULT APIENTRY SetVertexShaderDecl(HANDLE hDevice, HANDLE decl)
{
    // A null declaration is answered with success and not forwarded, so the hardware device keeps
    // the one set before.
    if (!decl)
        return S_OK;
    return hwCall(Hw(hDevice), kHwSetVertexShaderDecl, Word(decl));
}

HRESULT APIENTRY DestroyQuery(HANDLE hDevice, HANDLE query)
{
    // Destroying a null query succeeds without a driver call, so only real handles reach the slot.
    if (!query)
        return S_OK;
    return hwCall(Hw(hDevice), kHwDestroyQuery, Word(query));
}

} // namespace

// Takes the function type from the table member, so the entry follows the member's declaration and
// no argument list has to be written out here.
#define QX_FWD(member, slot) .member = Forward<slot, decltype(D3DDDI_DEVICEFUNCS::member)>::Call
// For families whose entries answer a null device with E_INVALIDARG; otherwise the same as QX_FWD.
#define QX_CHECKED(member, slot) .member = ForwardChecked<slot, decltype(D3DDDI_DEVICEFUNCS::member)>::Call
// Gives a member a fixed answer. Members with the same signature and the same result share one
// function.
#define QX_CONST(member, result) .member = Constant<result, decltype(D3DDDI_DEVICEFUNCS::member)>::Call
#define QX_PENDING(member, result)                                                                           \
    .member = Pending<#member, result, decltype(D3DDDI_DEVICEFUNCS::member)>::Call

// Designated initializers have to follow the order in which the structure declares its members,
// and a member left out would be null, so a new entry belongs at its declared position. The table
// is constexpr because MakeStereo uses its members as template arguments, which needs their values
// at compile time.
constexpr D3DDDI_DEVICEFUNCS kNormal = {
    .pfnSetRenderState = d3d9SetRenderState,
    QX_FWD(pfnUpdateWInfo, kHwUpdateWInfo),
    .pfnValidateDevice = ValidateDevice,
    .pfnSetTextureStageState = d3d9SetTextureStageState,
    QX_FWD(pfnSetTexture, kHwSetTexture),
    .pfnSetPixelShader = d3d9SetPixelShader,
    QX_FWD(pfnSetPixelShaderConst, kHwSetPixelShaderConst),
    .pfnSetStreamSourceUm = d3d9SetStreamSourceUm,
    .pfnSetIndices = d3d9SetIndices,
    .pfnSetIndicesUm = d3d9SetIndicesUm,
    .pfnDrawPrimitive = d3d9DrawPrimitive,
    .pfnDrawIndexedPrimitive = d3d9DrawIndexedPrimitive,
    QX_CONST(pfnDrawRectPatch, 1),
    QX_CONST(pfnDrawTriPatch, 1),
    .pfnDrawPrimitive2 = d3d9DrawPrimitive2,
    .pfnDrawIndexedPrimitive2 = d3d9DrawIndexedPrimitive2,
    .pfnVolBlt = d3d9VolBlt,
    .pfnBufBlt = d3d9BufBlt,
    .pfnTexBlt = d3d9TexBlt,
    QX_CONST(pfnStateSet, S_OK),
    .pfnSetPriority = d3d9SetPriority,
    .pfnClear = d3d9Clear,
    QX_CONST(pfnUpdatePalette, 1),
    QX_CONST(pfnSetPalette, 1),
    .pfnSetVertexShaderConst = SetVertexShaderConst,
    QX_CONST(pfnMultiplyTransform, S_OK),
    QX_CONST(pfnSetTransform, S_OK),
    .pfnSetViewport = d3d9SetViewport,
    QX_FWD(pfnSetZRange, kHwSetZRange),
    QX_CONST(pfnSetMaterial, S_OK),
    QX_CONST(pfnSetLight, S_OK),
    QX_CONST(pfnCreateLight, S_OK),
    QX_CONST(pfnDestroyLight, S_OK),
    QX_FWD(pfnSetClipPlane, kHwSetClipPlane),
    QX_CONST(pfnGetInfo, E_NOTIMPL),
    .pfnLock = d3d9Lock,
    .pfnUnlock = d3d9Unlock,
    .pfnCreateResource = d3d9CreateResource,
    .pfnDestroyResource = d3d9DestroyResource,
    .pfnSetDisplayMode = d3d9SetDisplayMode,
    .pfnPresent = d3d9Present,
    .pfnFlush = Flush,
    .pfnCreateVertexShaderFunc = d3d9CreateVertexShaderFunc,
    .pfnDeleteVertexShaderFunc = d3d9DeleteVertexShaderFunc,
    .pfnSetVertexShaderFunc = d3d9SetVertexShaderFunc,
    .pfnCreateVertexShaderDecl = d3d9CreateVertexShaderDecl,
    .pfnDeleteVertexShaderDecl = d3d9DeleteVertexShaderDecl,
    .pfnSetVertexShaderDecl = SetVertexShaderDecl,
    .pfnSetVertexShaderConstI = SetVertexShaderConstI,
    .pfnSetVertexShaderConstB = SetVertexShaderConstB,
    .pfnSetScissorRect = d3d9SetScissorRect,
    .pfnSetStreamSource = d3d9SetStreamSource,
    QX_FWD(pfnSetStreamSourceFreq, kHwSetStreamSourceFreq),
    QX_FWD(pfnSetConvolutionKernelMono, kHwSetConvolutionKernelMono),
    QX_FWD(pfnComposeRects, kHwComposeRects),
    .pfnBlt = d3d9Blt,
    .pfnColorFill = d3d9ColorFill,
    .pfnDepthFill = d3d9DepthFill,
    QX_FWD(pfnCreateQuery, kHwCreateQuery),
    .pfnDestroyQuery = DestroyQuery,
    QX_FWD(pfnIssueQuery, kHwIssueQuery),
    QX_FWD(pfnGetQueryData, kHwGetQueryData),
    .pfnSetRenderTarget = d3d9SetRenderTarget,
    QX_FWD(pfnSetDepthStencil, kHwSetDepthStencil),
    .pfnGenerateMipSubLevels = d3d9GenerateMipSubLevels,
    QX_FWD(pfnSetPixelShaderConstI, kHwSetPixelShaderConstI),
    QX_FWD(pfnSetPixelShaderConstB, kHwSetPixelShaderConstB),
    .pfnCreatePixelShader = d3d9CreatePixelShader,
    .pfnDeletePixelShader = d3d9DeletePixelShader,
    QX_CHECKED(pfnCreateDecodeDevice, kHwCreateDecodeDevice),
    QX_CHECKED(pfnDestroyDecodeDevice, kHwDestroyDecodeDevice),
    QX_CHECKED(pfnSetDecodeRenderTarget, kHwSetDecodeRenderTarget),
    QX_CHECKED(pfnDecodeBeginFrame, kHwDecodeBeginFrame),
    QX_CHECKED(pfnDecodeEndFrame, kHwDecodeEndFrame),
    QX_CHECKED(pfnDecodeExecute, kHwDecodeExecute),
    QX_CHECKED(pfnDecodeExtensionExecute, kHwDecodeExtensionExecute),
    QX_CHECKED(pfnCreateVideoProcessDevice, kHwCreateVideoProcessDevice),
    QX_CHECKED(pfnDestroyVideoProcessDevice, kHwDestroyVideoProcessDevice),
    QX_CHECKED(pfnVideoProcessBeginFrame, kHwVideoProcessBeginFrame),
    QX_CHECKED(pfnVideoProcessEndFrame, kHwVideoProcessEndFrame),
    QX_CHECKED(pfnSetVideoProcessRenderTarget, kHwSetVideoProcessRenderTarget),
    QX_CHECKED(pfnVideoProcessBlt, kHwVideoProcessBlt),
    QX_CHECKED(pfnCreateExtensionDevice, kHwCreateExtensionDevice),
    QX_CHECKED(pfnDestroyExtensionDevice, kHwDestroyExtensionDevice),
    QX_CHECKED(pfnExtensionExecute, kHwExtensionExecute),
    QX_CHECKED(pfnCreateOverlay, kHwCreateOverlay),
    QX_CHECKED(pfnUpdateOverlay, kHwUpdateOverlay),
    QX_CHECKED(pfnFlipOverlay, kHwFlipOverlay),
    QX_CHECKED(pfnGetOverlayColorControls, kHwGetOverlayColorControls),
    QX_CHECKED(pfnSetOverlayColorControls, kHwSetOverlayColorControls),
    QX_CHECKED(pfnDestroyOverlay, kHwDestroyOverlay),
    .pfnDestroyDevice = d3d9DestroyDevice,
    .pfnQueryResourceResidency = d3d9QueryResourceResidency,
    .pfnOpenResource = d3d9OpenResource,
    QX_CHECKED(pfnGetCaptureAllocationHandle, kHwGetCaptureAllocationHandle),
    QX_CHECKED(pfnCaptureToSysMem, kHwCaptureToSysMem),
    .pfnLockAsync = d3d9LockAsync,
    .pfnUnlockAsync = d3d9UnlockAsync,
    .pfnRename = d3d9Rename,
    QX_CHECKED(pfnCreateVideoProcessor, kHwCreateVideoProcessor),
    QX_CHECKED(pfnSetVideoProcessBltState, kHwSetVideoProcessBltState),
    QX_CHECKED(pfnGetVideoProcessBltStatePrivate, kHwGetVideoProcessBltStatePrivate),
    QX_CHECKED(pfnSetVideoProcessStreamState, kHwSetVideoProcessStreamState),
    QX_CHECKED(pfnGetVideoProcessStreamStatePrivate, kHwGetVideoProcessStreamStatePrivate),
    QX_CHECKED(pfnVideoProcessBltHD, kHwVideoProcessBltHD),
    QX_CHECKED(pfnDestroyVideoProcessor, kHwDestroyVideoProcessor),
    // The content-protection entries are not offered.
    .pfnCreateAuthenticatedChannel = nullptr,
    .pfnAuthenticatedChannelKeyExchange = nullptr,
    .pfnQueryAuthenticatedChannel = nullptr,
    .pfnConfigureAuthenticatedChannel = nullptr,
    .pfnDestroyAuthenticatedChannel = nullptr,
    .pfnCreateCryptoSession = nullptr,
    .pfnCryptoSessionKeyExchange = nullptr,
    .pfnDestroyCryptoSession = nullptr,
    .pfnEncryptionBlt = nullptr,
    .pfnGetPitch = nullptr,
    .pfnStartSessionKeyRefresh = nullptr,
    .pfnFinishSessionKeyRefresh = nullptr,
    .pfnGetEncryptionBltKey = nullptr,
    .pfnDecryptionBlt = nullptr,
    .pfnResolveSharedResource = nullptr,
};

// Builds the stereoscopic table at compile time in three groups: entries wrapped by Same, entries
// with a stereoscopic form, and the others, which stay the very functions of the normal table.
constexpr D3DDDI_DEVICEFUNCS MakeStereo()
{
    // Starting from a copy means that an entry not named below keeps its normal function, the
    // constant and null ones included. A new normal entry therefore appears in both tables unless
    // it is replaced here.
    D3DDDI_DEVICEFUNCS t = kNormal;
// Reads the function from kNormal and not from t, because a template argument has to be a constant
// and t is a variable that is still being changed.
#define QX_SAME(member) t.member = Same<kNormal.member>::Call
    QX_SAME(pfnSetRenderState);
    QX_SAME(pfnSetTextureStageState);
    QX_SAME(pfnSetPixelShader);
    QX_SAME(pfnSetIndices);
    QX_SAME(pfnBufBlt);
    QX_SAME(pfnSetPriority);
    QX_SAME(pfnSetDisplayMode);
    QX_SAME(pfnDeleteVertexShaderFunc);
    QX_SAME(pfnSetVertexShaderFunc);
    // The normal stream binding is kept, so the system and user memory masks that the draw
    // preparation relies on are maintained in the same way under both tables.
    QX_SAME(pfnSetStreamSource);
    QX_SAME(pfnGenerateMipSubLevels);
    QX_SAME(pfnCreatePixelShader);
    QX_SAME(pfnDeletePixelShader);
    QX_SAME(pfnQueryResourceResidency);
    // Only the asynchronous lock is wrapped here; its unlock is not named and stays the shared
    // normal function.
    QX_SAME(pfnLockAsync);
    QX_SAME(pfnCreateVideoProcessor);
    QX_SAME(pfnSetVideoProcessBltState);
    QX_SAME(pfnGetVideoProcessBltStatePrivate);
    QX_SAME(pfnSetVideoProcessStreamState);
    QX_SAME(pfnGetVideoProcessStreamStatePrivate);
    QX_SAME(pfnVideoProcessBltHD);
    QX_SAME(pfnDestroyVideoProcessor);
#undef QX_SAME
    // From here on the entry's behaviour differs, not just its address. The replacement must have
    // exactly the member's type, or the assignment does not compile.
    t.pfnSetTexture = StereoSetTexture;
    t.pfnSetZRange = StereoSetZRange;
    t.pfnSetRenderTarget = StereoSetRenderTarget;
    t.pfnSetDepthStencil = StereoSetDepthStencil;
    // Only the creation of a vertex shader has a stereoscopic form; setting and deleting one run
    // the normal code through Same.
    t.pfnCreateVertexShaderFunc = StereoCreateVertexShaderFunc;
    t.pfnDrawPrimitive = StereoDrawPrimitive;
    t.pfnDrawIndexedPrimitive = StereoDrawIndexedPrimitive;
    t.pfnDrawPrimitive2 = StereoDrawPrimitive2;
    t.pfnDrawIndexedPrimitive2 = StereoDrawIndexedPrimitive2;
    t.pfnClear = StereoClear;
    t.pfnBlt = StereoBlt;
    t.pfnTexBlt = StereoTexBlt;
    // Lock and unlock are replaced together, so both ends of one lock are handled by the
    // stereoscopic code.
    t.pfnLock = StereoLock;
    t.pfnUnlock = StereoUnlock;
    // Create, open and destroy change together as well, so a resource made by a stereoscopic entry
    // is also destroyed by one.
    t.pfnCreateResource = StereoCreateResource;
    t.pfnDestroyResource = StereoDestroyResource;
    t.pfnOpenResource = StereoOpenResource;
    t.pfnPresent = StereoPresent;
    t.pfnDestroyDevice = StereoDestroyDevice;
    return t;
}

// A copy of the constexpr table with a name of its own. Its initializer is a constant, so it is
// filled before any code runs.
const D3DDDI_DEVICEFUNCS kD3d9DeviceFuncs = kNormal;
// MakeStereo is evaluated at compile time here, so this table too is ready without start-up code
// and does not depend on the order in which other globals are initialized.
const D3DDDI_DEVICEFUNCS kD3d9StereoDeviceFuncs = MakeStereo();
