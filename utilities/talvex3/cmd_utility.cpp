// The base of the manager's built-in pages and commands, and the catalogue
// group entry. Display names come from a second localiser on
// "qxdeck.cfg", shared by every entry and closed with the last one.
#include <cstdio>
#include <cstring>

#include "qxdeck.h"
#include "system.h"

namespace
{

uint32_t g_instances = 0;
ILocalize *g_pageLocalizer = nullptr;

ILocalize *PageLocalizer()
{
    if (!g_pageLocalizer) {
        AppContext *context = GetAppContext();
        char file[QX_PATH_TEXT] = {};
        FormatPathText(file, "%s\\qxdeck.cfg", context->paths->moduleDirectory);
        g_pageLocalizer = context->localizer->Open(file);
    }
    return g_pageLocalizer;
}

} // namespace

QxCmdUtility::QxCmdUtility(HWND page, const char *id, uint32_t share, IUtilityMgr *owner, const char *fallback,
                           uint32_t keyedText)
    : pageWindow(page), keyed(keyedText)
{
    kind = QX_UTIL_COMMAND;
    stateFlags = 0;
    shareFlag = share;
    host = owner;
    if (id) {
        CopyStringN(identifier, sizeof identifier, id);
        CopyStringN(displayText, sizeof displayText, id);
    }
    if (fallback)
        CopyStringN(defaultText, sizeof defaultText, fallback);
    g_instances++;
}

QxCmdUtility::~QxCmdUtility()
{
    if (--g_instances == 0 && g_pageLocalizer) {
        if (AppContext *context = GetAppContext())
            context->localizer->Close(g_pageLocalizer);
        g_pageLocalizer = nullptr;
    }
}

uint32_t QxCmdUtility::InstanceCount()
{
    return g_instances;
}

void QxCmdUtility::LocalisedName(const char *key, const char *fallback, char *buffer, int size)
{
    char out[260] = {};
    if (ILocalize *l = PageLocalizer())
        l->GetText(out, key, fallback, sizeof out);
    else
        CopyStringN(out, sizeof out, fallback);
    CopyStringN(buffer, size_t(size), out);
}

void QxCmdUtility::GetText(int textKind, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    if (textKind != 1) {
        CopyStringN(buffer, size_t(size), identifier);
        return;
    }
    char key[280];
    if (keyed)
        std::snprintf(key, sizeof key, "Txt%s", identifier);
    else
        CopyStringN(key, sizeof key, identifier);
    LocalisedName(key, defaultText[0] ? defaultText : identifier, buffer, size);
}

void QxCmdUtility::GetDescription(char *buffer, int size)
{
    if (buffer && size > 0)
        CopyStringN(buffer, size_t(size), description);
}

QxCatalogItem::QxCatalogItem(const char *id, uint32_t share, IUtilityMgr *owner, const char *fallback,
                             uint32_t keyedText)
    : QxCmdUtility(nullptr, id, share, owner, fallback, keyedText)
{
    kind = QX_UTIL_HEADING;
    stateFlags = 0;
    if (id) {
        CopyStringN(identifier, sizeof identifier, id);
        CopyStringN(displayText, sizeof displayText, id);
    }
}

void QxCatalogItem::GetText(int textKind, char *buffer, int size)
{
    QxCmdUtility::GetText(textKind, buffer, size);
}

void QxCatalogItem::GetDescription(char *buffer, int size)
{
    QxCmdUtility::GetDescription(buffer, size);
}
