#pragma once
// Queries, draw time stamps and report counters of the common layer, and
// the emulated float addition the draw validation uses.
//
// Every query owns a block of the device's query pool (a GPU block pool of
// 32 bytes per GPU); the GPU writes a begin and an end report (or, for an
// event query, a sequence number) into it and the answer is read back from
// there. Reports are 16-byte records {value, status, ready} whose ready word
// the hardware writes last.
//
// Input policy: query types above 15 are refused; a query's GPU mask is
// narrowed to the device's GPUs; every wait on report memory is bounded.
#include <cstdint>

#include "device/device.h"

inline constexpr uint32_t kCilQueryTypes = 16;

enum : uint32_t {
    kCilQueryEvent = 0,
    kCilQueryOcclusion = 1,
    kCilQueryTimeStamp = 2,
    kCilQueryTimeStampDisjoint = 3,
};

enum : uint32_t {
    kCilQueryBegun = 0x2,
    kCilQueryEnded = 0x4,
    kCilQueryReissued = 0x8,
};

struct CilQuery {
    uint32_t chunk, block;
    uint32_t type;
    uint32_t sequence;
    uint32_t state;
    uint32_t fenceValue;
    uint32_t reportWord;
    uint32_t groupWord;
    uint8_t *cpu;
    // Per GPU {begin low, begin high, end low, end high}; event queries:
    // {done, 0, ready of that GPU, 0}.
    uint32_t results[kCilMaxGpus][4];
    uint32_t gpuMask;
};

// Creates the device's query pool (chunks of 'size' bytes, 2048 blocks);
// its fence block is taken when a re-issued query first needs it.
HRESULT cilCreateQueryPool(__CilDevice *device, uint32_t size);
HRESULT cilCreateQuery(CilQuery *query, __CilDevice *device, uint32_t type, uint32_t stateBits);
HRESULT cilBeginQuery(CilQuery *query, __CilDevice *device);
HRESULT cilEndQuery(CilQuery *query, __CilDevice *device);
// 0 answer ready (in the results), 1 not yet.
uint32_t cilGetQueryData(CilQuery *query, __CilDevice *device);
// Gives the query's block back to the pool.
void cilDestroyQuery(CilQuery *query, __CilDevice *device);
// The report command word of a type on the device's chip.
uint32_t cilQueryReportWord(const __CilDevice *device, uint32_t type);

// ---- Draw time stamps --------------------------------------------------------

// Names of the draw kinds (the CSV's third column), by index.
inline constexpr uint32_t kCilDrawKinds = 46;
extern const char *const kCilDrawKindNames[kCilDrawKinds];

// Before a draw: takes the start block and writes its time-stamp command at
// the cursor (two dwords).
void cilEmitTimeStamp(__CilDevice *device, uint32_t drawKind, uint32_t **cursor);
// After the draw: the end block and its command in the current context,
// then the record goes to the frame's list.
void cilRecordTimeStamp(__CilDevice *device, __CmContext *context);
// Writes the frame's list as "DUMP\BRIDGE%04d.CSV" under the dump path and
// empties it; nothing without a list.
void cilDumpTimeStamps(__CilDevice *device);

// ---- Report counters ---------------------------------------------------------

struct CilReportRequest {
    uint32_t chunk, block; // a block of the shared GPU block pool
    int32_t counterType;
    uint32_t pending; // cleared once the write is emitted
};

// E_INVALIDARG for a block outside the shared pool; E_FAIL without space.
HRESULT cilEmitQueryReport(__CilDevice *device, CilReportRequest *request, uint32_t **cursor);
HRESULT cilSelectReportCounter(__CilDevice *device, const CilReportRequest *request, uint32_t **cursor);

// ---- Emulated float addition -------------------------------------------------

struct CilSoftFloat {
    uint32_t exponent; // biased, 0-255
    uint32_t sign;
    uint64_t mantissa; // the hidden bit 23 set for normal numbers
    uint32_t nan, infinity, zero;
    uint32_t spare;
};
struct CilSoftFloatSum {
    uint32_t exponent, sign, mantissa;
    uint32_t nan, infinity, zero;
};

float cilSoftFloatAdd(float a, float b);
// The value n, stepped toward zero, for which n + (x - n) <= x under
// cilSoftFloatAdd; n = 0 comes back unchanged; stops at zero or NaN.
float cilAdjustBelowSum(float n, float x);

void cilSoftFloatUnpack(uint32_t bits, CilSoftFloat *out);
// The aligned sum of two finite, non-zero operands.
void cilSoftFloatAlignAdd(const CilSoftFloat *a, const CilSoftFloat *b, CilSoftFloatSum *sum, uint64_t *wide);
uint32_t cilSoftFloatHighBit(uint64_t mantissa);
uint64_t cilSoftFloatRound(uint64_t mantissa, uint32_t *highBit);
void cilSoftFloatNormalise(uint64_t wide, CilSoftFloatSum *sum);
uint32_t cilSoftFloatPack(const CilSoftFloatSum *sum);
