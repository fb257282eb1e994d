// Directory files: which utilities a shell presents, in which order and
// under which headings. "qxdeck.dir" serves the tree and banner shells,
// "QxTray.dir" the tray menu; each is read again at every attach and
// rebuilds the catalogue's items. A missing file is replaced by a built-in
// list of the same name, whose rows keep their carriage return.
#include <cstdio>
#include <cstring>
#include <vector>

#include "qxdeck.h"
#include "system.h"

namespace
{

constexpr int kRowSize = 32, kRows = 31;
constexpr int kMaxDepth = 9;
constexpr int kLineText = 260; // 259 characters a read

const char kDeckRows[kRows][kRowSize] = {
    "[Basic]\r\n",       "\tDisplay\r\n", "\tOverlay\r\n", "\tGamma\r\n",        "\tInfo\r\n",
    "[Advanced]\r\n",    "\tCfg3d\r\n",   "\tRotation\r\n", "\tTintora\r\n",     "\tRefLock\r\n",
    "\tPower\r\n",       "\tThermal\r\n", "\tTurbo\r\n",    "\tTwinvex\r\n",     "\tConfigStereo\r\n",
    "\thotkey2\r\n",     "*DisplayUnit:*\r\n",
};

const char kTrayRows[kRows][kRowSize] = {
    "[Displays]\r\n", "\t*DisplayUnit:*\r\n", "*MTxModes*\r\n", "[-]\r\n",   "[Devices]\r\n", "\tDisplay\r\n",
    "\t[-]\r\n",      "\t*Dev-*\r\n",         "*Rotate*\r\n",   "Overlay\r\n", "Gamma\r\n",     "Info\r\n",
    "[-]\r\n",        "Cfg3d\r\n",            "Tintora\r\n",    "RefLock\r\n", "Power\r\n",     "Thermal\r\n",
    "Turbo\r\n",      "Twinvex\r\n",          "hotkey2\r\n",    "ConfigStereo\r\n", "[-]\r\n",  "Group View\r\n",
    "Tree View\r\n",  "[-]\r\n",              "Opts\r\n",       "About\r\n",   "[-]\r\n",       "Exit\r\n",
};

void Log(const char *what, const char *file, int line)
{
    char text[400];
    std::snprintf(text, sizeof text, "qxdeck: %s line %d: %s\n", file, line + 1, what);
    OutputDebugStringA(text);
}

// The utility whose identifier is the text of the line's first characters.
IUtility *FindByPrefix(const QxUtilityCatalog *catalogue, const char *text)
{
    for (IUtility *u : catalogue->utilities) {
        if (!u)
            continue;
        char id[260] = {};
        u->GetText(0, id, sizeof id);
        const size_t n = std::strlen(id);
        if (std::strlen(text) >= n && StrCompareNoCaseN(text, id, n) == 0)
            return u;
    }
    return nullptr;
}

// The name of a "[name]" or "*pattern*" line: up to the closing mark, or
// the rest of the line less its last character.
void EnclosedName(const char *text, char close, char *out, size_t size)
{
    const char *end = StrFindChar(text, close);
    size_t n = end ? size_t(end - text) : std::strlen(text);
    if (!end && n > 0)
        n--;
    if (n >= size)
        n = size - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
}

// A "{file}" icon from the current skin's folder, shared; none for a name
// that is not a plain file name.
HICON LoadEntryIcon(const char *brace, const char *file, int line)
{
    char name[kLineText] = {};
    const char *end = StrFindChar(brace + 1, '}');
    const size_t n = end ? size_t(end - brace - 1) : std::strlen(brace + 1);
    std::memcpy(name, brace + 1, n < sizeof name ? n : sizeof name - 1);
    if (!IsPlainFileName(name)) {
        Log("icon name refused (not a plain file name)", file, line);
        return nullptr;
    }
    const AppContext *context = GetAppContext();
    char path[QX_PATH_TEXT] = {};
    if (!FormatPathText(path, "%s\\skins\\%s\\%s", context->paths->moduleDirectory, context->skin->skinFolder, name))
        return nullptr;
    return static_cast<HICON>(LoadImageA(nullptr, path, IMAGE_ICON, 32, 32, LR_LOADFROMFILE | LR_SHARED));
}

// Last read's headings, handed out again by name so that what holds one
// across a read of an unchanged file keeps a live entry; the ones not
// placed again are deleted after the read.
struct HeadingPool {
    std::vector<IUtility *> spare;

    IUtility *Take(const char *name, IUtilityMgr *host)
    {
        for (IUtility *&h : spare) {
            char id[260] = {};
            if (h)
                h->GetText(0, id, sizeof id);
            if (h && std::strcmp(id, name) == 0) {
                IUtility *again = h;
                h = nullptr;
                again->stateFlags = 0;
                return again;
            }
        }
        return new QxCatalogItem(name, 1, host, nullptr, 1);
    }
    void Release(QxUtilityCatalog *catalogue)
    {
        QxUtilityManager *manager = static_cast<QxUtilityManager *>(catalogue->host);
        for (IUtility *h : spare) {
            if (manager && h && manager->currentUtility == h)
                manager->currentUtility = nullptr;
            delete h;
        }
        spare.clear();
    }
};

// What the parser keeps between lines.
struct Placement {
    IUtility *last[kMaxDepth + 1] = {};
    int previous = 0;
};

void Append(QxUtilityCatalog *catalogue, IUtility *parent, IUtility *preceding, IUtility *utility, HICON icon)
{
    catalogue->items.push_back({parent, preceding, utility, icon});
}

// A heading or name line's entry at depth d.
void PlaceEntry(QxUtilityCatalog *catalogue, Placement *p, int d, IUtility *utility, HICON icon)
{
    IUtility *parent = nullptr, *preceding = nullptr;
    const int previous = p->previous;
    if (catalogue->items.empty()) {
    } else if (previous < d) {
        parent = p->last[previous];
    } else if (d < previous) {
        parent = d > 0 ? p->last[d - 1] : nullptr;
        preceding = p->last[d];
    } else if (d > 0) {
        parent = catalogue->items.back().parent;
        preceding = catalogue->items.back().utility;
    }
    Append(catalogue, parent, preceding, utility, icon);
    p->last[d] = utility;
    p->previous = d;
}

// Every utility whose identifier holds the pattern, with the utilities of
// its group nested below it.
void PlacePattern(QxUtilityCatalog *catalogue, Placement *p, int level, const char *pattern, const char *file,
                  int line)
{
    int d = level;
    const int from = level;
    bool matched = false;
    IUtility *firstGroup = nullptr;
    for (IUtility *u : catalogue->utilities) {
        if (!u)
            continue;
        char id[260] = {};
        u->GetText(0, id, sizeof id);
        if (StrFindSubstring(id, pattern) && (!matched || u->group == firstGroup)) {
            d = level;
            IUtility *parent = level > 0 ? p->last[level - 1] : nullptr;
            IUtility *preceding = !matched || catalogue->items.empty() ? nullptr : p->last[level];
            if (!matched)
                firstGroup = u->group;
            matched = true;
            Append(catalogue, parent, preceding, u, nullptr);
            p->last[level] = u;
            continue;
        }
        for (int at = from; at <= d; at++) {
            if (!p->last[at] || p->last[at] != u->group)
                continue;
            if (at == kMaxDepth) {
                Log("entry nested deeper than 9 levels left out", file, line);
                break;
            }
            IUtility *preceding = at == d || catalogue->items.empty() ? nullptr : p->last[at + 1];
            Append(catalogue, p->last[at], preceding, u, nullptr);
            d = at + 1;
            p->last[d] = u;
            break;
        }
    }
    p->previous = d;
}

} // namespace

bool DirectoryReader::Open(const char *path)
{
    Close();
    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        file = nullptr;
        return false;
    }
    return true;
}

void DirectoryReader::Close()
{
    if (file)
        CloseHandle(file);
    file = nullptr;
    count = at = 0;
    ended = false;
}

int DirectoryReader::NextChar()
{
    if (at == count) {
        if (ended)
            return -1;
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr) || read == 0) {
            ended = true;
            return -1;
        }
        count = read;
        at = 0;
    }
    return static_cast<unsigned char>(buffer[at++]);
}

int DirectoryReader::Peek()
{
    const int c = NextChar();
    if (c >= 0)
        at--;
    return c;
}

bool DirectoryReader::ReadLine(char *out, int size)
{
    // Text mode: a carriage return before a line feed is dropped.
    int n = 0;
    while (n < size - 1) {
        int c = NextChar();
        if (c < 0)
            break;
        if (c == '\r' && Peek() == '\n')
            c = NextChar();
        out[n++] = char(c);
        if (c == '\n')
            break;
    }
    out[n] = 0;
    return n > 0;
}

bool ReadDirectoryLine(char *buffer, int size, DirectoryReader *file, int line, const char *fileName)
{
    if (!buffer || size <= 0)
        return false;
    buffer[0] = 0;
    if (file && file->file)
        return file->ReadLine(buffer, size);
    const char(*rows)[kRowSize] = nullptr;
    if (fileName && StrCompareNoCase(fileName, "qxdeck.dir") == 0)
        rows = kDeckRows;
    else if (fileName && StrCompareNoCase(fileName, "QxTray.dir") == 0)
        rows = kTrayRows;
    if (!rows || line < 0 || line >= kRows || rows[line][0] == 0)
        return false;
    CopyStringN(buffer, size_t(size), rows[line]);
    return true;
}

int ReadDirectoryFile(QxUtilityCatalog *catalogue, const char *fileName)
{
    if (!catalogue || !fileName)
        return 0;
    const AppContext *context = GetAppContext();
    char path[QX_PATH_TEXT] = {};
    DirectoryReader reader;
    if (FormatPathText(path, "%s\\%s", context->paths->moduleDirectory, fileName))
        reader.Open(path);
    for (QxCatalogueItem &item : catalogue->items)
        if (item.icon)
            DestroyIcon(item.icon);
    catalogue->items.clear();
    HeadingPool pool;
    pool.spare.swap(catalogue->headings);
    for (IUtility *h : pool.spare)
        h->DestroyPage();

    Placement p;
    char line[kLineText];
    for (int number = 0; ReadDirectoryLine(line, sizeof line, &reader, number, fileName); number++) {
        int depth = 0;
        const char *text = line;
        while (*text == '\t') {
            text++;
            depth++;
        }
        if (depth > kMaxDepth) {
            Log("nested deeper than 9 tabs: placed at depth 9", fileName, number);
            depth = kMaxDepth;
        }
        char body[kLineText] = {};
        CopyStringN(body, sizeof body, text);
        if (const size_t n = std::strlen(body); n > 0 && body[n - 1] == '\n')
            body[n - 1] = 0;
        const char *brace = StrFindChar(body, '{');

        if (body[0] == '[') {
            if (StrCompareNoCase(body + 1, "Devices]") == 0 && !g_devicePlugin)
                continue;
            char name[kLineText] = {};
            EnclosedName(body + 1, ']', name, sizeof name);
            IUtility *heading = pool.Take(name, catalogue->host);
            heading->host = catalogue->host;
            catalogue->headings.push_back(heading);
            PlaceEntry(catalogue, &p, depth, heading, brace ? LoadEntryIcon(brace, fileName, number) : nullptr);
        } else if (body[0] == '*') {
            char pattern[kLineText] = {};
            EnclosedName(body + 1, '*', pattern, sizeof pattern);
            PlacePattern(catalogue, &p, depth, pattern, fileName, number);
        } else if (body[0] == ';') {
            continue;
        } else if (IUtility *u = FindByPrefix(catalogue, body)) {
            PlaceEntry(catalogue, &p, depth, u, brace ? LoadEntryIcon(brace, fileName, number) : nullptr);
        }
    }
    reader.Close();
    pool.Release(catalogue);
    return 1;
}
