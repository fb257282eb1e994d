// The application side of the Direct3D 9 runtime: Direct3DCreate9's object,
// the device and its vertex buffers. Each call is checked as the platform's
// runtime checks it (a bad one answers D3DERR_INVALIDCALL and never reaches
// the driver), then turned into the DDI calls of the link.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "d3d9.h"
#include "ddi_link.h"
#include "fixed_function.h"
#include "kernel_services.h"
#include "vertex_program.h"
#include "method_defaults.h"
#include "sim/clock.h"

namespace qxd3d9app
{
namespace
{

// The display's format and size, as the desktop has it, and its refresh
// rate as the display settings give it.
D3DDISPLAYMODE DesktopMode()
{
    // The mode is read anew at each call and kept nowhere, so a change of the display's size is
    // seen by the next caller; Device::Lost depends on that. The size comes from the system
    // metrics, while the display settings are asked for the refresh rate alone, so a failing query
    // still leaves a usable mode at 60 Hz.
    D3DDISPLAYMODE mode = {};
    mode.Width = UINT(GetSystemMetrics(SM_CXSCREEN));
    mode.Height = UINT(GetSystemMetrics(SM_CYSCREEN));
    mode.RefreshRate = 60;
    mode.Format = D3DFMT_X8R8G8B8;
    DEVMODEA now = {};
    now.dmSize = sizeof now;
    // A reported frequency of 0 or 1 stands for the hardware's default rate and not for a real
    // one, so it must not replace the 60 set above: Refreshes and PresentStats multiply by this
    // number, and a rate of 0 would freeze their counts.
    if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &now) && now.dmDisplayFrequency > 1)
        mode.RefreshRate = now.dmDisplayFrequency;
    return mode;
}

// The display's modes of the one display format (X8R8G8B8), one a refresh
// rate, in the order the display settings offer them; the desktop's own
// mode when they offer none.
std::vector<D3DDISPLAYMODE> AdapterModes()
{
    // The walk normally ends at the first index the display settings refuse. The cap only bounds
    // it should that refusal not come.
    constexpr DWORD kMostModes = 4096;
    std::vector<D3DDISPLAYMODE> modes;
    for (DWORD i = 0; i < kMostModes; i++) {
        DEVMODEA m = {};
        // The zeroed record must carry its own size before each query, since the call uses dmSize
        // to tell which form of the structure it may fill.
        m.dmSize = sizeof m;
        if (!EnumDisplaySettingsA(nullptr, i, &m))
            break;
        // Modes of other depths are skipped, so an index into this list is not an index into the
        // display settings' own numbering. GetAdapterModeCount and EnumAdapterModes both count in
        // this list and therefore agree with each other.
        if (m.dmBitsPerPel == 32)
            modes.push_back({m.dmPelsWidth, m.dmPelsHeight, m.dmDisplayFrequency, D3DFMT_X8R8G8B8});
    }
    // The list is not empty after this, so the mode count for the display format is at least 1 and
    // ModeOffered has the desktop's own mode to match.
    if (modes.empty())
        modes.push_back(DesktopMode());
    return modes;
}

// The hexadecimal digits after 'key' in a device identifier ("PCI\VEN_...");
// 0 when it has none.
DWORD IdField(const char *id, const char *key)
{
    // With the key "VEN_" and the identifier "PCI\VEN_12AB&DEV_34CD" the scan starts behind the
    // underscore and gathers 0x1, 0x12, 0x12A and 0x12AB, then stops at the ampersand, which is no
    // hexadecimal digit.
    const char *at = std::strstr(id, key);
    if (!at)
        return 0;
    DWORD value = 0;
    // The casts matter because the character tests take a value in the range of unsigned char; a
    // plain negative char would be outside it. Each digit shifts the earlier ones up by four bits,
    // so of more than eight digits the last eight remain.
    for (at += std::strlen(key); std::isxdigit(static_cast<unsigned char>(*at)); at++)
        value =
            value << 4 |
            DWORD(std::isdigit(static_cast<unsigned char>(*at)) ? *at - '0' : (std::tolower(*at) - 'a' + 10));
    return value;
}

// Whether the display offers a full-screen chain's size and refresh rate
// (0: any).
bool ModeOffered(UINT width, UINT height, UINT refresh)
{
    // The whole mode list is fetched again for each question, so the answer follows the display as
    // it is now. A request of 1024 by 768 at 0 Hz matches the first mode of that size whatever its
    // rate, while one at 75 Hz needs a mode that names 75.
    for (const D3DDISPLAYMODE &m : AdapterModes())
        if (m.Width == width && m.Height == height && (refresh == 0 || m.RefreshRate == refresh))
            return true;
    return false;
}

// An extended device's full-screen mode: the mode record whole and the
// chain's size and refresh rate, at the display's format, progressive.
bool ExModeMatches(const D3DPRESENT_PARAMETERS &p, const D3DDISPLAYMODEEX *mode)
{
    // A windowed chain must come without a mode record and a full-screen one must bring it; either
    // mismatch is refused. CreateDeviceEx and ResetEx ask this before they hand the presentation
    // parameters on, and afterwards the parameters alone decide the mode.
    if (p.Windowed)
        return mode == nullptr;
    // The tests run from left to right, so a null pointer and then a record of the wrong size are
    // turned away before the fields behind Size are read. The rates must be equal even when 0: a
    // chain that leaves its rate open needs a record that does too.
    return mode && mode->Size == sizeof *mode && mode->Width == p.BackBufferWidth &&
           mode->Height == p.BackBufferHeight && mode->RefreshRate == p.FullScreen_RefreshRateInHz &&
           mode->Format == D3DFMT_X8R8G8B8 && mode->ScanLineOrdering != D3DSCANLINEORDERING_INTERLACED;
}

// The overlap of two rectangles; false when they have none.
bool Overlap(const RECT &a, const RECT &b, RECT *out)
{
    *out = {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
            a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    // Rectangles are half open, so ones that merely touch do not overlap: 0 to 10 against 10 to 20
    // gives left 10 and right 10, and the strict comparison answers false. The result is written
    // in that case as well, as an empty or inverted rectangle a caller must not use.
    return out->left < out->right && out->top < out->bottom;
}

// Back buffers, render targets, DEFAULT plain surfaces and the adapter's format questions share
// this test. A format added here is at once accepted by all of those paths, so the copies, fills
// and locks of such surfaces and TexelBytes have to know it too.
bool BackBufferFormatOk(D3DFORMAT format)
{
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8;
}
// The one list of depth formats for the automatic depth surface, the separate depth surfaces and
// the adapter's checks. Of the three, Clear takes a stencil clear for D24S8 alone, so a further
// stencil format would need a change there as well.
bool DepthFormatOk(D3DFORMAT format)
{
    return format == D3DFMT_D24S8 || format == D3DFMT_D24X8 || format == D3DFMT_D16;
}

// Vertices a primitive count takes, or 0 for a bad type.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives)
{
    // Lists take whole vertices for each primitive, strips and fans share them: ten triangles need
    // 30 vertices as a list and 12 as a strip. Callers take 0 for a refusal, yet they test for no
    // primitives themselves, since a triangle strip of none would still answer 2 here and a line
    // strip 1.
    switch (type) {
    case D3DPT_POINTLIST:
        return primitives;
    case D3DPT_LINELIST:
        return primitives * 2;
    case D3DPT_LINESTRIP:
        return primitives + 1;
    case D3DPT_TRIANGLELIST:
        return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return primitives + 2;
    default:
        return 0;
    }
}

// The elements of a flexible vertex format and its vertex size; false for a
// code this runtime does not turn into a declaration.
bool FvfElements(DWORD fvf, std::vector<DeclElement> *elements, UINT *size)
{
    // The upper sixteen bits hold the two-bit sizes of the coordinate sets. They pass this mask as
    // a block, because which of them may be set depends on the number of sets, which is read
    // further down.
    constexpr DWORD kKnown = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                             D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 |
                             D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u;
    const DWORD lastBeta = fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR);
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    // The last beta as indices: one kind of them, and only after weights.
    if (lastBeta == (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR) ||
        (lastBeta && (position < D3DFVF_XYZB1 || position > D3DFVF_XYZB5)))
        return false;
    if (fvf & ~kKnown)
        return false;
    uint16_t offset = 0;
    // Each element lands at the running offset, so the order of the add calls is the memory layout
    // of the vertex and must stay position, normal, point size, diffuse, specular, coordinates. A
    // position, normal, diffuse colour and one two-float set give offsets 0, 12, 24 and 28 and a
    // size of 36.
    auto add = [&](uint8_t type, uint8_t usage, uint8_t index, uint16_t bytes) {
        elements->push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = uint16_t(offset + bytes);
    };
    switch (position) {
    // A code without any position still yields a declaration. UntransformedInputs later answers
    // false for it, so the runtime's own vertex program is not used with such vertices.
    case 0:
        break;
    case D3DFVF_XYZ:
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        break;
    case D3DFVF_XYZRHW:
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
        break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
        // The position, then one to five betas: weights, the last the
        // matrices' indices when the code says so. A fifth weight no
        // blend reads is stepped over.
        const UINT betas = (position - D3DFVF_XYZRHW) / 2;
        // The position codes go up in steps of two from XYZRHW, which is 4: XYZB3 is 10, so (10 -
        // 4) / 2 gives 3 betas. When the last of them holds indices two weights remain, and with
        // XYZB1 none does.
        const UINT weights = betas - (lastBeta ? 1 : 0);
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        // FLOAT1 to FLOAT4 are consecutive type numbers, so n weights have the type FLOAT1 + n - 1
        // and take 4 x n bytes; two weights become a FLOAT2 of 8 bytes. With no weights there is
        // no element, since there is no type of zero floats.
        if (weights)
            add(uint8_t(D3DDECLTYPE_FLOAT1 + std::min(weights, 4u) - 1), D3DDECLUSAGE_BLENDWEIGHT, 0,
                uint16_t(4 * std::min(weights, 4u)));
        // For XYZB5 without indices the position ends at 12 and four declared weights at 28; the
        // extra step puts the next element at 32, where the application's vertex has it. Without
        // it each later element would be read four bytes too early.
        if (weights > 4)
            offset = uint16_t(offset + 4);
        if (lastBeta)
            add(lastBeta == D3DFVF_LASTBETA_UBYTE4 ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR,
                D3DDECLUSAGE_BLENDINDICES, 0, 4);
        break;
    }
    default:
        return false;
    }
    if (fvf & D3DFVF_NORMAL)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE)
        add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if (fvf & D3DFVF_DIFFUSE)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR)
        add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    // The count field could name more sets than the eight the format has, so it is bounded before
    // the loop shifts by it.
    const UINT coordinates = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (coordinates > 8)
        return false;
    for (UINT i = 0; i < coordinates; i++) {
        // Two bits a set from bit 16: 0 two floats, 1 three, 2 four, 3 one.
        static constexpr uint8_t kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                              D3DDECLTYPE_FLOAT1};
        static constexpr uint16_t kBytes[4] = {8, 12, 16, 4};
        // Set i has its size in bits 16 + 2i and 17 + 2i. A code with 0x00040000 set has 1 in the
        // field of set 1, so that set is three floats of 12 bytes, while set 0 with 0 in its field
        // stays two floats of 8.
        const UINT form = (fvf >> (16 + 2 * i)) & 3;
        add(kTypes[form], D3DDECLUSAGE_TEXCOORD, uint8_t(i), kBytes[form]);
    }
    if (fvf >> (16 + 2 * coordinates))
        return false; // size bits of coordinates the code does not have
    *size = offset;
    // The end marker is part of the vector but not of the vertex: it is not counted in the size,
    // SetFVF passes the element count less one, and ProcessVertices drops it by its stream number
    // of 0xFF.
    elements->push_back({0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
    return true;
}

// The reference count and IUnknown of every object the runtime makes (none
// offers another interface); the last Release deletes it.
template <typename Interface> class Counted : public Interface
{
  public:
    // Objects without an interface of their own to offer keep this answer; Direct3D, Device and
    // SwapChain override it. The out pointer is cleared so that a caller who ignores the result
    // does not go on with a stale one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        if (object)
            *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The result of the decrement itself is tested, not a second read of the counter. When
        // several threads let go at once, just one of them sees 0, so the object is deleted once.
        // Nothing of the object may be touched after the delete, which is why the count is
        // returned from the local copy.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    // A snapshot of the count, which Reset compares with the references the device itself holds to
    // find out whether the application still has a back buffer.
    ULONG References() const { return references_; }

  protected:
    // Protected, so that code outside cannot delete a counted object and has to go through
    // Release, and virtual, so that the delete in Release reaches the derived class and its Orphan
    // call.
    virtual ~Counted() = default;

  private:
    // An object is born with one reference, which belongs to whoever made it. Creation methods
    // hand that one to the application without a further AddRef, and on failure they give it up
    // with Release.
    std::atomic<ULONG> references_{1};
};

// The resources' private data, which the runtime keeps none of.
template <typename Interface> class Resource : public Counted<Interface>
{
  public:
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void *, DWORD, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    // Setting is refused, so no identifier can have data and a read finds none, whatever it asks
    // for.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void *, DWORD *) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
};

class Device;
class Surface;

// An object made by a device: when the device goes first, the object keeps
// only its application side.
class Child
{
  public:
    // Called by the device's destructor and once more by the object's own, so an implementation
    // must do nothing when its device pointer is already null. It must also end in Device::Forget:
    // the device's destructor orphans the last child until the list is empty, and a child that
    // stayed in the list would keep that loop from ending.
    virtual void Orphan() = 0;
    // A resource of the DEFAULT pool, which a reset may not outlive.
    virtual bool InDefaultPool() const { return false; }

  protected:
    virtual ~Child() = default;
};

// A vertex buffer: DEFAULT in the driver's memory, locked in place; MANAGED
// with a system copy the application locks, uploaded when dirty; SYSTEMMEM
// only the system copy, drawn from the application's memory.
template <typename Interface, typename Desc> class Buffer final : public Resource<Interface>, public Child
{
  public:
    // The constructor only notes the description and takes no driver resource. Create does that,
    // after the device has put the buffer in its list, so that a buffer whose creation failed can
    // be let go with a plain Release like any other.
    Buffer(Device *device, const Desc &desc) : device_(device), desc_(desc) {}
    ~Buffer();
    HRESULT Create();

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
    DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override
    {
        // A priority is kept for MANAGED buffers only; elsewhere the call changes nothing and the
        // old value returned is 0.
        const DWORD old = priority_;
        if (desc_.Pool == D3DPOOL_MANAGED)
            priority_ = priority;
        return old;
    }
    DWORD STDMETHODCALLTYPE GetPriority() override { return priority_; }
    void STDMETHODCALLTYPE PreLoad() override { Upload(); }
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return desc_.Type; }
    HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void **data, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    HRESULT STDMETHODCALLTYPE GetDesc(Desc *desc) override
    {
        if (!desc)
            return D3DERR_INVALIDCALL;
        *desc = desc_;
        return D3D_OK;
    }

    // The driver's copy brought up to date (MANAGED); its handle, or null
    // for a buffer drawn from system memory.
    HANDLE Upload();
    // The bytes are sized once in Create and not resized later, so the pointers handed out by
    // Lock, and those given to the driver for a draw from system memory, stay good for the life of
    // the buffer.
    const uint8_t *SystemCopy() const { return system_.data(); }
    // The device went first: the driver's copy goes with it.
    void Orphan() override;
    bool InDefaultPool() const override { return desc_.Pool == D3DPOOL_DEFAULT; }
    bool Locked() const { return locks_ != 0; }
    bool Live() const { return device_ != nullptr; }

  private:
    // A plain pointer without a reference, since a counted one would keep the device alive through
    // its own buffers. Orphan sets it to null when the device goes first, so methods that reach
    // for the driver have to test it.
    Device *device_;
    Desc desc_;
    DWORD priority_ = 0;
    // Null for a SYSTEMMEM buffer from start to end. PrepareStreams and DrawIndexedPrimitive take
    // a null handle from Upload as the sign to draw from the system copy instead.
    HANDLE resource_ = nullptr;
    std::vector<uint8_t> system_;
    uint8_t *mapped_ = nullptr; // a DEFAULT buffer's driver lock
    bool dirty_ = false;
    // Locks of a buffer may nest, unlike those of a texture level or surface. The count tells the
    // first lock, which maps a DEFAULT buffer, from the last unlock, which lets the mapping go,
    // and Upload waits for it to reach 0.
    uint32_t locks_ = 0;
};
using VertexBuffer = Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// Bytes of a texel of the uncompressed texture formats the runtime makes
// textures of; 0 for any other format.
UINT TexelBytes(D3DFORMAT format)
{
    // The answer doubles as the list of supported formats: texture and plain surface creation
    // refuse a format of 0 bytes. Pitches are computed as width times this number, so only formats
    // of whole bytes a texel fit in here; the one-bit format is handled apart in Surface::Pitch.
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
        return 2;
    case D3DFMT_A8:
    case D3DFMT_L8:
        return 1;
    default:
        return 0;
    }
}

// The texels of a texture of any kind: its faces' levels (one face, but a
// cube's six, face by face as the driver numbers them), each with its size
// and, outside the DEFAULT pool, the system copy the application locks.
// DEFAULT texels live in the driver's memory, locked in place when the
// texture is DYNAMIC (a static one cannot be locked); MANAGED ones are
// uploaded when dirty before a draw samples them; SYSTEMMEM and SCRATCH
// ones are never sampled.
class TexelStore
{
  public:
    enum class Shape { Flat, Cube, Volume };
    // One face's level. The pitches describe the system copy, whose rows and slices are packed
    // tightly; a lock in the driver's memory reports the driver's own, which may be wider. For a
    // DEFAULT texture the byte vector stays empty and only the size and the lock flag are of use.
    struct Sub {
        UINT width, height, depth, pitch, slicePitch;
        std::vector<uint8_t> system;
        // A locked level is neither locked again nor uploaded. The dirty flag means that the
        // system copy is newer than the driver's, which can be so for MANAGED textures alone.
        bool locked = false, dirty = false;
    };
    TexelStore(Device *device, Shape shape, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
               D3DFORMAT format, D3DPOOL pool);
    HRESULT Create();

    // Null once the texture has been orphaned; callers test it before they use the device.
    Device *Owner() const { return device_; }
    D3DPOOL Pool() const { return pool_; }
    UINT Levels() const { return levels_; }
    UINT Faces() const { return shape_ == Shape::Cube ? 6 : 1; }
    // The subresource of a face's level; null past them.
    Sub *At(UINT face, UINT level)
    {
        // The subresource number is face times levels plus level: in a cube of 4 levels, face 2
        // level 1 is entry 9. The list is filled in the constructor and keeps its length, so the
        // pointer stays good as long as the store. A negative face cast to unsigned is past the
        // faces and answers null.
        return face < Faces() && level < levels_ ? &subs_[face * levels_ + level] : nullptr;
    }
    HRESULT SurfaceDesc(UINT face, UINT level, D3DSURFACE_DESC *desc);
    HRESULT VolumeDesc(UINT level, D3DVOLUME_DESC *desc);
    // A box of a face's level locked (all of it when 'box' is null).
    HRESULT Lock(UINT face, UINT level, const D3DBOX *box, DWORD flags, uint8_t **bits, UINT *pitch,
                 UINT *slicePitch);
    HRESULT LockRect(UINT face, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
    HRESULT Unlock(UINT face, UINT level);
    void MarkDirty(UINT face);
    // The driver's copy brought up to date (MANAGED); null for a texture
    // without one.
    HANDLE Upload();
    // The driver's copy goes (the device went first).
    void Drop();
    // Every face's levels written from a SYSTEMMEM store of the same kind
    // and format, its levels matched by size (it may have more at the
    // top); D3DERR_INVALIDCALL when they do not match.
    HRESULT CopyFrom(const TexelStore &from);

    // Settings of the application, kept for each texture and answered back by the methods of
    // TextureOf.
    DWORD priority = 0, lod = 0;
    D3DTEXTUREFILTERTYPE filter = D3DTEXF_LINEAR;

  private:
    Device *device_;
    Shape shape_;
    UINT width_, height_, depth_, levels_;
    DWORD usage_;
    D3DFORMAT format_;
    D3DPOOL pool_;
    // Entries lie face by face, each face's levels from the largest down, which is also the
    // numbering the driver's locks take. The index into this list can therefore be passed on as
    // the subresource.
    std::vector<Sub> subs_;
    HANDLE resource_ = nullptr;
};

// What the device knows of a texture it made, whatever its kind.
class SampledTexture
{
  public:
    // The three texture kinds are separate template classes, so the device handles them through
    // this small interface: the store gives the pool, the upload and the copy, and Base gives the
    // pointer the application knows the texture by, which is also the key in the device's map.
    virtual TexelStore &Store() = 0;
    virtual IDirect3DBaseTexture9 *Base() = 0;

  protected:
    // Neither public nor virtual: no texture is ever deleted through this base, they go by the
    // Release of their own interface.
    ~SampledTexture() = default;
};

// What a part of a texture (a face's level, a volume level) answers alike:
// its references, device and container are the texture's; it keeps no
// private data.
template <typename Interface>
class TexturePart : public Interface
{
  public:
    // The container and the store are held as plain pointers. The part is itself owned by the
    // texture that contains both, so it cannot outlive them, and a counted reference back to the
    // owner would keep the texture from ever being freed.
    TexturePart(IDirect3DBaseTexture9 *container, TexelStore *store, UINT level)
        : container_(container), store_(store), level_(level)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        if (object)
            *object = nullptr;
        return E_NOINTERFACE;
    }
    // A part has no count of its own. A reference to a level is one to the whole texture, so an
    // application that keeps a level and releases the texture still has both, and the last Release
    // through either frees them together.
    ULONG STDMETHODCALLTYPE AddRef() override { return container_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return container_->Release(); }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override
    {
        return container_->GetDevice(device);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void *, DWORD, DWORD) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void *, DWORD *) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void **container) override
    {
        if (!container)
            return D3DERR_INVALIDCALL;
        // The container is handed out with a reference for the caller, like any object a getter
        // answers.
        container_->AddRef();
        *container = container_;
        return D3D_OK;
    }

  protected:
    ~TexturePart() = default;
    IDirect3DBaseTexture9 *container_;
    TexelStore *store_;
    UINT level_;
};

// One face's level of a texture as a surface.
class TextureLevel final : public TexturePart<IDirect3DSurface9>
{
  public:
    TextureLevel(IDirect3DBaseTexture9 *container, TexelStore *store, UINT face, UINT level)
        : TexturePart(container, store, level), face_(face)
    {
    }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
    DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC *desc) override
    {
        return store_->SurfaceDesc(face_, level_, desc);
    }
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override
    {
        return store_->LockRect(face_, level_, locked, rect, flags);
    }
    HRESULT STDMETHODCALLTYPE UnlockRect() override { return store_->Unlock(face_, level_); }
    HRESULT STDMETHODCALLTYPE GetDC(HDC *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return D3DERR_INVALIDCALL; }

  private:
    UINT face_;
};

// One level of a volume texture.
class TextureVolume final : public TexturePart<IDirect3DVolume9>
{
  public:
    using TexturePart::TexturePart;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVOLUME_DESC *desc) override
    {
        return store_->VolumeDesc(level_, desc);
    }
    HRESULT STDMETHODCALLTYPE LockBox(D3DLOCKED_BOX *locked, const D3DBOX *box, DWORD flags) override;
    // A volume texture has a single face, so its levels are the subresources of face 0.
    HRESULT STDMETHODCALLTYPE UnlockBox() override { return store_->Unlock(0, level_); }
};

// What every kind of texture answers alike: its device, priority, level
// of detail and level count, and its end with the device.
template <typename Interface, D3DRESOURCETYPE kType>
class TextureOf : public Resource<Interface>, public Child, public SampledTexture
{
  public:
    // The store is built with this base class, before the body of the derived constructor runs, so
    // the derived class can give its level objects the address of a finished store.
    template <typename... Args> explicit TextureOf(Args &&...args) : store_(std::forward<Args>(args)...) {}
    // By now the derived part with its level objects is gone. Orphan needs only the store and the
    // interfaces of this class, so it still works here, and it returns at once when the device
    // orphaned the texture earlier.
    ~TextureOf() override { Orphan(); }
    HRESULT Create() { return store_.Create(); }

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override;
    DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override
    {
        const DWORD old = store_.priority;
        if (store_.Pool() == D3DPOOL_MANAGED)
            store_.priority = priority;
        return old;
    }
    DWORD STDMETHODCALLTYPE GetPriority() override { return store_.priority; }
    void STDMETHODCALLTYPE PreLoad() override { store_.Upload(); }
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return kType; }
    DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override
    {
        const DWORD old = store_.lod;
        // The level is held inside the chain: with 5 levels a request of 9 is kept as 4. Textures
        // outside the MANAGED pool keep 0 and answer it as the old value.
        if (store_.Pool() == D3DPOOL_MANAGED)
            store_.lod = lod < store_.Levels() ? lod : store_.Levels() - 1;
        return old;
    }
    DWORD STDMETHODCALLTYPE GetLOD() override { return store_.lod; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return store_.Levels(); }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE type) override
    {
        if (type != D3DTEXF_POINT && type != D3DTEXF_LINEAR)
            return D3DERR_INVALIDCALL;
        store_.filter = type;
        return D3D_OK;
    }
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return store_.filter; }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override {}

    TexelStore &Store() override { return store_; }
    IDirect3DBaseTexture9 *Base() override { return this; }
    void Orphan() override;
    bool InDefaultPool() const override { return store_.Pool() == D3DPOOL_DEFAULT; }

  protected:
    TexelStore store_;
};

class Texture final : public TextureOf<IDirect3DTexture9, D3DRTYPE_TEXTURE>
{
  public:
    Texture(Device *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : TextureOf(device, TexelStore::Shape::Flat, width, height, 1u, levels, usage, format, pool)
    {
        // The level count has to be the real one by now. TextureRequestOk replaces a request of 0
        // by the length of the full chain before the texture is made, so the level objects match
        // the store's entries one for one.
        for (UINT i = 0; i < levels; i++)
            surfaces_.push_back(std::make_unique<TextureLevel>(this, &store_, 0, i));
    }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override
    {
        return store_.SurfaceDesc(0, level, desc);
    }
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (level >= surfaces_.size())
            return D3DERR_INVALIDCALL;
        // The reference is taken on the texture. The level's own Release passes to the texture as
        // well, so the two balance.
        AddRef();
        *surface = surfaces_[level].get();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect,
                                       DWORD flags) override
    {
        return store_.LockRect(0, level, locked, rect, flags);
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override { return store_.Unlock(0, level); }
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT *) override
    {
        // The rectangle is not kept: the texture's levels are marked as a whole, and the next
        // upload copies each of them in full. For a texture outside the MANAGED pool there is
        // nothing to upload and the mark stays off.
        store_.MarkDirty(0);
        return D3D_OK;
    }

  private:
    std::vector<std::unique_ptr<TextureLevel>> surfaces_;
};

class CubeTexture final : public TextureOf<IDirect3DCubeTexture9, D3DRTYPE_CUBETEXTURE>
{
  public:
    CubeTexture(Device *device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : TextureOf(device, TexelStore::Shape::Cube, edge, edge, 1u, levels, usage, format, pool)
    {
        // Faces outside, levels inside: the same order as the store's entries, so that
        // GetCubeMapSurface can use face times levels plus level on this list too.
        for (UINT f = 0; f < 6; f++)
            for (UINT i = 0; i < levels; i++)
                surfaces_.push_back(std::make_unique<TextureLevel>(this, &store_, f, i));
    }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override
    {
        // The six faces have equal sizes level by level, so face 0 answers for the rest.
        return store_.SurfaceDesc(0, level, desc);
    }
    HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level,
                                                IDirect3DSurface9 **surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        // One lookup checks the face and the level together, before the index is formed from them.
        if (!store_.At(UINT(face), level))
            return D3DERR_INVALIDCALL;
        AddRef();
        *surface = surfaces_[UINT(face) * store_.Levels() + level].get();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT *locked,
                                       const RECT *rect, DWORD flags) override
    {
        return store_.LockRect(UINT(face), level, locked, rect, flags);
    }
    HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES face, UINT level) override
    {
        return store_.Unlock(UINT(face), level);
    }
    HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES face, const RECT *) override
    {
        // The face has to be checked here, because MarkDirty uses the entry it looks up without
        // testing for null.
        if (UINT(face) >= 6)
            return D3DERR_INVALIDCALL;
        store_.MarkDirty(UINT(face));
        return D3D_OK;
    }

  private:
    std::vector<std::unique_ptr<TextureLevel>> surfaces_;
};

class VolumeTexture final : public TextureOf<IDirect3DVolumeTexture9, D3DRTYPE_VOLUMETEXTURE>
{
  public:
    VolumeTexture(Device *device, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                  D3DFORMAT format, D3DPOOL pool)
        : TextureOf(device, TexelStore::Shape::Volume, width, height, depth, levels, usage, format, pool)
    {
        for (UINT i = 0; i < levels; i++)
            volumes_.push_back(std::make_unique<TextureVolume>(this, &store_, i));
    }
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DVOLUME_DESC *desc) override
    {
        return store_.VolumeDesc(level, desc);
    }
    HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT level, IDirect3DVolume9 **volume) override
    {
        if (!volume)
            return D3DERR_INVALIDCALL;
        *volume = nullptr;
        if (level >= volumes_.size())
            return D3DERR_INVALIDCALL;
        AddRef();
        *volume = volumes_[level].get();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE LockBox(UINT level, D3DLOCKED_BOX *locked, const D3DBOX *box,
                                      DWORD flags) override
    {
        // The lock goes through the volume object, whose LockBox clears the result before it
        // tries. A level past the chain never gets there, so the result is cleared on this path by
        // hand.
        if (level < volumes_.size())
            return volumes_[level]->LockBox(locked, box, flags);
        if (locked)
            *locked = {0, 0, nullptr};
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE UnlockBox(UINT level) override { return store_.Unlock(0, level); }
    HRESULT STDMETHODCALLTYPE AddDirtyBox(const D3DBOX *) override
    {
        store_.MarkDirty(0);
        return D3D_OK;
    }

  private:
    std::vector<std::unique_ptr<TextureVolume>> volumes_;
};

// A surface of the device's own: the swap chain's back buffer and its
// automatic depth surface (the chain's resources), a render target or a
// depth-stencil surface in the driver's memory, or an offscreen plain
// surface: of the DEFAULT pool in the driver's memory, locked in place; of
// the SYSTEMMEM or SCRATCH pool system bytes alone.
class Surface final : public Resource<IDirect3DSurface9>, public Child
{
  public:
    enum class Kind { BackBuffer, RenderTarget, DepthStencil, Plain };
    Surface(Device *device, Kind kind, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, bool lockable)
        : device_(device), kind_(kind), width_(width), height_(height), format_(format), pool_(pool),
          lockable_(lockable)
    {
    }
    // Orphan gives the driver's resource back unless it belongs to the chain, and has no effect
    // when the device already did so.
    ~Surface() { Orphan(); }
    // The driver's resource made (render and depth surfaces), the system
    // bytes (plain ones), or the chain's resource taken ('chain').
    HRESULT Create(HANDLE chain = nullptr);

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override;
    DWORD STDMETHODCALLTYPE SetPriority(DWORD) override { return 0; }
    DWORD STDMETHODCALLTYPE GetPriority() override { return 0; }
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
    // A surface of no texture: its container is the device.
    HRESULT STDMETHODCALLTYPE GetContainer(REFIID, void **container) override
    {
        return GetDevice(reinterpret_cast<IDirect3DDevice9 **>(container));
    }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC *desc) override
    {
        if (!desc)
            return D3DERR_INVALIDCALL;
        // The usage is derived from the kind and not stored: a back buffer and a render target
        // both report the render target usage, and a plain surface reports none.
        const DWORD usage = kind_ == Kind::DepthStencil ? D3DUSAGE_DEPTHSTENCIL
                            : kind_ == Kind::Plain      ? 0u
                                                        : D3DUSAGE_RENDERTARGET;
        *desc = {format_, D3DRTYPE_SURFACE, usage, pool_, D3DMULTISAMPLE_NONE, 0, width_, height_};
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;
    HRESULT STDMETHODCALLTYPE GetDC(HDC *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override { return D3DERR_INVALIDCALL; }

    Kind SurfaceKind() const { return kind_; }
    // A surface the device draws to or copies between (its driver's memory).
    bool Rendered() const { return kind_ == Kind::BackBuffer || kind_ == Kind::RenderTarget; }
    // A colour surface of the driver's memory (filled and copied there).
    bool Colour() const
    {
        return Rendered() || (kind_ == Kind::Plain && pool_ == D3DPOOL_DEFAULT && format_ != D3DFMT_A1);
    }
    // A one-bit surface of the driver's memory, which only text
    // composition writes.
    bool OneBit() const { return kind_ == Kind::Plain && pool_ == D3DPOOL_DEFAULT && format_ == D3DFMT_A1; }
    // This splits surfaces in two: one for which it is true has bytes and no driver handle, the
    // others have a handle and no bytes. Code that takes Bytes or Handle has to have asked this,
    // or a test that implies it, first.
    bool System() const { return kind_ == Kind::Plain && pool_ != D3DPOOL_DEFAULT; }
    UINT Width() const { return width_; }
    UINT Height() const { return height_; }
    D3DFORMAT Format() const { return format_; }
    D3DPOOL Pool() const { return pool_; }
    bool Locked() const { return locked_; }
    HANDLE Handle() const { return resource_; }
    bool Live() const { return device_ != nullptr; }
    // The system bytes of a plain surface, rows 'Pitch' apart.
    uint8_t *Bytes() { return system_.data(); }
    // One-bit rows are rounded up to whole bytes, so a width of 10 takes 2 bytes; ten texels of
    // X8R8G8B8 take 40. This is the layout of the system bytes only, as a lock of the driver's
    // memory reports a pitch of its own.
    UINT Pitch() const { return format_ == D3DFMT_A1 ? (width_ + 7) / 8 : width_ * TexelBytes(format_); }
    // The device went first, or the chain was let go: the driver's copy
    // goes (a chain's resource is the chain's to destroy).
    void Orphan() override;

  private:
    Device *device_;
    Kind kind_;
    UINT width_, height_;
    D3DFORMAT format_;
    D3DPOOL pool_;
    // lockable_ matters for surfaces in the driver's memory, since system bytes can be locked in
    // any case. chain_ says that the handle is borrowed from the swap chain, so Orphan must not
    // destroy it.
    bool lockable_, locked_ = false, chain_ = false;
    HANDLE resource_ = nullptr;
    std::vector<uint8_t> system_;
};

// The tokens of a shader function up to its end token, or 0 when the
// stream is not a shader of the kind (vertex: version 0xFFFE, pixel 0xFFFF)
// and versions 1.1 to 3.0.
UINT ShaderTokenCount(const DWORD *tokens, bool pixel)
{
    // The scan gives up after about a million tokens, so a stream whose end token is not found
    // ends in 0, which callers take as a bad shader.
    constexpr UINT kMaxTokens = 1u << 20;
    const DWORD version = tokens[0];
    // The upper half of the first word names the stage. 0xFFFE0200, for example, is a vertex
    // shader with major version 2 and minor 0, and it is refused when a pixel shader was asked
    // for.
    if ((version >> 16) != (pixel ? 0xFFFFu : 0xFFFEu))
        return 0;
    const UINT major = (version >> 8) & 0xFF, minor = version & 0xFF;
    // What passes is 1.1 to 1.4, 2.0 and 3.0. A word ending in 0201 has major version 2 with a
    // minor other than 0 and is turned away.
    if (major < 1 || major > 3 || (major == 1 && (minor < 1 || minor > 4)) || (major > 1 && minor != 0))
        return 0;
    UINT at = 1;
    while (at < kMaxTokens) {
        const DWORD token = tokens[at];
        // The count includes the version word and the end token, so callers multiply it by 4 for
        // the size in bytes of the whole function.
        if (token == 0x0000FFFF)
            return at + 1;
        UINT length;
        // A comment is stepped over as a block, because its contents are free data that could look
        // like an end token or an instruction.
        if ((token & 0xFFFF) == 0xFFFE) // a comment: its length in bits 16-30
            length = (token >> 16) & 0x7FFF;
        else if (major >= 2)
            length = (token >> 24) & 0xF;
        else { // 1.x: the parameter tokens carry bit 31
            // A 1.x instruction does not state its length, so the tokens behind it are counted as
            // long as bit 31 is set. A move with one destination and one source is followed by two
            // such tokens, which gives a length of 2.
            length = 0;
            while (at + 1 + length < kMaxTokens && (tokens[at + 1 + length] & 0x80000000u))
                length++;
        }
        // The length leaves out the instruction's own token, hence the extra 1. It also guarantees
        // progress when an instruction has no parameters.
        at += 1 + length;
    }
    return 0;
}

// A declaration or shader of a device: the application's copy of what it
// was made from and the driver's handle.
template <typename Interface, typename Item>
class DeviceObject final : public Counted<Interface>, public Child
{
  public:
    // The items are copied, since the application may free its array after the call, and the
    // object takes over the driver's handle. For a declaration the count includes the end marker,
    // so that the application gets it back from GetDeclaration.
    DeviceObject(Device *device, HANDLE handle, const Item *items, UINT count, int kind)
        : device_(device), handle_(handle), items_(items, items + count), kind_(kind)
    {
    }
    ~DeviceObject() { Orphan(); }
    void Orphan() override;
    HANDLE Handle() const { return handle_; }
    const std::vector<Item> &Items() const { return items_; }

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **ppDevice) override;
    // GetDeclaration (elements) or GetFunction (bytes).
    HRESULT Copy(void *data, UINT *size) const
    {
        // The size goes in as the room in the caller's buffer and comes out as what the object
        // has; with no buffer the call only answers the size. A declaration counts elements and a
        // shader counts bytes: two elements and the end marker answer 3 and copy 24 bytes.
        if (!size)
            return D3DERR_INVALIDCALL;
        const UINT bytes = UINT(items_.size() * sizeof(Item));
        if (data) {
            if (*size < (kind_ == 0 ? UINT(items_.size()) : bytes))
                return D3DERR_INVALIDCALL;
            std::memcpy(data, items_.data(), bytes);
        }
        *size = kind_ == 0 ? UINT(items_.size()) : bytes;
        return D3D_OK;
    }

  private:
    // Not counted, and null after Orphan, which also gives the handle back to the driver.
    Device *device_;
    HANDLE handle_;
    std::vector<Item> items_;
    int kind_; // 0 declaration, 1 vertex shader, 2 pixel shader
};

// The template cannot override a method whose name and arguments differ from one interface to the
// next. These three small structs sit between the interface and DeviceObject to do it, each
// handing its call to the shared Copy.
struct Declaration9 : IDirect3DVertexDeclaration9 {
    HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9 *elements, UINT *count) override;

  protected:
    ~Declaration9() = default;
};
struct VertexShader9 : IDirect3DVertexShader9 {
    HRESULT STDMETHODCALLTYPE GetFunction(void *data, UINT *size) override;

  protected:
    ~VertexShader9() = default;
};
struct PixelShader9 : IDirect3DPixelShader9 {
    HRESULT STDMETHODCALLTYPE GetFunction(void *data, UINT *size) override;

  protected:
    ~PixelShader9() = default;
};
using Declaration = DeviceObject<Declaration9, D3DVERTEXELEMENT9>;
using VertexShader = DeviceObject<VertexShader9, DWORD>;
using PixelShader = DeviceObject<PixelShader9, DWORD>;

// The cast goes down from the middle struct to the finished object. It holds because DeviceObject
// is the one class built on these structs, and it needs the aliases above, so the bodies stand
// here and not inside the structs.
HRESULT Declaration9::GetDeclaration(D3DVERTEXELEMENT9 *elements, UINT *count)
{
    return static_cast<Declaration *>(this)->Copy(elements, count);
}
HRESULT VertexShader9::GetFunction(void *data, UINT *size)
{
    return static_cast<VertexShader *>(this)->Copy(data, size);
}
HRESULT PixelShader9::GetFunction(void *data, UINT *size)
{
    return static_cast<PixelShader *>(this)->Copy(data, size);
}

// The driver's Direct3D 9 capability record of an adapter (its GetCaps
// type 13), read with the adapter opened for the call.
// The vertex blending the runtime's own vertex stage offers, whatever
// the driver's record says: four matrices, the palette's indices.
void RuntimeVertexCaps(D3DCAPS9 *caps)
{
    // Applied after the driver's record has been read, both for the adapter and for a device, so
    // the two questions give the same answer. The index limit is the highest usable one and
    // therefore one less than the number of palette matrices.
    caps->MaxVertexBlendMatrices = 4;
    caps->MaxVertexBlendMatrixIndex = kPaletteMatrices - 1;
}

HRESULT DriverCaps(UINT adapter, D3DCAPS9 *caps)
{
    // The driver fills the record by its size in bytes and from its own declarations. Should the
    // structure here change its size, the fields would no longer line up, so the build stops
    // instead.
    static_assert(sizeof(D3DCAPS9) == 304);
    const HRESULT hr = DdiLink::AdapterCaps(adapter, 13, caps, sizeof *caps);
    if (FAILED(hr))
        return D3DERR_NOTAVAILABLE;
    RuntimeVertexCaps(caps);
    return D3D_OK;
}

// The identifier of IUnknown, to which the objects that implement QueryInterface for themselves
// answer beside their own interface.
constexpr GUID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// One class serves both creation functions: with ex_ false the extended methods refuse and the
// extended interface is not offered, although the class implements it. Each device holds a
// reference to this object, so it lives at least as long as the last device it made.
class Direct3D final : public Counted<Direct3DBase>
{
  public:
    // An object of Direct3DCreate9Ex answers for the extended interface.
    explicit Direct3D(bool ex = false) : ex_(ex) {}
    bool Ex() const { return ex_; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The pointer answered is that of the extended interface for each accepted identifier.
        // That works because the plain interface is a base of it, so a caller sees the part it
        // asked for.
        if (id == kUnknownId || id == IID_IDirect3D9 || (ex_ && id == IID_IDirect3D9Ex)) {
            AddRef();
            *object = static_cast<IDirect3D9Ex *>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER *filter) override
    {
        // The method can only return a count, so a wrong object, a missing filter or one of
        // another size all answer 0.
        if (!ex_ || !filter || filter->Size != sizeof *filter)
            return 0;
        return GetAdapterModeCount(adapter, filter->Format);
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER *filter, UINT index,
                                                 D3DDISPLAYMODEEX *mode) override
    {
        if (!ex_ || !filter || filter->Size != sizeof *filter || !mode || mode->Size != sizeof *mode)
            return D3DERR_INVALIDCALL;
        // The plain enumeration does the work, so both kinds of call number the modes alike. The
        // caller's record is written on success only, and by then its Size has been checked.
        D3DDISPLAYMODE plain = {};
        const HRESULT hr = EnumAdapterModes(adapter, filter->Format, index, &plain);
        if (SUCCEEDED(hr))
            *mode = ExMode(plain);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX *mode,
                                                      D3DDISPLAYROTATION *rotation) override
    {
        // Size is what the caller declares its record to be, so it is compared before the whole
        // record is overwritten.
        if (!ex_ || adapter >= GetAdapterCount() || !mode || mode->Size != sizeof *mode)
            return D3DERR_INVALIDCALL;
        *mode = ExMode(DesktopMode());
        if (rotation)
            *rotation = D3DDISPLAYROTATION_IDENTITY;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                             D3DPRESENT_PARAMETERS *parameters, D3DDISPLAYMODEEX *fullscreen,
                                             IDirect3DDevice9Ex **device) override;
    // No pluggable software rasteriser: only the adapters' own devices.
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override { return D3DERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE GetAdapterLUID(UINT adapter, LUID *luid) override
    {
        if (!ex_ || adapter >= GetAdapterCount() || !luid)
            return D3DERR_INVALIDCALL;
        uint32_t low = 0;
        int32_t high = 0;
        if (FAILED(DdiLink::AdapterLuid(adapter, &low, &high)))
            return D3DERR_NOTAVAILABLE;
        *luid = {low, high};
        return D3D_OK;
    }
    // The record comes out complete, Size included and progressive. One that is enumerated here
    // and given back with a chain of the same size and rate therefore passes ExModeMatches.
    static D3DDISPLAYMODEEX ExMode(const D3DDISPLAYMODE &m)
    {
        return {sizeof(D3DDISPLAYMODEEX),       m.Width, m.Height, m.RefreshRate, m.Format,
                D3DSCANLINEORDERING_PROGRESSIVE};
    }
    // The adapter checks in this class compare with this count, so they are the same test: any
    // ordinal but 0 is out of range.
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
    // The adapter as the desktop lists its display device: the user-mode
    // driver's name, the device's description, name and PCI identifiers.
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD,
                                                   D3DADAPTER_IDENTIFIER9 *identifier) override
    {
        if (adapter >= GetAdapterCount() || !identifier)
            return D3DERR_INVALIDCALL;
        DISPLAY_DEVICEA device = {};
        device.cb = sizeof device;
        bool found = false;
        // The flag is tested before the next device is fetched. Once the primary has been found
        // its record stays in place, where another round would have written the next device over
        // it.
        for (DWORD i = 0; !found && EnumDisplayDevicesA(nullptr, i, &device, 0); i++)
            found = (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
        if (!found)
            return D3DERR_NOTAVAILABLE;
        *identifier = {};
        std::snprintf(identifier->Driver, sizeof identifier->Driver, "%s", "qxd3d9.dll");
        std::snprintf(identifier->Description, sizeof identifier->Description, "%s", device.DeviceString);
        std::snprintf(identifier->DeviceName, sizeof identifier->DeviceName, "%s", device.DeviceName);
        // An identifier with VEN_12AB and DEV_34CD gives the vendor 0x12AB and the device 0x34CD,
        // and the first field of the GUID below becomes 0x12AB34CD. A part that is missing from
        // the string counts as 0 and does not make the call fail.
        identifier->VendorId = IdField(device.DeviceID, "VEN_");
        identifier->DeviceId = IdField(device.DeviceID, "DEV_");
        identifier->SubSysId = IdField(device.DeviceID, "SUBSYS_");
        identifier->Revision = IdField(device.DeviceID, "REV_");
        // One identifier for one kind of board.
        identifier->DeviceIdentifier = {identifier->VendorId << 16 | identifier->DeviceId,
                                        WORD(identifier->SubSysId >> 16),
                                        WORD(identifier->SubSysId),
                                        {BYTE(identifier->Revision), 0, 0, 0, 0, 0, 0, 0}};
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                                         BOOL, D3DMULTISAMPLE_TYPE samples,
                                                         DWORD *levels) override
    {
        // The cast also turns a negative sample type into a large number, so both ends of the
        // range are covered by one comparison.
        if (adapter >= GetAdapterCount() || UINT(samples) > 16)
            return D3DERR_INVALIDCALL;
        // Surfaces of one sample only are made.
        if (type != D3DDEVTYPE_HAL || samples != D3DMULTISAMPLE_NONE ||
            (!BackBufferFormatOk(format) && !DepthFormatOk(format)))
            return D3DERR_NOTAVAILABLE;
        // One quality level means that 0 is the only quality there is, which is what the surface
        // creation methods insist on.
        if (levels)
            *levels = 1;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT display,
                                                     D3DFORMAT target, D3DFORMAT depth) override
    {
        if (adapter >= GetAdapterCount())
            return D3DERR_INVALIDCALL;
        // Any depth format the runtime makes goes with any target it makes.
        if (type != D3DDEVTYPE_HAL || display != D3DFMT_X8R8G8B8 || !BackBufferFormatOk(target) ||
            !DepthFormatOk(depth))
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    // StretchRect's conversions: between the colour formats of the
    // surfaces it copies.
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT source,
                                                          D3DFORMAT target) override
    {
        if (adapter >= GetAdapterCount())
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL || !BackBufferFormatOk(source) || !BackBufferFormatOk(target))
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT adapter) override
    {
        if (adapter >= GetAdapterCount())
            return nullptr;
        // The corner of the primary display is the origin of the desktop's coordinates, so the
        // monitor at that point is the adapter's.
        const POINT origin = {0, 0};
        return MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override
    {
        if (adapter >= GetAdapterCount() || format != D3DFMT_X8R8G8B8)
            return 0;
        return UINT(AdapterModes().size());
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index,
                                               D3DDISPLAYMODE *mode) override
    {
        if (adapter >= GetAdapterCount() || !mode)
            return D3DERR_INVALIDCALL;
        if (format != D3DFMT_X8R8G8B8)
            return D3DERR_NOTAVAILABLE;
        // The list is built afresh for each index, so a walk over the modes matches an earlier
        // count as long as the display's modes do not change in between.
        const std::vector<D3DDISPLAYMODE> modes = AdapterModes();
        if (index >= modes.size())
            return D3DERR_INVALIDCALL;
        *mode = modes[index];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) override
    {
        if (adapter >= GetAdapterCount() || !mode)
            return D3DERR_INVALIDCALL;
        *mode = DesktopMode();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display,
                                              D3DFORMAT backBuffer, BOOL windowed) override
    {
        if (adapter >= GetAdapterCount())
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL || display != D3DFMT_X8R8G8B8)
            return D3DERR_NOTAVAILABLE;
        // An unknown format in a windowed chain means the display's own, which CheckParameters
        // fills in when the device is made.
        if (backBuffer == D3DFMT_UNKNOWN && windowed)
            return D3D_OK;
        return BackBufferFormatOk(backBuffer) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                           D3DPRESENT_PARAMETERS *parameters,
                                           IDirect3DDevice9 **device) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) override
    {
        if (adapter >= GetAdapterCount() || !caps)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        return DriverCaps(adapter, caps);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, DWORD usage,
                                                D3DRESOURCETYPE resource, D3DFORMAT format) override;

  private:
    bool ex_ = false;
    HRESULT MakeDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                       D3DPRESENT_PARAMETERS *parameters, IDirect3DDevice9Ex **device);
    // The driver's format-operation rows, read once.
    struct FormatRow {
        // The driver writes its rows straight into an array of these, so the layout is fixed: five
        // 32-bit fields, 20 bytes, in this order and without anything added.
        uint32_t format, operations, flipMsTypes, bltMsTypes, privateBits;
    };
    // An empty list means not yet read. It is filled only after both driver queries succeeded, so
    // a failure is tried again at the next question.
    std::vector<FormatRow> formats_;
};

// The format operations a resource of the type and usage needs.
DWORD NeededOperations(DWORD usage, D3DRESOURCETYPE resource)
{
    // The values are the operation bits of the driver's rows, and the result is the set of bits
    // that must all be present. A texture with the render target usage needs 0x1 and 0x8, together
    // 0x9.
    constexpr DWORD kTexture = 0x1, kVolume = 0x2, kCube = 0x4, kRenderTarget = 0x8, kDepth = 0x40,
                    kPlain = 0x4000, kSrgbRead = 0x8000, kSrgbWrite = 0x100000, kMipGen = 0x400000,
                    kVertexTexture = 0x800000;
    DWORD needed = 0;
    switch (resource) {
    case D3DRTYPE_TEXTURE:
        needed = kTexture;
        break;
    case D3DRTYPE_VOLUMETEXTURE:
        needed = kVolume;
        break;
    case D3DRTYPE_CUBETEXTURE:
        needed = kCube;
        break;
    default:
        // A surface that is neither target nor depth has to be usable as a plain one. With either
        // usage the plain bit is not asked for, and the bit of the usage itself is added below.
        needed = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL) ? 0 : kPlain;
        break;
    }
    if (usage & D3DUSAGE_RENDERTARGET)
        needed |= kRenderTarget;
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        needed |= kDepth;
    if (usage & D3DUSAGE_AUTOGENMIPMAP)
        needed |= kMipGen;
    if (usage & D3DUSAGE_QUERY_SRGBREAD)
        needed |= kSrgbRead;
    if (usage & D3DUSAGE_QUERY_SRGBWRITE)
        needed |= kSrgbWrite;
    if (usage & D3DUSAGE_QUERY_VERTEXTEXTURE)
        needed |= kVertexTexture;
    return needed;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, DWORD usage,
                                    D3DRESOURCETYPE resource, D3DFORMAT format)
{
    // These two bits speak against a format: set, they say that it cannot be filtered or blended.
    // They can therefore not be part of the needed mask and are tested on their own, and only when
    // the caller asks for that ability.
    constexpr DWORD kNoFilter = 0x40000, kNoBlend = 0x200000;
    if (adapter >= GetAdapterCount() || resource < D3DRTYPE_SURFACE || resource > D3DRTYPE_INDEXBUFFER)
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL || display != D3DFMT_X8R8G8B8)
        return D3DERR_NOTAVAILABLE;
    // Buffers are not in the driver's table of texel formats, so the three buffer formats are
    // answered without reading it.
    if (resource == D3DRTYPE_VERTEXBUFFER || resource == D3DRTYPE_INDEXBUFFER)
        return format == D3DFMT_VERTEXDATA || format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32
                   ? D3D_OK
                   : D3DERR_NOTAVAILABLE;
    // Two queries: the number of rows, then the rows themselves into an array of that length. The
    // count is checked before it sizes an allocation, and the rows stay in a local vector until
    // the second query has succeeded.
    if (formats_.empty()) {
        uint32_t count = 0;
        if (FAILED(DdiLink::AdapterCaps(adapter, 3, &count, sizeof count)) || count == 0 || count > 4096)
            return D3DERR_NOTAVAILABLE;
        std::vector<FormatRow> rows(count);
        if (FAILED(DdiLink::AdapterCaps(adapter, 4, rows.data(), uint32_t(rows.size() * sizeof rows[0]))))
            return D3DERR_NOTAVAILABLE;
        formats_ = std::move(rows);
    }
    const DWORD needed = NeededOperations(usage, resource);
    for (const FormatRow &row : formats_) {
        if (row.format != uint32_t(format))
            continue;
        // The row must hold each needed bit, not just one of them: with 0x9 needed and 0x1 offered
        // the format is refused. The first row of the format decides, and a format without a row
        // falls through to the refusal at the end.
        if ((row.operations & needed) != needed ||
            ((usage & D3DUSAGE_QUERY_FILTER) && (row.operations & kNoFilter)) ||
            ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && (row.operations & kNoBlend)))
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    return D3DERR_NOTAVAILABLE;
}

// What a state block keeps: each state it was made for with its value,
// the objects among them held by a reference.
struct StateRecord {
    // The record holds counted references behind plain pointers. A copy would release them a
    // second time, so copying is ruled out and a record changes hands by its unique_ptr.
    StateRecord() = default;
    StateRecord(const StateRecord &) = delete;
    StateRecord &operator=(const StateRecord &) = delete;
    // Putting null into each slot releases what it held. This has to happen while the device still
    // lives, as the last Release of an object may call back into it, so StateBlock::Orphan drops
    // its record early.
    ~StateRecord()
    {
        for (auto &[unit, t] : textures)
            Put(t, static_cast<IDirect3DBaseTexture9 *>(nullptr));
        for (auto &[index, s] : streams)
            Put(s.buffer, static_cast<IDirect3DVertexBuffer9 *>(nullptr));
        if (indices)
            Put(*indices, static_cast<IDirect3DIndexBuffer9 *>(nullptr));
        if (vertexShader)
            Put(*vertexShader, static_cast<IDirect3DVertexShader9 *>(nullptr));
        if (pixelShader)
            Put(*pixelShader, static_cast<IDirect3DPixelShader9 *>(nullptr));
        if (input)
            Put(input->decl, static_cast<IDirect3DVertexDeclaration9 *>(nullptr));
    }
    // A held object replaced, its reference moved with it.
    template <typename T> static void Put(T *&slot, T *value)
    {
        // The new object gets its reference before the old one loses its own. When both are the
        // same object with a single reference, the other order would delete it in between.
        if (value)
            value->AddRef();
        if (slot)
            slot->Release();
        slot = value;
    }
    struct Stream {
        IDirect3DVertexBuffer9 *buffer = nullptr;
        UINT offset = 0, stride = 0;
    };
    // The vertex input: an application declaration, else an FVF code.
    struct Input {
        // At most one of the two is set: the setters of the declaration and of the FVF code each
        // clear the other. Both empty means that no vertex input was bound.
        IDirect3DVertexDeclaration9 *decl = nullptr;
        DWORD fvf = 0;
    };
    // In these maps the presence of a key says that the state belongs to the block, and the value
    // is what was last captured or recorded. Recording adds keys, Fill puts in a fixed set, and
    // Capture refreshes the keys it finds without adding any.
    std::map<UINT, DWORD> render;
    std::map<std::pair<UINT, UINT>, DWORD> stage, sampler; // (stage, state)
    std::map<UINT, IDirect3DBaseTexture9 *> textures;
    std::map<UINT, Stream> streams;
    // The optional tells two cases apart that a plain pointer would merge: a block that leaves the
    // index buffer alone, and one that was made to bind none. An engaged optional with a null
    // pointer is the second.
    std::optional<IDirect3DIndexBuffer9 *> indices;
    std::optional<IDirect3DVertexShader9 *> vertexShader;
    std::optional<IDirect3DPixelShader9 *> pixelShader;
    std::optional<Input> input;
    std::map<UINT, std::array<float, 4>> vertexConstants, pixelConstants;
    std::map<UINT, std::array<int, 4>> vertexInts, pixelInts;
    std::map<UINT, BOOL> vertexBools, pixelBools;
    std::map<UINT, D3DMATRIX> transforms;
    std::optional<D3DMATERIAL9> material;
    std::optional<D3DVIEWPORT9> viewport;
    std::optional<RECT> scissor;
    std::map<DWORD, D3DLIGHT9> lights;
    std::map<DWORD, BOOL> lightEnables;
    std::map<UINT, std::array<float, 4>> clipPlanes;
    std::map<UINT, UINT> frequencies;
};

// The device keeps its own copy of the state the application sets. A typical setter checks its
// arguments, records into the open state block if there is one, and otherwise stores the value and
// passes it to the link. Getters answer from the copy. Draws then prepare streams, textures, the
// pixel stage, the vertex stage and the clip planes from it, in that order.
class Device final : public Counted<DeviceBase>
{
  public:
    Device(Direct3D *d3d, std::unique_ptr<DdiLink> link, const D3DDEVICE_CREATION_PARAMETERS &creation,
           bool ex)
        : d3d_(d3d), link_(std::move(link)), creation_(creation), ex_(ex)
    {
        // The reference keeps the Direct3D object alive until the destructor's last line. Nothing
        // is sent to the driver in the constructor; Start does the part that can fail.
        d3d_->AddRef();
        renderStates_.fill(0);
        DefaultStageStates();
    }
    ~Device()
    {
        // The order of this destructor matters: first the device's own bindings go, then the
        // children still alive are cut loose, then the runtime's programs and the chain, then the
        // primary, and the link at the very end, since each of the earlier steps calls the driver
        // through it.
        if (cursorShape_ && cursorShown_) {
            cursorShown_ = false; // the pointer goes with the device
            MoveCursor();
        }
        recording_.reset(); // a block left recording lets its objects go first
        // These are the references the bindings hold. Letting go may delete an object on the spot,
        // which then takes itself out of the child list, so this is done before that list is
        // walked.
        for (StreamBinding &b : streams_)
            if (b.buffer)
                b.buffer->Release();
        // Buffers the application still holds lose their driver copies.
        if (indices_)
            indices_->Release();
        for (IUnknown *bound : {boundDecl_, boundShaders_[0], boundShaders_[1]})
            if (bound)
                bound->Release();
        for (SampledTexture *t : textures_)
            if (t)
                t->Base()->Release();
        // Each Orphan removes its object from the list, so the loop shrinks it from the end until
        // none is left. The objects themselves live on if the application still has references,
        // with their device pointer null.
        while (!children_.empty())
            children_.back()->Orphan();
        // The loop above has already cut the chain loose from the device; what is given up here is
        // the device's own reference to it.
        if (implicitChain_)
            implicitChain_->Release();
        // Programs and declarations the runtime wrote for itself are not children with an object
        // of their own, so they are deleted by handle from the caches.
        for (auto &[fvf, decl] : fvfDecls_)
            link_->DeleteDeclaration(decl);
        for (auto &[key, program] : fixedPrograms_)
            link_->DeleteShader(false, program);
        for (auto &[key, program] : pixelPrograms_)
            link_->DeleteShader(true, program);
        // The back and depth surfaces were orphaned above but are still alive through the device's
        // references. ReleaseChain gives those up and destroys the chain's resources, so it must
        // come before the link goes.
        ReleaseChain();
        // The ramp reaches the driver only for a full-screen chain, so only then is there
        // something to put back.
        if (gammaSet_ && !parameters_.Windowed)
            link_->GammaRamp(nullptr); // the display's own ramp again
        link_->DestroyResource(primary_);
        link_.reset();
        // A full-screen device gives the desktop its mode back.
        if (desktop_) {
            DEVMODEA mode = *desktop_;
            ChangeDisplaySettingsExA(nullptr, &mode, nullptr, 0, nullptr);
        }
        d3d_->Release();
    }
    HRESULT Start(const D3DPRESENT_PARAMETERS &parameters);
    DdiLink &Link() { return *link_; }
    void Track(Child *child) { children_.push_back(child); }
    // The pointer is removed by its value; for one that is no longer in the list nothing happens.
    void Forget(Child *child) { std::erase(children_, child); }
    void ForgetTexture(SampledTexture *texture) { madeTextures_.erase(texture->Base()); }

    // A device whose display mode changed under it is lost until Reset,
    // which it may have at once.
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override
    {
        return Lost() ? D3DERR_DEVICENOTRESET : D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (id == kUnknownId || id == IID_IDirect3DDevice9 || (ex_ && id == IID_IDirect3DDevice9Ex)) {
            AddRef();
            *object = static_cast<IDirect3DDevice9Ex *>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The extended device's calls; a device of Direct3DCreate9 has none.
    HRESULT STDMETHODCALLTYPE PresentEx(const RECT *source, const RECT *dest, HWND window,
                                        const RGNDATA *dirty, DWORD flags) override
    {
        constexpr DWORD kFlags = D3DPRESENT_DONOTWAIT | D3DPRESENT_LINEAR_CONTENT | D3DPRESENT_DONOTFLIP |
                                 D3DPRESENT_FLIPRESTART | D3DPRESENT_VIDEO_RESTRICT_TO_MONITOR |
                                 D3DPRESENT_UPDATEOVERLAYONLY | D3DPRESENT_HIDEOVERLAY |
                                 D3DPRESENT_UPDATECOLORKEY | D3DPRESENT_FORCEIMMEDIATE;
        // The flags are checked but not passed on: whichever of them are given, the frame goes the
        // way of a plain Present.
        if (!ex_ || (flags & ~kFlags))
            return D3DERR_INVALIDCALL;
        return Present(source, dest, window, dirty);
    }
    HRESULT STDMETHODCALLTYPE GetGPUThreadPriority(INT *priority) override
    {
        if (!ex_ || !priority)
            return D3DERR_INVALIDCALL;
        *priority = gpuPriority_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGPUThreadPriority(INT priority) override
    {
        if (!ex_ || priority < -7 || priority > 7)
            return D3DERR_INVALIDCALL;
        gpuPriority_ = priority;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE WaitForVBlank(UINT swapChain) override
    {
        return ex_ && swapChain < GetNumberOfSwapChains() ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE CheckResourceResidency(IDirect3DResource9 **resources, UINT32 count) override
    {
        if (!ex_ || count > 65535 || (count && !resources))
            return D3DERR_INVALIDCALL;
        for (UINT32 i = 0; i < count; i++)
            if (!resources[i])
                return D3DERR_INVALIDCALL;
        return D3D_OK; // every resource is where the driver put it
    }
    HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT latency) override
    {
        if (!ex_ || latency > 16)
            return D3DERR_INVALIDCALL;
        // 0 asks for the default, so after it the getter answers 3 and not 0.
        frameLatency_ = latency ? latency : 3;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT *latency) override
    {
        if (!ex_ || !latency)
            return D3DERR_INVALIDCALL;
        *latency = frameLatency_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceState(HWND) override
    {
        if (!ex_)
            return D3DERR_INVALIDCALL;
        // The answer for a changed mode is a success code, so a caller that tests for failure
        // alone will not notice it.
        return Lost() ? S_PRESENT_MODE_CHANGED : D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetEx(UINT width, UINT height, D3DFORMAT format,
                                                   D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                   BOOL lockable, IDirect3DSurface9 **surface, HANDLE *shared,
                                                   DWORD usage) override
    {
        // The further usages of the extended call are not offered. With 0 the request is the same
        // as the plain one and takes its checks; the two methods after this work alike.
        if (!ex_ || usage != 0)
            return D3DERR_INVALIDCALL;
        return CreateRenderTarget(width, height, format, multisample, quality, lockable, surface, shared);
    }
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurfaceEx(UINT width, UINT height, D3DFORMAT format,
                                                            D3DPOOL pool, IDirect3DSurface9 **surface,
                                                            HANDLE *shared, DWORD usage) override
    {
        if (!ex_ || usage != 0)
            return D3DERR_INVALIDCALL;
        return CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurfaceEx(UINT width, UINT height, D3DFORMAT format,
                                                          D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                          BOOL discard, IDirect3DSurface9 **surface,
                                                          HANDLE *shared, DWORD usage) override
    {
        if (!ex_ || usage != 0)
            return D3DERR_INVALIDCALL;
        return CreateDepthStencilSurface(width, height, format, multisample, quality, discard, surface,
                                         shared);
    }
    HRESULT STDMETHODCALLTYPE ResetEx(D3DPRESENT_PARAMETERS *parameters,
                                      D3DDISPLAYMODEEX *fullscreen) override
    {
        // The mode record only has to agree with the parameters. Reset then works from the
        // parameters alone and sets the same mode from their size and rate.
        if (!ex_ || !parameters || !ExModeMatches(*parameters, fullscreen))
            return D3DERR_INVALIDCALL;
        return Reset(parameters);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayModeEx(UINT swapChain, D3DDISPLAYMODEEX *mode,
                                               D3DDISPLAYROTATION *rotation) override
    {
        if (!ex_ || swapChain >= GetNumberOfSwapChains() || !mode || mode->Size != sizeof *mode)
            return D3DERR_INVALIDCALL;
        *mode = Direct3D::ExMode(DesktopMode());
        if (rotation)
            *rotation = D3DDISPLAYROTATION_IDENTITY;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) override
    {
        // The slot is looked up before the recording branch, so a state number without a matrix is
        // refused while recording too. A stored matrix is not sent anywhere: the next draw
        // computes its constants from it.
        D3DMATRIX *slot = Transform(state);
        if (!slot || !matrix)
            return D3DERR_INVALIDCALL;
        if (recording_) {
            recording_->transforms[state] = *matrix;
            return D3D_OK;
        }
        *slot = *matrix;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX *matrix) override
    {
        // The answer is the device's matrix even while a block is being recorded, as recorded
        // values do not touch the device.
        D3DMATRIX *slot = Transform(state);
        if (!slot || !matrix)
            return D3DERR_INVALIDCALL;
        *matrix = *slot;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE state,
                                                const D3DMATRIX *matrix) override;
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9 *material) override
    {
        if (!material)
            return D3DERR_INVALIDCALL;
        if (recording_) {
            recording_->material = *material;
            return D3D_OK;
        }
        material_ = *material;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9 *material) override
    {
        if (!material)
            return D3DERR_INVALIDCALL;
        *material = material_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9 *light) override;
    HRESULT STDMETHODCALLTYPE GetLight(DWORD index, D3DLIGHT9 *light) override
    {
        // A light exists once it has been set or switched on. Any other index is refused here and
        // in GetLightEnable.
        const auto found = lights_.find(index);
        if (!light || found == lights_.end())
            return D3DERR_INVALIDCALL;
        *light = found->second.light;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override;
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD index, BOOL *enable) override
    {
        const auto found = lights_.find(index);
        if (!enable || found == lights_.end())
            return D3DERR_INVALIDCALL;
        *enable = found->second.on ? 128 : 0; // the platform's answer for an enabled light
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9 *caps) override
    {
        if (!caps)
            return D3DERR_INVALIDCALL;
        if (FAILED(link_->Caps(13, caps, sizeof *caps)))
            return D3DERR_NOTAVAILABLE;
        RuntimeVertexCaps(caps);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9 **d3d) override
    {
        if (!d3d)
            return D3DERR_INVALIDCALL;
        d3d_->AddRef();
        *d3d = d3d_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT swapChain, D3DDISPLAYMODE *mode) override
    {
        if (swapChain != 0 || !mode)
            return D3DERR_INVALIDCALL;
        *mode = DesktopMode();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS *parameters) override
    {
        if (!parameters)
            return D3DERR_INVALIDCALL;
        *parameters = creation_;
        return D3D_OK;
    }
    // Index 0 is the implicit chain and index n the entry n - 1 of the additional ones. When an
    // additional chain goes, the ones made after it move down by one.
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override { return UINT(1 + chains_.size()); }
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *parameters,
                                                        IDirect3DSwapChain9 **chain) override;
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT index, IDirect3DSwapChain9 **chain) override;
    // A back buffer's frame to its window: the implicit chain's or an
    // additional one's.
    HRESULT PresentFrom(HANDLE buffer, const D3DPRESENT_PARAMETERS &parameters, const RECT *source,
                        const RECT *dest, HWND window);
    const D3DPRESENT_PARAMETERS &Parameters() const { return parameters_; }
    bool Ex() const { return ex_; }
    UINT Presents() const { return presents_; }
    HRESULT PresentStats(D3DPRESENTSTATS *stats);
    static uint64_t Refreshes(uint64_t ticks);
    Surface *BackSurface() const { return backSurface_; }
    void ForgetChain(IDirect3DSwapChain9 *chain) { std::erase(chains_, chain); }
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS *parameters) override;
    HRESULT STDMETHODCALLTYPE Present(const RECT *source, const RECT *dest, HWND window,
                                      const RGNDATA *dirty) override;
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                 IDirect3DVertexBuffer9 **buffer, HANDLE *shared) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                            IDirect3DSurface9 **surface) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                 BOOL lockable, IDirect3DSurface9 **surface,
                                                 HANDLE *shared) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                        D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                        BOOL discard, IDirect3DSurface9 **surface,
                                                        HANDLE *shared) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                          D3DPOOL pool, IDirect3DSurface9 **surface,
                                                          HANDLE *shared) override;
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9 *target,
                                                  IDirect3DSurface9 *dest) override;
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9 *source, const RECT *sourceRect,
                                            IDirect3DSurface9 *dest, const POINT *destPoint) override;
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect,
                                          IDirect3DSurface9 *dest, const RECT *destRect,
                                          D3DTEXTUREFILTERTYPE filter) override;
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9 *surface, const RECT *rect,
                                        D3DCOLOR colour) override;
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9 *target) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9 **target) override;
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9 *surface) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9 **surface) override;
    void TrackSurface(Surface *surface)
    {
        // Surfaces are in two lists. The child list serves their end with the device, and the
        // second one lets Own recognise a pointer from the application and Reset look for surfaces
        // still held.
        Track(surface);
        surfaces_.push_back(surface);
    }
    void ForgetSurface(Surface *surface)
    {
        Forget(surface);
        std::erase(surfaces_, surface);
    }
    HRESULT STDMETHODCALLTYPE BeginScene() override
    {
        // Scenes do not nest. Draws need one open, while Present and Reset are refused until it
        // has ended.
        if (inScene_)
            return D3DERR_INVALIDCALL;
        inScene_ = true;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE EndScene() override
    {
        if (!inScene_)
            return D3DERR_INVALIDCALL;
        // The scene counts as ended before the flush, so it is over for the application even when
        // the flush reports a failure.
        inScene_ = false;
        return link_->Flush();
    }
    HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z,
                                    DWORD stencil) override;
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9 *viewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9 *viewport) override
    {
        if (!viewport)
            return D3DERR_INVALIDCALL;
        *viewport = viewport_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        // The number is used as an index into the stored states and into the array of defaults, so
        // 0 and anything past the maximum must be stopped here. The value is taken as it is.
        if (UINT(state) == 0 || UINT(state) > D3DRS_MAXIMUM)
            return D3DERR_INVALIDCALL;
        if (recording_) {
            recording_->render[state] = value;
            return D3D_OK;
        }
        // Stored as well as sent, because the runtime reads these states itself: lighting, fog,
        // blending and the clip plane mask go into the programs and constants made at the next
        // draw.
        renderStates_[state] = value;
        return link_->RenderState(state, value);
    }
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD *value) override
    {
        if (UINT(state) == 0 || UINT(state) > D3DRS_MAXIMUM || !value)
            return D3DERR_INVALIDCALL;
        *value = renderStates_[state];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                   DWORD value) override
    {
        if (stage >= kStages || UINT(type) == 0 || UINT(type) > D3DTSS_CONSTANT)
            return D3DERR_INVALIDCALL;
        if (recording_) {
            recording_->stage[{stage, type}] = value;
            return D3D_OK;
        }
        // The stored value decides at the next draw which pixel program PreparePixelStage writes
        // or picks, while the driver gets the state for the case that its own stages run.
        stageStates_[stage][type] = value;
        return link_->TextureStageState(stage, type, value);
    }
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                            D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture,
                                            HANDLE *shared) override;
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                D3DPOOL pool, IDirect3DCubeTexture9 **texture,
                                                HANDLE *shared) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                                  DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                  IDirect3DVolumeTexture9 **texture, HANDLE *shared) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9 *source,
                                            IDirect3DBaseTexture9 *destination) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) override;
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD stage, IDirect3DBaseTexture9 **texture) override;
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override
    {
        if (sampler >= kSamplers || UINT(type) == 0 || UINT(type) > D3DSAMP_DMAPOFFSET)
            return D3DERR_INVALIDCALL;
        if (recording_) {
            recording_->sampler[{sampler, type}] = value;
            return D3D_OK;
        }
        // Numbers differ between the two sets, so the table is asked: ADDRESSU, state 1, goes out
        // as stage state 13, and DMAPOFFSET, state 13, as 31. The stored copy keeps the
        // application's numbering.
        samplerStates_[sampler][type] = value;
        // The driver takes the sampler states as texture-stage states.
        return link_->TextureStageState(sampler, kSamplerStageStates[type], value);
    }
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD *value) override
    {
        if (sampler >= kSamplers || UINT(type) == 0 || UINT(type) > D3DSAMP_DMAPOFFSET || !value)
            return D3DERR_INVALIDCALL;
        *value = samplerStates_[sampler][type];
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT primitives) override;
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void *vertices,
                                              UINT stride) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertices,
                                                     UINT primitives, const void *indexData,
                                                     D3DFORMAT indexFormat, const void *vertexData,
                                                     UINT stride) override;
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT *rect) override;
    // One pass for any texture-stage setup the runtime's pixel stage
    // builds, which is every one but bump mapping and premodulation (an
    // application pixel shader takes the stages' place).
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD *passes) override
    {
        if (!passes)
            return D3DERR_INVALIDCALL;
        *passes = 0;
        auto built = [](DWORD op) {
            return op != D3DTOP_PREMODULATE && op != D3DTOP_BUMPENVMAP && op != D3DTOP_BUMPENVMAPLUMINANCE;
        };
        // The loop is skipped as a whole when an application pixel shader is bound. Otherwise it
        // stops at the first disabled stage, so an operation set on a stage behind that one is not
        // held against the device. The pass count stays 0 on each refusal.
        for (UINT stage = 0; stage < kStages && !boundShaders_[1]; stage++) {
            const DWORD colour = stageStates_[stage][D3DTSS_COLOROP],
                        alpha = stageStates_[stage][D3DTSS_ALPHAOP];
            if (colour == D3DTOP_DISABLE)
                break;
            if (!built(colour))
                return D3DERR_UNSUPPORTEDCOLOROPERATION;
            if (!built(alpha))
                return D3DERR_UNSUPPORTEDALPHAOPERATION;
        }
        *passes = 1;
        return D3D_OK;
    }
    // A mixed device switches between the two kinds of vertex processing
    // (the runtime's vertex stage serves both); the others keep theirs.
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(BOOL software) override
    {
        if (!(creation_.BehaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING))
            return D3DERR_INVALIDCALL;
        softwareProcessing_ = software != FALSE;
        return D3D_OK;
    }
    BOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override
    {
        if (creation_.BehaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING)
            return softwareProcessing_;
        return (creation_.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    }
    // The cursor: the driver's colour hardware pointer. A shape is an
    // A8R8G8B8 surface of power-of-two sides smaller than the display's
    // mode, its hot spot inside it; it shows once ShowCursor says so.
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface9 *bitmap) override
    {
        D3DSURFACE_DESC desc = {};
        if (!bitmap || FAILED(bitmap->GetDesc(&desc)) || desc.Format != D3DFMT_A8R8G8B8)
            return D3DERR_INVALIDCALL;
        const D3DDISPLAYMODE mode = DesktopMode();
        // Subtracting 1 flips the lowest set bit and those below it, so the two share no bit just
        // when there was a single one: 32 and 31 give 0, while 48 and 47 give 32.
        auto powerOfTwo = [](UINT v) { return v != 0 && (v & (v - 1)) == 0; };
        if (!powerOfTwo(desc.Width) || !powerOfTwo(desc.Height) || desc.Width >= mode.Width ||
            desc.Height >= mode.Height || hotX >= desc.Width || hotY >= desc.Height)
            return D3DERR_INVALIDCALL;
        // The bitmap is read through its own lock, so a surface that cannot be locked, or is
        // locked at the moment, is refused as a cursor.
        D3DLOCKED_RECT locked = {};
        if (FAILED(bitmap->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            return D3DERR_INVALIDCALL;
        // The rows are packed into a block of width times height, since the locked rows may be
        // further apart than 4 bytes a pixel times the width.
        std::vector<uint32_t> pixels(size_t{desc.Width} * desc.Height);
        for (UINT y = 0; y < desc.Height; y++)
            std::memcpy(&pixels[size_t{y} * desc.Width], static_cast<const uint8_t *>(locked.pBits) + size_t{y} * UINT(locked.Pitch),
                        desc.Width * 4);
        bitmap->UnlockRect();
        if (!PointerShape(creation_.AdapterOrdinal, desc.Width, desc.Height, pixels.data(), hotX, hotY))
            return D3DERR_INVALIDCALL;
        // The stored shape state changes only after the pointer was accepted. MoveCursor then
        // applies the position and visibility that were set before, so the order in which an
        // application calls the three cursor methods does not matter.
        cursorShape_ = true;
        cursorHot_ = {LONG(hotX), LONG(hotY)};
        MoveCursor();
        return D3D_OK;
    }
    void STDMETHODCALLTYPE SetCursorPosition(int x, int y, DWORD) override
    {
        cursorAt_ = {x, y};
        MoveCursor();
    }
    BOOL STDMETHODCALLTYPE ShowCursor(BOOL show) override
    {
        // The answer is the visibility asked for earlier, whether or not a shape had been given by
        // then.
        const BOOL previous = cursorShown_ ? TRUE : FALSE;
        cursorShown_ = show != FALSE;
        MoveCursor();
        return previous;
    }
    void MoveCursor()
    {
        // Until a shape has been given there is no pointer to move, and the position and
        // visibility only wait in their fields. Each call sends position, hot spot and visibility
        // together.
        if (cursorShape_)
            PointerPosition(creation_.AdapterOrdinal, cursorAt_.x, cursorAt_.y, UINT(cursorHot_.x),
                            UINT(cursorHot_.y), cursorShown_);
    }
    // An estimate of the texture memory: the adapter's memory segments,
    // in whole megabytes.
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override
    {
        return AdapterTextureMemory(creation_.AdapterOrdinal);
    }
    // GDI dialogs over a full-screen chain need one GDI can draw into: a
    // GDI format, no multisampling, a discarded lockable back buffer, no
    // adapter group, outside a scene. A windowed device keeps the choice
    // for a later reset to full screen, which is held to the same rules.
    static bool DialogsFit(const D3DPRESENT_PARAMETERS &p, DWORD behaviour)
    {
        // Static and fed with parameters, so that Reset can judge a requested chain before it
        // takes the place of the present one.
        const bool gdiFormat = p.BackBufferFormat == D3DFMT_X1R5G5B5 || p.BackBufferFormat == D3DFMT_R5G6B5 ||
                               p.BackBufferFormat == D3DFMT_X8R8G8B8;
        return gdiFormat && p.MultiSampleType == D3DMULTISAMPLE_NONE && p.SwapEffect == D3DSWAPEFFECT_DISCARD &&
               (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) && !(behaviour & D3DCREATE_ADAPTERGROUP_DEVICE);
    }
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL enable) override
    {
        if (inScene_ || (enable && !DialogsFit(parameters_, creation_.BehaviorFlags)))
            return D3DERR_INVALIDCALL;
        dialogs_ = enable != FALSE;
        return D3D_OK;
    }
    // N-patches: the segment count is kept (below one they are off); the
    // driver tessellates none, so nothing draws differently.
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float segments) override
    {
        // The comparison of a number with itself fails for a NaN alone, which is the one value
        // refused; segment counts below 1 are kept.
        if (!(segments == segments))
            return D3DERR_INVALIDCALL;
        nPatchSegments_ = segments;
        return D3D_OK;
    }
    float STDMETHODCALLTYPE GetNPatchMode() override { return nPatchSegments_; }
    // Patches: the driver's capabilities name neither rectangle nor
    // triangle patches (nor N-patches) and the runtime has no tessellator
    // of its own, so every patch call is refused.
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT, const float *, const D3DRECTPATCH_INFO *) override
    {
        return PatchRefusal();
    }
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT, const float *, const D3DTRIPATCH_INFO *) override
    {
        return PatchRefusal();
    }
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT) override { return PatchRefusal(); }
    static HRESULT PatchRefusal() { return D3DERR_INVALIDCALL; }
    // Clip status: what the application last set (no draw here computes
    // one: the vertices are clipped after the vertex stage).
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9 *status) override
    {
        if (!status)
            return D3DERR_INVALIDCALL;
        clipStatus_ = *status;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9 *status) override
    {
        if (!status)
            return D3DERR_INVALIDCALL;
        *status = clipStatus_;
        return D3D_OK;
    }
    // Palettes are kept for the application (no texture format of the
    // runtime's is palettised); only a palette set may be made current.
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT number, const PALETTEENTRY *entries) override
    {
        if (!entries || number > 0xFFFF)
            return D3DERR_INVALIDCALL;
        // The caller's array has to hold 256 entries. Setting a palette number for the first time
        // creates it, and from then on it can be read or made current.
        std::copy(entries, entries + 256, palettes_[number].begin());
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT number, PALETTEENTRY *entries) override
    {
        const auto found = palettes_.find(number);
        if (!entries || found == palettes_.end())
            return D3DERR_INVALIDCALL;
        std::copy(found->second.begin(), found->second.end(), entries);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT number) override
    {
        if (palettes_.find(number) == palettes_.end())
            return D3DERR_INVALIDCALL;
        currentPalette_ = number;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT *number) override
    {
        if (!number)
            return D3DERR_INVALIDCALL;
        *number = currentPalette_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override
    {
        // The driver's copies of MANAGED resources stay: they are where
        // the next draw needs them.
        return D3D_OK;
    }
    // The implicit chain's ramp, shown while the chain is full-screen.
    void STDMETHODCALLTYPE SetGammaRamp(UINT swapChain, DWORD, const D3DGAMMARAMP *ramp) override
    {
        // The method returns nothing, so a wrong chain or a missing ramp is passed over without a
        // sign.
        if (swapChain != 0 || !ramp)
            return;
        // The ramp is kept even while the chain is windowed, so that a later reset to full screen
        // can send it. The structure is three runs of 256 words, red, green and blue, which is the
        // layout the link expects. gammaSet_ tells Reset and the destructor that the display's own
        // ramp may have been replaced.
        gamma_ = *ramp;
        gammaSet_ = true;
        if (!parameters_.Windowed)
            link_->GammaRamp(reinterpret_cast<const uint16_t *>(&gamma_));
    }
    void STDMETHODCALLTYPE GetGammaRamp(UINT swapChain, D3DGAMMARAMP *ramp) override
    {
        if (swapChain == 0 && ramp)
            *ramp = gamma_;
    }
    // The kernel of the monochrome convolution filter, of 1 to 7 weights
    // each way.
    HRESULT STDMETHODCALLTYPE SetConvolutionMonoKernel(UINT width, UINT height, float *rows,
                                                       float *columns) override
    {
        constexpr UINT kMostWeights = 7;
        if (!ex_ || width == 0 || height == 0 || width > kMostWeights || height > kMostWeights)
            return D3DERR_INVALIDCALL;
        return SUCCEEDED(link_->ConvolutionKernel(width, height, rows, columns)) ? D3D_OK
                                                                                 : D3DERR_DRIVERINTERNALERROR;
    }
    HRESULT STDMETHODCALLTYPE ComposeRects(IDirect3DSurface9 *source, IDirect3DSurface9 *dest,
                                           IDirect3DVertexBuffer9 *sourceRects, UINT count,
                                           IDirect3DVertexBuffer9 *destRects, D3DCOMPOSERECTSOP operation,
                                           int xOffset, int yOffset) override;
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT *rect) override
    {
        if (!rect)
            return D3DERR_INVALIDCALL;
        *rect = scissor_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DIndexBuffer9 **buffer, HANDLE *shared) override;
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9 *buffer) override
    {
        auto *ib = static_cast<IndexBuffer *>(buffer);
        if (recording_) {
            // The optional is engaged with a null pointer before Put works on it, so that binding
            // no index buffer is recorded as a choice too. Put then swaps the references as for
            // any other slot.
            if (!recording_->indices)
                recording_->indices = nullptr;
            StateRecord::Put(*recording_->indices, buffer);
            return D3D_OK;
        }
        // The new buffer is counted before the old one is let go, for the case that both are the
        // same one.
        if (ib)
            ib->AddRef();
        if (indices_)
            indices_->Release();
        indices_ = ib;
        return D3D_OK; // bound at the draw
    }
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex,
                                                   UINT vertices, UINT startIndex, UINT primitives) override;
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                      IDirect3DVertexDeclaration9 **decl) override;
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9 *decl) override;
    template <typename Made, typename Interface>
    HRESULT CreateShaderObject(const DWORD *function, Interface **shader, bool pixel, int kind);
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD *function,
                                                 IDirect3DVertexShader9 **shader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9 *shader) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD *function,
                                                IDirect3DPixelShader9 **shader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9 *shader) override;
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float *plane) override;
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD index, float *plane) override;
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT stream, UINT setting) override;
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT stream, UINT *setting) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float *data, UINT count) override
    {
        // The count is compared with what is left behind start and not added to it, so a huge
        // count cannot wrap round. Of 256 registers, start 250 with 6 passes and with 7 is
        // refused.
        if (!data || start > kVertexConstants || count > kVertexConstants - start)
            return D3DERR_INVALIDCALL;
        if (recording_) {
            for (UINT i = 0; i < count; i++)
                std::memcpy(recording_->vertexConstants[start + i].data(), data + 4 * i, 16);
            return D3D_OK;
        }
        // The copy has a second use beside the getter: the runtime's own vertex program writes its
        // constants over the driver's registers from c0 up, and PrepareVertexStage restores the
        // application's values from here.
        std::memcpy(&vertexConstants_[size_t{start} * 4], data, size_t{count} * 16);
        // A count of 0 is valid and has nothing to send.
        return count ? link_->ShaderConstants(false, start, count, data) : D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float *data, UINT count) override
    {
        if (!data || start > kPixelConstants || count > kPixelConstants - start)
            return D3DERR_INVALIDCALL;
        if (recording_) {
            for (UINT i = 0; i < count; i++)
                std::memcpy(recording_->pixelConstants[start + i].data(), data + 4 * i, 16);
            return D3D_OK;
        }
        std::memcpy(&pixelConstants_[size_t{start} * 4], data, size_t{count} * 16);
        return count ? link_->ShaderConstants(true, start, count, data) : D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT start, float *data, UINT count) override
    {
        if (!data || start > kVertexConstants || count > kVertexConstants - start)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, &vertexConstants_[size_t{start} * 4], size_t{count} * 16);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT start, float *data, UINT count) override
    {
        if (!data || start > kPixelConstants || count > kPixelConstants - start)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, &pixelConstants_[size_t{start} * 4], size_t{count} * 16);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT start, const int *data, UINT count) override
    {
        return SetInts(false, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT start, int *data, UINT count) override
    {
        return GetInts(false, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT start, const BOOL *data, UINT count) override
    {
        return SetBools(false, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT start, BOOL *data, UINT count) override
    {
        return GetBools(false, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT start, const int *data, UINT count) override
    {
        return SetInts(true, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT start, int *data, UINT count) override
    {
        return GetInts(true, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT start, const BOOL *data, UINT count) override
    {
        return SetBools(true, start, data, count);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT start, BOOL *data, UINT count) override
    {
        return GetBools(true, start, data, count);
    }
    // The bound objects, each with a reference for the caller.
    template <typename Interface> static HRESULT Answer(IUnknown *bound, Interface **out)
    {
        // The object was stored from a pointer of the interface its setter takes, so the cast back
        // from IUnknown is right only when the getter names that same interface for the slot.
        if (!out)
            return D3DERR_INVALIDCALL;
        *out = static_cast<Interface *>(bound);
        if (bound)
            bound->AddRef();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9 **decl) override
    {
        return Answer(boundDecl_, decl);
    }
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9 **shader) override
    {
        return Answer(boundShaders_[0], shader);
    }
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9 **shader) override
    {
        return Answer(boundShaders_[1], shader);
    }
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9 **buffer) override
    {
        return Answer(static_cast<IDirect3DIndexBuffer9 *>(indices_), buffer);
    }
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD *fvf) override
    {
        // 0 when an application declaration is bound, since SetVertexDeclaration clears the code.
        if (!fvf)
            return D3DERR_INVALIDCALL;
        *fvf = fvf_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset,
                                              UINT stride) override;
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **query) override;
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9 **block) override;
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override;
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9 **block) override;
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                   DWORD *value) override
    {
        if (stage >= kStages || UINT(type) == 0 || UINT(type) > D3DTSS_CONSTANT || !value)
            return D3DERR_INVALIDCALL;
        *value = stageStates_[stage][type];
        return D3D_OK;
    }
    // The texture-stage and sampler states' defaults, as the driver is
    // given them at creation.
    void DefaultStageStates()
    {
        // Only defaults other than 0 are written, as the arrays start out zeroed. Each stage takes
        // the coordinate set of its own number.
        for (UINT stage = 0; stage < kStages; stage++) {
            std::array<DWORD, D3DTSS_CONSTANT + 1> &s = stageStates_[stage];
            s[D3DTSS_COLOROP] = stage == 0 ? 4 : 1;        // MODULATE on stage 0, else DISABLE
            s[D3DTSS_ALPHAOP] = stage == 0 ? 2 : 1;        // SELECTARG1 on stage 0, else DISABLE
            s[D3DTSS_COLORARG1] = s[D3DTSS_ALPHAARG1] = 2; // TEXTURE
            s[D3DTSS_COLORARG2] = s[D3DTSS_ALPHAARG2] = 1; // CURRENT
            s[26] = s[27] = s[28] = 1;                     // COLORARG0, ALPHAARG0, RESULTARG: CURRENT
            s[D3DTSS_TEXCOORDINDEX] = stage;
        }
        for (std::array<DWORD, D3DSAMP_DMAPOFFSET + 1> &s : samplerStates_) {
            s[1] = s[2] = s[3] = 1; // ADDRESSU, V, W: WRAP
            s[5] = s[6] = 1;        // MAGFILTER, MINFILTER: POINT
            s[10] = 1;              // MAXANISOTROPY
        }
    }
    // A state block's states read from the device, and sent back through
    // the device's own setters; a block made for a type filled with the
    // states the type names.
    void Capture(StateRecord &record);
    HRESULT Apply(const StateRecord &record);
    void Fill(StateRecord &record, D3DSTATEBLOCKTYPE type);
    bool Recording() const { return recording_ != nullptr; }
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT stream, IDirect3DVertexBuffer9 **buffer, UINT *offset,
                                              UINT *stride) override
    {
        if (stream >= kStreams || !buffer || !offset || !stride)
            return D3DERR_INVALIDCALL;
        // The buffer is answered with a reference for the caller; a stream without one answers
        // null with its offset and stride.
        StreamBinding &s = streams_[stream];
        *buffer = s.buffer;
        if (s.buffer)
            s.buffer->AddRef();
        *offset = s.offset;
        *stride = s.stride;
        return D3D_OK;
    }

  private:
    static constexpr UINT kStreams = 16;
    static constexpr UINT kSamplers = 16;
    static constexpr UINT kStages = 8;
    // The texture-stage state each sampler state is sent as.
    static constexpr UINT kSamplerStageStates[D3DSAMP_DMAPOFFSET + 1] = {0,  13, 14, 25, 15, 16, 17,
                                                                         18, 19, 20, 21, 29, 30, 31};
    static constexpr UINT kVertexConstants = 256, kPixelConstants = 224;
    static constexpr UINT kIntConstants = 16, kBoolConstants = 16;
    HRESULT Bind(int slot, IUnknown *object, HANDLE handle);
    struct StreamBinding {
        // This pointer holds a reference, taken by SetStreamSource and given up when the stream is
        // bound anew, by the draws from application memory for stream 0, or in the destructor.
        VertexBuffer *buffer = nullptr;
        UINT offset = 0, stride = 0;
    };

    Direct3D *d3d_;
    // The single owner of the driver connection. Children reach it through Link, so they have to
    // be cut loose before it is reset.
    std::unique_ptr<DdiLink> link_;
    D3DDEVICE_CREATION_PARAMETERS creation_;
    bool softwareProcessing_ = false; // a mixed device's choice
    D3DCLIPSTATUS9 clipStatus_{};
    std::map<UINT, std::array<PALETTEENTRY, 256>> palettes_;
    UINT currentPalette_ = 0xFFFF; // none made current
    // An extended device: its own answers after a mode change, no MANAGED
    // pool, DEFAULT resources kept over a Reset.
    bool ex_ = false;
    UINT presents_ = 0; // the implicit chain's frames presented
    UINT presentRefresh_ = 0; // the display's refresh that shows the last of them
    INT gpuPriority_ = 0;
    UINT frameLatency_ = 3;
    D3DPRESENT_PARAMETERS parameters_{};
    HANDLE primary_ = nullptr, backBuffer_ = nullptr, depth_ = nullptr;
    // The size the primary was made with. Lost compares the desktop with it, so it is written only
    // when a new primary has been shown.
    UINT primaryWidth_ = 0, primaryHeight_ = 0;
    bool lost_ = false;
    bool Lost()
    {
        // Once set, the state stays until Reset clears it, even if the display returns to its old
        // size. Only a change of size counts, not one of the refresh rate. The draws read lost_
        // directly and spare themselves the display query; the checks made for Present, Reset and
        // TestCooperativeLevel are what find the change.
        if (!lost_) {
            const D3DDISPLAYMODE mode = DesktopMode();
            lost_ = mode.Width != primaryWidth_ || mode.Height != primaryHeight_;
        }
        return lost_;
    }
    HRESULT ShowPrimary();
    // The display's mode for a chain: a full-screen chain's own, the
    // desktop's before the first change kept in desktop_ and given back
    // for a windowed one.
    HRESULT TakeMode(const D3DPRESENT_PARAMETERS &chain);
    // Holds the desktop's mode only while this device has changed the display. Empty therefore
    // means that there is nothing to give back.
    std::optional<DEVMODEA> desktop_;
    // The application's gamma ramp (the identity until it sets one).
    D3DGAMMARAMP gamma_ = IdentityRamp();
    bool gammaSet_ = false;
    static D3DGAMMARAMP IdentityRamp()
    {
        D3DGAMMARAMP ramp;
        // Multiplying by 257 spreads 8 bits evenly over 16: 0 stays 0, 1 becomes 0x0101 and 255
        // becomes 65535, so the ends of the ramp are exact.
        for (UINT i = 0; i < 256; i++)
            ramp.red[i] = ramp.green[i] = ramp.blue[i] = WORD(i * 257);
        return ramp;
    }
    D3DVIEWPORT9 viewport_{};
    RECT scissor_{};
    // The viewport and scissor rectangle over the whole of a new target.
    HRESULT CoverTarget(UINT width, UINT height);
    bool inScene_ = false;
    bool cursorShape_ = false, cursorShown_ = false; // a shape given; shown
    POINT cursorAt_{}, cursorHot_{};
    bool dialogs_ = false;        // GDI dialogs asked for over a full-screen chain
    float nPatchSegments_ = 0.0f; // the N-patch segment count kept
    std::array<DWORD, D3DRS_MAXIMUM + 1> renderStates_{};
    DWORD fvf_ = 0;
    // One driver declaration for each FVF code used so far. They live until the device ends, so
    // switching back to a known code creates nothing.
    std::map<DWORD, HANDLE> fvfDecls_;
    std::array<StreamBinding, kStreams> streams_{};
    // Plain pointers to the objects this device made that are still alive. An object enters when
    // it is created and leaves in its Orphan; the list holds no references.
    std::vector<Child *> children_; // live, for their release with the device
    std::vector<IDirect3DSwapChain9 *> chains_; // the additional swap chains, in order
    // Made when GetSwapChain first asks for index 0. It has no buffer of its own and answers from
    // the device.
    IDirect3DSwapChain9 *implicitChain_ = nullptr;
    IndexBuffer *indices_ = nullptr;
    // Null means that there is no vertex input, and each draw call tests it. boundDecl_ beside it
    // is the application's object, or null when the handle came from an FVF code.
    HANDLE decl_ = nullptr; // the bound declaration's (an FVF's or the application's)
    IUnknown *boundDecl_ = nullptr, *boundShaders_[2] = {};
    // Each entry holds a reference taken on the texture's interface, not on this pointer type,
    // which has no count.
    std::array<SampledTexture *, kSamplers> textures_{};
    // The textures alive on the device, to know an application's pointer
    // as one of them.
    std::map<IDirect3DBaseTexture9 *, SampledTexture *> madeTextures_;
    // Stands until Start has read a limit from the driver's capabilities, and stays if the record
    // has none.
    UINT maxVolumeExtent_ = 256;
    SampledTexture *MadeTexture(IDirect3DBaseTexture9 *texture);
    template <typename Made, typename Interface> HRESULT Adopt(Made *made, Interface **out);
    // The surfaces alive on the device (to know an application's pointer
    // as one of them), the chain's two, and the ones bound for drawing.
    std::vector<Surface *> surfaces_;
    Surface *backSurface_ = nullptr, *depthSurface_ = nullptr;
    Surface *target_ = nullptr, *zstencil_ = nullptr;
    VertexBuffer *OwnBuffer(IDirect3DVertexBuffer9 *buffer) const
    {
        // The application's pointer is only compared, not followed, so a buffer of another device
        // is turned away without being touched. The cast picks the vertex buffers out of the mixed
        // list of children.
        for (Child *c : children_)
            if (auto *vb = dynamic_cast<VertexBuffer *>(c); vb && buffer && vb == buffer)
                return vb;
        return nullptr;
    }
    Surface *Own(IDirect3DSurface9 *surface) const
    {
        // As for buffers, the address is compared with the device's live surfaces. Levels of
        // textures are not in this list, so the surface methods that ask here answer them with a
        // refusal, and a null pointer gives null.
        for (Surface *s : surfaces_)
            if (surface && static_cast<IDirect3DSurface9 *>(s) == surface)
                return s;
        return nullptr;
    }
    // Without a bound target, as in the middle of a Reset, the size of the last chain stands in.
    UINT TargetWidth() const { return target_ ? target_->Width() : parameters_.BackBufferWidth; }
    UINT TargetHeight() const { return target_ ? target_->Height() : parameters_.BackBufferHeight; }
    // The fixed-function vertex stage: transforms, material and lights;
    // its programs by what they depend on; the one the driver has bound
    // (null: the application's or the driver's own); how many vertex
    // constants from c0 it wrote over the application's.
    D3DMATRIX world_ = Identity(), view_ = Identity(), projection_ = Identity();
    // World matrices 1 to 255.
    std::array<D3DMATRIX, 255> blendWorlds_ = [] {
        std::array<D3DMATRIX, 255> all;
        all.fill(Identity());
        return all;
    }();
    std::array<D3DMATRIX, 8> textureTransforms_ = [] {
        std::array<D3DMATRIX, 8> all;
        all.fill(Identity());
        return all;
    }();
    D3DMATERIAL9 material_{};
    // Switched on or off apart from its values, so a light can be changed while it is on. Setting
    // a new one leaves it off.
    struct Light {
        D3DLIGHT9 light;
        bool on = false;
    };
    std::map<DWORD, Light> lights_;
    // One program for each distinct key, kept for the life of the device. What changes without a
    // new program goes to it in constants.
    std::map<FixedFunctionKey, HANDLE> fixedPrograms_;
    HANDLE fixedBound_ = nullptr;
    // The pixel stage's programs the runtime wrote, the one bound, and
    // whether the draw's pixel stage is the runtime's.
    std::map<PixelStageKey, HANDLE> pixelPrograms_;
    // User clip planes as the application gave them (world space for the
    // fixed-function stage, clip space for its programs) and as last sent.
    static constexpr UINT kClipPlanes = 6;
    std::array<std::array<float, 4>, kClipPlanes> clipPlanes_{}, sentPlanes_{};
    // 1 is the setting of a stream that is not instanced, and also the smallest count
    // SetStreamSourceFreq accepts.
    std::array<UINT, kStreams> frequencies_ = [] {
        std::array<UINT, kStreams> ones;
        ones.fill(1);
        return ones;
    }();
    // One bit for each plane that has been sent at least once. Without it a first plane of four
    // zeros would equal the zeroed record of sent planes and be taken as already known to the
    // driver.
    DWORD planesSent_ = 0;
    HRESULT PrepareClipPlanes();
    HANDLE pixelBound_ = nullptr;
    bool ownPixelStage_ = false;
    UINT constantsOverwritten_ = 0;
    // Four floats a register, zeroed, so a register that was never set reads back as 0.
    std::vector<float> vertexConstants_ = std::vector<float>(kVertexConstants * 4, 0.0f);
    std::vector<float> pixelConstants_ = std::vector<float>(kPixelConstants * 4, 0.0f);
    // Integer and boolean constants: [0] vertex, [1] pixel.
    std::array<std::array<std::array<int, 4>, kIntConstants>, 2> intConstants_{};
    std::array<std::array<BOOL, kBoolConstants>, 2> boolConstants_{};
    HRESULT SetInts(bool pixel, UINT start, const int *data, UINT count)
    {
        if (!data || start > kIntConstants || count > kIntConstants - start)
            return D3DERR_INVALIDCALL;
        // Each register goes to one place, the open block or the device's copy. Both keep it as
        // four integers of 16 bytes in all.
        for (UINT i = 0; i < count; i++) {
            std::array<int, 4> value;
            std::memcpy(value.data(), data + 4 * i, 16);
            if (recording_)
                (pixel ? recording_->pixelInts : recording_->vertexInts)[start + i] = value;
            else
                intConstants_[pixel][start + i] = value;
        }
        // The driver is called only when the device itself was changed and at least one register
        // was named.
        return recording_ || !count ? D3D_OK : link_->IntConstants(pixel, start, count, data);
    }
    HRESULT GetInts(bool pixel, UINT start, int *data, UINT count) const
    {
        if (!data || start > kIntConstants || count > kIntConstants - start)
            return D3DERR_INVALIDCALL;
        for (UINT i = 0; i < count; i++)
            std::memcpy(data + 4 * i, intConstants_[pixel][start + i].data(), 16);
        return D3D_OK;
    }
    HRESULT SetBools(bool pixel, UINT start, const BOOL *data, UINT count)
    {
        if (!data || start > kBoolConstants || count > kBoolConstants - start)
            return D3DERR_INVALIDCALL;
        // Any non-zero value is TRUE.
        std::array<BOOL, kBoolConstants> values{};
        // A value of 5 is kept, sent and read back as 1. The cleaned copy goes to the driver, not
        // the caller's array.
        for (UINT i = 0; i < count; i++) {
            values[i] = data[i] != FALSE;
            if (recording_)
                (pixel ? recording_->pixelBools : recording_->vertexBools)[start + i] = values[i];
            else
                boolConstants_[pixel][start + i] = values[i];
        }
        return recording_ || !count ? D3D_OK : link_->BoolConstants(pixel, start, count, values.data());
    }
    HRESULT GetBools(bool pixel, UINT start, BOOL *data, UINT count) const
    {
        if (!data || start > kBoolConstants || count > kBoolConstants - start)
            return D3DERR_INVALIDCALL;
        for (UINT i = 0; i < count; i++)
            data[i] = boolConstants_[pixel][start + i];
        return D3D_OK;
    }
    std::array<std::array<DWORD, D3DTSS_CONSTANT + 1>, kStages> stageStates_{};
    // The block BeginStateBlock records into: the setters keep their
    // states there and send nothing.
    std::unique_ptr<StateRecord> recording_;
    // Every state as the device was made with it, sent again by a Reset.
    std::unique_ptr<StateRecord> defaults_;
    // Row vectors are multiplied from the left, as elsewhere in Direct3D, but the identity is the
    // same either way: ones on the diagonal of a zeroed matrix.
    static D3DMATRIX Identity()
    {
        D3DMATRIX m = {};
        m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1;
        return m;
    }
    D3DMATRIX *Transform(D3DTRANSFORMSTATETYPE state);
    // What the bound vertices carry, when they are untransformed positions
    // the fixed-function stage must transform; false otherwise.
    bool UntransformedInputs(FixedFunctionKey *key);
    // The vertex stage a draw runs: the application's program, the
    // driver's own for transformed positions, or the runtime's
    // fixed-function program with its constants.
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT start, UINT destIndex, UINT count, IDirect3DVertexBuffer9 *dest,
                                              IDirect3DVertexDeclaration9 *outDecl, DWORD flags) override;
    HRESULT PrepareVertexStage();
    // The fixed-function program's key completed from the device's states
    // (the inputs already in it) and the constants it reads.
    std::vector<float> FixedFunctionFor(FixedFunctionKey &key);
    HRESULT PreparePixelStage();
    std::array<std::array<DWORD, D3DSAMP_DMAPOFFSET + 1>, kSamplers> samplerStates_{};
    // Managed textures bound for sampling brought up to date.
    HRESULT PrepareTextures();

    HRESULT MakeChain(const D3DPRESENT_PARAMETERS &parameters);
    void ReleaseChain();
    // Streams whose buffers draw from the driver's memory re-bound after
    // an upload; stream 0 of a SYSTEMMEM buffer from its system copy.
    HRESULT PrepareStreams();
};

// A query over the driver's: an event (the commands before it done), an
// occlusion count (the samples that passed between begin and end) or a
// timestamp. The answer, once in, is kept: the driver
// gives it once.
class Query final : public Counted<IDirect3DQuery9>, public Child
{
  public:
    // A new query starts out answered, so GetData works before any Issue: an event says TRUE and
    // the others 0, without asking the driver.
    Query(Device *device, D3DQUERYTYPE type, HANDLE handle)
        : device_(device), type_(type), handle_(handle), result_(type == D3DQUERYTYPE_EVENT ? TRUE : 0)
    {
    }
    void Orphan() override
    {
        // The driver's query goes while the link is still there. Afterwards Issue and GetData
        // refuse, since both test the device pointer.
        if (!device_)
            return;
        device_->Link().DestroyQuery(handle_);
        device_->Forget(this);
        device_ = nullptr;
        handle_ = nullptr;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override;
    D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return type_; }
    // A BOOL or a count; a timestamp or frequency is a UINT64.
    DWORD STDMETHODCALLTYPE GetDataSize() override
    {
        // GetData accepts just this size, or 0. The disjoint flag of timestamps is a BOOL and so
        // belongs to the 4-byte ones.
        return type_ == D3DQUERYTYPE_TIMESTAMP || type_ == D3DQUERYTYPE_TIMESTAMPFREQ ? 8 : sizeof(DWORD);
    }
    HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetData(void *data, DWORD size, DWORD flags) override;

  private:
    ~Query() { Orphan(); }
    // Begun and not ended; ended and not yet answered; answered (the
    // result kept), as a query is made: an event done, no samples counted.
    enum class State { Building, Issued, Signalled };
    Device *device_;
    D3DQUERYTYPE type_;
    HANDLE handle_;
    State state_ = State::Signalled;
    uint64_t result_;
};

HRESULT Query::GetDevice(IDirect3DDevice9 **device)
{
    if (!device || !device_)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

HRESULT Query::Issue(DWORD flags)
{
    // The flag must be exactly one of the two; both together or neither is refused.
    if (!device_ || (flags != D3DISSUE_BEGIN && flags != D3DISSUE_END))
        return D3DERR_INVALIDCALL;
    // An event, a timestamp and a frequency have no beginning.
    if (type_ != D3DQUERYTYPE_OCCLUSION && type_ != D3DQUERYTYPE_TIMESTAMPDISJOINT && flags == D3DISSUE_BEGIN)
        return D3DERR_INVALIDCALL;
    constexpr uint32_t kDdiBegin = 1, kDdiEnd = 2;
    const HRESULT hr = device_->Link().IssueQuery(handle_, flags == D3DISSUE_BEGIN ? kDdiBegin : kDdiEnd);
    if (FAILED(hr))
        return hr;
    // The state moves on only when the driver took the issue. A new issue sets aside an answer
    // already given: after a begin GetData refuses until the end, and after an end it asks the
    // driver again.
    state_ = flags == D3DISSUE_BEGIN ? State::Building : State::Issued;
    return D3D_OK;
}

// Virtual time one unanswered poll of a query takes (10 us).
constexpr uint64_t kQueryPollCost = 100;

HRESULT Query::GetData(void *data, DWORD size, DWORD flags)
{
    // A size of 0 asks only whether the answer is in and needs no buffer. Any other size must be
    // the query's own, so a caller cannot get half a timestamp.
    if (!device_ || (flags & ~D3DGETDATA_FLUSH) || (size != 0 && size != GetDataSize()) || (size && !data) ||
        state_ == State::Building)
        return D3DERR_INVALIDCALL;
    if (state_ == State::Issued) {
        // The flush hands over the commands queued so far. A caller that polls without it may wait
        // on commands that have not been submitted.
        if (flags & D3DGETDATA_FLUSH) {
            const HRESULT hr = device_->Link().Flush();
            if (FAILED(hr))
                return hr;
        }
        // All 64 bits are cleared first, so that an answer of 4 bytes written at the start reads
        // as the same number on this little-endian platform.
        uint64_t answer = 0;
        // S_FALSE is a success code, so it has to be told apart before the test for failure and
        // must not be taken for an answer.
        const HRESULT hr = device_->Link().GetQueryData(handle_, &answer);
        if (hr == S_FALSE) {
            // The poll itself takes time, in which the engine runs on.
            sim::ClockAdvance(kQueryPollCost);
            return S_FALSE;
        }
        if (FAILED(hr))
            return D3DERR_DRIVERINTERNALERROR;
        // The answer is stored with the state, so later calls copy it out again without going to
        // the driver.
        result_ = type_ == D3DQUERYTYPE_EVENT ? TRUE : answer;
        state_ = State::Signalled;
    }
    // On a little-endian machine the first 4 bytes are the low half, so a count or flag is copied
    // correctly from the 64-bit field.
    if (size)
        std::memcpy(data, &result_, size);
    return D3D_OK;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **query)
{
    if (type != D3DQUERYTYPE_EVENT && type != D3DQUERYTYPE_OCCLUSION && type != D3DQUERYTYPE_TIMESTAMP &&
        type != D3DQUERYTYPE_TIMESTAMPDISJOINT && type != D3DQUERYTYPE_TIMESTAMPFREQ)
        return D3DERR_NOTAVAILABLE;
    // Without an out pointer the call only asks whether the type is made.
    if (!query)
        return D3D_OK;
    *query = nullptr;
    HANDLE handle = nullptr;
    const HRESULT hr = link_->CreateQuery(type, &handle);
    if (FAILED(hr))
        return hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : D3DERR_NOTAVAILABLE;
    // The object takes over the handle, and tracking it lets the device destroy the driver's query
    // should the application keep the object longer.
    auto *made = new Query(this, type, handle);
    Track(made);
    *query = made;
    return D3D_OK;
}

HRESULT CheckParameters(D3DPRESENT_PARAMETERS &p, HWND focus);

// A swap chain: the implicit one (the device's back buffer and window) or
// an additional one, windowed, with its own back buffer presented to its
// own window.
class SwapChain final : public Counted<IDirect3DSwapChain9Ex>, public Child
{
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The extended interface needs a live extended device, so a chain that outlived its device
        // no longer offers it.
        if (id == kUnknownId || id == IID_IDirect3DSwapChain9 ||
            (device_ && device_->Ex() && id == IID_IDirect3DSwapChain9Ex)) {
            AddRef();
            *object = static_cast<IDirect3DSwapChain9Ex *>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The extended chain's calls: its frames presented so far, the mode.
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT *count) override
    {
        if (!count || !device_ || !device_->Ex())
            return D3DERR_INVALIDCALL;
        *count = back_ ? presents_ : device_->Presents();
        return D3D_OK;
    }
    // Statistics of the implicit chain of a full-screen extended device
    // (the additional chains are windowed).
    HRESULT STDMETHODCALLTYPE GetPresentStats(D3DPRESENTSTATS *stats) override
    {
        if (!stats || !device_ || !device_->Ex() || back_)
            return D3DERR_INVALIDCALL;
        return device_->PresentStats(stats);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayModeEx(D3DDISPLAYMODEEX *mode, D3DDISPLAYROTATION *rotation) override
    {
        if (!device_ || !device_->Ex())
            return D3DERR_INVALIDCALL;
        return device_->GetDisplayModeEx(0, mode, rotation);
    }
    // The chain takes over the creation reference of its back surface and releases it in Orphan. A
    // null surface marks the implicit chain, and most methods branch on that: they then answer
    // with the device's buffer, parameters and counts.
    SwapChain(Device *device, Surface *back, const D3DPRESENT_PARAMETERS &parameters)
        : device_(device), back_(back), parameters_(parameters)
    {
    }
    void Orphan() override
    {
        if (!device_)
            return;
        // The surface goes while the device is still set and its link usable, because a last
        // Release destroys the driver's resource through it.
        if (back_)
            back_->Release();
        back_ = nullptr;
        device_->ForgetChain(this);
        device_->Forget(this);
        device_ = nullptr;
    }
    HRESULT STDMETHODCALLTYPE Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *dirty,
                                      DWORD flags) override
    {
        // Not waiting (1) and linear content (2) change nothing here.
        if (!device_ || (flags & ~3u))
            return D3DERR_INVALIDCALL;
        if (!back_)
            return device_->Present(source, dest, window, dirty);
        const HRESULT hr = device_->PresentFrom(back_->Handle(), parameters_, source, dest, window);
        // A changed display mode is answered with another success code, so the exact value is
        // compared; such a frame was not shown and is not counted.
        if (hr == D3D_OK)
            presents_++;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(IDirect3DSurface9 *surface) override
    {
        return device_ && !back_ ? device_->GetFrontBufferData(0, surface) : D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (!device_)
            return D3DERR_INVALIDCALL;
        if (!back_)
            return device_->GetBackBuffer(0, index, type, surface);
        // A chain has one back buffer, so index 0 is the only one, and it is handed out with a
        // reference.
        if (index != 0 || type != D3DBACKBUFFER_TYPE_MONO)
            return D3DERR_INVALIDCALL;
        back_->AddRef();
        *surface = back_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRasterStatus(D3DRASTER_STATUS *status) override
    {
        return device_ ? device_->GetRasterStatus(0, status) : D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayMode(D3DDISPLAYMODE *mode) override
    {
        if (!mode || !device_)
            return D3DERR_INVALIDCALL;
        *mode = DesktopMode();
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override
    {
        if (!device || !device_)
            return D3DERR_INVALIDCALL;
        device_->AddRef();
        *device = device_;
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS *parameters) override
    {
        if (!parameters || !device_)
            return D3DERR_INVALIDCALL;
        *parameters = back_ ? parameters_ : device_->Parameters();
        return D3D_OK;
    }

  private:
    ~SwapChain() { Orphan(); }
    Device *device_;
    Surface *back_; // null for the implicit chain
    D3DPRESENT_PARAMETERS parameters_;
    UINT presents_ = 0;
};

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS *parameters, IDirect3DSwapChain9 **chain)
{
    if (!chain)
        return D3DERR_INVALIDCALL;
    *chain = nullptr;
    // Windowed chains of one back buffer only; no depth surface of their own.
    if (!parameters || !parameters->Windowed || parameters->BackBufferCount > 1)
        return D3DERR_INVALIDCALL;
    // The work is done on a copy. The application's record is completed at the end, when nothing
    // can fail any more, so a refused call leaves it as it was.
    D3DPRESENT_PARAMETERS p = *parameters;
    // Cleared before the check, so that a depth format the caller left in the record does not
    // matter.
    p.EnableAutoDepthStencil = FALSE;
    if (FAILED(CheckParameters(p, creation_.hFocusWindow)))
        return D3DERR_INVALIDCALL;
    // The kind is that of a render target, so the application can draw to this buffer by passing
    // it to SetRenderTarget.
    auto *back = new Surface(this, Surface::Kind::RenderTarget, p.BackBufferWidth, p.BackBufferHeight,
                             p.BackBufferFormat, D3DPOOL_DEFAULT, (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    TrackSurface(back);
    const HRESULT hr = back->Create();
    if (FAILED(hr)) {
        back->Release();
        return hr;
    }
    // From here the chain owns the surface's first reference, which is why it is not released on
    // this path.
    auto *made = new SwapChain(this, back, p);
    Track(made);
    chains_.push_back(made);
    // What the check filled in is reported back: a size of 0 by 0 becomes the window's client
    // size, for example 640 by 480, and a count of 0 becomes 1.
    parameters->BackBufferWidth = p.BackBufferWidth;
    parameters->BackBufferHeight = p.BackBufferHeight;
    parameters->BackBufferFormat = p.BackBufferFormat;
    parameters->BackBufferCount = p.BackBufferCount;
    *chain = made;
    return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9 **chain)
{
    if (!chain)
        return D3DERR_INVALIDCALL;
    *chain = nullptr;
    // Equal to the number of additional chains is still valid, as index 0 is the implicit one:
    // with two additional chains 0, 1 and 2 are accepted.
    if (index > chains_.size())
        return D3DERR_INVALIDCALL;
    if (index == 0 && !implicitChain_) {
        // The device keeps a reference to its implicit chain for good.
        auto *made = new SwapChain(this, nullptr, parameters_);
        Track(made);
        implicitChain_ = made;
    }
    IDirect3DSwapChain9 *found = index == 0 ? implicitChain_ : chains_[index - 1];
    // The caller gets a reference of its own on top of the one the device keeps.
    found->AddRef();
    *chain = found;
    return D3D_OK;
}

// A state block: the states it was made for or recorded, captured from
// the device and applied back to it.
class StateBlock final : public Counted<IDirect3DStateBlock9>, public Child
{
  public:
    // The block takes the record whole, either freshly filled by CreateStateBlock or as
    // BeginStateBlock and the setters left it.
    StateBlock(Device *device, std::unique_ptr<StateRecord> record)
        : device_(device), record_(std::move(record))
    {
    }
    void Orphan() override
    {
        if (!device_)
            return;
        device_->Forget(this);
        device_ = nullptr;
        record_.reset(); // the objects it holds let go while the device lives
    }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9 **device) override
    {
        if (!device || !device_)
            return D3DERR_INVALIDCALL;
        device_->AddRef();
        *device = device_;
        return D3D_OK;
    }
    // Neither while the device records a block.
    HRESULT STDMETHODCALLTYPE Capture() override
    {
        if (!device_ || device_->Recording())
            return D3DERR_INVALIDCALL;
        // The set of states stays as it is; only their values are replaced by the device's present
        // ones.
        device_->Capture(*record_);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE Apply() override
    {
        if (!device_ || device_->Recording())
            return D3DERR_INVALIDCALL;
        return device_->Apply(*record_);
    }

  private:
    ~StateBlock() { Orphan(); }
    Device *device_;
    std::unique_ptr<StateRecord> record_;
};

// The render states a pixel-state block holds, and a vertex-state block's;
// a block of all states holds both.
constexpr UINT kPixelRenderStates[] = {
    7,   8,   9,   14,  15,  16,  19,  20,  23,  24,  25,  26,  27,  36,  37,  38,  52,  53,  54,  55,  56,
    57,  58,  59,  60,  128, 129, 130, 131, 132, 133, 134, 135, 168, 171, 174, 175, 176, 185, 186, 187, 188,
    189, 190, 191, 192, 193, 194, 195, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209};
constexpr UINT kVertexRenderStates[] = {9,   22,  28,  29,  34,  35,  36,  37,  38,  48,  136, 137,
                                        139, 140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 154,
                                        155, 156, 157, 158, 159, 160, 161, 162, 163, 166, 167, 170,
                                        172, 173, 178, 179, 180, 181, 182, 183, 184};
// Texture-stage states: the pixel stage's and the vertex stage's
// (coordinate index and transform flags).
constexpr UINT kPixelStageStates[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 22, 23, 26, 27, 28, 32};
constexpr UINT kVertexStageStates[] = {11, 24};

void Device::Fill(StateRecord &r, D3DSTATEBLOCKTYPE type)
{
    // The values written here are placeholders. What counts is which keys are put in, because
    // Capture at the end overwrites each of them with the device's present value. A state left out
    // here is one the block neither captures nor applies.
    const bool pixel = type == D3DSBT_ALL || type == D3DSBT_PIXELSTATE;
    const bool vertex = type == D3DSBT_ALL || type == D3DSBT_VERTEXSTATE;
    if (pixel) {
        for (UINT state : kPixelRenderStates)
            r.render[state] = 0;
        for (UINT stage = 0; stage < kStages; stage++)
            for (UINT state : kPixelStageStates)
                r.stage[{stage, state}] = 0;
        // The displacement offset is the last sampler state and belongs to the vertex block, so
        // the loop stops one short of it, and a block of all states gets it from the other branch.
        for (UINT sampler = 0; sampler < kSamplers; sampler++)
            for (UINT state = 1; state < D3DSAMP_DMAPOFFSET; state++)
                r.sampler[{sampler, state}] = 0;
        // This engages the optional with a null pointer and does not empty it, so the shader is
        // part of the block. The vertex shader and the index buffer are put in the same way.
        r.pixelShader = nullptr;
        for (UINT i = 0; i < kPixelConstants; i++)
            r.pixelConstants[i] = {};
        for (UINT i = 0; i < kIntConstants; i++)
            r.pixelInts[i] = {};
        for (UINT i = 0; i < kBoolConstants; i++)
            r.pixelBools[i] = FALSE;
    }
    if (vertex) {
        for (UINT state : kVertexRenderStates)
            r.render[state] = 0;
        for (UINT stage = 0; stage < kStages; stage++)
            for (UINT state : kVertexStageStates)
                r.stage[{stage, state}] = 0;
        for (UINT sampler = 0; sampler < kSamplers; sampler++)
            r.sampler[{sampler, D3DSAMP_DMAPOFFSET}] = 0;
        r.vertexShader = nullptr;
        for (UINT i = 0; i < kVertexConstants; i++)
            r.vertexConstants[i] = {};
        for (UINT i = 0; i < kIntConstants; i++)
            r.vertexInts[i] = {};
        for (UINT i = 0; i < kBoolConstants; i++)
            r.vertexBools[i] = FALSE;
        r.input = StateRecord::Input{};
        for (UINT stream = 0; stream < kStreams; stream++)
            r.frequencies[stream] = 1;
        // Only the lights known at this moment enter the block. One that is set later is neither
        // captured nor applied by it.
        for (const auto &[index, light] : lights_) {
            r.lights[index] = {};
            r.lightEnables[index] = FALSE;
        }
    }
    // Bound textures, streams, indices, transforms, material, viewport, scissor and clip planes
    // are in neither of the two partial blocks.
    if (type == D3DSBT_ALL) {
        for (UINT stage = 0; stage < kSamplers; stage++)
            r.textures[stage] = nullptr;
        for (UINT stream = 0; stream < kStreams; stream++)
            r.streams[stream] = {};
        r.indices = nullptr;
        for (UINT t : {UINT(D3DTS_VIEW), UINT(D3DTS_PROJECTION)})
            r.transforms[t] = {};
        // World matrix 0 and the 255 palette matrices are addressed by consecutive state numbers,
        // and Transform sorts them into their two places.
        for (UINT t = 0; t < 256; t++)
            r.transforms[UINT(D3DTS_WORLDMATRIX(t))] = {};
        for (UINT t = 0; t < 8; t++)
            r.transforms[D3DTS_TEXTURE0 + t] = {};
        r.material = D3DMATERIAL9{};
        r.viewport = D3DVIEWPORT9{};
        r.scissor = RECT{};
        for (UINT i = 0; i < kClipPlanes; i++)
            r.clipPlanes[i] = {};
    }
    Capture(r);
}

void Device::Capture(StateRecord &r)
{
    // Each loop walks what the record already has, so a block recorded with a single render state
    // reads back that one alone.
    for (auto &[state, value] : r.render)
        value = renderStates_[state];
    for (auto &[key, value] : r.stage)
        value = stageStates_[key.first][key.second];
    for (auto &[key, value] : r.sampler)
        value = samplerStates_[key.first][key.second];
    // Put releases the object of the last capture and takes a reference to the present one, so a
    // block keeps its textures alive while it holds them.
    for (auto &[stage, t] : r.textures)
        StateRecord::Put(t, textures_[stage] ? textures_[stage]->Base() : nullptr);
    for (auto &[index, st] : r.streams) {
        StateRecord::Put(st.buffer, static_cast<IDirect3DVertexBuffer9 *>(streams_[index].buffer));
        st.offset = streams_[index].offset;
        st.stride = streams_[index].stride;
    }
    if (r.indices)
        StateRecord::Put(*r.indices, static_cast<IDirect3DIndexBuffer9 *>(indices_));
    if (r.vertexShader)
        StateRecord::Put(*r.vertexShader, static_cast<IDirect3DVertexShader9 *>(boundShaders_[0]));
    if (r.pixelShader)
        StateRecord::Put(*r.pixelShader, static_cast<IDirect3DPixelShader9 *>(boundShaders_[1]));
    if (r.input) {
        StateRecord::Put(r.input->decl, static_cast<IDirect3DVertexDeclaration9 *>(boundDecl_));
        r.input->fvf = fvf_;
    }
    for (auto &[index, value] : r.vertexConstants)
        std::memcpy(value.data(), &vertexConstants_[size_t{index} * 4], 16);
    for (auto &[index, value] : r.pixelConstants)
        std::memcpy(value.data(), &pixelConstants_[size_t{index} * 4], 16);
    for (const bool pixel : {false, true}) {
        for (auto &[index, value] : pixel ? r.pixelInts : r.vertexInts)
            value = intConstants_[pixel][index];
        for (auto &[index, value] : pixel ? r.pixelBools : r.vertexBools)
            value = boolConstants_[pixel][index];
    }
    // The lookup cannot answer null here: keys come from Fill or from SetTransform, which refuses
    // a state without a matrix before it records it.
    for (auto &[state, matrix] : r.transforms)
        matrix = *Transform(D3DTRANSFORMSTATETYPE(state));
    if (r.material)
        r.material = material_;
    if (r.viewport)
        r.viewport = viewport_;
    if (r.scissor)
        r.scissor = scissor_;
    for (auto &[index, plane] : r.clipPlanes)
        plane = clipPlanes_[index];
    for (auto &[stream, setting] : r.frequencies)
        setting = frequencies_[stream];
    // A light the device no longer has keeps what the block held.
    for (auto &[index, light] : r.lights)
        if (const auto found = lights_.find(index); found != lights_.end())
            light = found->second.light;
    for (auto &[index, on] : r.lightEnables)
        if (const auto found = lights_.find(index); found != lights_.end())
            on = found->second.on;
}

HRESULT Device::Apply(const StateRecord &r)
{
    // The states go through the public setters, which check them and pass them to the driver.
    // Those setters would record instead of set if a block were open, so StateBlock::Apply refuses
    // during a recording and Reset puts the open block aside.
    HRESULT first = D3D_OK;
    // The first failure is remembered and the rest is still applied, so one refused state does not
    // hold back the others.
    auto check = [&first](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    };
    // The vertex input first: a declaration or an FVF code, as recorded.
    if (r.input) {
        // With neither a declaration nor a code the null declaration is set, which unbinds the
        // input. With a code the declaration call is skipped, as SetFVF replaces whatever
        // declaration was bound.
        if (r.input->decl || !r.input->fvf)
            check(SetVertexDeclaration(r.input->decl));
        if (r.input->fvf)
            check(SetFVF(r.input->fvf));
    }
    for (const auto &[state, value] : r.render)
        check(SetRenderState(D3DRENDERSTATETYPE(state), value));
    for (const auto &[key, value] : r.stage)
        check(SetTextureStageState(key.first, D3DTEXTURESTAGESTATETYPE(key.second), value));
    for (const auto &[key, value] : r.sampler)
        check(SetSamplerState(key.first, D3DSAMPLERSTATETYPE(key.second), value));
    for (const auto &[stage, t] : r.textures)
        check(SetTexture(stage, t));
    for (const auto &[index, st] : r.streams)
        check(SetStreamSource(index, st.buffer, st.offset, st.stride));
    if (r.indices)
        check(SetIndices(*r.indices));
    if (r.vertexShader)
        check(SetVertexShader(*r.vertexShader));
    if (r.pixelShader)
        check(SetPixelShader(*r.pixelShader));
    // Constants sent a run of consecutive registers at a time.
    auto constants = [&check](const std::map<UINT, std::array<float, 4>> &kept, auto &&set) {
        // The map is sorted, so neighbours in it are neighbours in register number when they
        // differ by one. Registers 0, 1, 2 and 8 become two calls, 0 with three registers and 8
        // with one. A full block of 256 goes out in a single call.
        std::vector<float> run;
        UINT start = 0;
        for (auto it = kept.begin(); it != kept.end(); ++it) {
            if (run.empty())
                start = it->first;
            run.insert(run.end(), it->second.begin(), it->second.end());
            const auto next = std::next(it);
            // The run ends at the last entry or before a gap; at the end of the map the first test
            // keeps the iterator from being read.
            if (next == kept.end() || next->first != it->first + 1) {
                check(set(start, run.data(), UINT(run.size() / 4)));
                run.clear();
            }
        }
    };
    constants(r.vertexConstants, [this](UINT start, const float *data, UINT count) {
        return SetVertexShaderConstantF(start, data, count);
    });
    constants(r.pixelConstants, [this](UINT start, const float *data, UINT count) {
        return SetPixelShaderConstantF(start, data, count);
    });
    for (const bool pixel : {false, true}) {
        for (const auto &[index, value] : pixel ? r.pixelInts : r.vertexInts)
            check(SetInts(pixel, index, value.data(), 1));
        for (const auto &[index, value] : pixel ? r.pixelBools : r.vertexBools)
            check(SetBools(pixel, index, &value, 1));
    }
    for (const auto &[state, matrix] : r.transforms)
        check(SetTransform(D3DTRANSFORMSTATETYPE(state), &matrix));
    if (r.material)
        check(SetMaterial(&*r.material));
    // The viewport is checked against the render target bound now. The target itself is not part
    // of a block, so a viewport kept for a larger one can be refused.
    if (r.viewport)
        check(SetViewport(&*r.viewport));
    if (r.scissor)
        check(SetScissorRect(&*r.scissor));
    // The values come before the switches. The other way round, enabling an index the device does
    // not have would first create the default light for it.
    for (const auto &[index, light] : r.lights)
        check(SetLight(index, &light));
    for (const auto &[index, on] : r.lightEnables)
        check(LightEnable(index, on));
    for (const auto &[index, plane] : r.clipPlanes)
        check(SetClipPlane(index, plane.data()));
    for (const auto &[stream, setting] : r.frequencies)
        check(SetStreamSourceFreq(stream, setting));
    return first;
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9 **block)
{
    if (!block)
        return D3DERR_INVALIDCALL;
    *block = nullptr;
    // A block for a type cannot be made while another is recorded. The three types are checked
    // here because Fill would leave the record empty for any other.
    if (recording_ || (type != D3DSBT_ALL && type != D3DSBT_PIXELSTATE && type != D3DSBT_VERTEXSTATE))
        return D3DERR_INVALIDCALL;
    auto record = std::make_unique<StateRecord>();
    // Filling also captures, so the new block can be applied at once and gives back the state of
    // this moment.
    Fill(*record, type);
    auto *made = new StateBlock(this, std::move(record));
    Track(made);
    *block = made;
    return D3D_OK;
}

HRESULT Device::BeginStateBlock()
{
    if (recording_)
        return D3DERR_INVALIDCALL; // blocks do not nest
    // From here the setters find the record and write into it until EndStateBlock takes it away.
    recording_ = std::make_unique<StateRecord>();
    return D3D_OK;
}

HRESULT Device::EndStateBlock(IDirect3DStateBlock9 **block)
{
    if (!block || !recording_)
        return D3DERR_INVALIDCALL;
    // Moving the record out leaves recording_ null, and that alone ends the recording. The block
    // keeps the values as the application gave them; the device is not captured.
    auto *made = new StateBlock(this, std::move(recording_));
    Track(made);
    *block = made;
    return D3D_OK;
}

// The Direct3D 9 defaults of the render states the runtime answers from
// its own record.
void DefaultRenderStates(std::array<DWORD, D3DRS_MAXIMUM + 1> &states)
{
    // Only the defaults other than 0 are listed, the constructor having zeroed the array. The
    // depth test starts switched off, and MakeChain turns it on when the chain has a depth
    // surface.
    states[D3DRS_ZENABLE] = D3DZB_FALSE;
    states[D3DRS_FILLMODE] = 3;
    states[D3DRS_SHADEMODE] = 2;
    states[D3DRS_ZWRITEENABLE] = TRUE;
    states[D3DRS_LASTPIXEL] = TRUE;
    states[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    states[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    states[D3DRS_CULLMODE] = D3DCULL_CCW;
    states[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    states[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    states[D3DRS_FOGSTART] = 0;
    // States are 32-bit words, so a float is stored as its bit pattern; FixedFunctionFor copies
    // such words back into floats.
    states[D3DRS_FOGEND] = 0x3F800000; // 1.0f
    states[D3DRS_FOGDENSITY] = 0x3F800000;
    states[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    states[D3DRS_STENCILFAIL] = states[D3DRS_STENCILZFAIL] = states[D3DRS_STENCILPASS] = 1; // KEEP
    states[D3DRS_STENCILMASK] = states[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    states[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    states[D3DRS_CLIPPING] = TRUE;
    states[D3DRS_LIGHTING] = TRUE;
    states[D3DRS_COLORVERTEX] = TRUE;
    states[D3DRS_LOCALVIEWER] = TRUE;
    states[D3DRS_DIFFUSEMATERIALSOURCE] = 1; // COLOR1
    states[D3DRS_SPECULARMATERIALSOURCE] = 2;
    states[D3DRS_POINTSIZE] = 0x3F800000;
    states[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    states[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    states[D3DRS_COLORWRITEENABLE] = 0xF;
    states[D3DRS_BLENDOP] = 1; // ADD
    states[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    states[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    states[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    states[D3DRS_BLENDOPALPHA] = 1;
}

// The presentation parameters checked, and completed as the device uses
// them (a windowed chain's size from the window's client area, its format
// from the display's); nothing reaches the driver.
HRESULT CheckParameters(D3DPRESENT_PARAMETERS &p, HWND focus)
{
    // The record is changed in place, so callers pass a copy. It may have been completed in part
    // when the answer is a refusal.
    if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY || p.BackBufferCount > 3 ||
        p.MultiSampleType != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    if (p.SwapEffect == D3DSWAPEFFECT_COPY && p.BackBufferCount > 1)
        return D3DERR_INVALIDCALL;
    // The chain's own window comes first and the device's focus window stands in for it.
    const HWND window = p.hDeviceWindow ? p.hDeviceWindow : focus;
    if (p.Windowed) {
        RECT client = {};
        if ((p.BackBufferWidth == 0 || p.BackBufferHeight == 0) && !GetClientRect(window, &client))
            return D3DERR_INVALIDCALL;
        // Width and height are completed each for itself: 0 by 300 over a client area of 640 by
        // 480 gives 640 by 300. A window without any client area leaves a 0, which the test below
        // refuses.
        if (p.BackBufferWidth == 0)
            p.BackBufferWidth = UINT(client.right - client.left);
        if (p.BackBufferHeight == 0)
            p.BackBufferHeight = UINT(client.bottom - client.top);
        if (p.BackBufferFormat == D3DFMT_UNKNOWN)
            p.BackBufferFormat = D3DFMT_X8R8G8B8;
    }
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > 8192 ||
        p.BackBufferHeight > 8192 || !BackBufferFormatOk(p.BackBufferFormat) ||
        (p.EnableAutoDepthStencil && !DepthFormatOk(p.AutoDepthStencilFormat)))
        return D3DERR_INVALIDCALL;
    // A windowed chain has no refresh rate; a full-screen one is one of the
    // display's modes.
    if (p.Windowed ? p.FullScreen_RefreshRateInHz != 0
                   : !ModeOffered(p.BackBufferWidth, p.BackBufferHeight, p.FullScreen_RefreshRateInHz))
        return D3DERR_INVALIDCALL;
    // 0 back buffers is a way to ask for one. This comes last, when nothing can refuse any more.
    if (p.BackBufferCount == 0)
        p.BackBufferCount = 1;
    return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                               D3DPRESENT_PARAMETERS *parameters, IDirect3DDevice9 **device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    // MakeDevice yields the extended interface for either kind of device. The pointer stays null
    // on failure, so the caller gets null along with the error.
    IDirect3DDevice9Ex *made = nullptr;
    const HRESULT hr = MakeDevice(adapter, type, focus, behaviour, parameters, &made);
    *device = made;
    return hr;
}

// A windowed extended device: no display mode of its own.
HRESULT Direct3D::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS *parameters, D3DDISPLAYMODEEX *fullscreen,
                                 IDirect3DDevice9Ex **device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    // A plain Direct3D object refuses the extended call, and the mode record has to fit the chain
    // before any work is done.
    if (!ex_ || !parameters || !ExModeMatches(*parameters, fullscreen))
        return D3DERR_INVALIDCALL;
    return MakeDevice(adapter, type, focus, behaviour, parameters, device);
}

HRESULT Direct3D::MakeDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                             D3DPRESENT_PARAMETERS *parameters, IDirect3DDevice9Ex **device)
{
    constexpr DWORD kProcessing = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                  D3DCREATE_MIXED_VERTEXPROCESSING;
    // Exactly one kind of vertex processing must be named. The masked value is compared whole, so
    // two of the bits together fail as well as none.
    const DWORD processing = behaviour & kProcessing;
    if (adapter >= GetAdapterCount() || !parameters || type != D3DDEVTYPE_HAL ||
        (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
         processing != D3DCREATE_HARDWARE_VERTEXPROCESSING && processing != D3DCREATE_MIXED_VERTEXPROCESSING))
        return D3DERR_INVALIDCALL;
    if (!focus && !parameters->hDeviceWindow)
        return D3DERR_INVALIDCALL;
    // The parameters are checked on a copy before the driver is opened, so that a bad record is
    // refused without loading anything. Start gets the caller's record and checks it once more for
    // itself.
    D3DPRESENT_PARAMETERS checked = *parameters;
    if (FAILED(CheckParameters(checked, focus)))
        return D3DERR_INVALIDCALL;
    HRESULT hr = D3D_OK;
    std::unique_ptr<DdiLink> link = DdiLink::Open(adapter, &hr);
    if (!link)
        return hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : D3DERR_NOTAVAILABLE;
    const D3DDEVICE_CREATION_PARAMETERS creation = {adapter, type, focus, behaviour};
    // The device is made in two steps: the constructor takes the link and cannot fail, Start can.
    // After a failed Start the Release runs the destructor, which undoes whatever part had been
    // set up, a changed display mode included.
    auto *made = new Device(this, std::move(link), creation, ex_);
    hr = made->Start(*parameters);
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    *device = made;
    return D3D_OK;
}

// The display's primary at the desktop's mode, filled black and shown:
// the windows' frames are copied into it.
HRESULT Device::ShowPrimary()
{
    // The steps build on each other: the surface is made, filled with black, the fill is
    // submitted, and only then is it put on the display. If one fails, the handle may be set
    // already; the destructor or the next Reset gives it back.
    const D3DDISPLAYMODE mode = DesktopMode();
    ResourceRequest primary;
    primary.kind = ResourceKind::Primary;
    primary.format = D3DFMT_X8R8G8B8;
    primary.width = mode.Width;
    primary.height = mode.Height;
    HRESULT hr = link_->CreateResource(primary, &primary_);
    if (SUCCEEDED(hr))
        hr = link_->ColorFill(primary_, {0, 0, LONG(mode.Width), LONG(mode.Height)}, 0);
    if (SUCCEEDED(hr))
        hr = link_->Flush();
    if (SUCCEEDED(hr))
        hr = link_->DisplayMode(primary_);
    if (FAILED(hr))
        return D3DERR_NOTAVAILABLE;
    // Noted on success alone, so after a failure the device stays lost and the next Reset tries
    // again.
    primaryWidth_ = mode.Width;
    primaryHeight_ = mode.Height;
    return D3D_OK;
}

// The display settings' fields a full-screen mode sets.
constexpr DWORD kModeBits = 0x00040000, kModeWidth = 0x00080000, kModeHeight = 0x00100000,
                kModeFrequency = 0x00400000;

HRESULT Device::TakeMode(const D3DPRESENT_PARAMETERS &chain)
{
    // Reached by a device that was windowed all along, or whose full-screen mode was the desktop's
    // own, so that there is nothing to restore.
    if (chain.Windowed && !desktop_)
        return D3D_OK; // the desktop's mode is the display's already
    DEVMODEA now = {};
    now.dmSize = sizeof now;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &now))
        return D3DERR_NOTAVAILABLE;
    DEVMODEA wanted = {};
    wanted.dmSize = sizeof wanted;
    if (chain.Windowed) {
        // The saved record is used whole, so depth, size and rate return together.
        wanted = *desktop_;
    } else {
        // dmFields names the fields that count. The rate joins them only when the chain asks for
        // one, otherwise the display picks it.
        wanted.dmFields = kModeBits | kModeWidth | kModeHeight;
        wanted.dmBitsPerPel = 32;
        wanted.dmPelsWidth = chain.BackBufferWidth;
        wanted.dmPelsHeight = chain.BackBufferHeight;
        if (chain.FullScreen_RefreshRateInHz) {
            wanted.dmFields |= kModeFrequency;
            wanted.dmDisplayFrequency = chain.FullScreen_RefreshRateInHz;
        }
    }
    // A mode already in force is not set again. The rate is compared only when one was asked for,
    // so a chain that leaves it open accepts whatever is running.
    const bool same =
        now.dmPelsWidth == wanted.dmPelsWidth && now.dmPelsHeight == wanted.dmPelsHeight &&
        now.dmBitsPerPel == wanted.dmBitsPerPel &&
        (!(wanted.dmFields & kModeFrequency) || now.dmDisplayFrequency == wanted.dmDisplayFrequency);
    if (!same && ChangeDisplaySettingsExA(nullptr, &wanted, nullptr, 0, nullptr) != DISP_CHANGE_SUCCESSFUL)
        return D3DERR_NOTAVAILABLE;
    // The desktop's mode is saved at the first real change only. Going from the desktop to 800 by
    // 600 and then to 1024 by 768 keeps the desktop's and not 800 by 600, and going windowed
    // restores it and forgets it.
    if (chain.Windowed)
        desktop_.reset();
    else if (!same && !desktop_)
        desktop_ = now;
    return D3D_OK;
}

HRESULT Device::Start(const D3DPRESENT_PARAMETERS &parameters)
{
    // The order is fixed: the display takes its mode first, then the primary is made at that mode,
    // then the defaults are noted, and the chain comes last, since it changes states of its own.
    DefaultRenderStates(renderStates_);
    D3DPRESENT_PARAMETERS checked = parameters;
    HRESULT hr = CheckParameters(checked, creation_.hFocusWindow);
    if (SUCCEEDED(hr))
        hr = TakeMode(checked);
    if (SUCCEEDED(hr))
        hr = ShowPrimary();
    if (FAILED(hr))
        return hr;
    D3DCAPS9 caps = {};
    // The driver's limit for volume textures replaces the built-in one when it is given; a failing
    // query is no reason to give up the device.
    if (SUCCEEDED(link_->Caps(13, &caps, sizeof caps)) && caps.MaxVolumeExtent)
        maxVolumeExtent_ = caps.MaxVolumeExtent;
    // No shaders bound: the fixed-function path, both stages.
    hr = link_->SetShader(false, nullptr);
    if (SUCCEEDED(hr))
        hr = link_->SetShader(true, nullptr);
    if (FAILED(hr))
        return D3DERR_NOTAVAILABLE;
    // The chain sets the viewport and the depth test it has a surface for.
    defaults_ = std::make_unique<StateRecord>();
    // Captured before the chain exists, so the depth test is still off in it. A later Reset
    // applies that value, and MakeChain then turns the test on again if the new chain has a depth
    // surface.
    Fill(*defaults_, D3DSBT_ALL);
    defaults_->viewport.reset();
    defaults_->scissor.reset();
    return MakeChain(parameters);
}

HRESULT Device::MakeChain(const D3DPRESENT_PARAMETERS &requested)
{
    // The parameters are checked and completed again here, on a copy, because both callers pass
    // the application's own record.
    D3DPRESENT_PARAMETERS p = requested;
    if (FAILED(CheckParameters(p, creation_.hFocusWindow)))
        return D3DERR_INVALIDCALL;
    ResourceRequest target;
    target.kind = ResourceKind::RenderTarget;
    target.format = p.BackBufferFormat;
    target.width = p.BackBufferWidth;
    target.height = p.BackBufferHeight;
    HRESULT hr = link_->CreateResource(target, &backBuffer_);
    // The depth surface copies the size of the target, so the two match, and changes only the kind
    // and the format.
    if (SUCCEEDED(hr) && p.EnableAutoDepthStencil) {
        ResourceRequest depth = target;
        depth.kind = ResourceKind::DepthStencil;
        depth.format = p.AutoDepthStencilFormat;
        hr = link_->CreateResource(depth, &depth_);
    }
    if (SUCCEEDED(hr))
        hr = link_->RenderTarget(0, backBuffer_);
    // Without an automatic depth surface the handle is null, and this unbinds any depth surface
    // from before.
    if (SUCCEEDED(hr))
        hr = link_->DepthStencil(depth_);
    if (SUCCEEDED(hr) && p.EnableAutoDepthStencil) {
        renderStates_[D3DRS_ZENABLE] = D3DZB_TRUE;
        hr = link_->RenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    }
    // Whichever step failed, ReleaseChain gives back the resources made so far, and the surfaces
    // are not there yet. parameters_ keeps the old chain's values, as it is written only after
    // this point.
    if (FAILED(hr)) {
        ReleaseChain();
        return hr == E_OUTOFMEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_NOTAVAILABLE;
    }
    parameters_ = p;
    // The chain's resources as the application's surfaces, bound.
    backSurface_ =
        new Surface(this, Surface::Kind::BackBuffer, p.BackBufferWidth, p.BackBufferHeight,
                    p.BackBufferFormat, D3DPOOL_DEFAULT, (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    TrackSurface(backSurface_);
    // Taking a resource that exists already cannot fail, so the result needs no test.
    backSurface_->Create(backBuffer_);
    // Two pointers, two references: the creation reference belongs to backSurface_, this one to
    // target_. Reset counts them when it looks for references of the application. The depth
    // surface below is held in the same way.
    backSurface_->AddRef();
    target_ = backSurface_;
    if (depth_) {
        depthSurface_ = new Surface(this, Surface::Kind::DepthStencil, p.BackBufferWidth, p.BackBufferHeight,
                                    p.AutoDepthStencilFormat, D3DPOOL_DEFAULT, false);
        TrackSurface(depthSurface_);
        depthSurface_->Create(depth_);
        depthSurface_->AddRef();
        zstencil_ = depthSurface_;
    }
    return CoverTarget(p.BackBufferWidth, p.BackBufferHeight);
}

HRESULT Device::CoverTarget(UINT width, UINT height)
{
    // SetViewport checks the rectangle against the current target, so target_ must already be the
    // new one when this is called.
    const D3DVIEWPORT9 full = {0, 0, width, height, 0.0f, 1.0f};
    HRESULT hr = SetViewport(&full);
    scissor_ = {0, 0, LONG(width), LONG(height)};
    if (SUCCEEDED(hr))
        hr = link_->Scissor(scissor_);
    return hr;
}

HRESULT Device::SetScissorRect(const RECT *rect)
{
    // An empty rectangle is accepted, an inverted one or one with a negative corner is not.
    if (!rect || rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom)
        return D3DERR_INVALIDCALL;
    if (recording_) {
        recording_->scissor = *rect;
        return D3D_OK;
    }
    // The rectangle is kept as given, for GetScissorRect, and cut only for the driver. On a target
    // of 640 by 480, one from 0, 0 to 1000, 300 is sent as 0, 0 to 640, 300.
    scissor_ = *rect;
    // The driver takes it within the target: a rectangle past its edges
    // cuts nothing more.
    const RECT inside = {rect->left < LONG(TargetWidth()) ? rect->left : LONG(TargetWidth()),
                         rect->top < LONG(TargetHeight()) ? rect->top : LONG(TargetHeight()),
                         rect->right < LONG(TargetWidth()) ? rect->right : LONG(TargetWidth()),
                         rect->bottom < LONG(TargetHeight()) ? rect->bottom : LONG(TargetHeight())};
    return link_->Scissor(inside);
}

void Device::ReleaseChain()
{
    // The driver's slots are emptied first, so that no resource is destroyed while it is still
    // bound.
    link_->RenderTarget(0, nullptr);
    link_->DepthStencil(nullptr);
    // The target bound may be one of the application's own. This gives up only the binding's
    // reference, and the surface lives on if anyone else has one.
    for (Surface **bound : {&target_, &zstencil_})
        if (*bound) {
            (*bound)->Release();
            *bound = nullptr;
        }
    // The chain's surfaces the application still holds keep only their
    // application side.
    for (Surface **chain : {&backSurface_, &depthSurface_})
        if (*chain) {
            (*chain)->Orphan();
            (*chain)->Release();
            *chain = nullptr;
        }
    // The chain's surfaces leave these two resources alone, having only borrowed them, so they are
    // destroyed here, after the surfaces have let go of the handles.
    link_->DestroyResource(depth_);
    link_->DestroyResource(backBuffer_);
    depth_ = backBuffer_ = nullptr;
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS *parameters)
{
    // The checks on the parameters and on the surfaces still held come before the first change, so
    // a Reset they refuse leaves the old chain in use.
    if (!parameters || inScene_)
        return D3DERR_INVALIDCALL;
    // Noted now because parameters_ is replaced further down, and the gamma ramp at the end needs
    // to know both the old chain and the new.
    const bool wasFullScreen = !parameters_.Windowed;
    D3DPRESENT_PARAMETERS checked = *parameters;
    if (FAILED(CheckParameters(checked, creation_.hFocusWindow)) ||
        (dialogs_ && !checked.Windowed && !DialogsFit(checked, creation_.BehaviorFlags)))
        return D3DERR_INVALIDCALL;
    // Nothing of the driver's memory the application made or took may
    // outlive the chain: its render and depth surfaces, the chain's ones
    // beyond the device's own references.
    // An extended device keeps the application's DEFAULT resources.
    for (const Surface *surface : surfaces_) {
        // The device has one reference to a chain surface and one more for each slot it is bound
        // to. A back buffer bound as the target has 2 of the device's; a count of 3 means that the
        // application holds one.
        const ULONG own = 1 + (surface == target_) + (surface == zstencil_);
        // Surfaces the application made in the driver's memory: render targets, DEFAULT plain
        // surfaces, and depth surfaces other than the automatic one. System memory surfaces may
        // stay.
        const bool made =
            surface->SurfaceKind() == Surface::Kind::RenderTarget ||
            (surface->SurfaceKind() == Surface::Kind::Plain && surface->Pool() == D3DPOOL_DEFAULT) ||
            (surface->SurfaceKind() == Surface::Kind::DepthStencil && surface != depthSurface_);
        if ((made && !ex_) ||
            ((surface == backSurface_ || surface == depthSurface_) && surface->References() > own))
            return D3DERR_INVALIDCALL;
    }
    // Nor any texture or buffer of the DEFAULT pool the application still
    // holds: the device's own bindings of streams, indices and textures
    // go with the reset first.
    for (UINT stream = 0; stream < kStreams; stream++)
        if (streams_[stream].buffer)
            SetStreamSource(stream, nullptr, 0, 0);
    // Like the streams before and the textures after it, the binding goes through the setter,
    // which gives up the device's reference. A resource kept alive by the binding alone is deleted
    // by this and so drops out of the child list before the check that follows.
    if (indices_)
        SetIndices(nullptr);
    for (UINT stage = 0; stage < kSamplers; stage++)
        if (textures_[stage])
            SetTexture(stage, nullptr);
    // Whatever DEFAULT resource is still in the list now is held by the application.
    for (const Child *child : children_)
        if (child->InDefaultPool() && !ex_)
            return D3DERR_INVALIDCALL;
    // The cursor's shape does not outlive the chain: the application sets
    // it again.
    if (cursorShape_ && cursorShown_)
        PointerPosition(creation_.AdapterOrdinal, 0, 0, 0, 0, false);
    cursorShape_ = false;
    // The old chain's memory is free before the display changes mode and the new chain is made.
    ReleaseChain();
    const HRESULT moved = TakeMode(checked);
    if (FAILED(moved))
        return moved;
    // This catches both causes of a changed size: the mode TakeMode has just set, and a change
    // made from outside that brought the application to call Reset.
    if (Lost()) {
        // The primary again, at the desktop's new mode.
        link_->DestroyResource(primary_);
        primary_ = nullptr;
        const HRESULT hr = ShowPrimary();
        if (FAILED(hr))
            return hr;
        lost_ = false;
    }
    // Every other state back to its value at creation, the driver's too;
    // a block being recorded takes none of it.
    std::unique_ptr<StateRecord> recording = std::move(recording_);
    // The defaults hold no lights and applying them removes none, so the lights are cleared by
    // hand.
    lights_.clear();
    // The setters send each default to the driver as well. The open block was moved away just
    // above, since with it in place they would record the values instead.
    const HRESULT restored = Apply(*defaults_);
    recording_ = std::move(recording);
    if (FAILED(restored))
        return restored;
    // Comes after the defaults, so that the depth test and the viewport the chain sets are not
    // overwritten by them.
    const HRESULT made = MakeChain(*parameters);
    // The application's ramp shows on a full-screen chain only.
    if (SUCCEEDED(made) && gammaSet_ && (wasFullScreen || !parameters_.Windowed))
        link_->GammaRamp(parameters_.Windowed ? nullptr : reinterpret_cast<const uint16_t *>(&gamma_));
    return made;
}

HRESULT Device::Present(const RECT *source, const RECT *dest, HWND window, const RGNDATA *)
{
    const HRESULT hr = PresentFrom(backBuffer_, parameters_, source, dest, window);
    if (hr == D3D_OK) {
        presents_++;
        // Shown at the next blank, or at once without an interval.
        const uint64_t refreshes = Refreshes(sim::ClockNow());
        presentRefresh_ = UINT(
            parameters_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? refreshes : refreshes + 1);
    }
    return hr;
}

// The display's refreshes since the machine started, at its mode's rate,
// by the virtual clock's 100-ns ticks.
uint64_t Device::Refreshes(uint64_t ticks)
{
    // The product is formed before the division so as not to lose the fraction: 25000000 ticks are
    // 2.5 seconds, and times 60 Hz divided by 10000000 that is 150 refreshes.
    return ticks * DesktopMode().RefreshRate / 10000000u;
}

HRESULT Device::PresentStats(D3DPRESENTSTATS *stats)
{
    if (parameters_.Windowed)
        return D3DERR_INVALIDCALL;
    LARGE_INTEGER now = {}, frequency = {};
    if (!QueryPerformanceCounter(&now) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
        return D3DERR_INVALIDCALL;
    *stats = {};
    stats->PresentCount = presents_;
    stats->PresentRefreshCount = presentRefresh_;
    // The same kind of count taken from the performance counter: at a frequency of 10000000 a
    // counter of 50000000 is 5 seconds, which is 300 refreshes at 60 Hz. The time and the count
    // come from one reading of the counter, so they belong together.
    stats->SyncRefreshCount =
        UINT(uint64_t(now.QuadPart) * DesktopMode().RefreshRate / uint64_t(frequency.QuadPart));
    stats->SyncQPCTime = now;
    return D3D_OK;
}

HRESULT Device::PresentFrom(HANDLE buffer, const D3DPRESENT_PARAMETERS &chain, const RECT *source,
                            const RECT *dest, HWND window)
{
    // Shared by Device::Present and the additional chains: the buffer and the parameters say whose
    // frame it is, while the scene, the lost state and the primary are the device's.
    if (inScene_ || !buffer)
        return D3DERR_INVALIDCALL;
    // Partial frames are allowed for the copy swap effect only; the others present the whole
    // buffer.
    if ((source || dest) && chain.SwapEffect != D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    // Here the display is really looked at, which sets lost_ for the draws that follow. The
    // extended device's answer is a success code, the plain one's an error.
    if (Lost())
        return ex_ ? S_PRESENT_MODE_CHANGED : D3DERR_DEVICELOST;
    const LONG width = LONG(chain.BackBufferWidth), height = LONG(chain.BackBufferHeight);
    RECT src = source ? *source : RECT{0, 0, width, height};
    if (src.left < 0 || src.top < 0 || src.right > width || src.bottom > height || src.left >= src.right ||
        src.top >= src.bottom)
        return D3DERR_INVALIDCALL;
    // The destination in the window's client area, on the screen.
    RECT dst = {0, 0, width, height};
    // A full-screen chain covers the display from its corner, and any window or destination given
    // is not looked at. For a windowed one the window of the call comes first, then the chain's,
    // then the focus window.
    if (chain.Windowed) {
        const HWND target = window                      ? window
                            : chain.hDeviceWindow ? chain.hDeviceWindow
                                                        : creation_.hFocusWindow;
        RECT client = {};
        if (!GetClientRect(target, &client))
            return D3DERR_INVALIDCALL;
        // The destination is in client coordinates until the window's origin is added: a client
        // area of 640 by 480 whose corner is at 100, 50 becomes 100, 50 to 740, 530.
        dst = dest ? *dest : client;
        POINT origin = {0, 0};
        ClientToScreen(target, &origin);
        dst = {dst.left + origin.x, dst.top + origin.y, dst.right + origin.x, dst.bottom + origin.y};
    }
    const D3DDISPLAYMODE mode = DesktopMode();
    RECT screen = {0, 0, LONG(mode.Width), LONG(mode.Height)};
    RECT shown = {};
    // A frame that falls wholly outside the screen is still a success, and the callers count it as
    // presented.
    if (!Overlap(dst, screen, &shown))
        return D3D_OK; // nothing of the window is on the screen
    // The part of the source behind the visible part of the destination
    // (no stretch is built: the two are the same size).
    if (dst.right - dst.left != src.right - src.left || dst.bottom - dst.top != src.bottom - src.top)
        return D3DERR_INVALIDCALL;
    // The source loses on each side what the destination lost at the edge of the screen. With a
    // 640 wide window at x = -50 the shown part is 0 to 590, so the source becomes 50 to 640 and
    // both stay 590 wide.
    src.left += shown.left - dst.left;
    src.top += shown.top - dst.top;
    src.right -= dst.right - shown.right;
    src.bottom -= dst.bottom - shown.bottom;
    const uint32_t interval = chain.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1;
    return link_->PresentBlt(buffer, primary_, src, shown, interval);
}

HRESULT Device::Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil)
{
    constexpr DWORD kKnown = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    // A NaN passes both range comparisons, as each is false for it, so it needs the test against
    // itself.
    if ((count && !rects) || flags == 0 || (flags & ~kKnown) || z < 0.0f || z > 1.0f || !(z == z))
        return D3DERR_INVALIDCALL;
    // Depth and stencil need a surface to clear, and the flags are refused without one; asking for
    // the target alone is fine.
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !zstencil_)
        return D3DERR_INVALIDCALL;
    // Success without any drawing, so an application can run its frame to the end and learn of the
    // loss from Present.
    if (lost_)
        return D3D_OK; // a lost device draws nothing
    if ((flags & D3DCLEAR_STENCIL) && zstencil_->Format() != D3DFMT_D24S8)
        return D3DERR_INVALIDCALL;
    // The rectangles inside the viewport; none of them inside clears nothing.
    const RECT view = {LONG(viewport_.X), LONG(viewport_.Y), LONG(viewport_.X + viewport_.Width),
                       LONG(viewport_.Y + viewport_.Height)};
    std::vector<RECT> clipped;
    // No rectangles means the whole viewport, not the whole target.
    if (count == 0)
        clipped.push_back(view);
    for (DWORD i = 0; i < count; i++) {
        const RECT r = {rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
        RECT inside = {};
        if (Overlap(r, view, &inside))
            clipped.push_back(inside);
    }
    // If all the given rectangles missed the viewport nothing may be cleared. This has to be kept
    // apart from the case of none given, which clears the viewport, so no empty list is passed on.
    if (clipped.empty())
        return D3D_OK;
    return link_->Clear(flags, colour, z, stencil, clipped.data(), UINT(clipped.size()));
}

HRESULT Device::SetViewport(const D3DVIEWPORT9 *viewport)
{
    // The sums are formed in 64 bits, so that an X near the top of the range plus a width cannot
    // wrap round to a small number. The check uses the present target while recording too.
    if (!viewport || viewport->Width == 0 || viewport->Height == 0 ||
        viewport->X + uint64_t(viewport->Width) > TargetWidth() ||
        viewport->Y + uint64_t(viewport->Height) > TargetHeight() || viewport->MinZ < 0.0f ||
        viewport->MaxZ > 1.0f || viewport->MinZ > viewport->MaxZ)
        return D3DERR_INVALIDCALL;
    if (recording_) {
        recording_->viewport = *viewport;
        return D3D_OK;
    }
    viewport_ = *viewport;
    return link_->Viewport(viewport->X, viewport->Y, viewport->Width, viewport->Height, viewport->MinZ,
                           viewport->MaxZ);
}

HRESULT Device::SetFVF(DWORD fvf)
{
    // While recording, the code is checked but no declaration is made for it; that happens when
    // the block is applied.
    if (recording_) {
        std::vector<DeclElement> elements;
        UINT size = 0;
        if (fvf && !FvfElements(fvf, &elements, &size))
            return D3DERR_INVALIDCALL;
        if (!recording_->input)
            recording_->input = StateRecord::Input{};
        // Recording a code removes a declaration recorded earlier, so the block ends up with the
        // last of the two calls.
        StateRecord::Put(recording_->input->decl, static_cast<IDirect3DVertexDeclaration9 *>(nullptr));
        recording_->input->fvf = fvf;
        return D3D_OK;
    }
    // A code that is still in fvf_ has its declaration bound, because SetVertexDeclaration clears
    // the field. Setting it again costs no driver call.
    if (fvf == fvf_ && (fvf == 0 || fvfDecls_.count(fvf)))
        return D3D_OK;
    if (fvf == 0) {
        fvf_ = 0;
        return D3D_OK;
    }
    auto found = fvfDecls_.find(fvf);
    if (found == fvfDecls_.end()) {
        std::vector<DeclElement> elements;
        UINT size = 0;
        if (!FvfElements(fvf, &elements, &size))
            return D3DERR_INVALIDCALL;
        HANDLE decl = nullptr;
        // The end marker is in the array but not in the count.
        const HRESULT hr = link_->CreateDeclaration(elements.data(), UINT(elements.size() - 1), &decl);
        if (FAILED(hr))
            return hr;
        // Kept for the life of the device, so it need not be given back if the next call fails.
        found = fvfDecls_.emplace(fvf, decl).first;
    }
    const HRESULT hr = link_->SetDeclaration(found->second);
    if (FAILED(hr))
        return hr;
    // The device's fields change only after the driver took the declaration. An application
    // declaration bound before loses its reference, since the code replaces it.
    fvf_ = fvf;
    decl_ = found->second;
    if (boundDecl_)
        boundDecl_->Release();
    boundDecl_ = nullptr;
    return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride)
{
    // The offset has to be a multiple of 4; with no buffer it is not looked at.
    if (stream >= kStreams || (buffer && (offset & 3)))
        return D3DERR_INVALIDCALL;
    if (recording_) {
        StateRecord::Stream &recorded = recording_->streams[stream];
        StateRecord::Put(recorded.buffer, buffer);
        recorded.offset = offset;
        recorded.stride = stride;
        return D3D_OK;
    }
    auto *vb = static_cast<VertexBuffer *>(buffer);
    if (vb)
        vb->AddRef();
    if (streams_[stream].buffer)
        streams_[stream].buffer->Release();
    streams_[stream] = {vb, offset, stride};
    // Uploading here already gives the driver current data for a MANAGED buffer. PrepareStreams
    // does it again at the draw, for writes made after the binding.
    HANDLE resource = vb ? vb->Upload() : nullptr;
    if (vb && !resource)
        return D3D_OK; // a system-memory stream is bound at the draw
    return link_->Stream(stream, resource, offset, stride);
}

HRESULT Device::PrepareStreams()
{
    // Each bound stream is sent again for each draw. The buffer may have been written since, and a
    // draw from application memory may have left something else in the driver's stream 0.
    for (UINT i = 0; i < kStreams; i++) {
        const StreamBinding &s = streams_[i];
        if (!s.buffer)
            continue;
        // A null handle means a SYSTEMMEM buffer, whose bytes the driver then reads from the
        // application side, starting at the stream's offset.
        const HANDLE resource = s.buffer->Upload();
        HRESULT hr;
        if (resource)
            hr = link_->Stream(i, resource, s.offset, s.stride);
        else if (i == 0)
            hr = link_->UserStream(s.stride, s.buffer->SystemCopy() + s.offset);
        else
            hr = D3DERR_INVALIDCALL; // system memory only on stream 0
        if (FAILED(hr))
            return hr;
    }
    return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT primitives)
{
    // The vertex count is 0 for an unknown primitive type, so that is refused here along with a
    // missing scene or declaration.
    if (!inScene_ || primitives == 0 || VertexCount(type, primitives) == 0 || !decl_)
        return D3DERR_INVALIDCALL;
    if (lost_)
        return D3D_OK;
    const StreamBinding &s = streams_[0];
    if (!s.buffer || s.stride == 0)
        return D3DERR_INVALIDCALL;
    D3DVERTEXBUFFER_DESC desc = {};
    s.buffer->GetDesc(&desc);
    // Computed in 64 bits and checked for stream 0. One triangle from vertex 2 with a stride of 16
    // and no offset ends at (2 + 3) x 16 = 80, so the buffer needs 80 bytes.
    const uint64_t end = s.offset + (uint64_t(start) + VertexCount(type, primitives)) * s.stride;
    if (end > desc.Size)
        return D3DERR_INVALIDCALL;
    // The order of the steps matters. PreparePixelStage decides whether the pixel stage is the
    // runtime's, which PrepareVertexStage needs for its program, and that in turn sets
    // fixedBound_, by which PrepareClipPlanes tells whether the planes are in world or clip space.
    HRESULT hr = PrepareStreams();
    if (SUCCEEDED(hr))
        hr = PrepareTextures();
    if (SUCCEEDED(hr))
        hr = PreparePixelStage();
    if (SUCCEEDED(hr))
        hr = PrepareVertexStage();
    if (SUCCEEDED(hr))
        hr = PrepareClipPlanes();
    if (FAILED(hr))
        return hr;
    return link_->Draw(type, start, primitives);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void *vertices, UINT stride)
{
    if (!inScene_ || primitives == 0 || VertexCount(type, primitives) == 0 || !vertices || stride == 0 ||
        !decl_)
        return D3DERR_INVALIDCALL;
    if (lost_)
        return D3D_OK;
    // The draw leaves stream 0 unbound, as the platform's runtime does.
    if (streams_[0].buffer)
        streams_[0].buffer->Release();
    // The binding is cleared before the stages are prepared; stream 0 is then given to the driver
    // from the caller's memory just before the draw.
    streams_[0] = {};
    HRESULT hr = PrepareTextures();
    if (SUCCEEDED(hr))
        hr = PreparePixelStage();
    if (SUCCEEDED(hr))
        hr = PrepareVertexStage();
    if (SUCCEEDED(hr))
        hr = PrepareClipPlanes();
    if (SUCCEEDED(hr))
        hr = link_->UserStream(stride, vertices);
    if (SUCCEEDED(hr))
        hr = link_->Draw(type, 0, primitives);
    return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertices, UINT primitives,
                                       const void *indexData, D3DFORMAT indexFormat, const void *vertexData,
                                       UINT stride)
{
    // Also the number of indices the call reads, so the loop below walks exactly those.
    const UINT count = VertexCount(type, primitives);
    if (!inScene_ || primitives == 0 || count == 0 || vertices == 0 || !indexData || !vertexData ||
        stride == 0 || !decl_ || (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    // The driver takes the vertices of the range the call names: an index
    // outside it would draw from memory the program never gave.
    const uint64_t end = uint64_t(minIndex) + vertices;
    // Each index is widened to 32 bits whatever its format. With minIndex 4 and 3 vertices the
    // values 4, 5 and 6 pass. The end is a 64-bit sum, so a range near the top does not wrap.
    for (UINT i = 0; i < count; i++) {
        const uint32_t index = indexFormat == D3DFMT_INDEX16 ? static_cast<const uint16_t *>(indexData)[i]
                                                             : static_cast<const uint32_t *>(indexData)[i];
        if (index < minIndex || index >= end)
            return D3DERR_INVALIDCALL;
    }
    if (lost_)
        return D3D_OK;
    // The draw leaves stream 0 and the indices unbound, as the platform's
    // runtime does.
    if (streams_[0].buffer)
        streams_[0].buffer->Release();
    streams_[0] = {};
    if (indices_)
        indices_->Release();
    indices_ = nullptr;
    HRESULT hr = PrepareTextures();
    if (SUCCEEDED(hr))
        hr = PreparePixelStage();
    if (SUCCEEDED(hr))
        hr = PrepareVertexStage();
    if (SUCCEEDED(hr))
        hr = PrepareClipPlanes();
    if (SUCCEEDED(hr))
        hr = link_->UserStream(stride, vertexData);
    // The link takes the size of an index in bytes, 2 or 4, not the format.
    if (SUCCEEDED(hr))
        hr = link_->UserIndices(indexFormat == D3DFMT_INDEX16 ? 2 : 4, indexData);
    if (SUCCEEDED(hr))
        hr = link_->DrawIndexed(type, 0, minIndex, vertices, 0, primitives);
    return hr;
}

template <typename Interface, typename Item> void DeviceObject<Interface, Item>::Orphan()
{
    // A bound object has a reference from the device, so this does not run for it through the last
    // Release. The device's destructor in turn lets its bindings go before it orphans what is
    // left.
    if (!device_)
        return;
    if (kind_ == 0)
        device_->Link().DeleteDeclaration(handle_);
    else
        device_->Link().DeleteShader(kind_ == 2, handle_);
    device_->Forget(this);
    device_ = nullptr;
    handle_ = nullptr;
}

template <typename Interface, typename Item>
HRESULT DeviceObject<Interface, Item>::GetDevice(IDirect3DDevice9 **ppDevice)
{
    if (!ppDevice || !device_)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **decl)
{
    constexpr UINT kMaxElements = 64;
    if (!elements || !decl)
        return D3DERR_INVALIDCALL;
    *decl = nullptr;
    UINT count = 0;
    // The count stops at the end marker, whose stream is 0xFF, and leaves it out. Without a marker
    // among the first 64 elements the declaration is refused.
    while (count < kMaxElements && elements[count].Stream != 0xFF)
        count++;
    if (count == kMaxElements)
        return D3DERR_INVALIDCALL;
    for (UINT i = 0; i < count; i++) {
        const D3DVERTEXELEMENT9 &e = elements[i];
        // Checked before the driver sees any of it: a stream that exists, a known type, method and
        // usage, and an offset at a multiple of 4.
        if (e.Stream >= kStreams || e.Type >= D3DDECLTYPE_UNUSED || e.Method > 6 ||
            e.Usage > D3DDECLUSAGE_SAMPLE || (e.Offset & 3))
            return D3DERR_INVALIDCALL;
        for (UINT j = 0; j < i; j++)
            if (elements[j].Usage == e.Usage && elements[j].UsageIndex == e.UsageIndex)
                return D3DERR_INVALIDCALL; // one element a semantic
    }
    std::vector<DeclElement> copy;
    for (UINT i = 0; i < count; i++) {
        const D3DVERTEXELEMENT9 &e = elements[i];
        copy.push_back({e.Stream, e.Offset, e.Type, e.Method, e.Usage, e.UsageIndex});
    }
    copy.push_back({0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0});
    HANDLE handle = nullptr;
    const HRESULT hr = link_->CreateDeclaration(copy.data(), count, &handle);
    if (FAILED(hr))
        return hr;
    // The object keeps the marker as well, hence the 1 more, so that GetDeclaration gives back a
    // complete array.
    auto *made = new Declaration(this, handle, elements, count + 1, 0);
    Track(made);
    *decl = made;
    return D3D_OK;
}

HRESULT Device::Bind(int slot, IUnknown *object, HANDLE handle)
{
    // Slot 0 is the declaration, 1 the vertex shader and 2 the pixel shader. The driver is asked
    // first: if it refuses, the bound object and its references stay as they were.
    HRESULT hr;
    if (slot == 0)
        hr = link_->SetDeclaration(handle);
    else
        hr = link_->SetShader(slot == 2, handle);
    if (FAILED(hr))
        return hr;
    IUnknown *&bound = slot == 0 ? boundDecl_ : boundShaders_[slot - 1];
    // Counted before the old one is released, so binding the bound object again does not delete
    // it.
    if (object)
        object->AddRef();
    if (bound)
        bound->Release();
    bound = object;
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9 *decl)
{
    if (recording_) {
        if (!recording_->input)
            recording_->input = StateRecord::Input{};
        StateRecord::Put(recording_->input->decl, decl);
        recording_->input->fvf = 0;
        return D3D_OK;
    }
    // Two casts, as the object is two steps below the interface: first to the middle struct that
    // overrides the getter, then to the template built on it.
    auto *d = static_cast<Declaration *>(static_cast<Declaration9 *>(decl));
    const HRESULT hr = Bind(0, decl, d ? d->Handle() : nullptr);
    if (SUCCEEDED(hr)) {
        // The handle is kept beside the object because draws ask for it, whichever of a
        // declaration or an FVF code it came from. The code goes to 0, so the same one set later
        // is bound anew.
        decl_ = d ? d->Handle() : nullptr;
        fvf_ = 0;
    }
    return hr;
}

// A shader of either stage: its tokens scanned to their end token, handed to
// the driver, and the object tracked with the device.
template <typename Made, typename Interface>
HRESULT Device::CreateShaderObject(const DWORD *function, Interface **shader, bool pixel, int kind)
{
    if (!function || !shader)
        return D3DERR_INVALIDCALL;
    *shader = nullptr;
    // The count is found by walking the tokens, since the application passes no length. The driver
    // gets four bytes for each.
    const UINT tokens = ShaderTokenCount(function, pixel);
    if (!tokens)
        return D3DERR_INVALIDCALL;
    HANDLE handle = nullptr;
    const HRESULT hr = link_->CreateShader(pixel, function, tokens * 4, &handle);
    if (FAILED(hr))
        return D3DERR_INVALIDCALL;
    auto *made = new Made(this, handle, function, tokens, kind);
    Track(made);
    *shader = made;
    return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD *function, IDirect3DVertexShader9 **shader)
{
    return CreateShaderObject<VertexShader>(function, shader, false, 1);
}

HRESULT Device::CreatePixelShader(const DWORD *function, IDirect3DPixelShader9 **shader)
{
    return CreateShaderObject<PixelShader>(function, shader, true, 2);
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9 *shader)
{
    if (recording_) {
        if (!recording_->vertexShader)
            recording_->vertexShader = nullptr;
        StateRecord::Put(*recording_->vertexShader, shader);
        return D3D_OK;
    }
    auto *v = static_cast<VertexShader *>(static_cast<VertexShader9 *>(shader));
    const HRESULT hr = Bind(1, shader, v ? v->Handle() : nullptr);
    // The driver's slot now has the application's program, or none, in place of the runtime's.
    // Forgetting the latter makes the next PrepareVertexStage bind it again if it is needed.
    if (SUCCEEDED(hr))
        fixedBound_ = nullptr;
    return hr;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9 *shader)
{
    if (recording_) {
        if (!recording_->pixelShader)
            recording_->pixelShader = nullptr;
        StateRecord::Put(*recording_->pixelShader, shader);
        return D3D_OK;
    }
    auto *p = static_cast<PixelShader *>(static_cast<PixelShader9 *>(shader));
    const HRESULT hr = Bind(2, shader, p ? p->Handle() : nullptr);
    // As with the vertex shader: the runtime's pixel program is no longer the one in the driver,
    // so PreparePixelStage must not skip binding it.
    if (SUCCEEDED(hr))
        pixelBound_ = nullptr;
    return hr;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9 **buffer, HANDLE *shared)
{
    constexpr DWORD kUsages = D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP |
                              D3DUSAGE_POINTS | D3DUSAGE_DYNAMIC;
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // An extended device has no MANAGED pool.
    if (shared || length == 0 || (usage & ~kUsages) || pool > D3DPOOL_SYSTEMMEM ||
        (ex_ && pool == D3DPOOL_MANAGED) || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
        (pool == D3DPOOL_MANAGED && (usage & D3DUSAGE_DYNAMIC)))
        return D3DERR_INVALIDCALL;
    const D3DINDEXBUFFER_DESC desc = {format, D3DRTYPE_INDEXBUFFER, usage, pool, length};
    auto *made = new IndexBuffer(this, desc);
    // Tracked before Create, so that the Release after a failure finds the buffer in the list and
    // Orphan can take it out in the usual way.
    Track(made);
    const HRESULT hr = made->Create();
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    *buffer = made;
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT vertices,
                                     UINT startIndex, UINT primitives)
{
    const UINT count = VertexCount(type, primitives);
    if (!inScene_ || primitives == 0 || count == 0 || !decl_ || !indices_ || vertices == 0)
        return D3DERR_INVALIDCALL;
    if (lost_)
        return D3D_OK;
    D3DINDEXBUFFER_DESC desc = {};
    indices_->GetDesc(&desc);
    const UINT size = desc.Format == D3DFMT_INDEX32 ? 4 : 2;
    // The indices read must lie in the buffer: from index 10, two triangles of a list read 6, so
    // 16 indices of 2 bytes need 32 bytes. The sum is formed in 64 bits.
    if ((uint64_t(startIndex) + count) * size > desc.Size)
        return D3DERR_INVALIDCALL;
    HRESULT hr = PrepareStreams();
    if (SUCCEEDED(hr))
        hr = PrepareTextures();
    if (SUCCEEDED(hr))
        hr = PreparePixelStage();
    if (SUCCEEDED(hr))
        hr = PrepareVertexStage();
    if (SUCCEEDED(hr))
        hr = PrepareClipPlanes();
    if (FAILED(hr))
        return hr;
    // SetIndices only noted the buffer. Here it is uploaded if needed and bound, from the driver's
    // memory or, for SYSTEMMEM, from the application's.
    const HANDLE resource = indices_->Upload();
    hr = resource ? link_->Indices(resource, size) : link_->UserIndices(size, indices_->SystemCopy());
    if (SUCCEEDED(hr))
        hr = link_->DrawIndexed(type, base, minIndex, vertices, startIndex, primitives);
    return hr;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9 **buffer, HANDLE *shared)
{
    constexpr DWORD kUsages = D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP |
                              D3DUSAGE_POINTS | D3DUSAGE_DYNAMIC;
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // An extended device has no MANAGED pool.
    if (shared || length == 0 || (usage & ~kUsages) || pool > D3DPOOL_SYSTEMMEM ||
        (ex_ && pool == D3DPOOL_MANAGED) || (pool == D3DPOOL_MANAGED && (usage & D3DUSAGE_DYNAMIC)))
        return D3DERR_INVALIDCALL;
    // A buffer made for an FVF code must have room for at least one of its vertices, and the code
    // must be one that can be turned into elements.
    if (fvf) {
        std::vector<DeclElement> elements;
        UINT size = 0;
        if (!FvfElements(fvf, &elements, &size) || length < size)
            return D3DERR_INVALIDCALL;
    }
    const D3DVERTEXBUFFER_DESC desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, fvf};
    auto *made = new VertexBuffer(this, desc);
    Track(made);
    const HRESULT hr = made->Create();
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    *buffer = made;
    return D3D_OK;
}

template <typename Interface, typename Desc> HRESULT Buffer<Interface, Desc>::Create()
{
    // DEFAULT has no system copy, SYSTEMMEM has nothing but one, and MANAGED goes on to get both.
    if (desc_.Pool != D3DPOOL_DEFAULT)
        system_.assign(desc_.Size, 0);
    if (desc_.Pool == D3DPOOL_SYSTEMMEM)
        return D3D_OK;
    ResourceRequest request;
    request.kind =
        desc_.Type == D3DRTYPE_INDEXBUFFER ? ResourceKind::IndexBuffer : ResourceKind::VertexBuffer;
    request.format = desc_.Format;
    // A buffer is described to the driver as one row, its width the length in bytes.
    request.width = desc_.Size;
    request.dynamic = (desc_.Usage & D3DUSAGE_DYNAMIC) != 0;
    request.writeOnly = (desc_.Usage & D3DUSAGE_WRITEONLY) != 0;
    const HRESULT hr = device_->Link().CreateResource(request, &resource_);
    // Running out of memory in the driver is reported as a lack of video memory; other failures
    // pass through.
    return FAILED(hr) ? (hr == E_OUTOFMEMORY ? D3DERR_OUTOFVIDEOMEMORY : hr) : D3D_OK;
}

template <typename Interface, typename Desc> Buffer<Interface, Desc>::~Buffer()
{
    Orphan();
}

template <typename Interface, typename Desc> void Buffer<Interface, Desc>::Orphan()
{
    if (!device_)
        return;
    // A lock the application left open is ended before its resource goes. mapped_ is set for a
    // DEFAULT buffer only, so the others skip this.
    if (mapped_)
        device_->Link().Unlock(resource_, 0);
    device_->Link().DestroyResource(resource_);
    device_->Forget(this);
    device_ = nullptr;
    resource_ = nullptr;
    mapped_ = nullptr;
}

template <typename Interface, typename Desc>
HRESULT Buffer<Interface, Desc>::GetDevice(IDirect3DDevice9 **ppDevice)
{
    if (!ppDevice || !device_)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *ppDevice = device_;
    return D3D_OK;
}

template <typename Interface, typename Desc>
HRESULT Buffer<Interface, Desc>::Lock(UINT offset, UINT size, void **data, DWORD flags)
{
    if (!data)
        return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (!device_)
        return D3DERR_INVALIDCALL;
    // Offset and size both 0 ask for the whole buffer.
    if (size == 0 && offset == 0)
        size = desc_.Size;
    // Written as a subtraction so that offset plus size cannot wrap: of 100 bytes, offset 60
    // allows a size up to 40.
    if (offset > desc_.Size || size > desc_.Size - offset)
        return D3DERR_INVALIDCALL;
    if (desc_.Pool == D3DPOOL_DEFAULT) {
        // Only the first of nested locks goes to the driver, and its flags hold for the whole
        // time; later ones point into the same mapping. Discarding and not overwriting are passed
        // on for DYNAMIC buffers only.
        if (locks_ == 0) {
            void *base = nullptr;
            const HRESULT hr = device_->Link().Lock(
                resource_, 0, (flags & D3DLOCK_READONLY) != 0,
                (flags & D3DLOCK_DISCARD) && (desc_.Usage & D3DUSAGE_DYNAMIC),
                (flags & D3DLOCK_NOOVERWRITE) && (desc_.Usage & D3DUSAGE_DYNAMIC), &base, nullptr);
            if (FAILED(hr))
                return D3DERR_INVALIDCALL;
            mapped_ = static_cast<uint8_t *>(base);
        }
        locks_++;
        *data = mapped_ + offset;
        return D3D_OK;
    }
    locks_++;
    // A lock for reading, or one that asks for no update, leaves the driver's copy valid. Any
    // other marks the whole buffer, as the locked range is not kept.
    if (!(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE)))
        dirty_ = true;
    *data = system_.data() + offset;
    return D3D_OK;
}

template <typename Interface, typename Desc> HRESULT Buffer<Interface, Desc>::Unlock()
{
    if (locks_ == 0)
        return D3DERR_INVALIDCALL;
    // The driver's lock ends with the last of the nested ones. For the other pools there is
    // nothing to do now, since the upload waits for the next use.
    if (--locks_ == 0 && desc_.Pool == D3DPOOL_DEFAULT && device_) {
        mapped_ = nullptr;
        return device_->Link().Unlock(resource_, 0);
    }
    return D3D_OK;
}

template <typename Interface, typename Desc> HANDLE Buffer<Interface, Desc>::Upload()
{
    // A buffer that is still locked is not copied, as the application may be in the middle of
    // writing. It stays dirty, as it does when the driver's lock fails, and is tried again at the
    // next use.
    if (desc_.Pool == D3DPOOL_MANAGED && dirty_ && locks_ == 0 && device_) {
        void *base = nullptr;
        if (SUCCEEDED(device_->Link().Lock(resource_, 0, false, false, false, &base, nullptr))) {
            std::memcpy(base, system_.data(), system_.size());
            device_->Link().Unlock(resource_, 0);
            dirty_ = false;
        }
    }
    return resource_;
}

TexelStore::TexelStore(Device *device, Shape shape, UINT width, UINT height, UINT depth, UINT levels,
                       DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : device_(device), shape_(shape), width_(width), height_(height), depth_(depth), levels_(levels),
      usage_(usage), format_(format), pool_(pool)
{
    const UINT bytes = TexelBytes(format);
    for (UINT f = 0; f < Faces(); f++)
        for (UINT i = 0; i < levels; i++) {
            Sub &s = subs_.emplace_back();
            // Each level halves the one before but does not go below 1: a texture of 8 by 2 has
            // levels of 8 by 2, 4 by 1, 2 by 1 and 1 by 1.
            s.width = width >> i ? width >> i : 1;
            s.height = height >> i ? height >> i : 1;
            s.depth = depth >> i ? depth >> i : 1;
            s.pitch = s.width * bytes;
            s.slicePitch = s.pitch * s.height;
            // Only the pools with a system copy get the bytes. The size is computed in size_t, as
            // a volume's slices multiply up quickly.
            if (pool != D3DPOOL_DEFAULT)
                s.system.assign(size_t{s.slicePitch} * s.depth, 0);
        }
}

HRESULT TexelStore::Create()
{
    // These two pools have no resource in the driver, so Upload answers a null handle for them.
    if (pool_ == D3DPOOL_SYSTEMMEM || pool_ == D3DPOOL_SCRATCH)
        return D3D_OK;
    ResourceRequest request;
    request.kind = shape_ == Shape::Cube     ? ResourceKind::CubeTexture
                   : shape_ == Shape::Volume ? ResourceKind::VolumeTexture
                                             : ResourceKind::Texture;
    request.format = format_;
    request.width = width_;
    request.height = height_;
    request.depth = depth_;
    request.levels = levels_;
    request.dynamic = (usage_ & D3DUSAGE_DYNAMIC) != 0;
    const HRESULT hr = device_->Link().CreateResource(request, &resource_);
    if (FAILED(hr))
        return hr == E_OUTOFMEMORY ? D3DERR_OUTOFVIDEOMEMORY : hr;
    // MANAGED levels start out dirty, so the first upload writes the zeros of the system copy even
    // if the application never locked them, and the driver's memory does not show what was there
    // before.
    for (Sub &s : subs_)
        s.dirty = pool_ == D3DPOOL_MANAGED;
    return D3D_OK;
}

HRESULT TexelStore::SurfaceDesc(UINT face, UINT level, D3DSURFACE_DESC *desc)
{
    const Sub *s = At(face, level);
    if (!desc || !s || shape_ == Shape::Volume)
        return D3DERR_INVALIDCALL;
    *desc = {format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0, s->width, s->height};
    return D3D_OK;
}

HRESULT TexelStore::VolumeDesc(UINT level, D3DVOLUME_DESC *desc)
{
    const Sub *s = At(0, level);
    if (!desc || !s || shape_ != Shape::Volume)
        return D3DERR_INVALIDCALL;
    *desc = {format_, D3DRTYPE_VOLUME, usage_, pool_, s->width, s->height, s->depth};
    return D3D_OK;
}

HRESULT TexelStore::Lock(UINT face, UINT level, const D3DBOX *box, DWORD flags, uint8_t **bits, UINT *pitch,
                         UINT *slicePitch)
{
    // Every kind of texture lock ends up here. The level stays locked until Unlock, and the
    // pointer, row and slice distances come from the system copy or from the driver, depending on
    // the pool.
    Sub *s = At(face, level);
    if (!s || !device_)
        return D3DERR_INVALIDCALL;
    // A static texture of the driver's memory has no processor view; a
    // level is locked once at a time.
    if (s->locked || (pool_ == D3DPOOL_DEFAULT && !(usage_ & D3DUSAGE_DYNAMIC)))
        return D3DERR_INVALIDCALL;
    // A box must have an extent in each direction and lie in the level. On a flat texture the
    // depth is 1, so only front 0 and back 1 fit.
    if (box && (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back ||
                box->Right > s->width || box->Bottom > s->height || box->Back > s->depth))
        return D3DERR_INVALIDCALL;
    uint8_t *base;
    UINT rows = s->pitch, slices = s->slicePitch;
    if (pool_ == D3DPOOL_DEFAULT) {
        void *data = nullptr;
        uint32_t driverPitch = 0, driverSlice = 0;
        if (FAILED(device_->Link().Lock(resource_, face * levels_ + level, (flags & D3DLOCK_READONLY) != 0,
                                        (flags & D3DLOCK_DISCARD) != 0, false, &data, &driverPitch,
                                        &driverSlice)))
            return D3DERR_INVALIDCALL;
        base = static_cast<uint8_t *>(data);
        rows = driverPitch;
        // When the driver reports no slice distance it is worked out from its rows, so that
        // callers get a usable number for flat textures too.
        slices = driverSlice ? driverSlice : driverPitch * s->height;
    } else {
        base = s->system.data();
        if (pool_ == D3DPOOL_MANAGED && !(flags & (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE)))
            s->dirty = true;
    }
    // The pointer moves to the corner of the box: with rows of 256 bytes and 4 bytes a texel, left
    // 2 and top 3 give 3 x 256 + 2 x 4 = 776.
    if (box)
        base +=
            size_t{slices} * box->Front + size_t{rows} * box->Top + size_t{box->Left} * TexelBytes(format_);
    s->locked = true;
    *bits = base;
    *pitch = rows;
    *slicePitch = slices;
    return D3D_OK;
}

HRESULT TexelStore::LockRect(UINT face, UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags)
{
    if (!locked)
        return D3DERR_INVALIDCALL;
    *locked = {0, nullptr};
    // The corners are tested for negative values while they are still signed, because the box they
    // are copied into is unsigned. The far edges are compared with the level in Lock.
    if (shape_ == Shape::Volume ||
        (rect && (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom)))
        return D3DERR_INVALIDCALL;
    D3DBOX box = {};
    if (rect)
        box = {UINT(rect->left), UINT(rect->top), UINT(rect->right), UINT(rect->bottom), 0, 1};
    uint8_t *bits = nullptr;
    UINT pitch = 0, slicePitch = 0;
    const HRESULT hr = Lock(face, level, rect ? &box : nullptr, flags, &bits, &pitch, &slicePitch);
    if (SUCCEEDED(hr))
        *locked = {INT(pitch), bits};
    return hr;
}

HRESULT TexelStore::Unlock(UINT face, UINT level)
{
    Sub *s = At(face, level);
    if (!s || !s->locked)
        return D3DERR_INVALIDCALL;
    // The mark is cleared before the driver is called, so a failing unlock does not leave the
    // level locked for good.
    s->locked = false;
    if (pool_ == D3DPOOL_DEFAULT && device_)
        return device_->Link().Unlock(resource_, face * levels_ + level);
    return D3D_OK;
}

void TexelStore::MarkDirty(UINT face)
{
    // Outside the MANAGED pool the mark is set to false, as there is no second copy to bring up to
    // date. The face must be valid, for the entry is used without a test.
    for (UINT i = 0; i < levels_; i++)
        At(face, i)->dirty = pool_ == D3DPOOL_MANAGED;
}

HANDLE TexelStore::Upload()
{
    // For the other pools the handle is all there is to answer: the driver's texture for DEFAULT,
    // null for the ones only in system memory.
    if (pool_ != D3DPOOL_MANAGED || !device_)
        return resource_;
    for (UINT i = 0; i < subs_.size(); i++) {
        Sub &s = subs_[i];
        // A locked level is left for later and keeps its mark, while the rest of the texture is
        // still brought up to date.
        if (!s.dirty || s.locked)
            continue;
        void *data = nullptr;
        uint32_t pitch = 0, slicePitch = 0;
        if (FAILED(device_->Link().Lock(resource_, i, false, false, false, &data, &pitch, &slicePitch)))
            continue;
        // The driver's rows and slices may be wider than the system copy's.
        if (pitch < s.pitch)
            pitch = s.pitch;
        // A slice distance of 0, or one smaller than the rows need, is replaced by rows times
        // height, so each slice starts behind the one before.
        if (slicePitch < pitch * s.height)
            slicePitch = pitch * s.height;
        // Copied row by row: both sides have their own distance between rows, and only the bytes
        // of the texels are written, not the driver's padding.
        for (UINT z = 0; z < s.depth; z++)
            for (UINT y = 0; y < s.height; y++)
                std::memcpy(static_cast<uint8_t *>(data) + size_t{slicePitch} * z + size_t{pitch} * y,
                            s.system.data() + size_t{s.slicePitch} * z + size_t{s.pitch} * y, s.pitch);
        device_->Link().Unlock(resource_, i);
        s.dirty = false;
    }
    return resource_;
}

void TexelStore::Drop()
{
    if (!device_)
        return;
    // Only DEFAULT levels are locked in the driver. A lock of a system copy needs no call to end
    // it.
    for (UINT i = 0; i < subs_.size(); i++)
        if (subs_[i].locked && pool_ == D3DPOOL_DEFAULT)
            device_->Link().Unlock(resource_, i);
    device_->Link().DestroyResource(resource_);
    device_ = nullptr;
    resource_ = nullptr;
}

HRESULT TexelStore::CopyFrom(const TexelStore &from)
{
    if (!device_ || from.shape_ != shape_ || from.format_ != format_ || pool_ != D3DPOOL_DEFAULT ||
        from.pool_ != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    // The source may start with larger levels, and this finds its first one as large as the
    // destination's top. From 256 texels square with 9 levels into 64 with 7 it steps over 256 and
    // 128, so skip is 2, and the 7 levels left are just enough.
    UINT skip = 0;
    while (skip < from.levels_ &&
           (from.subs_[skip].width != subs_[0].width || from.subs_[skip].height != subs_[0].height ||
            from.subs_[skip].depth != subs_[0].depth))
        skip++;
    if (skip == from.levels_ || from.levels_ - skip < levels_)
        return D3DERR_INVALIDCALL;
    // Checked for the whole destination before anything is written, so a locked level refuses the
    // copy as a whole.
    for (const Sub &s : subs_)
        if (s.locked)
            return D3DERR_INVALIDCALL;
    for (UINT f = 0; f < Faces(); f++)
        for (UINT i = 0; i < levels_; i++) {
            // Each texture counts its entries with its own number of levels, so the source's index
            // uses from.levels_ and adds the levels stepped over.
            const Sub &source = from.subs_[f * from.levels_ + skip + i];
            const Sub &s = subs_[f * levels_ + i];
            void *data = nullptr;
            uint32_t pitch = 0, slicePitch = 0;
            if (FAILED(device_->Link().Lock(resource_, f * levels_ + i, false, false, false, &data, &pitch,
                                            &slicePitch)))
                return D3DERR_INVALIDCALL;
            if (pitch < s.pitch)
                pitch = s.pitch;
            if (slicePitch < pitch * s.height)
                slicePitch = pitch * s.height;
            for (UINT z = 0; z < s.depth; z++)
                for (UINT y = 0; y < s.height; y++)
                    std::memcpy(static_cast<uint8_t *>(data) + size_t{slicePitch} * z + size_t{pitch} * y,
                                source.system.data() + size_t{source.slicePitch} * z +
                                    size_t{source.pitch} * y,
                                s.pitch);
            device_->Link().Unlock(resource_, f * levels_ + i);
        }
    return D3D_OK;
}

HRESULT TextureVolume::LockBox(D3DLOCKED_BOX *locked, const D3DBOX *box, DWORD flags)
{
    if (!locked)
        return D3DERR_INVALIDCALL;
    *locked = {0, 0, nullptr};
    uint8_t *bits = nullptr;
    UINT pitch = 0, slicePitch = 0;
    const HRESULT hr = store_->Lock(0, level_, box, flags, &bits, &pitch, &slicePitch);
    if (SUCCEEDED(hr))
        *locked = {INT(pitch), INT(slicePitch), bits};
    return hr;
}

template <typename Interface, D3DRESOURCETYPE kType>
HRESULT TextureOf<Interface, kType>::GetDevice(IDirect3DDevice9 **device)
{
    Device *owner = store_.Owner();
    if (!device || !owner)
        return D3DERR_INVALIDCALL;
    owner->AddRef();
    *device = owner;
    return D3D_OK;
}

template <typename Interface, D3DRESOURCETYPE kType> void TextureOf<Interface, kType>::Orphan()
{
    Device *owner = store_.Owner();
    if (!owner)
        return;
    // Dropping clears the store's device pointer, which is why the owner was read into a local
    // first. The device then forgets the texture both as one to recognise and as a child.
    store_.Drop();
    owner->ForgetTexture(this);
    owner->Forget(this);
}

// The checks every texture's creation shares: a pool of the four, a format
// of texels the runtime knows, DYNAMIC the only usage and never MANAGED,
// no sharing; the level count (0 for all) against the full chain.
bool TextureRequestOk(UINT largest, UINT *levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, HANDLE *shared)
{
    // The chain runs down to a single texel: for 256 the shift reaches 0 at 9, so there are 9
    // levels; for 100 it is 7.
    UINT full = 1;
    while (largest >> full)
        full++;
    // Written through the pointer, so the caller builds the texture with the real count and not
    // with 0.
    if (*levels == 0)
        *levels = full;
    // Render-target, depth and generated-mip textures are not made here.
    return !shared && *levels <= full && !(usage & ~D3DUSAGE_DYNAMIC) && pool <= D3DPOOL_SCRATCH &&
           TexelBytes(format) != 0 && !((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED);
}

template <typename Made, typename Interface> HRESULT Device::Adopt(Made *made, Interface **out)
{
    // Entered in both lists before Create. If that fails, the Release leads through the destructor
    // to Orphan, which takes the texture out of both again.
    Track(made);
    madeTextures_[made->Base()] = made;
    const HRESULT hr = made->Create();
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    *out = made;
    return D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9 **texture, HANDLE *shared)
{
    constexpr UINT kMaxSize = 4096;
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (width == 0 || height == 0 || width > kMaxSize || height > kMaxSize ||
        (ex_ && pool == D3DPOOL_MANAGED) ||
        !TextureRequestOk(width > height ? width : height, &levels, usage, format, pool, shared))
        return D3DERR_INVALIDCALL;
    return Adopt(new Texture(this, width, height, levels, usage, format, pool), texture);
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9 **texture, HANDLE *shared)
{
    constexpr UINT kMaxSize = 4096;
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (edge == 0 || edge > kMaxSize || (ex_ && pool == D3DPOOL_MANAGED) ||
        !TextureRequestOk(edge, &levels, usage, format, pool, shared))
        return D3DERR_INVALIDCALL;
    return Adopt(new CubeTexture(this, edge, levels, usage, format, pool), texture);
}

HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9 **texture,
                                    HANDLE *shared)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // A volume's depth counts for the length of its chain like its other two sides, and the
    // longest is held to the driver's limit.
    const UINT largest = width > height ? (width > depth ? width : depth) : (height > depth ? height : depth);
    if (width == 0 || height == 0 || depth == 0 || largest > maxVolumeExtent_ ||
        (ex_ && pool == D3DPOOL_MANAGED) || !TextureRequestOk(largest, &levels, usage, format, pool, shared))
        return D3DERR_INVALIDCALL;
    return Adopt(new VolumeTexture(this, width, height, depth, levels, usage, format, pool), texture);
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *destination)
{
    // The device's own textures: a SYSTEMMEM one into a DEFAULT one.
    SampledTexture *from = source ? MadeTexture(source) : nullptr;
    SampledTexture *to = destination ? MadeTexture(destination) : nullptr;
    // The same texture on both sides is refused here; pools, formats, shapes and sizes are left to
    // CopyFrom.
    if (!from || !to || from == to)
        return D3DERR_INVALIDCALL;
    return to->Store().CopyFrom(from->Store());
}

SampledTexture *Device::MadeTexture(IDirect3DBaseTexture9 *texture)
{
    // Found by address alone, so a texture of another device is refused without being read.
    // Entries go when a texture is orphaned.
    const auto found = madeTextures_.find(texture);
    return found == madeTextures_.end() ? nullptr : found->second;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture)
{
    if (stage >= kSamplers)
        return D3DERR_INVALIDCALL;
    // Only this device's textures, and none that is never sampled.
    SampledTexture *t = texture ? MadeTexture(texture) : nullptr;
    if (texture && (!t || t->Store().Pool() == D3DPOOL_SYSTEMMEM || t->Store().Pool() == D3DPOOL_SCRATCH))
        return D3DERR_INVALIDCALL;
    if (recording_) {
        StateRecord::Put(recording_->textures[stage], texture);
        return D3D_OK;
    }
    // Counted through the application's interface, which is the one its reference is later given
    // back through.
    if (texture)
        texture->AddRef();
    if (textures_[stage])
        textures_[stage]->Base()->Release();
    textures_[stage] = t;
    // A MANAGED texture is uploaded now if it is dirty, and again before draws if it has been
    // written since.
    return link_->SetTexture(stage, t ? t->Store().Upload() : nullptr);
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9 **texture)
{
    if (stage >= kSamplers || !texture)
        return D3DERR_INVALIDCALL;
    *texture = textures_[stage] ? textures_[stage]->Base() : nullptr;
    if (*texture)
        (*texture)->AddRef();
    return D3D_OK;
}

HRESULT Device::PrepareTextures()
{
    // The application may have written a bound texture after binding it. For one without dirty
    // levels this costs a look at its flags.
    for (SampledTexture *t : textures_)
        if (t)
            t->Store().Upload();
    return D3D_OK;
}

D3DMATRIX *Device::Transform(D3DTRANSFORMSTATETYPE state)
{
    // The numbers fall into four groups. The world matrices start at 256: matrix 0 has its own
    // field, and matrix 5, state 261, is entry 4 of the others. Null tells the callers that the
    // state has no matrix.
    const UINT s = UINT(state);
    if (s == D3DTS_VIEW)
        return &view_;
    if (s == D3DTS_PROJECTION)
        return &projection_;
    if (s >= D3DTS_TEXTURE0 && s < D3DTS_TEXTURE0 + 8)
        return &textureTransforms_[s - D3DTS_TEXTURE0];
    if (s == UINT(D3DTS_WORLD))
        return &world_;
    if (s > UINT(D3DTS_WORLD) && s <= UINT(D3DTS_WORLDMATRIX(255)))
        return &blendWorlds_[s - UINT(D3DTS_WORLD) - 1];
    return nullptr;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix)
{
    D3DMATRIX *slot = Transform(state);
    if (!slot || !matrix)
        return D3DERR_INVALIDCALL;
    // The given matrix times the one in force.
    const D3DMATRIX out = MatrixProduct(*matrix, *slot);
    // Stored through the setter, so while a block is recorded the product goes into the block and
    // the device keeps its matrix.
    return SetTransform(state, &out);
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9 *light)
{
    if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    // A directional light without a direction is refused, since no unit vector can be made from
    // it.
    if (light->Type == D3DLIGHT_DIRECTIONAL && light->Direction.x == 0 && light->Direction.y == 0 &&
        light->Direction.z == 0)
        return D3DERR_INVALIDCALL;
    if (recording_) {
        recording_->lights[index] = *light;
        return D3D_OK;
    }
    // Only the values are replaced. A light that is on stays on, and a new one starts off.
    lights_[index].light = *light;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable)
{
    if (recording_) {
        recording_->lightEnables[index] = enable;
        return D3D_OK;
    }
    auto found = lights_.find(index);
    if (found == lights_.end()) {
        // A light never set is the default one: white, directional, along +z.
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 0};
        light.Direction = {0, 0, 1};
        found = lights_.emplace(index, Light{light, false}).first;
    }
    found->second.on = enable != FALSE;
    return D3D_OK;
}

bool Device::UntransformedInputs(FixedFunctionKey *key)
{
    // The bound FVF code is asked first, and the application's declaration only when there is
    // none. The answer false may leave the key filled in part, so callers then do not use it.
    if (fvf_) {
        const DWORD position = fvf_ & D3DFVF_POSITION_MASK;
        if (position != D3DFVF_XYZ && (position < D3DFVF_XYZB1 || position > D3DFVF_XYZB5))
            return false;
        // The same arithmetic as in FvfElements: XYZB2 is 8, so (8 - 4) / 2 gives 2 betas. One of
        // them is taken off when the last holds indices, and at most four count as weights.
        const DWORD betas = position == D3DFVF_XYZ ? 0 : (position - D3DFVF_XYZRHW) / 2;
        key->indices = (fvf_ & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
        key->colourIndices = (fvf_ & D3DFVF_LASTBETA_D3DCOLOR) != 0;
        key->weights = uint8_t(std::min<DWORD>(betas - (key->indices ? 1 : 0), 4));
        key->normal = (fvf_ & D3DFVF_NORMAL) != 0;
        key->diffuse = (fvf_ & D3DFVF_DIFFUSE) != 0;
        key->specular = (fvf_ & D3DFVF_SPECULAR) != 0;
        key->texcoords = uint8_t((fvf_ & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
        for (unsigned t = 0; t < kFixedFunctionStages; t++) {
            static constexpr uint8_t kSizes[4] = {2, 3, 4, 1};
            key->texcoordSizes[t] = kSizes[(fvf_ >> (16 + 2 * t)) & 3];
        }
        return true;
    }
    const auto *decl = static_cast<Declaration *>(
        static_cast<Declaration9 *>(static_cast<IDirect3DVertexDeclaration9 *>(boundDecl_)));
    if (!decl)
        return false;
    bool position = false;
    for (const D3DVERTEXELEMENT9 &e : decl->Items()) {
        if (e.Stream == 0xFF)
            break;
        // A single transformed position makes the vertices as a whole transformed, wherever it
        // stands in the declaration.
        if (e.Usage == D3DDECLUSAGE_POSITIONT)
            return false;
        // Index 0 is the position itself; index 1 is the second one that tweening moves towards.
        // Normals are sorted in the same way below.
        if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex <= 1)
            (e.UsageIndex == 0 ? position : key->position1) = true;
        else if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex <= 1)
            (e.UsageIndex == 0 ? key->normal : key->normal1) = true;
        else if (e.Usage == D3DDECLUSAGE_BLENDINDICES && e.UsageIndex == 0) {
            key->indices = true;
            key->colourIndices = e.Type == D3DDECLTYPE_D3DCOLOR;
        } else if (e.Usage == D3DDECLUSAGE_BLENDWEIGHT && e.UsageIndex == 0 && e.Type <= D3DDECLTYPE_FLOAT4)
            key->weights = uint8_t(e.Type + 1);
        else if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex <= 1)
            (e.UsageIndex == 0 ? key->diffuse : key->specular) = true;
        else if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) {
            // The count is the highest set used plus one, not the number of elements: a
            // declaration with set 3 alone gives 4.
            if (e.UsageIndex + 1 > key->texcoords)
                key->texcoords = uint8_t(e.UsageIndex + 1);
            // The float types are numbered from 0, so the number plus 1 is the count of
            // components. Of the others, those with two components are named and the rest count as
            // four.
            key->texcoordSizes[e.UsageIndex] = uint8_t(
                e.Type <= D3DDECLTYPE_FLOAT4 ? e.Type + 1
                : e.Type == D3DDECLTYPE_FLOAT16_2 || e.Type == D3DDECLTYPE_SHORT2 ||
                        e.Type == D3DDECLTYPE_SHORT2N || e.Type == D3DDECLTYPE_USHORT2N
                    ? 2
                    : 4);
        }
    }
    // Without a position there is nothing to transform, whatever else the declaration has.
    return position;
}

HRESULT Device::SetClipPlane(DWORD index, const float *plane)
{
    if (index >= kClipPlanes || !plane)
        return D3DERR_INVALIDCALL;
    if (recording_) {
        std::memcpy(recording_->clipPlanes[index].data(), plane, 16);
        return D3D_OK;
    }
    // Nothing is sent yet, because the plane the driver needs depends on the view and projection
    // in force at the draw.
    std::memcpy(clipPlanes_[index].data(), plane, 16);
    return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float *plane)
{
    if (index >= kClipPlanes || !plane)
        return D3DERR_INVALIDCALL;
    std::memcpy(plane, clipPlanes_[index].data(), 16);
    return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT setting)
{
    constexpr UINT kKinds = D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA;
    // One kind at most, a count of at least one; stream 0 is never the
    // instances' data.
    if (stream >= kStreams || (setting & kKinds) == kKinds || (setting & ~kKinds) == 0 ||
        (stream == 0 && (setting & D3DSTREAMSOURCE_INSTANCEDATA)))
        return D3DERR_INVALIDCALL;
    if (recording_) {
        recording_->frequencies[stream] = setting;
        return D3D_OK;
    }
    // Stored for the getter and for state blocks; the word goes to the driver unchanged, the kind
    // in its upper bits and the count below.
    frequencies_[stream] = setting;
    return link_->StreamFrequency(stream, setting);
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT *setting)
{
    if (stream >= kStreams || !setting)
        return D3DERR_INVALIDCALL;
    *setting = frequencies_[stream];
    return D3D_OK;
}

// The enabled user planes in clip space: the fixed-function stage's given
// in world space go through the inverse of view x projection (a point's
// clip position is its world one times that product, so the plane's
// column is the inverse times the world plane's).
HRESULT Device::PrepareClipPlanes()
{
    // The planes stay as they are while none is enabled, so this costs a draw nothing in the usual
    // case.
    const DWORD enabled = renderStates_[D3DRS_CLIPPLANEENABLE];
    if (!(enabled & ((1u << kClipPlanes) - 1)))
        return D3D_OK;
    double inverse[4][4] = {};
    // Set while the runtime's own vertex program is bound, which PrepareVertexStage has decided
    // just before. Only then are the planes in world space.
    const bool world = fixedBound_ != nullptr;
    // When the product has no inverse the matrix is cleared, and the planes come out as zeros, for
    // which the product with any point is 0.
    if (world && !InvertMatrix(MatrixProduct(view_, projection_), inverse))
        std::memset(inverse, 0, sizeof inverse);
    for (UINT i = 0; i < kClipPlanes; i++) {
        if (!(enabled & (1u << i)))
            continue;
        std::array<float, 4> plane = clipPlanes_[i];
        if (world)
            for (int r = 0; r < 4; r++)
                plane[r] = float(inverse[r][0] * clipPlanes_[i][0] + inverse[r][1] * clipPlanes_[i][1] +
                                 inverse[r][2] * clipPlanes_[i][2] + inverse[r][3] * clipPlanes_[i][3]);
        // A plane is sent only when it differs from the last one sent. The comparison is made on
        // the transformed plane, so moving the camera sends it again although the application's
        // plane did not change.
        if (plane == sentPlanes_[i] && planesSent_ & (1u << i))
            continue;
        const HRESULT hr = link_->ClipPlane(i, plane.data());
        if (FAILED(hr))
            return hr;
        sentPlanes_[i] = plane;
        planesSent_ |= 1u << i;
    }
    return D3D_OK;
}

HRESULT Device::PreparePixelStage()
{
    // Program and key belong together: PixelStageProgram sees nothing but the key, so each state
    // that influences the program has to be entered in it, down to the factor and the stage
    // constants.
    PixelStageKey key;
    // The stages in force: up to the first disabled one, or the first to
    // read a texture it has none of (it and the ones after draw as
    // disabled).
    for (DWORD s = 0; s < kFixedFunctionStages && !boundShaders_[1]; s++) {
        const auto &st = stageStates_[s];
        const DWORD colourOp = st[D3DTSS_COLOROP], alphaOp = st[D3DTSS_ALPHAOP];
        if (colourOp == D3DTOP_DISABLE || colourOp > D3DTOP_LERP || alphaOp > D3DTOP_LERP)
            break;
        const DWORD colourArgs[3] = {st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2], st[D3DTSS_COLORARG0]};
        const DWORD alphaArgs[3] = {st[D3DTSS_ALPHAARG1], st[D3DTSS_ALPHAARG2], st[D3DTSS_ALPHAARG0]};
        auto texel = [](DWORD op) {
            return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM;
        };
        // An alpha operation that is disabled does not read its arguments, so a texture named
        // there does not count.
        bool reads = texel(colourOp) || (alphaOp != D3DTOP_DISABLE && texel(alphaOp));
        for (DWORD i = 0; i < 3; i++)
            reads = reads || (colourArgs[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE ||
                    (alphaOp != D3DTOP_DISABLE && (alphaArgs[i] & D3DTA_SELECTMASK) == D3DTA_TEXTURE);
        SampledTexture *t = textures_[s];
        // With the default states and no texture, stage 0 modulates by a texture it does not have.
        // The loop ends there with no stage counted, so the runtime writes no program and the
        // driver's own stages draw.
        if (reads && !t)
            break;
        PixelStageKey::Stage &k = key.stage[s];
        k.colourOp = uint8_t(colourOp);
        k.alphaOp = uint8_t(alphaOp);
        for (DWORD i = 0; i < 3; i++) {
            k.colourArgs[i] = uint8_t(colourArgs[i]);
            k.alphaArgs[i] = uint8_t(alphaArgs[i]);
        }
        if (t) {
            const D3DRESOURCETYPE type = t->Base()->GetType();
            // 1 for a flat texture, 2 for a cube and 3 for a volume; 0 stays for a stage without
            // one.
            k.texture = type == D3DRTYPE_CUBETEXTURE ? 2 : type == D3DRTYPE_VOLUMETEXTURE ? 3 : 1;
        }
        k.toTemp = st[D3DTSS_RESULTARG] == D3DTA_TEMP;
        // Projected coordinates of two to four components, as the stage's
        // transform leaves them.
        const DWORD flags = st[D3DTSS_TEXTURETRANSFORMFLAGS], count = flags & 0xFF;
        // The low byte of the flags is the number of coordinates, so projection with a count of 3
        // is noted as 3. Counts outside two to four are drawn without it.
        if (t && (flags & D3DTTFF_PROJECTED) && count >= 2 && count <= 4)
            k.project = uint8_t(count);
        k.constant = st[D3DTSS_CONSTANT];
        // Written only when the stage is in force, so after the loop it is the number of
        // consecutive stages from 0.
        key.stages = uint8_t(s + 1);
    }
    // Set before PrepareVertexStage runs, which builds another program when the pixel stage is the
    // runtime's.
    ownPixelStage_ = key.stages > 0;
    if (!ownPixelStage_) {
        // Nothing of the runtime's is bound, so the driver already has the right program and is
        // left alone.
        if (!pixelBound_)
            return D3D_OK;
        // Back to the application's program, or the driver's own.
        auto *app = static_cast<PixelShader *>(
            static_cast<PixelShader9 *>(static_cast<IDirect3DPixelShader9 *>(boundShaders_[1])));
        pixelBound_ = nullptr;
        return link_->SetShader(true, app ? app->Handle() : nullptr);
    }
    key.specular = renderStates_[D3DRS_SPECULARENABLE] != FALSE;
    key.factor = renderStates_[D3DRS_TEXTUREFACTOR];
    // Fog by the factor the runtime's vertex stage computes.
    FixedFunctionKey inputs;
    const DWORD table = renderStates_[D3DRS_FOGTABLEMODE], vertex = renderStates_[D3DRS_FOGVERTEXMODE];
    const DWORD mode = table != D3DFOG_NONE ? table : vertex;
    // The vertex stage can supply the factor only if it is the runtime's own: no application
    // vertex shader, and positions still to be transformed. The filled-in inputs are of no further
    // use here.
    key.fog = renderStates_[D3DRS_FOGENABLE] && mode >= D3DFOG_EXP && mode <= D3DFOG_LINEAR &&
              !boundShaders_[0] && UntransformedInputs(&inputs);
    // Held at 0 without fog, so that a change of the colour does not ask for a new program that
    // would draw the same.
    key.fogColour = key.fog ? renderStates_[D3DRS_FOGCOLOR] : 0;
    auto found = pixelPrograms_.find(key);
    if (found == pixelPrograms_.end()) {
        const std::vector<DWORD> tokens = PixelStageProgram(key);
        HANDLE program = nullptr;
        const HRESULT hr = link_->CreateShader(true, tokens.data(), uint32_t(tokens.size() * 4), &program);
        if (FAILED(hr))
            return hr;
        found = pixelPrograms_.emplace(key, program).first;
    }
    // The same program as at the last draw needs no call.
    if (found->second == pixelBound_)
        return D3D_OK;
    pixelBound_ = found->second;
    return link_->SetShader(true, pixelBound_);
}

namespace
{

// An element's declared type read as four floats, (0, 0, 0, 1) where it
// has fewer; false for a type the processor does not read.
bool ReadElement(const uint8_t *p, uint8_t type, Vec4 *v)
{
    *v = {0, 0, 0, 1};
    // The bytes are copied out because an element may lie at any address in the stream, where a
    // float could not be read directly.
    auto f32 = [&](int i) {
        float f;
        std::memcpy(&f, p + 4 * i, 4);
        return f;
    };
    auto s16 = [&](int i) {
        int16_t x;
        std::memcpy(&x, p + 2 * i, 2);
        return x;
    };
    auto u16 = [&](int i) {
        uint16_t x;
        std::memcpy(&x, p + 2 * i, 2);
        return x;
    };
    switch (type) {
    case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_FLOAT4:
        // The type number is the number of components less one: FLOAT3 is 2, so i runs over 0, 1
        // and 2. The fourth value stays at the 1 set above.
        for (int i = 0; i <= type; i++)
            (*v)[size_t(i)] = f32(i);
        return true;
    case D3DDECLTYPE_D3DCOLOR: // bytes B, G, R, A
        *v = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
        return true;
    case D3DDECLTYPE_UBYTE4:
        *v = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
        return true;
    case D3DDECLTYPE_UBYTE4N:
        *v = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        return true;
    case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT4:
        for (int i = 0; i < (type == D3DDECLTYPE_SHORT2 ? 2 : 4); i++)
            (*v)[size_t(i)] = float(s16(i));
        return true;
    case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_SHORT4N:
        // 16-bit numbers reach one step further down than up: -32768 / 32767 is a little below -1,
        // so it is held at -1.
        for (int i = 0; i < (type == D3DDECLTYPE_SHORT2N ? 2 : 4); i++)
            (*v)[size_t(i)] = std::max(-1.0f, s16(i) / 32767.0f);
        return true;
    case D3DDECLTYPE_USHORT2N: case D3DDECLTYPE_USHORT4N:
        for (int i = 0; i < (type == D3DDECLTYPE_USHORT2N ? 2 : 4); i++)
            (*v)[size_t(i)] = u16(i) / 65535.0f;
        return true;
    default:
        return false;
    }
}

UINT ElementBytes(uint8_t type)
{
    // Indexed by the declared type. The type for unused and anything beyond the table answer 0,
    // which ProcessVertices refuses for a source element.
    static constexpr uint8_t kBytes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    return type < sizeof kBytes ? kBytes[type] : 0;
}

// The elements of a declaration object through its own interface.
bool DeclarationElements(IDirect3DVertexDeclaration9 *decl, std::vector<DeclElement> *out)
{
    // Asked twice: once for the count, which is bounded before it sizes the array, and once for
    // the elements. The end marker is left out of the result.
    UINT count = 0;
    if (FAILED(decl->GetDeclaration(nullptr, &count)) || count == 0 || count > 65)
        return false;
    std::vector<D3DVERTEXELEMENT9> elements(count);
    if (FAILED(decl->GetDeclaration(elements.data(), &count)))
        return false;
    out->clear();
    for (const D3DVERTEXELEMENT9 &e : elements)
        if (e.Stream != 0xFF)
            out->push_back({e.Stream, e.Offset, uint8_t(e.Type), e.Method, e.Usage, e.UsageIndex});
    return true;
}

uint8_t ColourByte(float f)
{
    // Held to 0 to 1 and rounded to the nearest step: 0.5 gives 127.5 and so 128.
    return uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
}

} // namespace

// Software vertex processing into a buffer: the bound program, or the
// runtime's fixed-function one, run on the processor over the source
// streams, each position divided by its w and put through the viewport
// (XYZRHW). The destination's other elements take what the program wrote
// and, without D3DPV_DONOTCOPYDATA, the source's element of the same
// meaning and type where it wrote none.
HRESULT Device::ProcessVertices(UINT start, UINT destIndex, UINT count, IDirect3DVertexBuffer9 *dest,
                                IDirect3DVertexDeclaration9 *outDecl, DWORD flags)
{
    // The answer to the software processing question decides whether the call is allowed: a mixed
    // device must be switched to it, and a purely hardware one refuses.
    if (!dest || count == 0 || !GetSoftwareVertexProcessing() || (flags & ~D3DPV_DONOTCOPYDATA))
        return D3DERR_INVALIDCALL;
    std::vector<DWORD> tokens;
    std::vector<float> constants;
    // Either way the result is a token stream with its constants, so one interpreter runs both the
    // application's shader and the fixed-function stage. The application's code is read back
    // through its interface, first the size and then the tokens.
    if (boundShaders_[0]) {
        auto *shader = static_cast<IDirect3DVertexShader9 *>(boundShaders_[0]);
        UINT bytes = 0;
        if (FAILED(shader->GetFunction(nullptr, &bytes)) || bytes < 8 || bytes % 4)
            return D3DERR_INVALIDCALL;
        tokens.resize(bytes / 4);
        if (FAILED(shader->GetFunction(tokens.data(), &bytes)))
            return D3DERR_INVALIDCALL;
        constants = vertexConstants_;
    } else {
        FixedFunctionKey key;
        if (!UntransformedInputs(&key))
            return D3DERR_INVALIDCALL; // nothing to transform
        // This fills the key for a draw. The two fields after it are then changed, which must come
        // before the program is written from the key and need not touch the constants.
        constants = FixedFunctionFor(key);
        // The colours go out apart, the vertex fog factor as the specular
        // colour's alpha.
        key.foldPixel = false;
        key.fogInSpecular = true;
        tokens = FixedFunctionProgram(key);
    }
    VertexProgram program;
    if (!program.Load(tokens.data(), tokens.size()))
        return D3DERR_INVALIDCALL;
    // What the source streams carry and what the destination takes.
    std::vector<DeclElement> in, out;
    UINT inSize = 0, outStride = 0;
    // The source layout comes from the bound declaration or from the FVF code, whichever is in
    // force.
    if (boundDecl_) {
        if (!DeclarationElements(static_cast<IDirect3DVertexDeclaration9 *>(boundDecl_), &in))
            return D3DERR_INVALIDCALL;
    } else if (!fvf_ || !FvfElements(fvf_, &in, &inSize)) {
        return D3DERR_INVALIDCALL;
    }
    D3DVERTEXBUFFER_DESC destDesc = {};
    if (FAILED(dest->GetDesc(&destDesc)))
        return D3DERR_INVALIDCALL;
    if (outDecl) {
        if (!DeclarationElements(outDecl, &out))
            return D3DERR_INVALIDCALL;
        // The stride is the end of the element that reaches furthest: a position of 16 bytes at 0
        // and a colour at 16 give 20. Padding behind the last element is not known from a
        // declaration and not counted.
        for (const DeclElement &e : out)
            outStride = std::max<UINT>(outStride, e.offset + ElementBytes(e.type));
    } else if (!destDesc.FVF || !FvfElements(destDesc.FVF, &out, &outStride)) {
        return D3DERR_INVALIDCALL;
    }
    // No end marker, no element past the last stream.
    for (std::vector<DeclElement> *list : {&in, &out})
        std::erase_if(*list, [](const DeclElement &e) { return e.stream >= kStreams; });
    // The processed position needs its place in the destination. The iterator is used again in the
    // loop, to tell that element from the others.
    const auto position = std::find_if(out.begin(), out.end(), [](const DeclElement &e) {
        return e.usage == D3DDECLUSAGE_POSITIONT && e.usageIndex == 0 && e.type == D3DDECLTYPE_FLOAT4;
    });
    // Dividing the size gives the number of whole vertices that fit: 1000 bytes at 20 each hold
    // 50, so 10 vertices from index 40 are the last that pass.
    if (position == out.end() || outStride == 0 || uint64_t(destIndex) + count > destDesc.Size / outStride)
        return D3DERR_INVALIDCALL;
    // The source streams, each locked for reading over the vertices named.
    struct Source {
        const uint8_t *data = nullptr;
        UINT size = 0;
    };
    std::array<Source, kStreams> sources{};
    // Each return from here on has to undo the locks taken so far. A stream without data was not
    // locked and is passed over.
    auto unlockAll = [&] {
        for (UINT s = 0; s < kStreams; s++)
            if (sources[s].data)
                streams_[s].buffer->Unlock();
    };
    for (const DeclElement &e : in) {
        // Several elements share a stream, which is locked for the first of them only.
        if (e.stream >= kStreams || sources[e.stream].data)
            continue;
        const StreamBinding &b = streams_[e.stream];
        if (!b.buffer) {
            unlockAll();
            return D3DERR_INVALIDCALL;
        }
        D3DVERTEXBUFFER_DESC desc = {};
        void *data = nullptr;
        if (FAILED(b.buffer->GetDesc(&desc)) || FAILED(b.buffer->Lock(0, 0, &data, D3DLOCK_READONLY))) {
            unlockAll();
            return D3DERR_INVALIDCALL;
        }
        sources[e.stream] = {static_cast<const uint8_t *>(data), desc.Size};
    }
    // Every element read must lie inside its buffer.
    for (const DeclElement &e : in) {
        const StreamBinding &b = streams_[e.stream];
        // The last byte of the last vertex: stride 20, start 2, count 3 and an element of 4 bytes
        // at 12 give 20 x 4 + 12 + 4 = 96. When this fits, each earlier vertex does too. Checked
        // once here, the loop below reads without tests.
        const uint64_t last = b.offset + uint64_t(b.stride) * (uint64_t(start) + count - 1) + e.offset + ElementBytes(e.type);
        if (ElementBytes(e.type) == 0 || last > sources[e.stream].size) {
            unlockAll();
            return D3DERR_INVALIDCALL;
        }
    }
    void *target = nullptr;
    // Only the range of the new vertices is locked, so row 0 in the loop is the vertex at
    // destIndex.
    if (FAILED(dest->Lock(destIndex * outStride, count * outStride, &target, 0))) {
        unlockAll();
        return D3DERR_INVALIDCALL;
    }
    const float width = float(viewport_.Width), height = float(viewport_.Height);
    for (UINT v = 0; v < count; v++) {
        // Registers the vertices do not supply stay 0 in all four parts.
        std::array<Vec4, 16> registers{};
        // Inputs and elements are matched by meaning and index, not by their order, as the
        // hardware stage does it.
        for (const VertexProgram::Input &input : program.Inputs()) {
            for (const DeclElement &e : in)
                if (e.usage == input.usage && e.usageIndex == input.usageIndex && input.reg < registers.size()) {
                    const StreamBinding &b = streams_[e.stream];
                    ReadElement(sources[e.stream].data + b.offset + size_t{b.stride} * (start + v) + e.offset, e.type,
                                &registers[input.reg]);
                }
        }
        VertexOutputs o;
        program.Run(registers, constants, &o);
        uint8_t *row = static_cast<uint8_t *>(target) + size_t{v} * outStride;
        for (const DeclElement &e : out) {
            uint8_t *at = row + e.offset;
            bool wrote = false;
            if (&e == &*position) {
                // A w of 0 has no reciprocal, so 0 is used and the point lands in the middle of
                // the viewport instead of at infinity.
                const float w = o.position[3], rhw = w == 0.0f ? 0.0f : 1.0f / w;
                // From clip space to pixels: in a viewport of 640 by 480 at the origin, x = y =
                // 0.5 with w = 1 gives 1.5 x 320 = 480 and 0.5 x 240 = 120. Y is turned over
                // because it grows downwards on the screen. The reciprocal of w goes out as the
                // fourth value.
                const float xyzw[4] = {float(viewport_.X) + (1.0f + o.position[0] * rhw) * width / 2,
                                       float(viewport_.Y) + (1.0f - o.position[1] * rhw) * height / 2,
                                       viewport_.MinZ + o.position[2] * rhw * (viewport_.MaxZ - viewport_.MinZ), rhw};
                std::memcpy(at, xyzw, 16);
                continue;
            }
            // The mask has a bit for each output the program wrote: bits 1 and 2 for the colours,
            // from bit 3 on for the coordinate sets. An output that was not written is left to the
            // copy below.
            if (e.usage == D3DDECLUSAGE_COLOR && e.usageIndex < 2 && e.type == D3DDECLTYPE_D3DCOLOR &&
                (o.written >> (1 + e.usageIndex) & 1)) {
                const Vec4 &c = o.colours[e.usageIndex];
                // A D3DCOLOR lies in memory as blue, green, red, alpha, so the parts are taken in
                // that order.
                const uint8_t bgra[4] = {ColourByte(c[2]), ColourByte(c[1]), ColourByte(c[0]), ColourByte(c[3])};
                std::memcpy(at, bgra, 4);
                wrote = true;
            } else if (e.usage == D3DDECLUSAGE_TEXCOORD && e.usageIndex < 8 && e.type <= D3DDECLTYPE_FLOAT4 &&
                       (o.written >> (3 + e.usageIndex) & 1)) {
                // Only as many floats as the destination's type has are copied: FLOAT2 is type 1
                // and takes 8 bytes.
                std::memcpy(at, o.texcoords[e.usageIndex].data(), 4 * (e.type + 1u));
                wrote = true;
            }
            if (wrote || (flags & D3DPV_DONOTCOPYDATA))
                continue;
            // The types must be equal, since the bytes are copied unchanged. An element without a
            // match keeps what the buffer had.
            for (const DeclElement &s : in)
                if (s.usage == e.usage && s.usageIndex == e.usageIndex && s.type == e.type) {
                    const StreamBinding &b = streams_[s.stream];
                    std::memcpy(at, sources[s.stream].data + b.offset + size_t{b.stride} * (start + v) + s.offset,
                                ElementBytes(e.type));
                    break;
                }
        }
    }
    dest->Unlock();
    unlockAll();
    return D3D_OK;
}

std::vector<float> Device::FixedFunctionFor(FixedFunctionKey &key)
{
    key.lighting = renderStates_[D3DRS_LIGHTING] != FALSE;
    // Blending by as many weights as the state names and the vertices
    // carry; the last matrix takes the rest of 1.
    // Indexed blending when the state asks and the vertices carry the
    // indices, the zero-weight form by one matrix; tweening when they
    // carry a second position.
    const DWORD blend = renderStates_[D3DRS_VERTEXBLEND];
    // The state alone is not enough: vertices without indices are blended without them, whatever
    // the state says.
    const bool indexed = renderStates_[D3DRS_INDEXEDVERTEXBLENDENABLE] != FALSE && key.indices;
    // Two weights asked for and three carried is fine, the third being ignored. With fewer than
    // asked for the vertices are not blended at all.
    if (blend >= D3DVBF_1WEIGHTS && blend <= D3DVBF_3WEIGHTS && key.weights >= blend) {
        key.blend = uint8_t(blend);
        key.indexed = indexed;
    } else if (blend == D3DVBF_0WEIGHTS) {
        key.indexed = indexed;
    } else if (blend == D3DVBF_TWEENING) {
        key.tween = key.position1;
    }
    // What the vertices carry but the program does not read is taken out of the key, now that
    // blend, indexed and tween say what is used. Vertices that differ only in that then share one
    // program.
    key.weights = 0;
    key.indices = key.position1 = false;
    key.colourIndices = key.indexed && key.colourIndices;
    key.normal1 = key.tween && key.normal1;
    FixedFunctionState state{
        world_, view_, projection_, blendWorlds_.data(), material_, renderStates_[D3DRS_AMBIENT], {}};
    // The render state is the float's bit pattern in a DWORD, so its bytes are copied and not
    // converted. The fog values below are read in the same way.
    std::memcpy(&state.tween, &renderStates_[D3DRS_TWEENFACTOR], 4);
    key.normalize = renderStates_[D3DRS_NORMALIZENORMALS] != FALSE;
    key.specularEnable = renderStates_[D3DRS_SPECULARENABLE] != FALSE;
    key.localViewer = renderStates_[D3DRS_LOCALVIEWER] != FALSE;
    key.foldPixel = boundShaders_[1] == nullptr && !ownPixelStage_;
    key.fogInSpecular = ownPixelStage_;
    if (key.lighting) {
        // Lights are taken by rising index until the program's limit is reached; those after it
        // are left out.
        for (const auto &[index, light] : lights_)
            if (light.on && state.lights.size() < kFixedFunctionLights) {
                // The size before the push is the slot of the light about to be added, so type and
                // light stay at the same index. The pointers lead into the device's map and are
                // used up by the end of this function.
                key.lightTypes[state.lights.size()] = uint8_t(light.light.Type);
                state.lights.push_back(&light.light);
            }
        key.lights = uint8_t(state.lights.size());
        // Without it the material sources keep the key's initial values, and the vertex colours
        // are not asked for.
        if (renderStates_[D3DRS_COLORVERTEX]) {
            key.diffuseSource = uint8_t(renderStates_[D3DRS_DIFFUSEMATERIALSOURCE]);
            key.ambientSource = uint8_t(renderStates_[D3DRS_AMBIENTMATERIALSOURCE]);
            key.emissiveSource = uint8_t(renderStates_[D3DRS_EMISSIVEMATERIALSOURCE]);
            key.specularSource = uint8_t(renderStates_[D3DRS_SPECULARMATERIALSOURCE]);
        }
    }
    if (renderStates_[D3DRS_FOGENABLE]) {
        const DWORD table = renderStates_[D3DRS_FOGTABLEMODE], vertex = renderStates_[D3DRS_FOGVERTEXMODE];
        // Table fog wins when both are set. Both are computed by the runtime's vertex stage; the
        // key only notes which it was, as range fog goes with the vertex kind alone.
        const DWORD mode = table != D3DFOG_NONE ? table : vertex;
        if (mode >= D3DFOG_EXP && mode <= D3DFOG_LINEAR) {
            key.fogMode = uint8_t(mode);
            key.fogTable = table != D3DFOG_NONE;
            key.rangeFog = !key.fogTable && renderStates_[D3DRS_RANGEFOGENABLE] != FALSE;
        }
    }
    state.fogColour = renderStates_[D3DRS_FOGCOLOR];
    std::memcpy(&state.fogStart, &renderStates_[D3DRS_FOGSTART], 4);
    std::memcpy(&state.fogEnd, &renderStates_[D3DRS_FOGEND], 4);
    std::memcpy(&state.fogDensity, &renderStates_[D3DRS_FOGDENSITY], 4);
    state.textureTransforms = textureTransforms_.data();
    // Each stage's coordinates: a set the vertices carry or one generated
    // (the sphere map is not), transformed when its flags ask.
    for (unsigned t = 0; t < kFixedFunctionStages; t++) {
        // The upper half selects coordinates the stage generates, the lower half a set of the
        // vertices: 0x00020001 is generator 2 and is noted as 0x20, while 0x00000001 is set 1,
        // provided the vertices carry it.
        const DWORD index = stageStates_[t][D3DTSS_TEXCOORDINDEX];
        const DWORD generated = index >> 16, set = index & 0xFFFF;
        key.stageSource[t] = kNoTexcoord;
        if (generated == 0 && set < key.texcoords)
            key.stageSource[t] = uint8_t(set);
        else if (generated >= 1 && generated <= 3)
            key.stageSource[t] = uint8_t(generated << 4);
        const DWORD count = stageStates_[t][D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF;
        // A count above 4 does not name a transform and is treated as none.
        key.stageTransform[t] = uint8_t(count <= 4 ? count : 0);
        // Without coordinates there is nothing to transform, and a 0 keeps the key from varying
        // for no reason.
        if (key.stageSource[t] == kNoTexcoord)
            key.stageTransform[t] = 0;
    }
    return FixedFunctionConstants(key, state);
}

HRESULT Device::PrepareVertexStage()
{
    FixedFunctionKey key;
    // The runtime's program is used only when the application has no vertex shader bound and the
    // vertices still need transforming.
    if (boundShaders_[0] || !UntransformedInputs(&key)) {
        HRESULT hr = D3D_OK;
        // Something has to be undone only if the last draw used the runtime's program. The bound
        // shader is then put back, or null for none.
        if (fixedBound_) {
            // Back to the application's program, or the driver's own.
            auto *app = static_cast<VertexShader *>(
                static_cast<VertexShader9 *>(static_cast<IDirect3DVertexShader9 *>(boundShaders_[0])));
            hr = link_->SetShader(false, app ? app->Handle() : nullptr);
            fixedBound_ = nullptr;
        }
        // Only an application shader reads these registers, so they are restored when one is about
        // to run. If the runtime's program wrote c0 to c11, those 12 are sent again from the
        // device's copy.
        if (SUCCEEDED(hr) && boundShaders_[0] && constantsOverwritten_) {
            hr = link_->ShaderConstants(false, 0, constantsOverwritten_, vertexConstants_.data());
            constantsOverwritten_ = 0;
        }
        return hr;
    }
    const std::vector<float> constants = FixedFunctionFor(key);
    // States such as matrices, colours and light positions are in the constants and not in the
    // key, so changing them finds the same program again.
    auto found = fixedPrograms_.find(key);
    if (found == fixedPrograms_.end()) {
        const std::vector<DWORD> tokens = FixedFunctionProgram(key);
        HANDLE program = nullptr;
        const HRESULT hr = link_->CreateShader(false, tokens.data(), uint32_t(tokens.size() * 4), &program);
        if (FAILED(hr))
            return hr;
        found = fixedPrograms_.emplace(key, program).first;
    }
    if (found->second != fixedBound_) {
        const HRESULT hr = link_->SetShader(false, found->second);
        if (FAILED(hr))
            return hr;
        fixedBound_ = found->second;
    }
    const UINT count = UINT(constants.size() / 4);
    // The largest number written since the last restore is kept, because a later, smaller program
    // leaves the registers of an earlier one overwritten.
    if (count > constantsOverwritten_)
        constantsOverwritten_ = count;
    // The constants are sent for each draw. Nothing keeps track of whether a matrix or a light has
    // changed since the last one.
    return link_->ShaderConstants(false, 0, count, constants.data());
}

HRESULT Surface::Create(HANDLE chain)
{
    // A chain surface borrows its handle. It has no system bytes and nothing that could fail.
    if (chain) {
        resource_ = chain;
        chain_ = true;
        return D3D_OK;
    }
    if (System()) {
        system_.assign(size_t{Pitch()} * height_, 0);
        return D3D_OK;
    }
    // A DEFAULT plain surface is made as a colour surface the driver can
    // fill and copy, as a render target is.
    ResourceRequest request;
    request.kind = kind_ == Kind::DepthStencil ? ResourceKind::DepthStencil
                   : OneBit()                  ? ResourceKind::Plain
                                               : ResourceKind::RenderTarget;
    request.format = format_;
    request.width = width_;
    request.height = height_;
    const HRESULT hr = device_->Link().CreateResource(request, &resource_);
    return FAILED(hr) ? (hr == E_OUTOFMEMORY ? D3DERR_OUTOFVIDEOMEMORY : hr) : D3D_OK;
}

void Surface::Orphan()
{
    if (!device_)
        return;
    // An open lock of the driver's memory is ended first. For a borrowed resource this still has
    // to happen here, although destroying it is left to the chain.
    if (locked_ && !System())
        device_->Link().Unlock(resource_, 0);
    if (!chain_)
        device_->Link().DestroyResource(resource_);
    device_->ForgetSurface(this);
    device_ = nullptr;
    resource_ = nullptr;
    locked_ = false;
}

HRESULT Surface::GetDevice(IDirect3DDevice9 **device)
{
    if (!device || !device_)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags)
{
    if (!locked)
        return D3DERR_INVALIDCALL;
    *locked = {0, nullptr};
    // A depth surface, or a render surface made without a processor view,
    // cannot be locked; a surface is locked once at a time.
    if (!device_ || locked_ || kind_ == Kind::DepthStencil || (!System() && !lockable_))
        return D3DERR_INVALIDCALL;
    // The rectangle must have an extent and lie inside the surface; the signs are tested before
    // the far edges are compared as unsigned numbers.
    if (rect && (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
                 UINT(rect->right) > width_ || UINT(rect->bottom) > height_))
        return D3DERR_INVALIDCALL;
    // A one-bit surface's rectangle starts at a byte.
    if (rect && format_ == D3DFMT_A1 && rect->left % 8 != 0)
        return D3DERR_INVALIDCALL;
    // Right for a surface with system bytes; for the others the pointer and the distance between
    // rows are replaced by the driver's.
    uint8_t *base = system_.data();
    UINT pitch = Pitch();
    if (!System()) {
        void *data = nullptr;
        uint32_t driverPitch = 0;
        if (FAILED(device_->Link().Lock(resource_, 0, (flags & D3DLOCK_READONLY) != 0,
                                        (flags & D3DLOCK_DISCARD) != 0, false, &data, &driverPitch)))
            return D3DERR_INVALIDCALL;
        base = static_cast<uint8_t *>(data);
        pitch = driverPitch;
    }
    // To the first texel of the rectangle. In a one-bit surface left 16 is byte 2 of its row; with
    // 4 bytes a texel it is byte 64.
    if (rect)
        base += size_t{pitch} * UINT(rect->top) + (format_ == D3DFMT_A1
                                                       ? size_t{UINT(rect->left)} / 8
                                                       : size_t{UINT(rect->left)} * TexelBytes(format_));
    locked_ = true;
    *locked = {INT(pitch), base};
    return D3D_OK;
}

HRESULT Surface::UnlockRect()
{
    if (!locked_)
        return D3DERR_INVALIDCALL;
    locked_ = false;
    if (!System() && device_)
        return device_->Link().Unlock(resource_, 0);
    return D3D_OK;
}

// A rectangle of a surface: the whole for none; false when it is empty or
// reaches past the surface.
bool SurfaceRect(const Surface &surface, const RECT *rect, RECT *out)
{
    *out = rect ? *rect : RECT{0, 0, LONG(surface.Width()), LONG(surface.Height())};
    // The result is written even when the answer is false, so it may be used only after a true.
    return out->left >= 0 && out->top >= 0 && out->left < out->right && out->top < out->bottom &&
           out->right <= LONG(surface.Width()) && out->bottom <= LONG(surface.Height());
}

HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9 **surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // Numbers from 1 on are the additional chains, which answer for their own buffer.
    if (swapChain != 0) {
        if (swapChain > chains_.size())
            return D3DERR_INVALIDCALL;
        return chains_[swapChain - 1]->GetBackBuffer(index, type, surface);
    }
    // The chain keeps one back buffer, whatever count it was asked for.
    if (index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !backSurface_)
        return D3DERR_INVALIDCALL;
    backSurface_->AddRef();
    *surface = backSurface_;
    return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                   DWORD quality, BOOL lockable, IDirect3DSurface9 **surface, HANDLE *shared)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (shared || width == 0 || height == 0 || width > 8192 || height > 8192 || !BackBufferFormatOk(format) ||
        multisample != D3DMULTISAMPLE_NONE || quality != 0)
        return D3DERR_INVALIDCALL;
    auto *made = new Surface(this, Surface::Kind::RenderTarget, width, height, format, D3DPOOL_DEFAULT,
                             lockable != FALSE);
    TrackSurface(made);
    const HRESULT hr = made->Create();
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    *surface = made;
    return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL,
                                          IDirect3DSurface9 **surface, HANDLE *shared)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (shared || width == 0 || height == 0 || width > 8192 || height > 8192 || !DepthFormatOk(format) ||
        multisample != D3DMULTISAMPLE_NONE || quality != 0)
        return D3DERR_INVALIDCALL;
    // Made without a processor view, as a depth surface is not lockable here.
    auto *made =
        new Surface(this, Surface::Kind::DepthStencil, width, height, format, D3DPOOL_DEFAULT, false);
    TrackSurface(made);
    const HRESULT hr = made->Create();
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    *surface = made;
    return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9 **surface, HANDLE *shared)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // No MANAGED plain surface exists; a DEFAULT one is of a format the
    // driver renders to, or, on an extended device, one-bit.
    const bool oneBit = format == D3DFMT_A1 && ex_ && pool == D3DPOOL_DEFAULT;
    if (shared || width == 0 || height == 0 || width > 8192 || height > 8192 ||
        (TexelBytes(format) == 0 && !oneBit) ||
        (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH) ||
        (pool == D3DPOOL_DEFAULT && !BackBufferFormatOk(format) && !oneBit))
        return D3DERR_INVALIDCALL;
    // Plain surfaces can be locked in each pool, so the flag is fixed.
    auto *made = new Surface(this, Surface::Kind::Plain, width, height, format, pool, true);
    TrackSurface(made);
    const HRESULT hr = made->Create();
    if (FAILED(hr)) {
        made->Release();
        return hr;
    }
    *surface = made;
    return D3D_OK;
}

namespace
{

// A buffer's bytes read through its own lock; false when it cannot be.
bool ReadBuffer(VertexBuffer &buffer, std::vector<uint8_t> *out)
{
    // The contents are copied and the lock is given back at once. The checks that follow and the
    // descriptors sent to the driver then work on the same bytes, even if the application writes
    // to the buffer meanwhile.
    D3DVERTEXBUFFER_DESC desc = {};
    void *data = nullptr;
    if (FAILED(buffer.GetDesc(&desc)) || FAILED(buffer.Lock(0, 0, &data, D3DLOCK_READONLY)))
        return false;
    out->assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + desc.Size);
    return SUCCEEDED(buffer.Unlock());
}

} // namespace

HRESULT Device::ComposeRects(IDirect3DSurface9 *source, IDirect3DSurface9 *dest,
                             IDirect3DVertexBuffer9 *sourceRects, UINT count,
                             IDirect3DVertexBuffer9 *destRects, D3DCOMPOSERECTSOP operation, int xOffset,
                             int yOffset)
{
    // The surfaces and buffers are looked up among the device's own, so a foreign or null pointer
    // gives null and is refused below.
    Surface *from = Own(source), *to = Own(dest);
    VertexBuffer *rects = OwnBuffer(sourceRects), *places = OwnBuffer(destRects);
    // Two one-bit surfaces of the driver's memory, the descriptors in
    // buffers of the device, nothing locked.
    if (!ex_ || !from || !to || from == to || !from->OneBit() || !to->OneBit() || from->Locked() ||
        to->Locked() || !rects || !places || rects->Locked() || places->Locked() || count > 0xFFFF ||
        operation < D3DCOMPOSERECTS_COPY || operation > D3DCOMPOSERECTS_NEG)
        return D3DERR_INVALIDCALL;
    std::vector<uint8_t> rectBytes, placeBytes;
    if (!ReadBuffer(*rects, &rectBytes) || !ReadBuffer(*places, &placeBytes))
        return D3DERR_INVALIDCALL;
    // The number of whole descriptors in the source buffer, against which each destination's index
    // is checked; a rest at the end does not count.
    const size_t known = rectBytes.size() / sizeof(D3DCOMPOSERECTDESC);
    if (placeBytes.size() < size_t{count} * sizeof(D3DCOMPOSERECTDESTINATION) || (count && known == 0))
        return D3DERR_INVALIDCALL;
    // Every source rectangle inside the source and every destination
    // naming one; the destinations moved by the offsets and cut to the
    // destination surface (wholly outside: none), each with a source
    // rectangle of its own, so that nothing is read or written past
    // either surface.
    std::vector<D3DCOMPOSERECTDESC> sourcesOut;
    std::vector<D3DCOMPOSERECTDESTINATION> placesOut;
    for (UINT i = 0; i < count; i++) {
        D3DCOMPOSERECTDESTINATION place;
        std::memcpy(&place, placeBytes.data() + size_t{i} * sizeof place, sizeof place);
        if (place.SrcRectIndex >= known)
            return D3DERR_INVALIDCALL;
        D3DCOMPOSERECTDESC r;
        std::memcpy(&r, rectBytes.data() + size_t{place.SrcRectIndex} * sizeof r, sizeof r);
        // The sums are made after widening from 16 bits, so a rectangle near the limit cannot wrap
        // round into the surface.
        if (UINT(r.X) + r.Width > from->Width() || UINT(r.Y) + r.Height > from->Height())
            return D3DERR_INVALIDCALL;
        int64_t x = int64_t(place.X) + xOffset, y = int64_t(place.Y) + yOffset;
        int64_t sx = r.X, sy = r.Y, w = r.Width, h = r.Height;
        // What sticks out at the left is taken off the source as well: x = -3, a width of 10 and a
        // source at 5 become x = 0, width 7 and source 8. The three steps have to stay in this
        // order, since the first two still need the old x.
        if (x < 0)
            sx -= x, w += x, x = 0;
        if (y < 0)
            sy -= y, h += y, y = 0;
        w = std::min<int64_t>(w, int64_t(to->Width()) - x);
        h = std::min<int64_t>(h, int64_t(to->Height()) - y);
        // A rectangle that lies wholly outside ends with no width or height and is dropped, which
        // is not an error.
        if (w <= 0 || h <= 0)
            continue;
        // The index is taken before the source is added, so it names the entry pushed on the next
        // line. With at most 0xFFFF destinations it fits into 16 bits.
        placesOut.push_back({USHORT(sourcesOut.size()), 0, SHORT(x), SHORT(y)});
        sourcesOut.push_back({USHORT(sx), USHORT(sy), USHORT(w), USHORT(h)});
    }
    if (placesOut.empty())
        return D3D_OK;
    // The descriptors the driver reads, in buffers of the runtime's own.
    HANDLE buffers[2] = {};
    const std::pair<const void *, size_t> contents[2] = {
        {sourcesOut.data(), sourcesOut.size() * sizeof(D3DCOMPOSERECTDESC)},
        {placesOut.data(), placesOut.size() * sizeof(D3DCOMPOSERECTDESTINATION)}};
    HRESULT hr = D3D_OK;
    // Each buffer is made, locked, filled and unlocked, and the first failure ends the loop. The
    // handles start as null, so the clean-up after the call covers buffers made so far.
    for (int b = 0; b < 2 && SUCCEEDED(hr); b++) {
        ResourceRequest request;
        request.kind = ResourceKind::VertexBuffer;
        request.format = D3DFMT_VERTEXDATA;
        request.width = UINT(contents[b].second);
        hr = link_->CreateResource(request, &buffers[b]);
        void *data = nullptr;
        if (SUCCEEDED(hr))
            hr = link_->Lock(buffers[b], 0, false, false, false, &data, nullptr);
        if (SUCCEEDED(hr)) {
            std::memcpy(data, contents[b].first, contents[b].second);
            hr = link_->Unlock(buffers[b], 0);
        }
    }
    if (SUCCEEDED(hr))
        hr = link_->ComposeRects(from->Handle(), to->Handle(), buffers[0], UINT(sourcesOut.size()),
                                 buffers[1], UINT(placesOut.size()), UINT(operation));
    // The composition is flushed before the descriptor buffers are destroyed, as the driver reads
    // them for it.
    if (hr == S_OK)
        hr = link_->Flush();
    for (HANDLE b : buffers)
        link_->DestroyResource(b);
    return hr == S_OK ? D3D_OK : D3DERR_DRIVERINTERNALERROR;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9 *target, IDirect3DSurface9 *dest)
{
    Surface *from = Own(target), *to = Own(dest);
    // From a render surface into a SYSTEMMEM plain surface of its size and
    // format, neither locked.
    if (!from || !to || !from->Rendered() || to->SurfaceKind() != Surface::Kind::Plain ||
        to->Pool() != D3DPOOL_SYSTEMMEM || from->Width() != to->Width() || from->Height() != to->Height() ||
        from->Format() != to->Format() || from->Locked() || to->Locked())
        return D3DERR_INVALIDCALL;
    // The drawing still queued for the target is submitted first, so that the lock reads the
    // finished picture.
    HRESULT hr = link_->Flush();
    void *data = nullptr;
    uint32_t pitch = 0;
    if (SUCCEEDED(hr))
        hr = link_->Lock(from->Handle(), 0, true, false, false, &data, &pitch);
    if (FAILED(hr))
        return D3DERR_DRIVERINTERNALERROR;
    // The rows of the two sides are copied one by one, as the driver's may be further apart. Both
    // surfaces have the same size and format, so a row of the destination is a row of the source.
    const UINT row = to->Pitch();
    for (UINT y = 0; y < to->Height(); y++)
        std::memcpy(to->Bytes() + size_t{row} * y, static_cast<const uint8_t *>(data) + size_t{pitch} * y,
                    row);
    return link_->Unlock(from->Handle(), 0);
}

HRESULT Device::StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                            const RECT *destRect, D3DTEXTUREFILTERTYPE filter)
{
    Surface *from = Own(source), *to = Own(dest);
    RECT src = {}, dst = {};
    // Between colour surfaces of the driver's memory (into a plain one
    // only from a plain one), each rectangle inside its surface, not
    // within one surface onto itself.
    if (!from || !to || !from->Colour() || !to->Colour() || (!to->Rendered() && from->Rendered()) ||
        from->Locked() || to->Locked() || !SurfaceRect(*from, sourceRect, &src) ||
        !SurfaceRect(*to, destRect, &dst) ||
        (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR))
        return D3DERR_INVALIDCALL;
    RECT common = {};
    // The rectangles are compared only within one surface; parts of it that do not overlap may be
    // copied, touching edges included.
    if (from == to && Overlap(src, dst, &common))
        return D3DERR_INVALIDCALL;
    return link_->Blt(from->Handle(), src, to->Handle(), dst, filter == D3DTEXF_LINEAR);
}

HRESULT Device::ColorFill(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR colour)
{
    Surface *filled = Own(surface);
    RECT r = {};
    // Colour surfaces of the driver's memory only.
    if (!filled || !filled->Colour() || filled->Locked() || !SurfaceRect(*filled, rect, &r))
        return D3DERR_INVALIDCALL;
    // The rectangle was completed by the check above: the whole surface when none was given.
    return link_->ColorFill(filled->Handle(), r, colour);
}

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9 *target)
{
    // One render target: the further slots may only be left empty.
    if (index >= 4 || (index != 0 && target))
        return D3DERR_INVALIDCALL;
    // Emptying a slot that is always empty succeeds without doing anything.
    if (index != 0)
        return D3D_OK;
    Surface *t = Own(target);
    if (!t || !t->Rendered())
        return D3DERR_INVALIDCALL;
    // The driver is asked before anything changes here, so a refusal leaves the old target bound
    // on both sides.
    const HRESULT hr = link_->RenderTarget(0, t->Handle());
    if (FAILED(hr))
        return hr;
    t->AddRef();
    if (target_)
        target_->Release();
    // Set before CoverTarget, whose viewport is checked against the size of the bound target.
    target_ = t;
    // The viewport and the scissor rectangle become the whole of the new
    // target.
    return CoverTarget(t->Width(), t->Height());
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9 **target)
{
    if (!target)
        return D3DERR_INVALIDCALL;
    *target = nullptr;
    if (index >= 4)
        return D3DERR_INVALIDCALL;
    // An empty slot is told apart from a slot that does not exist, which was refused above.
    if (index != 0 || !target_)
        return D3DERR_NOTFOUND;
    target_->AddRef();
    *target = target_;
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9 *surface)
{
    // Null for no surface as well as for a foreign one, so the condition below asks whether a
    // surface was given before it takes null for a mistake.
    Surface *z = Own(surface);
    // A depth surface at least the render target's size, or none.
    if (surface && (!z || z->SurfaceKind() != Surface::Kind::DepthStencil || z->Width() < TargetWidth() ||
                    z->Height() < TargetHeight()))
        return D3DERR_INVALIDCALL;
    const HRESULT hr = link_->DepthStencil(z ? z->Handle() : nullptr);
    if (FAILED(hr))
        return hr;
    // The references move only after the driver has accepted the surface, the new one counted
    // before the old one goes.
    if (z)
        z->AddRef();
    if (zstencil_)
        zstencil_->Release();
    zstencil_ = z;
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9 **surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // Having no depth surface is a valid state, which has its own answer.
    if (!zstencil_)
        return D3DERR_NOTFOUND;
    zstencil_->AddRef();
    *surface = zstencil_;
    return D3D_OK;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                              const POINT *destPoint)
{
    Surface *from = Own(source), *to = Own(dest);
    RECT src = {};
    // From a SYSTEMMEM plain surface into a colour surface of the driver's
    // memory of its format, the rectangle inside both, neither locked.
    if (!from || !to || !from->System() || from->Pool() != D3DPOOL_SYSTEMMEM || !to->Colour() ||
        from->Format() != to->Format() || from->Locked() || to->Locked() ||
        !SurfaceRect(*from, sourceRect, &src))
        return D3DERR_INVALIDCALL;
    // Without a point the rectangle goes to the corner of the destination.
    const LONG x = destPoint ? destPoint->x : 0, y = destPoint ? destPoint->y : 0;
    const LONG width = src.right - src.left, height = src.bottom - src.top;
    // The rectangle is not cut to the destination: one that reaches past an edge is refused.
    if (x < 0 || y < 0 || x + width > LONG(to->Width()) || y + height > LONG(to->Height()))
        return D3DERR_INVALIDCALL;
    // Written through the driver's lock of the destination, after the
    // work queued on it.
    HRESULT hr = link_->Flush();
    void *data = nullptr;
    uint32_t pitch = 0;
    if (SUCCEEDED(hr))
        hr = link_->Lock(to->Handle(), 0, false, false, false, &data, &pitch);
    if (FAILED(hr))
        return D3DERR_DRIVERINTERNALERROR;
    const UINT texel = TexelBytes(to->Format());
    // Each row is placed by the pitch of its own side, the driver's for the destination and the
    // packed one for the source, and only the rectangle's texels are written.
    for (LONG row = 0; row < height; row++)
        std::memcpy(static_cast<uint8_t *>(data) + size_t{pitch} * UINT(y + row) + size_t{texel} * UINT(x),
                    from->Bytes() + size_t{from->Pitch()} * UINT(src.top + row) +
                        size_t{texel} * UINT(src.left),
                    size_t{texel} * UINT(width));
    return link_->Unlock(to->Handle(), 0);
}
} // namespace
} // namespace qxd3d9app

extern "C" IDirect3D9 *WINAPI Direct3DCreate9(UINT sdkVersion)
{
    // A program built against another version of the interface gets no object; with only a pointer
    // to return, null is the whole answer.
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    // The object comes with one reference, which is the caller's.
    return new qxd3d9app::Direct3D;
}

extern "C" HRESULT WINAPI Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex **d3d)
{
    if (!d3d)
        return D3DERR_INVALIDCALL;
    *d3d = nullptr;
    // The out pointer has been cleared by now, so on this refusal the caller holds null along with
    // the error.
    if (sdkVersion != D3D_SDK_VERSION)
        return D3DERR_NOTAVAILABLE;
    *d3d = new qxd3d9app::Direct3D(true);
    return D3D_OK;
}
