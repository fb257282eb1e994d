// opengl32's application side: the OpenGL 1.1 exports, each reaching the
// calling thread's proc table through its environment block (or, for the
// hottest immediate-mode calls, through the block's fast dispatch area), the
// no-context table a thread without a current context calls, the driver
// named by the display device's registry key, loaded on first use, and
// GDI's ChoosePixelFormat over the described formats.
#include <cstring>
#include <mutex>
#include <string>

#include "GL/gl.h"
#include "sim/desktop_sim.h"
#include "sim/gl_runtime.h"
#include "teb.h"

namespace simgl
{
namespace
{

// Where opengl32 keeps the thread's proc table in the environment block,
// and the fast dispatch area's entries by proc-table position.
constexpr uint32_t kTebProcTableOffset = 0xBE4;
struct FastEntry {
    uint32_t position;
    uint32_t offset;
};
constexpr FastEntry kFastEntries[] = {
    {7, 0x7CC},   // glBegin
    {14, 0x7E4},  // glColor3fv
    {35, 0x838},  // glColor4ub
    {43, 0x858},  // glEnd
    {57, 0x890},  // glNormal3fv
    {105, 0x8D0}, // glTexCoord2fv
    {137, 0x950}, // glVertex3fv
};

constexpr uint32_t FastOffsetOf(uint32_t position)
{
    for (const FastEntry &entry : kFastEntries)
        if (entry.position == position)
            return entry.offset;
    return 0;
}

uint8_t *Teb()
{
    return reinterpret_cast<uint8_t *>(NtCurrentTeb());
}

// The entries of a thread without a current context: each takes its
// function's arguments and answers nothing.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define GL_EXPORT(position, result, name, params, args)                                                      \
    result APIENTRY NoContext_##name params                                                                  \
    {                                                                                                        \
        using Result = result;                                                                               \
        return Result();                                                                                     \
    }
#include "gl_exports.inc"
#undef GL_EXPORT
#pragma GCC diagnostic pop

GLCLTPROCTABLE MakeNoContextTable()
{
    GLCLTPROCTABLE table = {};
    table.cEntries = kGlPositions;
#define GL_EXPORT(position, result, name, params, args)                                                      \
    table.glDispatchTable[position] = reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&NoContext_##name));
#include "gl_exports.inc"
#undef GL_EXPORT
    return table;
}

const GLCLTPROCTABLE kNoContextTable = MakeNoContextTable();

// The entry a call of a position takes: the fast area's for its few
// positions, else the thread's proc table's; the no-context entry where
// neither holds one.
template <uint32_t Position> FARPROC EntryOf()
{
    constexpr uint32_t fast = FastOffsetOf(Position);
    uint8_t *teb = Teb();
    if constexpr (fast != 0) {
        FARPROC entry;
        std::memcpy(&entry, teb + fast, sizeof entry);
        if (entry)
            return entry;
    }
    const GLCLTPROCTABLE *table;
    std::memcpy(&table, teb + kTebProcTableOffset, sizeof table);
    if (table && uint32_t(table->cEntries) > Position && table->glDispatchTable[Position])
        return table->glDispatchTable[Position];
    return kNoContextTable.glDispatchTable[Position];
}

// The registered driver: the display device's "OpenGLDriverName", loaded
// at the first call that needs a driver and kept until it is let go.
std::mutex g_registeredLock;
Runtime *g_registered = nullptr;

std::string RegisteredDriverName()
{
    DISPLAY_DEVICEA device;
    for (DWORD index = 0;; index++) {
        std::memset(&device, 0, sizeof device);
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, index, &device, 0))
            return "";
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
            break;
    }
    device.DeviceKey[sizeof device.DeviceKey - 1] = 0;
    static const char kMachine[] = "\\registry\\machine\\";
    const size_t prefix = sizeof kMachine - 1;
    std::string key = device.DeviceKey;
    if (key.size() < prefix || strncasecmp(key.c_str(), kMachine, prefix) != 0)
        return "";
    HKEY handle;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str() + prefix, 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "";
    char name[MAX_PATH] = {};
    DWORD type = 0, bytes = sizeof name - 1;
    const LSTATUS status =
        RegQueryValueExA(handle, "OpenGLDriverName", nullptr, &type, reinterpret_cast<BYTE *>(name), &bytes);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_MULTI_SZ) || bytes == 0)
        return "";
    name[bytes < sizeof name ? bytes : sizeof name - 1] = 0;
    return name;
}

} // namespace

const GLCLTPROCTABLE *NoContextTable()
{
    return &kNoContextTable;
}

void SetThreadDispatch(const GLCLTPROCTABLE *table)
{
    if (!table)
        table = &kNoContextTable;
    uint8_t *teb = Teb();
    std::memcpy(teb + kTebProcTableOffset, &table, sizeof table);
    for (const FastEntry &entry : kFastEntries) {
        const FARPROC proc = uint32_t(table->cEntries) > entry.position ? table->glDispatchTable[entry.position]
                                                                        : nullptr;
        std::memcpy(teb + entry.offset, &proc, sizeof proc);
    }
}

const GLCLTPROCTABLE *ThreadDispatch()
{
    const GLCLTPROCTABLE *table;
    std::memcpy(&table, Teb() + kTebProcTableOffset, sizeof table);
    return table;
}

FARPROC FastDispatchEntry(uint32_t position)
{
    const uint32_t offset = FastOffsetOf(position);
    if (!offset)
        return nullptr;
    FARPROC entry;
    std::memcpy(&entry, Teb() + offset, sizeof entry);
    return entry;
}

bool EnsureRegisteredDriver()
{
    if (ActiveRuntime())
        return true;
    std::lock_guard<std::mutex> guard(g_registeredLock);
    if (ActiveRuntime())
        return true;
    const std::string name = RegisteredDriverName();
    if (name.empty())
        return false;
    auto *runtime = new Runtime;
    // The driver must know the runtime's interface version before anything else.
    if (!runtime->LoadNamed(name) || !runtime->ValidateVersion(kIcdVersion)) {
        delete runtime;
        return false;
    }
    runtime->SetCallbackProcs();
    g_registered = runtime;
    return true;
}

bool UnloadRegisteredDriver()
{
    std::lock_guard<std::mutex> guard(g_registeredLock);
    if (!g_registered)
        return false;
    delete g_registered;
    g_registered = nullptr;
    return true;
}

} // namespace simgl

using namespace simgl;

extern "C" {

#define GL_EXPORT(position, result, name, params, args)                                                      \
    WINGDIAPI result APIENTRY name params                                                                    \
    {                                                                                                        \
        using Entry = result(APIENTRY *) params;                                                             \
        return reinterpret_cast<Entry>(reinterpret_cast<void *>(EntryOf<position>())) args;                  \
    }
#include "gl_exports.inc"
#undef GL_EXPORT

// The described format closest to the request: the flags it asks for must
// be there (double buffering and stereo unless it does not care), the pixel
// type must match; then the smallest shortfall of colour, alpha, depth,
// stencil and accumulation bits, the smallest surplus, a driver's format
// before GDI's, and the lowest number.
WINGDIAPI int WINAPI ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR *ppfd)
{
    if (!ppfd || ppfd->nSize != sizeof(PIXELFORMATDESCRIPTOR)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    EnsureRegisteredDriver();
    const int count = DescribePixelFormat(hdc, 1, 0, nullptr);
    const DWORD want = ppfd->dwFlags;
    const DWORD required = want & (PFD_DRAW_TO_WINDOW | PFD_DRAW_TO_BITMAP | PFD_SUPPORT_GDI | PFD_SUPPORT_OPENGL);
    int best = 0;
    long bestShort = 0, bestSurplus = 0;
    bool bestGeneric = true;
    for (int number = 1; number <= count; number++) {
        PIXELFORMATDESCRIPTOR pfd = {};
        if (!DescribePixelFormat(hdc, number, sizeof pfd, &pfd))
            continue;
        if ((pfd.dwFlags & required) != required || pfd.iPixelType != ppfd->iPixelType)
            continue;
        if (!(want & PFD_DOUBLEBUFFER_DONTCARE) &&
            ((want & PFD_DOUBLEBUFFER) != 0) != ((pfd.dwFlags & PFD_DOUBLEBUFFER) != 0))
            continue;
        if (!(want & PFD_STEREO_DONTCARE) && ((want & PFD_STEREO) != 0) != ((pfd.dwFlags & PFD_STEREO) != 0))
            continue;
        long shortfall = 0, surplus = 0;
        auto weigh = [&](int asked, int has) {
            if (has < asked)
                shortfall += asked - has;
            else
                surplus += has - asked;
        };
        weigh(ppfd->cColorBits, pfd.cColorBits);
        weigh(ppfd->cAlphaBits, pfd.cAlphaBits);
        if (!(want & PFD_DEPTH_DONTCARE))
            weigh(ppfd->cDepthBits, pfd.cDepthBits);
        weigh(ppfd->cStencilBits, pfd.cStencilBits);
        weigh(ppfd->cAccumBits, pfd.cAccumBits);
        const bool generic = (pfd.dwFlags & PFD_GENERIC_FORMAT) && !(pfd.dwFlags & PFD_GENERIC_ACCELERATED);
        const bool better = !best || shortfall < bestShort ||
                            (shortfall == bestShort && (generic < bestGeneric ||
                                                        (generic == bestGeneric && surplus < bestSurplus)));
        if (better) {
            best = number;
            bestShort = shortfall;
            bestSurplus = surplus;
            bestGeneric = generic;
        }
    }
    if (!best)
        SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return best;
}

} // extern "C"
