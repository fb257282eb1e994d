#pragma once
// OS services of the common layer. The layer never calls Win32 directly for
// memory, files, registry options, events, locks or timers; it calls these.
//
// Result convention of the os* routines (unless said otherwise): 0 success,
// 1 bad argument, missing value or nothing to do, 3 out of memory. The
// whole-file readers and the module services answer S_OK or E_FAIL.
#include <cstdint>
#include "ntdef.h"

struct __CilDevice;
struct _RTL_CRITICAL_SECTION;
typedef _RTL_CRITICAL_SECTION OsLock;

enum : uint32_t {
    kOsOk = 0,
    kOsMissing = 1, // bad argument, missing value, nothing to do
    kOsNoMemory = 3,
};

// Four-character allocation tags, first character in the low byte as the
// platform writes them ('DQx ' reads "DQx " in memory).
constexpr uint32_t osTag(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}
inline constexpr uint32_t kTagGeneral = osTag("DQx ");   // records and lists
inline constexpr uint32_t kTagLongLived = osTag("DQx1"); // long-lived objects, chip tables
inline constexpr uint32_t kTagFile = osTag("DQx6");      // file contents and path buffers

// ---- Process profile -------------------------------------------------------------

// The build the process's services behave as. The OpenGL driver sets its
// profile at process attach: a smaller private heap that is never switched
// to the low-fragmentation heap, a zero-size allocation reported through
// its print routine, string options returned as stored, sleeps that always
// busy-wait and module names read without a file version.
enum : uint32_t {
    kOsProfileDirect3D = 0,
    kOsProfileOpenGL = 1,
};
struct OsProcessProfile {
    uint32_t kind;                      // kOsProfile*
    void (*print)(const char *message); // the driver's debug print, or null
};
// Null puts the Direct3D profile back. The record must outlive its use.
void osSetProcessProfile(const OsProcessProfile *profile);
uint32_t osProfileKind();
// Through the profile's print routine (nothing without one).
void osProfilePrint(const char *message);

// ---- Memory ------------------------------------------------------------------

struct OsHeapSettings {
    uint32_t executable;  // non-zero: blocks may hold generated machine code
    uint32_t initialSize; // bytes
    uint32_t maximumSize; // bytes, 0 = growable
    HANDLE *handleOut;    // optional: receives the heap handle
};

// Creates the private heap (null settings: not executable, 2 MB, growable) and
// switches it to the low-fragmentation heap. 0, or 3 when no heap was made.
uint32_t osCreateHeap(const OsHeapSettings *settings);
uint32_t osDestroyHeap();
// A zero-filled block. 1 for size 0 (out untouched), 3 when the heap refuses
// (out set to null). The tag names the kind of user; it is not stored.
uint32_t osAllocMem(uint32_t size, uint32_t tag, void **out);
void osFreeMem(void *block);
// The same heap, for blocks handed to the runtime or kept per resource.
uint32_t osAllocUserMem(uint32_t size, uint32_t tag, void **out);
uint32_t osFreeUserMem(void *block); // always 0
// The same in the shape of a memory callback table (the context is ignored).
uint32_t osAllocMemCb(void *context, uint32_t size, uint32_t tag, void **out);
void osFreeMemCb(void *context, void *block);
// Grows an array by 'add' elements (the new ones zeroed). The osAllocMem code;
// the old array stays untouched on failure.
uint32_t osGrowArray(void **array, uint32_t *count, uint32_t add, uint32_t elementSize);
// The same two without clearing: the block's bytes (the grown array's new
// elements) are whatever the heap held, for users that write what they read
// (the shader compiler clears the records it needs clear). Codes as above.
uint32_t osAllocMemUncleared(uint32_t size, uint32_t tag, void **out);
uint32_t osGrowArrayUncleared(void **array, uint32_t *count, uint32_t add, uint32_t elementSize);
void *osAllocObject(uint32_t size);
void osFreeObject(void *block);

// ---- Executable memory -----------------------------------------------------------

// Generated machine code lives in blocks of whole pages of its own: written
// while read-write, sealed execute-read before its first call, and made
// read-write again (unsealed) before it is rewritten. No page is ever
// writable and executable at once, and no page holds two owners' code.
// osAllocCode: 0 with a read-write block of at least size bytes, 1 for size 0
// or no out pointer, 3 when no pages are left (out set to null).
uint32_t osAllocCode(uint32_t size, void **out);
// Seal and unseal cover the whole block; size is what osAllocCode was given.
// 0, or 1 for a block that is not one of osAllocCode's.
uint32_t osSealCode(void *code, uint32_t size);
uint32_t osUnsealCode(void *code, uint32_t size);
void osFreeCode(void *code);

// ---- Processor identification ------------------------------------------------------

struct OsCpuidRegs {
    uint32_t eax, ebx, ecx, edx;
};
// The one reader of the processor's identification. 1 when CPUID exists
// (bit 21 of EFLAGS can be toggled).
uint32_t osCpuidAvailable();
// CPUID of a leaf and sub-leaf (all zero when CPUID does not exist).
void osCpuid(uint32_t leaf, uint32_t subleaf, OsCpuidRegs *out);
// The machine status word (the low word of CR0; bit 2 is EM).
uint32_t osMachineStatusWord();

// A processor that tests describe: whether CPUID exists, the machine status
// word, and the answers per leaf (sub-leaf 0; a leaf not listed answers
// zeros). Null puts the real processor back. The table must outlive its use.
struct OsCpuidAnswer {
    uint32_t leaf;
    OsCpuidRegs regs;
};
struct OsCpuModel {
    uint32_t cpuidAvailable;
    uint32_t machineStatusWord;
    const OsCpuidAnswer *answers;
    uint32_t answerCount;
};
void osSetCpuModel(const OsCpuModel *model);

// ---- Files ---------------------------------------------------------------------

enum : uint32_t {
    kOsFileRead = 1,
    kOsFileWrite = 2,
    kOsFileReadWrite = 3,
    kOsFileAppend = 4,
    kOsFileCreate = 5,
    kOsFileNamedMapping = 6, // no file: a named section, mapped at once
};

struct __CilFile {
    HANDLE file;         // null for a named mapping
    HANDLE mapping;      // 0 when not mapped
    void *view;          // 0 when not mapped
    uint32_t mappedSize; // bytes, 0 when not mapped
    uint32_t mode;       // 1 to 6
};

// A file object, or null on any failure (nothing stays open). A mapping size
// maps the file at once; mode 1 always maps (size 0: the whole file).
__CilFile *osOpenFile(const char *name, uint32_t mode, uint32_t mappingSize);
uint32_t osCloseFile(__CilFile *file); // 1, or 0 for null
// Bytes copied (mapped: clipped to the mapping; 0 from beyond its end).
uint32_t osReadFile(__CilFile *file, uint32_t offset, uint32_t count, void *dest);
// count 0 = the length of the source text. Mapped: 1, or 0 when the bytes
// would not fit. Not mapped: the WriteFile result; mode 4 always appends.
// A file opened for reading (mode 1) is never written: 0.
uint32_t osWriteFile(__CilFile *file, uint32_t offset, uint32_t count, const void *source);
void *osGetFileView(__CilFile *file);
uint32_t osGetFileSize(__CilFile *file);
uint32_t osGetFileSizeByName(const char *name); // low 32 bits, 0 when missing
// Writes (or appends) count bytes (0 = text length) through a mapping; 1 or 0.
uint32_t osWriteFileMapped(const char *name, const void *data, uint32_t count, uint32_t append);

// Whole-file readers: S_OK with a "DQx6" block the caller frees with
// osFreeMem, or E_FAIL with null data and size 0.
HRESULT osReadModuleFile(const WCHAR *name, void **data, uint32_t *size);
HRESULT osReadSystemFile(const WCHAR *name, void **data, uint32_t *size);
HRESULT osReadSystemBlob(void **data, uint32_t *size);

// Module information: six words, the strings stored behind the caller's
// record in the same block (directory with its trailing backslash, then the
// file name, both wide).
struct OsModuleInfo {
    uint32_t callerWords[3];
    uint32_t productVersionLow;
    WCHAR *fileName;
    WCHAR *directory;
};
#if defined(__i386__)
static_assert(sizeof(OsModuleInfo) == 24, "module information record");
#endif
// Two calls: *size holds the caller's record size (at least the six words)
// and is raised by the room the strings need; with a null record the call
// only reports that size, with a record of that size it fills it.
HRESULT osGetModuleVersion(OsModuleInfo *record, uint32_t ignored, uint32_t *size);
// Looks for the file of a full path with SearchPathW in its directory.
HRESULT osFindFileOnPath(const WCHAR *path, uint32_t *found);
// The running program's path as directory (with its terminating zero) and
// file name, in the two-call form of osGetModuleVersion without the file
// version: *size is raised by the path's bytes + 4; with a record, its
// space of that size is zero-filled and filled. E_FAIL when the path does
// not fit 511 characters, or the record is smaller than its six words.
HRESULT osGetModuleName(uint32_t *size, OsModuleInfo *record);
// 0 with *found = 1 when SearchPathW finds the path's file in its
// directory; E_FAIL when memory fails.
HRESULT osFileExists(const WCHAR *path, uint32_t *found);
// The DXVA log "c:\qxdxva.log": created when missing, cut to length 0,
// written in append mode. Null when it cannot be opened.
__CilFile *osOpenDxvaLog();

// ---- Registry (HKEY_LOCAL_MACHINE, key of the primary display device) ----------

inline constexpr uint32_t kOsDisplayKeyLength = 128;   // room of the key text
inline constexpr uint32_t kOsStringOptionLength = 260; // room of a string option

// 1 with the key (at most 127 characters) and the PCI device ID, 0 when no
// display device is primary (outputs untouched).
uint32_t osGetDisplayDeviceKey(char *key, uint32_t *deviceId);
uint32_t osRegQueryDword(const char *name, void *dest4);    // 1 found, 0 not
uint32_t osRegQueryString(const char *name, char *dest260); // 1 found, 0 not
void osRegSetBinary(const char *name, const void *data, uint32_t size);
// 1 when the value was read and is not empty: 260 bytes (always ending in a
// zero: an unterminated string is cut to 259 characters) for names that
// begin with "QxGSZ", else 4.
uint32_t osRegQueryValue(const char *name, void *dest);

struct OsOption {
    uint32_t flags; // bit 0: writing allowed
    const WCHAR *name;
    void *value;
    uint32_t size; // bytes
};
// 0 found, 1 missing (destination keeps its default). Options named
// "QxGSZ..." are strings of 260 bytes that read back ending in a backslash
// (the OpenGL profile: exactly as stored).
uint32_t osReadOption(__CilDevice *device, uint32_t ignored, const WCHAR *name, void *dest);
uint32_t osWriteOption(__CilDevice *device, const OsOption *option);
uint32_t osReadOptionDefault(__CilDevice *device, uint32_t flags, uint32_t writeBack, const WCHAR *name,
                             void *dest);
uint32_t osWriteOptionValue(__CilDevice *device, uint32_t flags, const WCHAR *name, uint32_t size,
                            void *value);

// ---- Synchronisation, time and events --------------------------------------------

// 1 when *place already holds a lock, 3 when none could be made, else 0.
uint32_t osCreateLock(OsLock **place);
void osDeleteLock(OsLock *lock);
void osLock(OsLock *lock);
void osUnlock(OsLock *lock);
// Spin words: 0 free, 1 held. A holder must not block, nor take it twice.
void osSpinLock(volatile uint32_t *word);
uint32_t osTrySpinLock(volatile uint32_t *word); // 1 taken, 0 held elsewhere
void osSpinUnlock(volatile uint32_t *word);
// Sleeps whole milliseconds from 1000 us up; busy-waits below.
uint32_t osSleepMicro(uint32_t microseconds);
uint32_t osQueryCounter(uint64_t *counter);
uint32_t osQueryFrequency(uint64_t *frequency);
BOOL osGetSystemTimes(uint64_t *idle, uint64_t *kernel, uint64_t *user);
HANDLE osCreateEvent(const char *name); // automatic reset, not signalled
uint32_t osSetEvent(HANDLE event);
uint32_t osCloseHandle(HANDLE handle);
uint32_t osNoOp(void *any);
