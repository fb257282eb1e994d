#pragma once
// The OpenGL build's own forms of a few common-layer routines: address
// registers that take a known GPU address directly, conditional rendering,
// the 256-byte constant range, program constants in an allocation of their
// own, and the report blocks of the shared GPU block pool. The layer reaches
// the forms it calls itself through the device's variant operations record
// (glVariantOps), which the hardware device set-up installs.
#include <cstdint>

#include "device/device.h"
#include "resource/record.h"

struct ScContext;
struct __CmSlotEntry;
struct CilUploadRequest;

extern const __CilVariantOps glVariantOps;

// ---- Command emission -----------------------------------------------------------------

// One address-register run: slots first .. first + count - 1 of the driver
// id's part of the binding table into registers block.reg on. A slot whose
// allocation has a known GPU address gets that address plus the entry's
// offset and no reference; any other bound slot a zero patched from the
// allocation list. The packet ends at the last bound slot; with none bound
// nothing is emitted and the cursor comes back unchanged.
uint32_t *cilEmitAddressRegs(uint32_t count, __CilDevice *device, const __CmSlotEntry *table,
                             uint32_t *cursor, uint32_t block, uint32_t reg, uint32_t driverId,
                             uint32_t first, uint32_t write);

// What the conditional-render commands read of a query object: bit 0 of the
// flags is the no-wait bit (GL_QUERY_NO_WAIT, GL_QUERY_BY_REGION_NO_WAIT);
// the engine command word is the query's report command.
struct __GlConditionalQuery {
    uint32_t flags;
    uint32_t engineCommand;
};
inline constexpr uint32_t kGlQueryNoWait = 0x1;
// 1, or E_FAIL without command space (nothing written, the flag unchanged).
HRESULT cilBeginConditionalRender(const __GlConditionalQuery *query, __CilDevice *device);
HRESULT cilEndConditionalRender(const __GlConditionalQuery *query, __CilDevice *device);
// The command word of a begin (end: bit 22 more).
uint32_t glConditionalRenderWord(const __GlConditionalQuery *query, bool end);

// ---- Constants and register packets ----------------------------------------------------

// The range packet of a 256-byte constant buffer: the range header, the
// allocation's address with its low 8 bits clear and the address + 255, both
// patched (offsets 0 and 255). The cursor after it, also stored back.
uint32_t *cilEmitBufferRange(const CilAllocRecord *allocation, __CilDevice *device, uint32_t **cursor);
// One address register (block 2) of a bound slot: a known GPU address is
// written directly, else the caller's value is patched from the allocation
// list. An empty slot emits nothing and leaves the dword after the cursor 0.
uint32_t *cilEmitAddressRegister(uint32_t driverId, uint32_t slot, const __CmSlotEntry *table,
                                 __CilDevice *device, uint32_t *cursor, uint32_t reg, uint32_t value);

// The constants of one compiled program (the record the program generators
// keep per program): its compile, its stage, the slot count of the compile,
// the slots it uses (groups of 16) with their values, its constant
// allocation and the GPUs that have not received them yet.
inline constexpr uint32_t kGlConstantGroups = 64;
inline constexpr uint32_t kGlConstantSlotBytes = 16;
enum : uint32_t {
    kGlStagePixel = 0xFFFF,
    kGlStageVertex = 0xFFFE,
    kGlStageGeometry = 0xFFFD,
};
struct __GlProgramConstants {
    ScContext *context;
    uint32_t stage;
    uint32_t slotCount;  // at most kGlConstantGroups x 16
    uint64_t usedGroups; // bit g: group g has used slots
    uint16_t usedSlots[kGlConstantGroups];
    const uint8_t *values;     // 16 bytes per slot, slot s of group g at (16 g + s) x 16
    CilAllocRecord allocation; // type 21; handle 0 until made
    uint32_t pendingGpus;
};
inline constexpr uint32_t kGlConstantAllocKind = 21;
// 0, E_OUTOFMEMORY when the allocation cannot be made, E_INVALIDARG for a
// slot count the record cannot hold, or the failed upload's status (the
// pending GPUs are then kept, so the next call copies again).
HRESULT cilPrepareProgramConstants(__CilDevice *device, __GlProgramConstants *shader);
// Every run of consecutive used slots of every used group into the
// program's allocation, each through an inline upload of its own, while the
// target mask is widened to every GPU (restored after).
HRESULT glUploadConstantSlots(__CilDevice *device, void *shader, CilUploadRequest *descriptor);

// ---- Report blocks of the shared GPU block pool ------------------------------------------

struct __GlReportBlock {
    int32_t chunk; // -1 while no block is held
    int32_t block;
    uint32_t value;
};
HRESULT gpuPoolAcquireBlock(__GlReportBlock *handle, __CilDevice *device, uint32_t value);
HRESULT gpuPoolReleaseBlock(__CilDevice *device, const __GlReportBlock *handle);

// ---- Device tables ---------------------------------------------------------------------

// Puts a device into the device table of every allocation record the
// resource and its companions own (a released entry reused, else the table
// grown by one): S_OK, or E_FAIL when a table cannot grow (the records
// before it keep their entries). The release marks the device's first
// entry of each record released; 0.
HRESULT resRegisterDevice(__CilDevice *device, CilResource *resource);
uint32_t resReleaseDevice(__CilDevice *device, CilResource *resource);
// Test hook: the table growth that fails next (1 the first), 0 for none.
extern uint32_t __glDeviceTableFailAt;
