#pragma once
// The multi-threaded command queue of a WGL context: two command buffers and
// two data buffers that the client (the application thread the context is
// current to) and the worker thread trade through the swap thread, the
// handshake words, and the client-side shadows the stubs answer from.
//
// Who owns what:
// - The client's command buffer (clientCursor/Base/Limit) and data buffer
//   (dataCursor/Base/Limit) belong to the client between swaps; it writes
//   them without a lock.
// - The worker's command buffer (workerEnd/Base/Limit) and every data block
//   its records name belong to the worker between swaps; it only reads them.
// - The pointer triples themselves are written only by the swap thread,
//   while the client waits in a hand-over or a reply wait and the worker
//   waits for the swap, and by __mtAllocBuffers while the worker holds no
//   buffer (before the threads start, or right after a completed sync).
// - takenMask only under swapLock, handedOverMask and stoppedMask only under
//   handoverLock, replyMask only under replyLock; no two held at once.
// - syncState, threadsStarted and every shadow from newListMode on belong
//   to the client thread.
#include <cstdint>

#include "mt/arrays.h"
#include "windows.h"

struct __WglContext;
struct __GlNameTable;

// A used-name list the queues of contexts sharing lists share: range nodes
// {next, first, count} and a reference count (1 at creation).
struct __MtNameRange {
    __MtNameRange *next;
    uint32_t first;
    uint32_t count;
};
struct __MtNameList {
    __MtNameRange *first;
    int32_t references;
    int32_t lock; // held by the stub changing or reading the ranges
};

// A command or data buffer: base, limit and cursor.
struct __MtBuffer {
    uint8_t *base;
    uint8_t *limit;
    uint8_t *cursor;
};


// The header of a command record: opcode (index into __mtExecTable) and the
// whole record's size in bytes, header included; the arguments follow.
struct __MtCommand {
    int16_t opcode;
    int16_t size;
};

inline constexpr uint32_t kMtOpcodeCount = 810;
inline constexpr uint32_t kMtSlack = 260; // bytes behind each command buffer's limit
inline constexpr int16_t kMtOpStop = 1, kMtOpSync = 2, kMtOpPresent = 3;
inline constexpr int16_t kMtFirstSlotOpcode = 9; // opcode 9 + s: dispatch slot s

struct __MtQueue {
    CONDITION_VARIABLE swapDoneCv;
    CONDITION_VARIABLE handoverCv;
    CONDITION_VARIABLE replyCv;
    CRITICAL_SECTION swapLock;
    CRITICAL_SECTION handoverLock;
    CRITICAL_SECTION replyLock;
    int32_t takenMask;
    uint32_t handedOverMask;
    uint32_t replyMask;
    uint32_t stoppedMask;
    uint32_t clientBit;
    uint32_t workerBit;
    uint32_t bothBits;
    int32_t syncState; // 1 synced, 0 records queued since, 2 flushed
    uint32_t threadsStarted;
    uint32_t newListMode, newListName;
    uint32_t listBase;
    uint8_t **workerEnd;
    uint8_t **workerBase;
    uint8_t **workerLimit;
    uint8_t **clientCursor;
    uint8_t **clientBase;
    uint8_t **clientLimit;
    __MtBuffer cmdBuf[2];
    uint8_t **dataCursor;
    uint8_t **dataBase;
    uint8_t **dataLimit;
    __MtBuffer dataBuf[2];
    const char *cachedString[4];
    uint8_t replyFlags[kMtOpcodeCount];
    __GlNameTable *vertexArrayNames;
    __MtArrayState defaultArrays;
    __MtArrayState *arrays;
    __MtArrayState clientAttribStack[32];
    uint32_t clientAttribMask;
    int32_t clientAttribDepth;
    uint32_t clientAttribMasks[32]; // the mask of each pushed level
    int32_t unpackSkipPixels, unpackSkipRows, unpackSkipImages;
    int32_t clientAttribUnpack[32][6]; // the unpack shadow a pixel-store push saved
    __MtNameList *bufferNames, *listNames, *textureNames;
    __MtNameRange *queryNames;
    uint32_t bufferBinding[7];
    int32_t unpackAlignment;
    int32_t unpackRowLength;
    int32_t unpackImageHeight;
    uint32_t framebufferBinding;
    uint8_t drawableIsFloat;
    int32_t viewport[4];
    uint8_t lightingEnabled;
    uint8_t ditherEnabled;
    uint8_t fogEnabled;
    uint8_t scissorEnabled;
    float clearColor[4];
    uint8_t colorWriteMask[8][4];
    uint32_t clampFragmentColor;
    int32_t scissorBox[4];
    uint32_t shadowUnknown; // kMtShadow* bits of shadows the GL may have moved past
    // The two threads' handles, kept until both have ended: the queue is
    // freed only after them.
    HANDLE swapThread, workerThread;
    // Buffer exchanges of the swap thread and syncs of the client, counted.
    uint32_t swapCount, syncCount;
    // Calls the stubs queued, ran synchronously and answered from shadows.
    uint32_t queuedCalls, syncCalls, shadowAnswers;
    // Array draws queued as they were, copied into the data space, waited for.
    uint32_t drawsQueued, drawsCopied, drawsWaited;
};

// A block of out-of-line data and where it came from.
struct __MtBlock {
    void *pointer;
    uint32_t isHeap;
};

__MtQueue *__mtCreateQueue();
void __mtInitReplyFlags(uint8_t *replyFlags);
// Both command buffers (commandSize + slack each) and, with a dataSize, both
// data buffers; false, with none left, when a block cannot be had.
bool __mtAllocBuffers(__MtQueue *queue, uint32_t commandSize, uint32_t dataSize);
__MtBlock __mtAllocData(__MtQueue *queue, uint32_t size);
void __mtFreeData(void *block);
// Ends a swap thread that runs without a worker, waits for and closes both
// threads' handles, then frees the queue.
void __mtDestroyQueue(__MtQueue *queue);
uint32_t __mtStopWorker(__WglContext *context);
uint32_t __mtSync(__WglContext *context);
// Hands a swap of the context's draw drawable to the swap thread.
uint32_t __mtPostSwap(__WglContext *context, HDC dc);
// The second queue comes to share the first's three record lists.
void __mtShareLists(__MtQueue *second, const __MtQueue *first);
void __mtReleaseSharedRecord(__MtNameList *list);
DWORD WINAPI __mtWorkerThread(LPVOID wglContext);
DWORD WINAPI __mtSwapThread(LPVOID wglContext);
// The client's two waiting steps.
void __mtHandOver(__MtQueue *queue);
// A whole record written at the client's cursor, handed over when it
// reaches the limit.
void __mtQueueRecord(__MtQueue *queue, const void *record, uint32_t size);
void __mtAwaitReply(__MtQueue *queue, int16_t opcode);
// The queue of the calling thread's current context, or null when it has
// none or its threads do not run.
__MtQueue *__mtCurrentQueue();

// The executor table: one entry per opcode, each taking the record's address.
typedef void(WINAPI *__MtExecutor)(const uint8_t *record);
extern __MtExecutor __mtExecTable[kMtOpcodeCount];
void __mtInitExecTable();
// The proc table a context gets in multi-threaded mode.
const void *__mtClientProcTable();
