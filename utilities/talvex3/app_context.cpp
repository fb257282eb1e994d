// The manager's one application context: paths and module, the skin
// settings, the adapter's identity from the driver and the localisation
// manager, each made in that order and kept for the process's life.
#include <cstring>

#include "escape_channel.h"
#include "qxdeck.h"
#include "system.h"

const char kQxGdiPlusDownloadLink[] = "http://www.qxorva.example/support/gdiplus";
const char kQxAboutLink[] = "http://www.qxorva.example/";

namespace
{

AppContext *g_context = nullptr;

// The directory is the program path cut before its last backslash, "C:\A\qxdeck.exe" giving
// "C:\A", so users of it add their own separator.
void FillPaths(AppPaths *paths)
{
    char path[260] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that fills the buffer returns its full size, meaning it was cut; such a path is not
    // used, and both fields stay as constructed.
    if (n > 0 && n < sizeof path) {
        CopyStringN(paths->moduleDirectory, sizeof paths->moduleDirectory, path);
        char *slash = const_cast<char *>(StrFindLastChar(paths->moduleDirectory, '\\'));
        if (slash)
            *slash = 0;
        GetProductVersionString(path, paths->productVersion, sizeof paths->productVersion);
    }
}

// The identity is read as raw bytes over the cleared structure. If that query fails, only the
// device id is set, from the low 16 bits of the adapter word.
void FillDisplayInfo(DisplayInfo *info)
{
    std::memset(info, 0, sizeof *info);
    if (QueryAdapterIdentity(16, reinterpret_cast<uint8_t *>(info), sizeof *info))
        return;
    uint32_t word = 0;
    if (QueryAdapterWord(&word, nullptr))
        info->deviceId = uint16_t(word);
}

} // namespace

AppContext *GetAppContext()
{
    if (g_context)
        return g_context;
    g_context = new AppContext;
    // g_context is already set while its members are made, so a nested call would return the
    // unfinished context. The paths come first because the skin settings take the module
    // directory.
    g_context->paths = new AppPaths;
    g_context->paths->context = g_context;
    FillPaths(g_context->paths);
    g_context->skin = new SkinSettings(g_context, g_context->paths->moduleDirectory);
    g_context->displayInfo = new DisplayInfo;
    FillDisplayInfo(g_context->displayInfo);
    g_context->localizer = new CQxLocalizeManager;
    g_context->localizer->Init(nullptr, nullptr);
    return g_context;
}

// The localisation manager is given up by Release, not by delete. The pointer is cleared at the
// end, so a later GetAppContext builds a new context.
void ReleaseAppContext()
{
    if (!g_context)
        return;
    if (g_context->localizer)
        g_context->localizer->Release();
    delete g_context->displayInfo;
    delete g_context->skin;
    delete g_context->paths;
    delete g_context;
    g_context = nullptr;
}

AdapterIdentity ReadAdapterIdentity()
{
    AdapterIdentity id = {};
    const AppContext *context = GetAppContext();
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(context->displayInfo);
    // The words are put together low byte first: bytes 0x34, 0x12 give 0x1234.
    id.deviceId = uint16_t(bytes[0] | bytes[1] << 8);
    id.subsystemId = uint16_t(bytes[4] | bytes[5] << 8);
    id.subsystemVendor = uint16_t(bytes[6] | bytes[7] << 8);
    id.revision = bytes[10];
    return id;
}

ILocalize *TipLocalizer()
{
    static ILocalize *tips = nullptr;
    static AppContext *owner = nullptr;
    AppContext *context = GetAppContext();
    // The tips came from one context's manager, so a new context opens them again. A failed open
    // leaves null, which callers must expect, and is tried again at the next call.
    if (!tips || owner != context) {
        char file[QX_PATH_TEXT] = {};
        FormatPathText(file, "%s\\qxdeck.tip", context->paths->moduleDirectory);
        tips = context->localizer->Open(file);
        owner = context;
    }
    return tips;
}
