#pragma once
// The paging buffer: DxgkDdiBuildPagingBuffer writes the copy-engine and 2D
// commands that move allocations between system memory and the GPU
// segments, fill them, and maps and unmaps aperture pages in the GART. A
// request larger than the buffer is done in passes, its progress in bytes
// kept in MultipassOffset.
//
// The request comes from the graphics kernel; the MDL chain, sizes and
// offsets it carries are still bounded here: no command reaches past the
// MDL chain, past the bytes the allocation holds, or past the DMA buffer,
// and a GART range beyond the aperture writes no entry.
#include <ntddk.h>
#include <dispmprt.h>

struct QxgmAdapter;

// Counters of the statistics record (64-bit unless noted).
constexpr ULONG QXGM_STATS_PAGING_REQUESTS = 0x00;
constexpr ULONG QXGM_STATS_APERTURE_REQUESTS = 0x08;
constexpr ULONG QXGM_STATS_FILLS = 0x10;
constexpr ULONG QXGM_STATS_FILL_BYTES = 0x18;
constexpr ULONG QXGM_STATS_UPLOADS = 0x20;
constexpr ULONG QXGM_STATS_UPLOAD_BYTES = 0x28;
constexpr ULONG QXGM_STATS_DOWNLOADS = 0x30;
constexpr ULONG QXGM_STATS_DOWNLOAD_BYTES = 0x38;
constexpr ULONG QXGM_STATS_GPU_COPIES = 0x40;
constexpr ULONG QXGM_STATS_GPU_COPY_BYTES = 0x48;
constexpr ULONG QXGM_STATS_APERTURE_COPIES = 0x50;
constexpr ULONG QXGM_STATS_APERTURE_COPY_BYTES = 0x58;
constexpr ULONG QXGM_STATS_SWIZZLE_TRANSFERS = 0x240; // 32-bit

// Paging command words.
constexpr ULONG QXGM_COPY_ENGINE_HEADER = 0x30000004; // | bytes << 4
constexpr ULONG QXGM_COPY_SYSTEM_ADDRESS = 0x80000000;
constexpr ULONG QXGM_COPY_MAX_BYTES = 0x80000; // 512 KB a command
constexpr ULONG QXGM_2D_FILL = 0x11F0A780;
constexpr ULONG QXGM_2D_COPY = 0x11CCB100;
constexpr ULONG QXGM_2D_FORMAT_32 = 80;
constexpr ULONG QXGM_2D_FORMAT_16 = 82;
constexpr ULONG QXGM_RANGE_INVALIDATE_DWORDS = 33;

NTSTATUS APIENTRY DxgkDdiBuildPagingBuffer(const HANDLE hAdapter,
                                           DXGKARG_BUILDPAGINGBUFFER *pBuildPagingBuffer);

// The range-invalidate block before a transfer into video memory: 0, or
// E_OUTOFMEMORY when fewer than its 132 bytes are left (nothing written).
// Writes nothing for another operation, without an allocation, or towards
// system memory.
HRESULT QxgmEmitRangeInvalidate(const DXGKARG_BUILDPAGINGBUFFER *request, QxgmAdapter *adapter, PULONG *write,
                                ULONG bytesLeft);
