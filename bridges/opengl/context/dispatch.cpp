// The dispatch templates, the builders of the immediate-mode sets and the
// list-compile patch. Implementations not built yet are generated named
// placeholders: each logs its GL name once, returns 0 and pops its slot's
// argument bytes.
#include "context/dispatch.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "context/context.h"
#include "context/entries.h"
#include "immediate/members.h"
#include "lists/compile.h"
#include "vertex/batch.h"
#include "wgl/wgl.h"

// The areas whose entry points are built, one line each.
const __GlEntryTableFn kGlEntryTables[] = {
    __glContextEntries,
    __glQueryEntries,
    __glEnableEntries,
    __glDeferredEntries,
    __glFragmentEntries,
    __glVertexEntries,
    __glFogEntries,
    __glTransformEntries,
    __glRasterEntries,
    __glTextureEntries,
    __glTextureParameterEntries,
    __glTextureEnvEntries,
    __glTextureGenEntries,
    __glPixelEntries,
    __glPixelMapEntries,
    __glPixelCommandEntries,
    __glFramebufferEntries,
    __glClearEntries,
    __glLightingEntries,
    __glBufferEntries,
    __glArrayEntries,
    __glObjectBufferEntries,
    __glVertexArrayObjectEntries,
    __glArrayDrawEntries,
    __glListEntries,
    __glRectEntries,
    __glRasterPosEntries,
    __glIntegerAttribEntries,
    __glGlslEntries,
    __glAtiFragShaderEntries,
    __glExtVertexShaderEntries,
    __glExtVertexShaderRecordingEntries,
    __glExtVertexShaderValueEntries,
    __glExtVertexShaderBindingEntries,
    __glArbProgramEntries,
    __glTransformFeedbackEntries,
    __glGetEntries,
    __glAttribStackEntries,
    __glQueryObjectEntries,
    __glCounterEntries,
    __glSelectFeedbackEntries,
    __glEvaluatorMapEntries,
    __glEvaluatorPointEntries,
    __glEvaluatorMeshEntries,
    __glGetMapEntries,
    __glImagingEntries,
};
const uint32_t kGlEntryTableCount = sizeof kGlEntryTables / sizeof kGlEntryTables[0];

// Callers keep the returned reference: records live in static storage and are neither moved nor
// removed, so it stays valid for the whole run. The key is the address of rows, not the area name,
// so two areas may share a name, but a rows array must have static lifetime and its count is taken
// only from the first call.
const __GlEntryTable &__glEntryTableFor(const char *area, const __GlEntryRow *rows, uint32_t count)
{
    // Every area's rows get their record once; the areas are few and fixed.
    static std::mutex lock;
    static __GlEntryTable records[64];
    static uint32_t used = 0;
    std::lock_guard<std::mutex> hold(lock);
    for (uint32_t i = 0; i < used; ++i)
        if (records[i].rows == rows)
            return records[i];
    // Tested only after the search, so with all 64 records taken a known area is still found and
    // only a 65th distinct rows array traps.
    if (used == sizeof records / sizeof records[0])
        __builtin_trap(); // more areas than records: a build fault
    records[used] = {area, rows, count};
    return records[used++];
}

// The slot argument is ignored here and a name lands by its position, while the GlSlot enum uses
// the number itself. The rows of gl_slots.inc must therefore run from slot 0 upward without gaps
// or swaps, or names and argument sizes shift against the slot constants.
const char *const kGlSlotNames[kGlSlotCount] = {
#define GL_SLOT(slot, name, bytes) "gl" #name,
#include "context/gl_slots.inc"
#undef GL_SLOT
};

namespace
{

// An entry's arguments as words, so that a stdcall entry pops exactly its
// slot's bytes whatever the GL types.
template <uint32_t N> struct ArgWords {
    // Passed by value, the struct occupies N stack words and the stdcall callee pops 4 * N bytes.
    // A double counts as two words, so a call taking three doubles is ArgWords<6> and pops 24
    // bytes. A wrong size would leave the caller's stack pointer off after the call.
    uint32_t w[N];
};

template <uint32_t Bytes> struct ZeroEntry {
    static uint32_t WINAPI Call(ArgWords<Bytes / 4>) { return 0; }
};
// Zero bytes needs its own form because an array of zero words is not standard C++; with no
// parameter nothing is popped.
template <> struct ZeroEntry<0> {
    static uint32_t WINAPI Call() { return 0; }
};

// What a placeholder stands for, in its log line.
enum Kind { kMain, kListSave, kSet2, kSet3, kSet4 };
// Indexed by Kind, so the order must follow the enum.
constexpr const char *kKindSuffix[] = {"", " (list save)", " (recording)", " (replay)", " (current value)"};

void LogNotBuilt(uint32_t slot, Kind kind)
{
    // For glVertex3f and kSet2 the text is "glVertex3f (recording)". snprintf cuts a longer text
    // at 95 characters and still terminates it.
    char text[96];
    std::snprintf(text, sizeof text, "%s%s", kGlSlotNames[slot], kKindSuffix[kind]);
    __wglNotBuilt(text);
}

// Each pair of slot and kind is its own instantiation with its own flag, so one GL function can
// log once as a main entry and once more as a list save.
template <uint32_t Slot, Kind K> struct Logged {
    static void Once()
    {
        static std::atomic<bool> logged{false};
        // exchange sets the flag and returns the old value in one step, so of several threads
        // arriving together only one sees false and logs.
        if (!logged.exchange(true))
            LogNotBuilt(Slot, K);
    }
};

// A placeholder receives nothing at run time that tells it which function was called, so slot and
// kind are template arguments and every slot gets a function of its own.
template <uint32_t Slot, uint32_t Bytes, Kind K> struct NotBuilt {
    static uint32_t WINAPI Call(ArgWords<Bytes / 4>)
    {
        Logged<Slot, K>::Once();
        return 0;
    }
};
template <uint32_t Slot, Kind K> struct NotBuilt<Slot, 0, K> {
    static uint32_t WINAPI Call()
    {
        Logged<Slot, K>::Once();
        return 0;
    }
};

// The cast drops the signature and the calling convention. Whoever calls the entry must use the
// slot's real stdcall prototype, and nothing checks here that the function matches it.
template <typename F> __GlProc AsProc(F *f)
{
    return reinterpret_cast<__GlProc>(reinterpret_cast<void *>(f));
}

template <Kind K, size_t... I> std::array<__GlProc, kGlSlotCount> NotBuiltTable(std::index_sequence<I...>)
{
    return {{AsProc(&NotBuilt<I, kGlSlotArgBytes[I], K>::Call)...}};
}
template <Kind K> const std::array<__GlProc, kGlSlotCount> &NotBuiltEntries()
{
    // A local static is built on first use under the language's own lock, so MakeTemplates can
    // rely on it during static initialisation.
    static const std::array<__GlProc, kGlSlotCount> table = NotBuiltTable<K>(std::make_index_sequence<kGlSlotCount>());
    return table;
}

template <size_t... I> std::array<__GlProc, 15> ZeroTable(std::index_sequence<I...>)
{
    return {{AsProc(&ZeroEntry<uint32_t(I * 4)>::Call)...}};
}
const std::array<__GlProc, 15> &ZeroEntries()
{
    static const std::array<__GlProc, 15> table = ZeroTable(std::make_index_sequence<15>());
    return table;
}

// glEnd outside Begin/End: table A's glEnd.
void WINAPI EndOutsideBegin()
{
    __glSetError(GL_INVALID_OPERATION);
}

__GlDispatchTable g_mainTemplate;
__GlDispatchTable g_listTemplate;
__GlDispatchTable g_noContextTemplate;
std::once_flag g_listPatched;

void FillGroups(__GlDispatchTable *table, uint32_t set);

// Works in layers, each overwriting the one before: placeholders for every slot, then the areas'
// rows, then the immediate-mode groups. Swapping the steps would put placeholders over built
// entries. Where two tables name the same slot, the later one wins.
void MakeTemplates()
{
    const auto &main = NotBuiltEntries<kMain>();
    const auto &listSave = NotBuiltEntries<kListSave>();
    // The count is 336 although all 801 entries are filled, because it states only the runtime's
    // positional part.
    g_mainTemplate.count = g_listTemplate.count = g_noContextTemplate.count = kGlDispatchCount;
    for (uint32_t i = 0; i < kGlSlotCount; i++) {
        g_mainTemplate.entries[i] = main[i];
        g_listTemplate.entries[i] = listSave[i];
        g_noContextTemplate.entries[i] = __glNoContextEntry(kGlSlotArgBytes[i]);
    }
    for (uint32_t t = 0; t < kGlEntryTableCount; t++) {
        const __GlEntryTable &area = kGlEntryTables[t]();
        for (uint32_t r = 0; r < area.count; r++)
            g_mainTemplate.entries[area.rows[r].slot] = area.rows[r].entry;
    }
    // Rows without a building member are skipped, so such a slot keeps what the earlier layers put
    // there.
    FillGroups(&g_mainTemplate, kGlImmSetBuild);
    for (uint32_t t = 0; t < kGlListCompileTableCount; t++) {
        const __GlEntryTable &compile = kGlListCompileTables[t]();
        for (uint32_t r = 0; r < compile.count; r++)
            g_listTemplate.entries[compile.rows[r].slot] = compile.rows[r].entry;
    }
    // The functions GL runs at once while compiling hold placeholders until
    // the patch (two of them list-save entries until then).
    for (uint16_t slot : kGlListImmediateSlots)
        if (slot != kGlSlotReadBufferRegion && slot != kGlSlotDrawBufferRegion)
            g_listTemplate.entries[slot] = __glNop(kGlSlotArgBytes[slot]);
    // Runs after the compile rows, so an inert slot does nothing even if a compile table names it.
    for (uint16_t slot : kGlListInertSlots)
        g_listTemplate.entries[slot] = __glNop(kGlSlotArgBytes[slot]);
}

// Made before the program runs, so that no stub's look-up ever waits on
// their construction.
const bool g_templatesReady = (MakeTemplates(), true);

void Templates()
{
    // Static storage is zeroed before any initialiser runs, so the flag reads false until
    // MakeTemplates has finished in the line above.
    if (!g_templatesReady) // a stub called during static construction
        MakeTemplates();
}

// The set is indexed by slot number, not by position in kGlImmediateSlots. Only those 190 slots
// are written; the rest of the context's table stays as it was.
void FillSet(__GlDispatchTable *table, const std::array<__GlProc, kGlSlotCount> &set)
{
    for (uint16_t slot : kGlImmediateSlots)
        table->entries[slot] = set[slot];
}

// The immediate-mode groups; a set's entry of a row, null where the group
// has not built it. The recording and replay sets take the building member
// where a row has none of its own: the batch's per-call contract records or
// compares the call while a batch is recorded or replayed.
typedef const __GlImmGroup &(*GroupFn)();
const GroupFn kGroups[] = {__glImmVertexGroup, __glImmNormalColourGroup, __glImmTexCoordGroup,
                           __glImmEdgeFlagGroup, __glImmSecondaryColourGroup, __glImmFogCoordGroup,
                           __glImmGenericGroup};

// Yields the row's getter, not the entry itself. A row with only a building member gives that
// member for sets 1, 2 and 3 but null for set 4, where no fallback applies and the placeholder
// stays.
__GlImmProcFn RowEntry(const __GlImmRow &row, uint32_t set)
{
    switch (set) {
    case kGlImmSetBuild:
        return row.build;
    case kGlImmSetRecord:
        return row.record ? row.record : row.build;
    case kGlImmSetReplay:
        return row.replay ? row.replay : row.build;
    default:
        return row.current;
    }
}

// Null rows leave the slot untouched, so the table must already hold something there; the set
// builders call FillSet first for that reason.
void FillGroups(__GlDispatchTable *table, uint32_t set)
{
    for (GroupFn group : kGroups) {
        const __GlImmGroup &g = group();
        for (uint32_t r = 0; r < g.count; r++)
            if (__GlImmProcFn entry = RowEntry(g.rows[r], set))
                table->entries[g.rows[r].slot] = entry();
    }
}

} // namespace

// The size is fixed at 212: a surplus name fails to compile, but a missing one leaves a trailing
// zero, which silently means slot 0. Change the size here, in the header and in the list together.
const uint16_t kGlListImmediateSlots[212] = {
    kGlSlotNewList, kGlSlotEndList, kGlSlotDeleteLists, kGlSlotGenLists, kGlSlotFeedbackBuffer,
    kGlSlotSelectBuffer, kGlSlotRenderMode, kGlSlotFinish, kGlSlotFlush, kGlSlotPixelStoref, kGlSlotPixelStorei,
    kGlSlotReadPixels, kGlSlotGetBooleanv, kGlSlotGetClipPlane, kGlSlotGetDoublev, kGlSlotGetError,
    kGlSlotGetFloatv, kGlSlotGetIntegerv, kGlSlotGetLightfv, kGlSlotGetLightiv, kGlSlotGetMapdv,
    kGlSlotGetMapfv, kGlSlotGetMapiv, kGlSlotGetMaterialfv, kGlSlotGetMaterialiv, kGlSlotGetPixelMapfv,
    kGlSlotGetPixelMapuiv, kGlSlotGetPixelMapusv, kGlSlotGetPolygonStipple, kGlSlotGetString,
    kGlSlotGetTexEnvfv, kGlSlotGetTexEnviv, kGlSlotGetTexGendv, kGlSlotGetTexGenfv, kGlSlotGetTexGeniv,
    kGlSlotGetTexImage, kGlSlotGetTexParameterfv, kGlSlotGetTexParameteriv, kGlSlotGetTexLevelParameterfv,
    kGlSlotGetTexLevelParameteriv, kGlSlotIsEnabled, kGlSlotIsList, kGlSlotColorPointer,
    kGlSlotDisableClientState, kGlSlotEdgeFlagPointer, kGlSlotEnableClientState, kGlSlotIndexPointer,
    kGlSlotInterleavedArrays, kGlSlotNormalPointer, kGlSlotTexCoordPointer, kGlSlotVertexPointer,
    kGlSlotAreTexturesResident, kGlSlotDeleteTextures, kGlSlotGenTextures, kGlSlotGetPointerv, kGlSlotIsTexture,
    kGlSlotPopClientAttrib, kGlSlotPushClientAttrib, kGlSlotGetColorTable, kGlSlotGetColorTableParameterfv,
    kGlSlotGetColorTableParameteriv, kGlSlotGetConvolutionFilter, kGlSlotGetConvolutionParameterfv,
    kGlSlotGetConvolutionParameteriv, kGlSlotGetSeparableFilter, kGlSlotGetHistogram,
    kGlSlotGetHistogramParameterfv, kGlSlotGetHistogramParameteriv, kGlSlotGetMinmax,
    kGlSlotGetMinmaxParameterfv, kGlSlotGetMinmaxParameteriv, kGlSlotClientActiveTexture,
    kGlSlotGetCompressedTexImage, kGlSlotFogCoordPointer, kGlSlotSecondaryColorPointer, kGlSlotGenQueries,
    kGlSlotDeleteQueries, kGlSlotIsQuery, kGlSlotGetQueryiv, kGlSlotGetQueryObjectiv, kGlSlotGetQueryObjectuiv,
    kGlSlotBindBuffer, kGlSlotDeleteBuffers, kGlSlotGenBuffers, kGlSlotIsBuffer, kGlSlotBufferData,
    kGlSlotBufferSubData, kGlSlotGetBufferSubData, kGlSlotMapBuffer, kGlSlotUnmapBuffer,
    kGlSlotGetBufferParameteriv, kGlSlotGetBufferPointerv, kGlSlotAttachShader, kGlSlotBindAttribLocation,
    kGlSlotCompileShader, kGlSlotCreateProgram, kGlSlotCreateShader, kGlSlotDeleteProgram, kGlSlotDeleteShader,
    kGlSlotDetachShader, kGlSlotDisableVertexAttribArray, kGlSlotEnableVertexAttribArray,
    kGlSlotGetActiveAttrib, kGlSlotGetActiveUniform, kGlSlotGetAttachedShaders, kGlSlotGetAttribLocation,
    kGlSlotGetProgramiv, kGlSlotGetProgramInfoLog, kGlSlotGetShaderiv, kGlSlotGetShaderInfoLog,
    kGlSlotGetShaderSource, kGlSlotGetUniformLocation, kGlSlotGetUniformfv, kGlSlotGetUniformiv,
    kGlSlotGetVertexAttribdv, kGlSlotGetVertexAttribfv, kGlSlotGetVertexAttribiv,
    kGlSlotGetVertexAttribPointerv, kGlSlotIsProgram, kGlSlotIsShader, kGlSlotLinkProgram, kGlSlotShaderSource,
    kGlSlotValidateProgram, kGlSlotVertexAttribPointer, kGlSlotBindBufferRange, kGlSlotBindBufferBase,
    kGlSlotTransformFeedbackVaryings, kGlSlotGetTransformFeedbackVarying, kGlSlotVertexAttribIPointer,
    kGlSlotGetVertexAttribIiv, kGlSlotGetVertexAttribIuiv, kGlSlotGetUniformuiv, kGlSlotBindFragDataLocation,
    kGlSlotGetFragDataLocation, kGlSlotGetTexParameterIiv, kGlSlotGetTexParameterIuiv, kGlSlotGetStringi,
    kGlSlotProgramStringARB, kGlSlotDeleteProgramsARB, kGlSlotGenProgramsARB,
    kGlSlotGetProgramEnvParameterdvARB, kGlSlotGetProgramEnvParameterfvARB,
    kGlSlotGetProgramLocalParameterdvARB, kGlSlotGetProgramLocalParameterfvARB, kGlSlotGetProgramivARB,
    kGlSlotGetProgramStringARB, kGlSlotIsProgramARB, kGlSlotDeleteObjectARB, kGlSlotGetHandleARB,
    kGlSlotGetInfoLogARB, kGlSlotGetObjectParameterfvARB, kGlSlotGetObjectParameterivARB,
    kGlSlotNewObjectBufferATI, kGlSlotIsObjectBufferATI, kGlSlotUpdateObjectBufferATI,
    kGlSlotGetObjectBufferfvATI, kGlSlotGetObjectBufferivATI, kGlSlotFreeObjectBufferATI, kGlSlotArrayObjectATI,
    kGlSlotGetArrayObjectfvATI, kGlSlotGetArrayObjectivATI, kGlSlotVariantArrayObjectATI,
    kGlSlotGetVariantArrayObjectfvATI, kGlSlotGetVariantArrayObjectivATI, kGlSlotElementPointerATI,
    kGlSlotReadBufferRegion, kGlSlotDrawBufferRegion, kGlSlotAddSwapHintRectWIN, kGlSlotLockArraysEXT,
    kGlSlotUnlockArraysEXT, kGlSlotIsRenderbuffer, kGlSlotBindRenderbuffer, kGlSlotDeleteRenderbuffers,
    kGlSlotGenRenderbuffers, kGlSlotRenderbufferStorage, kGlSlotGetRenderbufferParameteriv,
    kGlSlotIsFramebuffer, kGlSlotBindFramebuffer, kGlSlotDeleteFramebuffers, kGlSlotGenFramebuffers,
    kGlSlotCheckFramebufferStatus, kGlSlotFramebufferTexture1D, kGlSlotFramebufferTexture2D,
    kGlSlotFramebufferTexture3D, kGlSlotFramebufferRenderbuffer, kGlSlotGetFramebufferAttachmentParameteriv,
    kGlSlotGenerateMipmap, kGlSlotBlitFramebuffer, kGlSlotRenderbufferStorageMultisample,
    kGlSlotUniformBufferEXT, kGlSlotGetUniformBufferSizeEXT, kGlSlotGetUniformOffsetEXT,
    kGlSlotProgramParameteriARB, kGlSlotTexBufferARB, kGlSlotDrawArraysInstancedARB,
    kGlSlotDrawElementsInstancedARB, kGlSlotGetQueryObjecti64vEXT, kGlSlotGetQueryObjectui64vEXT,
    kGlSlotGetNumOfCounters, kGlSlotGetCounterInfo, kGlSlotGenCounters, kGlSlotDeleteCounters,
    kGlSlotBeginCounter, kGlSlotEndCounter, kGlSlotGetCounter, kGlSlotBindBufferOffsetEXT,
    kGlSlotMapBufferRange, kGlSlotFlushMappedBufferRange, kGlSlotBindVertexArray, kGlSlotDeleteVertexArrays,
    kGlSlotGenVertexArrays, kGlSlotIsVertexArray,
};

// Not one closed range: 680 to 682, 739, 742 and 743 are among the numbers left out, so a loop
// from first to last would silence other slots.
const uint16_t kGlListInertSlots[65] = {
    584, 585, 588, 677, 678, 679, 683, 684, 685, 686, 687, 688, 689, 690, 691, 692, 693, 694, 695, 696, 697, 698,
    699, 700, 701, 702, 703, 704, 705, 706, 707, 708, 709, 710, 711, 712, 713, 714, 715, 716, 717, 718, 719, 720,
    721, 722, 723, 724, 725, 726, 727, 728, 729, 730, 731, 732, 733, 734, 735, 736, 737, 738, 740, 741, 744,
};

const __GlDispatchTable &__glMainTemplate()
{
    Templates();
    return g_mainTemplate;
}

// Returns the live template. A table copied from it before __glFillListCompileTable has run keeps
// the do-nothing entries, since the patch changes only the template.
const __GlDispatchTable &__glListCompileTemplate()
{
    Templates();
    return g_listTemplate;
}

const __GlDispatchTable &__glNoContextTemplate()
{
    Templates();
    return g_noContextTemplate;
}

void __glFillListCompileTable()
{
    Templates();
    // Replaces all 212 slots, including the two buffer-region ones that MakeTemplates passed over.
    // Later calls return at once, and a caller arriving during the patch waits for it to end.
    std::call_once(g_listPatched, [] {
        for (uint16_t slot : kGlListImmediateSlots)
            g_listTemplate.entries[slot] = g_mainTemplate.entries[slot];
    });
}

__GlProc __glNoContextEntry(uint32_t argBytes)
{
    // For 12 bytes the index is 3, the entry that pops three words. Sizes such as 6 or 60 have no
    // entry and give null, which the caller must not put into a table.
    return argBytes <= 56 && argBytes % 4 == 0 ? ZeroEntries()[argBytes / 4] : nullptr;
}

__GlProc __glNop(uint32_t argBytes)
{
    return __glNoContextEntry(argBytes); // the same family: nothing done, 0 returned
}

// Set 1 is the main template's; the others over their own placeholders.
void __glFillImmBuildTable(__GlDispatchTable *table)
{
    // Starts from placeholders, not from the main template, so a member for one of these slots
    // must come from a group; rows of kGlEntryTables are not consulted. Begin and End come last
    // because FillSet has just overwritten both slots.
    FillSet(table, NotBuiltEntries<kMain>());
    FillGroups(table, kGlImmSetBuild);
    table->entries[kGlSlotBegin] = AsProc(&__glImmBegin);
    table->entries[kGlSlotEnd] = AsProc(&__glImmEnd);
}

void __glFillImmRecordTable(__GlDispatchTable *table)
{
    // The set's own placeholders remain only where a row has neither a recording nor a building
    // member, or where no group has the slot.
    FillSet(table, NotBuiltEntries<kSet2>());
    FillGroups(table, kGlImmSetRecord);
    table->entries[kGlSlotBegin] = AsProc(&__glImmRecord_Begin);
    table->entries[kGlSlotEnd] = AsProc(&__glImmRecord_End);
}

void __glFillImmReplayTable(__GlDispatchTable *table)
{
    FillSet(table, NotBuiltEntries<kSet3>());
    FillGroups(table, kGlImmSetReplay);
    table->entries[kGlSlotBegin] = AsProc(&__glImmReplay_Begin);
    table->entries[kGlSlotEnd] = AsProc(&__glImmReplay_End);
}

void __glFillImmCurrentTable(__GlDispatchTable *table)
{
    FillSet(table, NotBuiltEntries<kSet4>());
    FillGroups(table, kGlImmSetCurrent);
    // Always the recording glBegin. A caller that wants the building one has to write
    // __glImmBuildBegin after this fill, as filling again would overwrite it.
    table->entries[kGlSlotBegin] = __glImmRecordBegin();
    table->entries[kGlSlotEnd] = AsProc(&EndOutsideBegin);
}

// Looks through the groups in order and falls back to the set's placeholder when no row gives an
// entry. The slot must be below 801, since the array index is unchecked.
__GlProc __glImmSetEntry(uint32_t set, uint32_t slot)
{
    for (GroupFn group : kGroups) {
        const __GlImmGroup &g = group();
        for (uint32_t r = 0; r < g.count; r++)
            if (g.rows[r].slot == slot)
                if (__GlImmProcFn entry = RowEntry(g.rows[r], set))
                    return entry();
    }
    switch (set) {
    case kGlImmSetRecord:
        return NotBuiltEntries<kSet2>()[slot];
    case kGlImmSetReplay:
        return NotBuiltEntries<kSet3>()[slot];
    case kGlImmSetCurrent:
        return NotBuiltEntries<kSet4>()[slot];
    // Set 1 arrives here, whereas the default in RowEntry is set 4, so a new set number needs a
    // case in both switches.
    default:
        return NotBuiltEntries<kMain>()[slot];
    }
}

__GlProc __glImmBuildBegin()
{
    return AsProc(&__glImmBegin);
}

__GlProc __glImmRecordBegin()
{
    return AsProc(&__glImmRecord_Begin);
}
