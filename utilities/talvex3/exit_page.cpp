// The Exit command: asks about unapplied changes or for a confirmation,
// then ends the manager.
#include <cstring>

#include "message_box.h"
#include "qxdeck.h"
#include "system.h"

QxExit::QxExit(IUtilityMgr *owner) : QxCmdUtility(nullptr, "Exit", 0, owner, "Exit", 1)
{
}

uint32_t QxExit::SetModes(uint32_t askFlag, uint32_t applyFlag)
{
    const uint32_t was = ask;
    ask = askFlag;
    applyOrRevert = applyFlag;
    return was;
}

int QxExit::Apply()
{
    if (busy)
        return 1;
    AppContext *context = GetAppContext();
    if (!host || !context)
        return 0;
    busy = 1;
    const StartupState &s = Startup();
    HWND main = context->paths->mainWindow;
    int answer = IDYES;
    if (!quiet[0] && !quiet[1]) {
        char text[1560] = {};
        if (host->HasUnappliedChanges()) {
            if (ask) {
                const char *fallback = "You have changes that have not been applied yet. Do you want to apply "
                                       "these changes before exiting?";
                if (s.localizer)
                    s.localizer->GetText(text, "MTxExitMsg2", fallback, sizeof text);
                else
                    CopyStringN(text, sizeof text, fallback);
                answer = ShowTimedMessageBox(main, text, s.caption, 0x10023, 0);
                if (applyOrRevert) {
                    if (answer == IDYES)
                        host->Apply(nullptr);
                    else if (answer == IDNO)
                        host->Revert(nullptr);
                }
                if (answer != IDCANCEL)
                    answer = IDYES;
            }
        } else if (ask) {
            HKEY key = nullptr;
            DWORD confirm = 1;
            if (RegOpenPath(kQxOptionsKey, KEY_READ, &key, false) == ERROR_SUCCESS) {
                confirm = RegReadDword(key, "OptExitDlg", 1);
                RegCloseKey(key);
            }
            if (confirm) {
                char format[1560] = {}, check[260] = {};
                if (s.localizer) {
                    s.localizer->GetText(format, "MTxExitMsg1", "", sizeof format);
                    s.localizer->GetText(check, "MTxExitShowDlg", "Do not show this dialog again", sizeof check);
                } else {
                    CopyStringN(check, sizeof check, "Do not show this dialog again");
                }
                FormatLocalizedText(text, sizeof text, format,
                                    "This will exit %s completely.  Are you sure you want to continue?", s.caption);
                MessageBoxOptions options = {};
                options.size = 360;
                options.options = QXMB_CALLBACK | QXMB_CHECK_BOX | QXMB_CENTER_ON_OWNER;
                options.callback = MessageBoxStyleHook;
                options.checkText = check;
                answer = ShowSkinnedMessageBox(main, text, s.caption, 0x10024, &options);
                if (options.checkState && RegOpenPath(kQxOptionsKey, KEY_ALL_ACCESS, &key, true) == ERROR_SUCCESS) {
                    RegWriteDword(key, "OptExitDlg", 0);
                    RegCloseKey(key);
                }
            }
        }
    }
    if (answer == IDYES) {
        // The main window's clean-up leaves this entry to delete itself.
        MainObjects &m = Main();
        std::erase(m.pages, static_cast<IUtility *>(this));
        if (m.exit == this)
            m.exit = nullptr;
        m.exitDone = true;
        if (main)
            DestroyWindow(main);
        delete this;
        return 1;
    }
    busy = 0;
    return 1;
}
