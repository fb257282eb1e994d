#pragma once
// The private data every create-allocation call of the common layer carries
// to the kernel-mode driver: one call-level record, and one 152-byte record
// per allocation. Both sides include this header, so the wire layout is
// written down once. All words are little-endian 32-bit.
#include <cstddef>
#include <cstdint>

// Call-level private data of every user-mode create-allocation call.
struct __CilResourcePrivateData {
    uint32_t magic;    // kCilResourcePrivateMagic
    uint32_t reserved; // 0
};
static_assert(sizeof(__CilResourcePrivateData) == 8, "call-level private data is 8 bytes");

inline constexpr uint32_t kCilResourcePrivateMagic = 0xBABECAFE;

// Per-allocation private data. Words not named are 0 when sent.
struct __CilAllocPrivateData {
    uint32_t gpuAddress;          // 0: the common layer's own; the kernel-mode driver never writes it
    uint32_t reserved1[3];        // 1-3
    uint32_t alignment;           // 4: bytes
    uint32_t size;                // 5: bytes, never 0
    uint32_t pitchAlignedSize;    // 6
    uint32_t hintedBank;          // 7: bit 7 direction of the first preference, bit 15 of the second
    uint32_t preferredSegment;    // 8: CIL_PREFERRED_* fields
    uint32_t readSegmentSet;      // 9: bit n-1 = segment n
    uint32_t writeSegmentSet;     // 10
    uint32_t evictionSegmentSet;  // 11
    uint32_t maxRenamingListLength; // 12
    uint32_t allocationFlags;     // 13: CIL_ALLOC_FLAG_*
    uint32_t driverFlags;         // 14
    uint32_t formatCode;          // 15
    uint32_t reserved16[2];       // 16-17
    uint32_t width;               // 18
    uint32_t height;              // 19
    uint32_t pitch;               // 20: bytes, first sub-resource
    uint32_t reserved21[2];       // 21-22
    uint32_t bitsPerElement;      // 23: 0 for a plain buffer
    uint32_t priority;            // 24: eviction priority
    uint32_t kind;                // 25: usage class, the kernel's allocation kind
    uint32_t resourceWords[11];   // 26-36: resource header words, kept by the kernel
    uint32_t layoutWord;          // 37
};
static_assert(sizeof(__CilAllocPrivateData) == 152, "allocation private data is 38 words");
static_assert(offsetof(__CilAllocPrivateData, alignment) == 16);
static_assert(offsetof(__CilAllocPrivateData, allocationFlags) == 52);
static_assert(offsetof(__CilAllocPrivateData, formatCode) == 60);
static_assert(offsetof(__CilAllocPrivateData, width) == 72);
static_assert(offsetof(__CilAllocPrivateData, bitsPerElement) == 92);
static_assert(offsetof(__CilAllocPrivateData, kind) == 100);
static_assert(offsetof(__CilAllocPrivateData, resourceWords) == 104);
static_assert(offsetof(__CilAllocPrivateData, layoutWord) == 148);

inline constexpr uint32_t kCilAllocPrivateWords = 38;

// Index of a resource word inside resourceWords (word 26 + index).
enum : uint32_t {
    CIL_RESOURCE_WORD_VIDPN_SOURCE = 1, // word 27
    // Word 34 is one field with two names: the common layer copies the
    // resource's rotation word into it, and the kernel-mode driver reads it
    // as the unswizzling layout mode (0 or 1 plain, 2, 3, 4).
    CIL_RESOURCE_WORD_LAYOUT_MODE = 8,
};

// Word 8.
enum : uint32_t {
    CIL_PREFERRED_SEGMENT_MASK = 0x1F,       // bits 0-4: first segment id
    CIL_PREFERRED_DIRECTION = 0x20,          // bit 5: its direction
    CIL_PREFERRED_SECOND_SEGMENT_SHIFT = 6,  // bits 6-10: second segment id
    CIL_PREFERRED_SECOND_DIRECTION = 0x800,  // bit 11
};

// Word 13. Bits 0-13 are the kernel's allocation-information flags; the
// higher bits are the driver's own.
enum : uint32_t {
    CIL_ALLOC_FLAG_CPU_VISIBLE = 1u << 0,
    CIL_ALLOC_FLAG_PERMANENT_SYS_MEM = 1u << 1,
    CIL_ALLOC_FLAG_CACHED = 1u << 2,
    CIL_ALLOC_FLAG_PROTECTED = 1u << 3,
    CIL_ALLOC_FLAG_EXISTING_SYS_MEM = 1u << 4,
    CIL_ALLOC_FLAG_EXISTING_KERNEL_SYS_MEM = 1u << 5,
    CIL_ALLOC_FLAG_FROM_END_OF_SEGMENT = 1u << 6,
    CIL_ALLOC_FLAG_SWIZZLED = 1u << 7,
    CIL_ALLOC_FLAG_OVERLAY = 1u << 8,
    CIL_ALLOC_FLAG_CAPTURE = 1u << 9,
    CIL_ALLOC_FLAG_USE_ALTERNATE_VA = 1u << 10,
    CIL_ALLOC_FLAG_SYNCHRONOUS_PAGING = 1u << 11,
    CIL_ALLOC_FLAG_LINK_MIRRORED = 1u << 12,
    CIL_ALLOC_FLAG_LINK_INSTANCED = 1u << 13,
    CIL_ALLOC_FLAG_KERNEL_MASK = 0x3FFF,
    CIL_ALLOC_FLAG_KEEP_VISIBLE = 1u << 20,       // never moved to the invisible local segment
    CIL_ALLOC_FLAG_SURFACE_MODE_SHIFT = 21,       // bits 21-22: surface mode for the 2D surface word
    CIL_ALLOC_FLAG_SURFACE_MODE_MASK = 3u << 21,
    CIL_ALLOC_FLAG_GUARDED_SHARING = 1u << 24,    // other processes open it only when all share
    CIL_ALLOC_FLAG_NO_OPEN_TRACKING = 1u << 25,
    CIL_ALLOC_FLAG_DIRECT_VIDEO = 1u << 26,       // direct-display video surface
    CIL_ALLOC_FLAG_SHARED = 1u << 27,             // opening devices are tracked
    // Bit 28 is one flag with two names: the common layer sets it for a
    // primary (resource usage 0x100) and sends it as the runtime's primary
    // flag; the kernel-mode driver reads it as a double-image surface (twice
    // the size with the clone option, a hybrid copy).
    CIL_ALLOC_FLAG_DOUBLE_IMAGE = 1u << 28,
    CIL_ALLOC_FLAG_STEREO_MASK = 3u << 29,        // bits 29-30: stereo image
};

// The private word a lock of the common layer passes instead of the
// caller's, which the kernel's swizzling-range acquire looks for.
inline constexpr uint32_t kCilLockPrivateWord = 0xFEEDCAFE;

// What user mode reads of a surface the kernel-mode driver made itself (the
// standard allocations: the shared primary, its shadow and staging, GDI
// surfaces): the leading fields of the kernel's 192-byte allocation record,
// whose image is that allocation's private data. The rest of the record is
// the kernel's own.
struct __CilStandardAllocationData {
    uint32_t userWords[11]; // the resource header words 13-23 (VidPN source, refresh rate, ...)
    uint32_t formatCode;
    uint32_t serial;
    uint32_t priority;
    uint32_t bitsPerElement;
    uint32_t width;
    uint32_t height;
    uint32_t pitch;
    uint32_t pitchElements;
    uint32_t paddedRows;
    uint32_t tilesAcross;
    uint32_t tilesDown;
    uint32_t kind;
    uint8_t sharedFlag;
    uint8_t tiled; // bit 0: stored in tiles
    uint8_t isStandard;
    uint8_t rangeHeld[16];
    uint8_t standardType; // 1 shared primary, 2 shadow, 3 staging, 4 GDI surface
    uint8_t gdiSurfaceType;
    uint8_t segmentId; // 1 local video memory, 2 the aperture
    uint8_t segmentDirection;
    uint8_t readSegmentSet;
    uint32_t size;
    uint32_t flags; // allocation flags (CIL_ALLOC_FLAG_*)
    uint32_t alignment;
    uint32_t kernelWords[16];
};
static_assert(sizeof(__CilStandardAllocationData) == 192, "a standard allocation's private data is 192 bytes");
static_assert(offsetof(__CilStandardAllocationData, formatCode) == 44);
static_assert(offsetof(__CilStandardAllocationData, width) == 60);
static_assert(offsetof(__CilStandardAllocationData, tiled) == 93);
static_assert(offsetof(__CilStandardAllocationData, standardType) == 111);
static_assert(offsetof(__CilStandardAllocationData, segmentId) == 113);
static_assert(offsetof(__CilStandardAllocationData, size) == 116);
static_assert(offsetof(__CilStandardAllocationData, alignment) == 124);
