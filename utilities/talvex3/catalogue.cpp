// The catalogue utilities register with, and plug-in discovery: every
// sub-key of "HKEY_LOCAL_MACHINE\SOFTWARE\Qx" with a "Filename" names a
// library that registers its utilities through QxLoadUtility.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qxdeck.h"
#include "system.h"

bool g_devicePlugin = false;

namespace
{

const char kPluginRoot[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Qx";

// Opens a full HKLM key path for one read: from Windows Vista on in the
// 64-bit view.
HKEY OpenDiscoveryKey(const char *path)
{
    static const char kRoot[] = "HKEY_LOCAL_MACHINE\\";
    const char *rest = std::strncmp(path, kRoot, sizeof kRoot - 1) == 0 ? path + sizeof kRoot - 1 : path;
    HKEY key = nullptr;
    const REGSAM access = Startup().osFlag >= QX_OS_VISTA_OR_LATER
                              ? KEY_WOW64_64KEY | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE
                              : KEY_READ;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, rest, 0, access, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

void Log(const char *what, const char *name)
{
    char line[400];
    std::snprintf(line, sizeof line, "qxdeck: plug-in \"%s\" %s\n", name, what);
    OutputDebugStringA(line);
}

// The library path of a "Filename" value: a drive-letter path as it is, a
// plain name in the module directory; anything else is refused.
bool PluginPath(const char *value, const char *directory, char *path)
{
    const bool drive = value[0] != 0 && value[1] == ':';
    if (drive) {
        if (value[2] != '\\')
            return false;
        for (const char *c = value + 2; *c;) {
            const char *next = StrFindChar(c + 1, '\\');
            const size_t n = next ? size_t(next - c - 1) : std::strlen(c + 1);
            if (n == 2 && c[1] == '.' && c[2] == '.')
                return false;
            if (!next)
                break;
            c = next;
        }
        if (StrFindChar(value, '/'))
            return false;
        return CopyPathText(path, value);
    }
    if (!IsPlainFileName(value))
        return false;
    return FormatPathText(path, "%s\\%s", directory, value);
}

} // namespace

QxUtilityCatalog::QxUtilityCatalog(IUtilityMgr *owner, uint32_t catalogueKind) : host(owner), kind(catalogueKind)
{
    registrations.reserve(100);
    items.reserve(100);
    if (QxUtilityManager *manager = static_cast<QxUtilityManager *>(host))
        manager->catalogueList->push_back(this);
}

QxUtilityCatalog::QxUtilityCatalog(const QxUtilityCatalog &master, uint32_t catalogueKind)
    : registrations(master.registrations), items(master.items), utilities(master.utilities),
      nextSubKey(master.nextSubKey), host(master.host), kind(catalogueKind)
{
    if (QxUtilityManager *manager = static_cast<QxUtilityManager *>(host))
        manager->catalogueList->push_back(this);
}

QxUtilityCatalog::~QxUtilityCatalog()
{
    if (kind == 0)
        Unload(); // a shell's copy shares the master's utilities
    else
        ClearDirectoryEntries();
    if (QxUtilityManager *manager = static_cast<QxUtilityManager *>(host)) {
        if (manager->catalogueList)
            std::erase(*manager->catalogueList, this);
        if (manager->catalogue == this)
            manager->catalogue = nullptr;
    }
}

int QxUtilityCatalog::AddUtility(IUtility *groupOf, uint32_t reserved, IUtility *utility)
{
    registrations.push_back({groupOf, reserved, utility, 0});
    if (!Lists(utility))
        utilities.push_back(utility);
    if (utility)
        utility->group = groupOf;
    return 1;
}

bool QxUtilityCatalog::Lists(const IUtility *utility) const
{
    return std::find(utilities.begin(), utilities.end(), utility) != utilities.end();
}

void QxUtilityCatalog::PurgeShared(std::vector<IUtility *> *gone)
{
    std::erase_if(registrations, [](const QxRegistration &r) { return r.utility && r.utility->shareFlag; });
    std::erase_if(items, [](const QxCatalogueItem &i) { return i.utility && i.utility->shareFlag; });
    std::erase_if(utilities, [&](IUtility *u) {
        if (!u || !u->shareFlag)
            return false;
        gone->push_back(u);
        return true;
    });
}

bool QxUtilityCatalog::LoadNextPlugin(QxPluginRecord *record)
{
    QxUtilityManager *manager = static_cast<QxUtilityManager *>(host);
    const char *directory = manager && manager->context ? manager->context->paths->moduleDirectory : "";
    for (;;) {
        char name[260] = {};
        HKEY root = OpenDiscoveryKey(kPluginRoot);
        if (!root)
            return false;
        DWORD size = sizeof name;
        const LONG found = RegEnumKeyExA(root, nextSubKey++, name, &size, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(root);
        if (found != ERROR_SUCCESS)
            return false;

        char keyPath[600], value[260] = {};
        std::snprintf(keyPath, sizeof keyPath, "%s\\%s", kPluginRoot, name);
        if (HKEY key = OpenDiscoveryKey(keyPath)) {
            RegReadString(key, "Filename", value, sizeof value, "");
            RegCloseKey(key);
        }
        if (value[0] == 0 || directory[0] == 0)
            continue;
        char path[QX_PATH_TEXT] = {};
        if (!PluginPath(value, directory, path)) {
            Log("refused: its Filename is neither a drive path nor a plain name", name);
            continue;
        }
        HMODULE module = LoadLibraryA(path);
        if (!module)
            continue;
        const bool device = StrCompareNoCase(name, "QxDisplay") == 0;
        QxPluginRecord r;
        r.module = module;
        r.load = reinterpret_cast<QxLoadUtilityProc>(reinterpret_cast<void *>(GetProcAddress(module, "QxLoadUtility")));
        r.unload = reinterpret_cast<QxUnloadUtilityProc>(reinterpret_cast<void *>(GetProcAddress(module, "QxUnloadUtility")));
        if (device)
            r.deviceMenu = reinterpret_cast<LoadDeviceMenuProc>(reinterpret_cast<void *>(GetProcAddress(module, "LoadDeviceMenu")));
        const size_t registered = registrations.size(), listed = utilities.size();
        if (r.load && r.unload && r.load(host, 1) > 0) {
            if (device)
                g_devicePlugin = true;
            *record = r;
            lastRegistered_ = registered;
            lastListed_ = listed;
            return true;
        }
        if (device)
            g_devicePlugin = false;
        // Whatever a refused plug-in registered leaves with its library.
        registrations.resize(std::min(registrations.size(), registered));
        utilities.resize(std::min(utilities.size(), listed));
        FreeLibrary(module);
    }
}

void QxUtilityCatalog::LoadPlugins(HWND mainWindow)
{
    QxUtilityManager *manager = static_cast<QxUtilityManager *>(host);
    QxUtilityCatalog *saved = manager ? manager->catalogue : nullptr;
    if (manager)
        manager->catalogue = this;
    QxPluginRecord record;
    while (LoadNextPlugin(&record)) {
        if (pluginCount == QX_MAX_PLUGINS) {
            // The table is full: this one goes again.
            Log("unloaded again: more than 20 plug-ins", "");
            registrations.resize(std::min(registrations.size(), lastRegistered_));
            utilities.resize(std::min(utilities.size(), lastListed_));
            record.unload(host);
            FreeLibrary(record.module);
            continue;
        }
        plugins[pluginCount++] = record;
    }
    for (IUtility *u : utilities)
        u->CreatePage(mainWindow);
    if (manager)
        manager->catalogue = saved;
}

void QxUtilityCatalog::Unload()
{
    for (IUtility *u : utilities)
        u->DestroyPage();
    for (uint32_t i = 0; i < pluginCount; i++) {
        if (plugins[i].module && plugins[i].unload) {
            plugins[i].unload(host);
            FreeLibrary(plugins[i].module);
        }
        plugins[i] = QxPluginRecord();
    }
    pluginCount = 0;
    ClearDirectoryEntries();
    registrations.clear();
}

void QxUtilityCatalog::ClearDirectoryEntries()
{
    for (QxCatalogueItem &item : items)
        if (item.icon)
            DestroyIcon(item.icon);
    items.clear();
    QxUtilityManager *manager = static_cast<QxUtilityManager *>(host);
    for (IUtility *h : headings) {
        h->DestroyPage();
        if (manager && manager->currentUtility == h)
            manager->currentUtility = nullptr;
        delete h;
    }
    headings.clear();
}
