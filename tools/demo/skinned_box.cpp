// The skinned message-box section: the display-change question with its
// 15-second countdown, once in English (no language file) and once from a
// German language file written into the sandbox; after three seconds each
// box is saved as "message_box_<language>.png", then answered "No".
#include "skinned_box.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "message_box.h"
#include "localize.h"
#include "sim/desktop_sim.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "winuser.h"

namespace
{

constexpr char kGermanFile[] = "c:\\app\\qxdeck.cfg";

void WriteGermanFile()
{
    const std::filesystem::path host = sim::sandbox::HostPath(kGermanFile);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary)
        << "[Language]\r\nLanguage=German\r\n"
           "[German]\r\nMsgKeepDisp=M\xF6" "chten Sie diese Anzeigeeinstellungen beibehalten?\r\n"
           "TxtKeepCaption=Anzeigeeinstellungen\r\nTxtYes=&Ja\r\nTxtNo=&Nein\r\n";
}

void ShowOnce(const char *language, const char *file)
{
    auto *manager = new CQxLocalizeManager;
    manager->Init(nullptr, nullptr);
    ILocalize *texts = manager->Open(file);
    char question[256], caption[64], yes[64], no[64];
    texts->GetText(question, "MsgKeepDisp", "Do you want to keep these display settings?", sizeof question);
    texts->GetText(caption, "TxtKeepCaption", "Display Settings", sizeof caption);
    texts->GetText(yes, "TxtYes", "&Yes", sizeof yes);
    texts->GetText(no, "TxtNo", "&No", sizeof no);
    SetMessageBoxButtonText(IDYES, yes);
    SetMessageBoxButtonText(IDNO, no);

    MessageBoxOptions options{};
    options.size = sizeof options;
    options.countdownMs = 15000;
    options.options = QXMB_SHOW_COUNTDOWN;
    const std::string png = std::string("message_box_") + language + ".png";
    bool saved = false;
    simdesktop::AddStep([&] {
        simdesktop::Advance(3000);
        saved = simdesktop::WritePng(simdesktop::Capture(), png.c_str());
        simdesktop::ClickWindow(GetDlgItem(GetActiveWindow(), IDNO));
    });
    const int answer = ShowSkinnedMessageBox(nullptr, question, caption, 0x10124, &options);
    const RECT r = LastMessageBoxRect();
    std::printf("    %-7s \"%s\" (%s): box at (%d, %d) %d x %d, answered %d after 3 s of 15; %s %s\n", language,
                question, texts->GetLanguageName(), static_cast<int>(r.left), static_cast<int>(r.top),
                static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top), answer, png.c_str(),
                saved ? "saved" : "NOT saved");
    SetMessageBoxButtonText(IDYES, "&Yes");
    SetMessageBoxButtonText(IDNO, "&No");
    manager->Release();
}

} // namespace

void DemonstrateSkinnedMessageBox()
{
    std::printf("skinned message box: \"MsgKeepDisp\" with its countdown over the desktop\n");
    simdesktop::Reset();
    simdesktop::SetScreenSize(640, 360);
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::Seven));
    ShowOnce("English", "c:\\app\\missing.cfg");
    WriteGermanFile();
    ShowOnce("German", kGermanFile);
    simwin32::SetWindowsProfile(simwin32::Profile(simwin32::WindowsRelease::VistaSp2));
    simdesktop::Reset();
}
