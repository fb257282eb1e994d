// DxgkDdiGetStandardAllocationDriverData: the driver's description of the
// four standard allocations the graphics kernel creates without a user-mode
// driver (shared primary, shadow, staging and GDI surfaces). The description
// is the image of the allocation record that create copies.
#include <cstddef>
#include <cstring>

#include "wire/private_data.h"
#include "core/adapter.h"
#include "display/display.h"
#include "display/display_state.h"
#include "memory/allocation.h"
#include "resource/format.h"

// User mode opens a standard allocation from the record's image: the
// fields it reads sit where its view of them says.
#if defined(__i386__)
static_assert(sizeof(QxgmAllocation) == sizeof(__CilStandardAllocationData));
static_assert(offsetof(QxgmAllocation, userWords) == offsetof(__CilStandardAllocationData, userWords) &&
              offsetof(QxgmAllocation, formatCode) == offsetof(__CilStandardAllocationData, formatCode) &&
              offsetof(QxgmAllocation, width) == offsetof(__CilStandardAllocationData, width) &&
              offsetof(QxgmAllocation, height) == offsetof(__CilStandardAllocationData, height) &&
              offsetof(QxgmAllocation, tiled) == offsetof(__CilStandardAllocationData, tiled) &&
              offsetof(QxgmAllocation, standardType) == offsetof(__CilStandardAllocationData, standardType) &&
              offsetof(QxgmAllocation, segmentId) == offsetof(__CilStandardAllocationData, segmentId) &&
              offsetof(QxgmAllocation, readSegmentSet) == offsetof(__CilStandardAllocationData, readSegmentSet) &&
              offsetof(QxgmAllocation, size) == offsetof(__CilStandardAllocationData, size) &&
              offsetof(QxgmAllocation, flags) == offsetof(__CilStandardAllocationData, flags) &&
              offsetof(QxgmAllocation, alignment) == offsetof(__CilStandardAllocationData, alignment));
#endif

namespace
{

constexpr ULONG kVista = 0x600;

struct StandardFormat {
    D3DDDIFORMAT format;
    ULONG code;
    ULONG bits;
};

// Formats of shared primaries and shadow surfaces.
constexpr StandardFormat kPrimaryFormats[] = {
    {D3DDDIFMT_A8R8G8B8, 80, 32},    {D3DDDIFMT_X8R8G8B8, 81, 32}, {D3DDDIFMT_R5G6B5, 82, 16},
    {D3DDDIFMT_A2R10G10B10, 88, 32}, {D3DDDIFMT_P8, 126, 8},       {D3DDDIFMT_A16B16G16R16F, 10, 64},
};
// Formats of GDI surfaces.
constexpr StandardFormat kGdiFormats[] = {
    {D3DDDIFMT_A8R8G8B8, 80, 32}, {D3DDDIFMT_X8R8G8B8, 81, 32}, {D3DDDIFMT_A8, 65, 8},
    {D3DDDIFMT_A8B8G8R8, 28, 32}, {D3DDDIFMT_X8B8G8R8, 87, 32},
};

template <size_t N> const StandardFormat *FindFormat(const StandardFormat (&table)[N], D3DDDIFORMAT format)
{
    for (const StandardFormat &entry : table) {
        if (entry.format == format)
            return &entry;
    }
    return nullptr;
}

ULONGLONG RoundUp(ULONGLONG value, ULONGLONG multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

ULONGLONG DivideUp(ULONGLONG value, ULONGLONG divisor)
{
    return (value + divisor - 1) / divisor;
}

// What the type-specific part decides before the common size rules.
struct Shape {
    const StandardFormat *format;
    ULONG width, height;
    ULONGLONG pitch; // linear surfaces
    ULONG segment;
    ULONG flags;
    BOOLEAN tiled;
    UINT *pitchOut; // where the pitch is written back, or null
    ULONG source;   // shared primary
};

NTSTATUS SharedPrimaryShape(QxgmAdapter *adapter, const D3DKMDT_SHAREDPRIMARYSURFACEDATA *data,
                            QxgmAllocation *image, Shape *shape)
{
    shape->format = FindFormat(kPrimaryFormats, data->Format);
    if (!shape->format)
        return STATUS_INVALID_PARAMETER;
    image->userWords[QXGM_USER_WORD_SOURCE] = data->VidPnSourceId;
    image->userWords[QXGM_USER_WORD_REFRESH_NUMERATOR] = data->RefreshRate.Numerator;
    image->userWords[QXGM_USER_WORD_REFRESH_DENOMINATOR] = data->RefreshRate.Denominator;
    // P8 primaries are linear and carry their rows twice.
    const bool linear = data->Format == D3DDDIFMT_P8;
    shape->tiled = !linear;
    shape->flags = CIL_ALLOC_FLAG_CPU_VISIBLE | (linear ? 0u : ULONG(CIL_ALLOC_FLAG_SWIZZLED));
    if (adapter->LinksInChain > 1)
        shape->flags |= CIL_ALLOC_FLAG_LINK_INSTANCED;
    shape->segment = adapter->Hw.LocalSegmentId;
    shape->width = data->Width;
    shape->height = linear ? data->Height * 2 : data->Height;
    shape->pitch = RoundUp(ULONGLONG(data->Width) * (shape->format->bits / 8), 64);
    shape->source = data->VidPnSourceId;
    return STATUS_SUCCESS;
}

NTSTATUS ShadowShape(QxgmAdapter *adapter, D3DKMDT_SHADOWSURFACEDATA *data, Shape *shape)
{
    shape->format = FindFormat(kPrimaryFormats, data->Format);
    if (!shape->format)
        return STATUS_INVALID_PARAMETER;
    shape->flags = CIL_ALLOC_FLAG_CPU_VISIBLE;
    shape->segment = adapter->Hw.ApertureSegmentId;
    shape->width = data->Width;
    shape->height = data->Height;
    shape->pitch = RoundUp(ULONGLONG(data->Width) * (shape->format->bits / 8), 128);
    shape->pitchOut = &data->Pitch;
    return STATUS_SUCCESS;
}

NTSTATUS StagingShape(QxgmAdapter *adapter, D3DKMDT_STAGINGSURFACEDATA *data, Shape *shape)
{
    shape->format = FindFormat(kPrimaryFormats, D3DDDIFMT_X8R8G8B8);
    shape->flags = CIL_ALLOC_FLAG_CPU_VISIBLE | CIL_ALLOC_FLAG_CACHED;
    shape->segment = adapter->Hw.ApertureSegmentId;
    shape->width = data->Width;
    shape->height = data->Height;
    shape->pitch = RoundUp(ULONGLONG(data->Width) * 4, 128);
    shape->pitchOut = &data->Pitch;
    return STATUS_SUCCESS;
}

NTSTATUS GdiShape(QxgmAdapter *adapter, D3DKMDT_GDISURFACEDATA *data, QxgmAllocation *image, Shape *shape)
{
    shape->format = FindFormat(kGdiFormats, data->Format);
    if (!shape->format || data->Type < D3DKMDT_GDISURFACE_TEXTURE ||
        data->Type > D3DKMDT_GDISURFACE_EXISTINGSYSMEM)
        return STATUS_INVALID_PARAMETER;
    image->gdiSurfaceType = UCHAR(data->Type);
    switch (data->Type) {
    case D3DKMDT_GDISURFACE_STAGING_CPUVISIBLE:
        shape->flags = CIL_ALLOC_FLAG_CPU_VISIBLE | CIL_ALLOC_FLAG_CACHED;
        shape->segment = adapter->Hw.ApertureSegmentId;
        break;
    case D3DKMDT_GDISURFACE_EXISTINGSYSMEM:
        shape->flags = CIL_ALLOC_FLAG_CPU_VISIBLE | CIL_ALLOC_FLAG_CACHED | CIL_ALLOC_FLAG_EXISTING_SYS_MEM;
        shape->segment = 0;
        break;
    default:
        shape->flags = 0;
        shape->segment = adapter->Hw.LocalSegmentId;
        break;
    }
    shape->width = data->Width;
    shape->height = data->Height;
    shape->pitch = DivideUp(ULONGLONG(shape->format->bits) * data->Width, 512) * 64;
    shape->pitchOut = &data->Pitch;
    return STATUS_SUCCESS;
}

BOOLEAN Rotated(QxgmAdapter *adapter, ULONG source)
{
    ULONG rotation = QxgmSourceRotation(adapter, source);
    return rotation == 90 || rotation == 270;
}

// Fills the geometry and size of the image; FALSE when the size does not
// fit the record.
BOOLEAN SizeImage(QxgmAdapter *adapter, const Shape &shape, QxgmAllocation *image)
{
    const ULONG bits = shape.format->bits;
    const ULONG bytesPerPixel = bits / 8;
    const ULONG i = mathCeilLog2(bits);
    const ULONGLONG tileWidth = QxgmTileWidth[i], tileHeight = QxgmTileHeight[i];
    const bool dualImage = (adapter->Hw.AdapterFlags & QXGM_AF_CLONEVIEW_ROTATION) != 0;
    const bool primary = image->standardType == QXGM_STANDARD_SHARED_PRIMARY;
    ULONGLONG pitch, pitchElements, paddedRows, tilesAcross, tilesDown = 0, size;
    if (shape.tiled) {
        tilesAcross = DivideUp(shape.width, tileWidth);
        tilesDown = DivideUp(shape.height, tileHeight);
        pitchElements = RoundUp(shape.width, tileWidth);
        paddedRows = RoundUp(shape.height, tileHeight);
        pitch = pitchElements * bytesPerPixel;
        size = tilesDown * tilesAcross * QXGM_TILE_BYTES;
        // The rotated image must fit too.
        if (adapter->OsVersion == kVista && Rotated(adapter, shape.source)) {
            ULONGLONG rotated =
                DivideUp(shape.width, tileHeight) * DivideUp(shape.height, tileWidth) * QXGM_TILE_BYTES;
            if (rotated > size)
                size = rotated;
        }
    } else {
        pitch = shape.pitch;
        pitchElements = pitch / bytesPerPixel;
        tilesAcross = DivideUp(pitchElements, tileWidth);
        paddedRows = shape.height;
        if (dualImage && primary) {
            if (paddedRows == 3)
                paddedRows = 4;
            else if (paddedRows > 4)
                paddedRows = RoundUp(paddedRows, 8);
            size = pitch * paddedRows;
        } else {
            size = RoundUp(paddedRows * pitch, 4096);
        }
    }
    // The second half holds the image of the second display path.
    if (dualImage && primary)
        size *= 2;
    if (size > 0xFFFFFFFFull || pitch > 0xFFFFFFFFull || paddedRows > 0xFFFFFFFFull)
        return FALSE;
    image->formatCode = shape.format->code;
    image->bitsPerElement = bits;
    image->width = shape.width;
    image->height = shape.height;
    image->pitch = ULONG(pitch);
    image->pitchElements = ULONG(pitchElements);
    image->paddedRows = ULONG(paddedRows);
    image->tilesAcross = ULONG(tilesAcross);
    image->tilesDown = ULONG(tilesDown);
    image->size = ULONG(size);
    return TRUE;
}

} // namespace

namespace
{

// The image of a standard allocation of this type from the kernel's
// description of it (the pitch written back where the type has one).
NTSTATUS BuildImage(QxgmAdapter *adapter, D3DKMDT_STANDARDALLOCATION_TYPE type,
                    const DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA &data, QxgmAllocation *image)
{
    std::memset(image, 0, sizeof *image);
    image->adapter = adapter;
    image->isStandard = 1;
    Shape shape = {};
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    switch (type) {
    case D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE:
        image->standardType = QXGM_STANDARD_SHARED_PRIMARY;
        status = SharedPrimaryShape(adapter, data.pCreateSharedPrimarySurfaceData, image, &shape);
        break;
    case D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE:
        image->standardType = QXGM_STANDARD_SHADOW;
        status = ShadowShape(adapter, data.pCreateShadowSurfaceData, &shape);
        break;
    case D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE:
        image->standardType = QXGM_STANDARD_STAGING;
        status = StagingShape(adapter, data.pCreateStagingSurfaceData, &shape);
        break;
    case D3DKMDT_STANDARDALLOCATION_GDISURFACE:
        image->standardType = QXGM_STANDARD_GDI;
        status = GdiShape(adapter, data.pCreateGdiSurfaceData, image, &shape);
        break;
    default:
        break;
    }
    if (!NT_SUCCESS(status))
        return status;
    if (!SizeImage(adapter, shape, image))
        return STATUS_INVALID_PARAMETER;
    image->flags = shape.flags;
    image->tiled = shape.tiled ? 1 : 0;
    image->segmentId = UCHAR(shape.segment);
    image->readSegmentSet = shape.segment ? UCHAR(1u << ((shape.segment - 1) % 32)) : 0;
    if (shape.pitchOut)
        *shape.pitchOut = image->pitch;
    return STATUS_SUCCESS;
}

// The kernel's format of a standard allocation's format code.
template <size_t N> BOOLEAN FormatOfCode(const StandardFormat (&table)[N], ULONG code, D3DDDIFORMAT *format)
{
    for (const StandardFormat &entry : table) {
        if (entry.code == code) {
            *format = entry.format;
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

NTSTATUS QxgmRebuildStandardImage(QxgmAdapter *adapter, const QxgmAllocation *given, QxgmAllocation *image)
{
    // Only the type and the geometry are taken from the image; everything
    // else is the driver's own rule again.
    D3DKMDT_SHAREDPRIMARYSURFACEDATA primary = {};
    D3DKMDT_SHADOWSURFACEDATA shadow = {};
    D3DKMDT_STAGINGSURFACEDATA staging = {};
    D3DKMDT_GDISURFACEDATA gdi = {};
    DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA data = {};
    D3DKMDT_STANDARDALLOCATION_TYPE type;
    D3DDDIFORMAT format = D3DDDIFMT_UNKNOWN;
    switch (given->standardType) {
    case QXGM_STANDARD_SHARED_PRIMARY: {
        type = D3DKMDT_STANDARDALLOCATION_SHAREDPRIMARYSURFACE;
        if (!FormatOfCode(kPrimaryFormats, given->formatCode, &format))
            return STATUS_INVALID_PARAMETER;
        const ULONG source = given->userWords[QXGM_USER_WORD_SOURCE];
        if (source >= QXGM_SOURCE_COUNT)
            return STATUS_INVALID_PARAMETER;
        primary.Width = given->width;
        // A P8 primary's image carries its rows twice.
        primary.Height = format == D3DDDIFMT_P8 ? given->height / 2 : given->height;
        primary.Format = format;
        primary.VidPnSourceId = source;
        primary.RefreshRate.Numerator = given->userWords[QXGM_USER_WORD_REFRESH_NUMERATOR];
        primary.RefreshRate.Denominator = given->userWords[QXGM_USER_WORD_REFRESH_DENOMINATOR];
        data.pCreateSharedPrimarySurfaceData = &primary;
        break;
    }
    case QXGM_STANDARD_SHADOW:
        type = D3DKMDT_STANDARDALLOCATION_SHADOWSURFACE;
        if (!FormatOfCode(kPrimaryFormats, given->formatCode, &format))
            return STATUS_INVALID_PARAMETER;
        shadow.Width = given->width;
        shadow.Height = given->height;
        shadow.Format = format;
        data.pCreateShadowSurfaceData = &shadow;
        break;
    case QXGM_STANDARD_STAGING:
        type = D3DKMDT_STANDARDALLOCATION_STAGINGSURFACE;
        staging.Width = given->width;
        staging.Height = given->height;
        data.pCreateStagingSurfaceData = &staging;
        break;
    case QXGM_STANDARD_GDI:
        type = D3DKMDT_STANDARDALLOCATION_GDISURFACE;
        if (!FormatOfCode(kGdiFormats, given->formatCode, &format))
            return STATUS_INVALID_PARAMETER;
        // The type is checked before it becomes the kernel's enumeration.
        if (given->gdiSurfaceType < D3DKMDT_GDISURFACE_TEXTURE ||
            given->gdiSurfaceType > D3DKMDT_GDISURFACE_EXISTINGSYSMEM)
            return STATUS_INVALID_PARAMETER;
        gdi.Width = given->width;
        gdi.Height = given->height;
        gdi.Format = format;
        gdi.Type = static_cast<D3DKMDT_GDISURFACETYPE>(given->gdiSurfaceType);
        data.pCreateGdiSurfaceData = &gdi;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = BuildImage(adapter, type, data, image);
    if (!NT_SUCCESS(status))
        return status;
    // An image that claims less memory than its geometry needs is refused.
    return given->size < image->size ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

NTSTATUS APIENTRY DxgkDdiGetStandardAllocationDriverData(const HANDLE hAdapter,
                                                         DXGKARG_GETSTANDARDALLOCATIONDRIVERDATA *pData)
{
    auto *adapter = static_cast<QxgmAdapter *>(hAdapter);
    if (!adapter || !pData)
        return STATUS_INVALID_PARAMETER;
    if (!pData->pAllocationPrivateDriverData && !pData->pResourcePrivateDriverData) {
        pData->AllocationPrivateDriverDataSize = sizeof(QxgmAllocation);
        pData->ResourcePrivateDriverDataSize = 0;
        return STATUS_SUCCESS;
    }
    if (!pData->pAllocationPrivateDriverData ||
        pData->AllocationPrivateDriverDataSize < sizeof(QxgmAllocation) ||
        !pData->pCreateSharedPrimarySurfaceData)
        return STATUS_INVALID_PARAMETER;

    QxgmAllocation image;
    const NTSTATUS status = BuildImage(adapter, pData->StandardAllocationType, *pData, &image);
    if (!NT_SUCCESS(status))
        return status;
    // Kept for the description of a primary in clone mode.
    if (image.standardType == QXGM_STANDARD_SHARED_PRIMARY)
        adapter->Allocations.SharedPrimaryRefresh = pData->pCreateSharedPrimarySurfaceData->RefreshRate;
    std::memcpy(pData->pAllocationPrivateDriverData, &image, sizeof image);
    return STATUS_SUCCESS;
}
