// Localisation over language files generated in the sandbox: the INI
// stand-in's rules, the language the manager chooses, a file's own
// "Language", text look-ups with their English fallback, the safe
// localised formats, translated control texts that resize their controls,
// a dialog moved to a larger font, and the chip-family codes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "dialog_skin.h"
#include "localize.h"
#include "system.h"
#include "test_files.h"
#include "sim/debug_capture.h"
#include "sim/desktop_sim.h"
#include "sim/sandbox.h"
#include "sim/win32_sim.h"
#include "winuser.h"

namespace
{

void WriteText(const char *path, const std::string &text)
{
    toolkittest::WriteSandboxFile(path, text);
}

// Reads in binary so that each "\r\n" stays in the string and line endings can be compared
// exactly. A file that cannot be opened gives an empty string.
std::string ReadText(const char *path)
{
    std::ifstream in(sim::sandbox::HostPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shared fixture: the simulated Win32 layer, the desktop and the sandbox are reset before and
// after a test, so files, windows, languages and hidden exports do not carry over into the next
// one.
class ToolkitLocalize : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        sim::sandbox::Reset();
    }
    void TearDown() override
    {
        simdesktop::Reset();
        simwin32::Reset();
        sim::sandbox::Reset();
    }
};

using ToolkitProfileFiles = ToolkitLocalize;

// The alias keeps the same fixture but gives the INI tests their own suite name.
TEST_F(ToolkitProfileFiles, ReadsTrimsUnquotesAndCuts)
{
    // Blanks around the name and the value, quotes, a comment and an empty line are all put in on
    // purpose; the look-ups below also change the letter case of section and key.
    WriteText("c:\\app\\a.ini", "; a comment\r\n[General]\r\n  Name  =  \"quoted value\"  \r\nCount=42\r\n"
                                "Other=x\r\n\r\n[second]\r\nKey=v2\r\n");
    char out[64];
    // The answer counts the characters copied without the terminator: "quoted value" is 12 after
    // trimming and unquoting.
    EXPECT_EQ(GetPrivateProfileStringA("general", "NAME", "d", out, sizeof out, "c:\\app\\a.ini"), 12u);
    EXPECT_STREQ(out, "quoted value");
    // A buffer of 6 holds five characters and the terminator, so the value is cut to "quote" and
    // the answer is 5.
    EXPECT_EQ(GetPrivateProfileStringA("General", "Name", "d", out, 6, "c:\\app\\a.ini"), 5u);
    EXPECT_STREQ(out, "quote");
    // The default goes through trimming too, so "  def  " comes back as three characters.
    EXPECT_EQ(GetPrivateProfileStringA("General", "Missing", "  def  ", out, sizeof out, "c:\\app\\a.ini"), 3u);
    EXPECT_STREQ(out, "def");
    // A null default counts as an empty one, and the buffer is still terminated.
    EXPECT_EQ(GetPrivateProfileStringA("General", "Missing", nullptr, out, sizeof out, "c:\\app\\a.ini"), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(GetPrivateProfileIntA("GENERAL", "count", 7, "c:\\app\\a.ini"), 42u);
    // The default of 7 stands in for a missing key or file. A key that is there but holds no
    // number, here "x", reads as 0.
    EXPECT_EQ(GetPrivateProfileIntA("General", "Other", 7, "c:\\app\\a.ini"), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("General", "None", 7, "c:\\app\\missing.ini"), 7u);
    // Lists: each name terminated, the list ended by one more terminator.
    char list[64];
    // A null section asks for the section names. The count takes in each name's terminator but not
    // the closing one: 8 for "General" and 7 for "second" make 15, so n + 1 covers all 16 bytes.
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, nullptr, list, sizeof list, "c:\\app\\a.ini");
    EXPECT_EQ(std::string(list, n + 1), std::string("General\0second\0\0", 16));
    n = GetPrivateProfileStringA("General", nullptr, nullptr, list, sizeof list, "c:\\app\\a.ini");
    EXPECT_EQ(std::string(list, n + 1), std::string("Name\0Count\0Other\0\0", 18));
    // A list that does not fit is cut, still double-terminated, and answers size - 2.
    std::memset(list, 'x', sizeof list);
    n = GetPrivateProfileStringA("General", nullptr, nullptr, list, 8, "c:\\app\\a.ini");
    EXPECT_EQ(n, 6u);
    // Eight bytes leave room for six of the list and two terminators, so "Count" is cut after its
    // "C": "Name", a terminator, "C", then two more.
    EXPECT_EQ(std::string(list, 8), std::string("Name\0Co\0\0", 8).substr(0, 6) + std::string("\0\0", 2));
    // Cut just after a whole name: the list still ends inside the buffer.
    std::memset(list, 'x', sizeof list);
    n = GetPrivateProfileStringA("General", nullptr, nullptr, list, 12, "c:\\app\\a.ini");
    EXPECT_EQ(n, 10u);
    // Ten bytes of names fill positions 0 to 9 and the terminators take 10 and 11. The thirteenth
    // byte must still be the "x" of the memset, which shows that nothing was written past the 12
    // bytes given.
    EXPECT_EQ(std::string(list, 13), std::string("Name\0Count\0\0x", 13).substr(0, 10) + std::string("\0\0x", 3));
}

TEST_F(ToolkitProfileFiles, WritesCreateReplaceAndDelete)
{
    const char *file = "c:\\app\\w.ini";
    // The folder is made by hand; the file itself comes into being with the first write below.
    std::filesystem::create_directories(std::filesystem::path(sim::sandbox::HostPath(file)).parent_path());
    EXPECT_TRUE(WritePrivateProfileStringA("General", "A", "1", file));
    EXPECT_TRUE(WritePrivateProfileStringA("General", "B", "2", file));
    EXPECT_TRUE(WritePrivateProfileStringA("Other", "C", "3", file));
    // Section and key match without regard to case. The key line is rewritten with the new
    // spelling "a", while the section header keeps its old "General".
    EXPECT_TRUE(WritePrivateProfileStringA("general", "a", "one", file));
    EXPECT_EQ(ReadText(file), "[General]\r\na=one\r\nB=2\r\n[Other]\r\nC=3\r\n");
    // A null value removes the key's line; a null key, as in the next call, removes the whole
    // section with its header.
    EXPECT_TRUE(WritePrivateProfileStringA("General", "B", nullptr, file));
    EXPECT_TRUE(WritePrivateProfileStringA("Other", nullptr, nullptr, file));
    EXPECT_EQ(ReadText(file), "[General]\r\na=one\r\n");
    // The file is read afresh: an edit behind the functions' back is seen.
    WriteText(file, "[General]\r\na=edited\r\n");
    char out[16];
    GetPrivateProfileStringA("General", "a", "", out, sizeof out, file);
    EXPECT_STREQ(out, "edited");
}

// A language file with English, German and French sections.
void WriteLanguageFile(const char *path, const char *language)
{
    std::string text;
    // A null language leaves the [Language] section out altogether, which is a different case from
    // a section that says "Auto".
    if (language)
        text += std::string("[Language]\r\nLanguage=") + language + "\r\n";
    // TxtOnlyEnglish stands in the English section alone, to exercise the fallback. The French
    // literal is split after \xE7 because the "a" that follows is a hex digit and would be read as
    // part of the escape.
    text += "[English]\r\nTxtOK=OK\r\nTxtOnlyEnglish=English only\r\nTxMode=%d x %d\r\n"
            "[German]\r\nTxtOK=Gut\r\nGerman=Deutsch\r\nTxMode=%d mal %d\r\n"
            "[French]\r\nTxtOK=Bien\r\nFrench=Fran\xE7" "ais\r\n";
    WriteText(path, text);
}

TEST_F(ToolkitLocalize, InterfaceLanguageChoosesTheRow)
{
    // The interface language, the name expected for it and its row in g_languageTable. Both
    // Chinese and both Portuguese variants are here because the sublanguage decides between them,
    // while the two English ones share row 0.
    const struct {
        uint16_t ui;
        const char *name;
        int row;
    } cases[] = {{0x0804, "Simplified Chinese", 10}, {0x1404, "Traditional Chinese", 14},
                 {0x0416, "Portuguese Brazilian", 6}, {0x0816, "Portuguese Standard", 5},
                 {0x0409, "English", 0},           {0x0809, "English", 0},
                 {0x0407, "German", 19},           {0x041E, "Thai", 26},
                 {0x0401, "English", 0} /* Arabic has no row */};
    for (const auto &c : cases) {
        // The system locale is held at German throughout, so a manager that asked for it instead
        // of the interface language would fail on the other rows.
        simwin32::SetLanguages(0x0407, c.ui);
        auto *manager = new CQxLocalizeManager;
        EXPECT_EQ(manager->Init(nullptr, nullptr), 1);
        EXPECT_EQ(manager->LanguageRowIndex(), c.row) << std::hex << c.ui;
        EXPECT_STREQ(g_languageTable[manager->LanguageRowIndex()].name, c.name);
        // GetLanguage indexes the manager's name table and LanguageRowIndex indexes
        // g_languageTable. The two numbers are not interchangeable, so the test checks that both
        // lead to the same name.
        EXPECT_STREQ(manager->GetLanguageTable()[manager->GetLanguage()].key, c.name);
        manager->Release();
    }
    // Without GetUserDefaultUILanguage the system's default locale decides.
    simwin32::HideExport("kernel32.dll", "GetUserDefaultUILanguage");
    // The two settings differ, German for the system and French for the interface, so the German
    // result can come only from the fallback.
    simwin32::SetLanguages(0x0407, 0x040C);
    auto *manager = new CQxLocalizeManager;
    manager->Init("Auto", nullptr);
    EXPECT_STREQ(g_languageTable[manager->LanguageRowIndex()].name, "German");
    manager->Release();
}

TEST_F(ToolkitLocalize, FileLanguageOverridesAndTextsFallBackToEnglish)
{
    simwin32::SetLanguages(0x040C, 0x040C); // French
    WriteLanguageFile("c:\\app\\german.cfg", "German");
    WriteLanguageFile("c:\\app\\auto.cfg", "Auto");
    WriteLanguageFile("c:\\app\\plain.cfg", nullptr);
    auto *manager = new CQxLocalizeManager;
    manager->Init(nullptr, nullptr);
    ILocalize *german = manager->Open("c:\\app\\german.cfg");
    ILocalize *automatic = manager->Open("c:\\app\\auto.cfg");
    ILocalize *plain = manager->Open("c:\\app\\plain.cfg");
    char text[64];
    // The manager itself has chosen French. Just the file that names German departs from that;
    // "Auto" and a file without a [Language] section both follow the manager.
    const struct {
        ILocalize *l;
        const char *name;
        const char *ok;
    } rows[] = {{german, "German", "Gut"}, {automatic, "French", "Bien"}, {plain, "French", "Bien"}};
    for (const auto &r : rows) {
        EXPECT_STREQ(r.l->GetLanguageName(), r.name);
        EXPECT_EQ(r.l->GetText(text, "TxtOK", "default", sizeof text), 1);
        EXPECT_STREQ(text, r.ok);
        EXPECT_FALSE(r.l->IsEnglish());
        EXPECT_FALSE(r.l->IsThai());
    }
    // The manager's own choice stays French.
    EXPECT_STREQ(g_languageTable[manager->LanguageRowIndex()].name, "French");
    // A key missing from the chosen section: the caller's default, else English.
    EXPECT_EQ(german->GetText(text, "TxtOnlyEnglish", "given", sizeof text), 1);
    EXPECT_STREQ(text, "given");
    // With no default the English section is searched. The answer is then 12, which equals the
    // length of "English only", so callers should test for non-zero and not for 1.
    EXPECT_EQ(german->GetText(text, "TxtOnlyEnglish", nullptr, sizeof text), 12);
    EXPECT_STREQ(text, "English only");
    EXPECT_EQ(german->GetText(text, "TxtNowhere", nullptr, sizeof text), 0);
    // SetWindowText keeps the window's text when nothing is found.
    HWND window = CreateWindowExA(0, "Static", "before", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(german->SetWindowText(window, "TxtNowhere", nullptr), 0);
    GetWindowTextA(window, text, sizeof text);
    EXPECT_STREQ(text, "before");
    EXPECT_EQ(german->SetWindowText(window, "TxtOK", nullptr), 1);
    GetWindowTextA(window, text, sizeof text);
    EXPECT_STREQ(text, "Gut");
    DestroyWindow(window);
    // Right-to-left only by a given name; SetValue hands the localiser back.
    EXPECT_FALSE(german->IsRightToLeft(nullptr));
    // The answer depends on the name passed in and not on the localiser's own language, which is
    // German here; the name matches in lower case.
    EXPECT_TRUE(german->IsRightToLeft("hebrew"));
    EXPECT_EQ(german->SetValue(5), german);
    // Close: a foreign localiser and null give 0 and delete nothing.
    auto *other = new CQxLocalizeManager;
    ILocalize *foreign = other->Open("c:\\app\\plain.cfg");
    EXPECT_EQ(manager->Close(foreign), 0);
    EXPECT_EQ(manager->Close(nullptr), 0);
    EXPECT_EQ(foreign->GetText(text, "TxtOK", nullptr, sizeof text), 1); // still alive
    EXPECT_EQ(manager->Close(plain), 1);
    // The pointer is stale by now and must merely be compared with the localisers still open, not
    // followed.
    EXPECT_EQ(manager->Close(plain), 0);
    // The foreign localiser belongs to this manager and is not used after this call.
    other->Release();
    // A later choice moves the open localisers' rows, not their name index.
    manager->SelectLanguage("Thai");
    EXPECT_TRUE(german->IsThai());
    EXPECT_STREQ(german->GetLanguageName(), "German");
    manager->Release();
}

TEST_F(ToolkitLocalize, DisplayNamesReadFromTheRememberedRowOn)
{
    WriteLanguageFile("c:\\app\\names.cfg", nullptr);
    auto *manager = new CQxLocalizeManager;
    manager->Init("English", "c:\\app\\names.cfg");
    manager->SelectLanguage("German");
    LanguageNameRow *names = manager->GetLanguageTable();
    // A language's display name is looked up in its own section under its own name, as in
    // "German=Deutsch" below [German]. Thai has no section in this file, so its display text stays
    // the plain key.
    EXPECT_STREQ(names[FindLanguageNameRow("German")].display, "Deutsch");
    EXPECT_STREQ(names[FindLanguageNameRow("French")].display, "Fran\xE7" "ais");
    EXPECT_STREQ(names[FindLanguageNameRow("Thai")].display, "Thai");
    // The two tables' rows differ from row 10 on.
    EXPECT_EQ(FindLanguageRow("German"), 19);
    EXPECT_EQ(FindLanguageNameRow("German"), 16);
    // The display texts are changed in place in the table, so the two rows this test altered get
    // their plain names back before the manager goes.
    CopyStringN(names[FindLanguageNameRow("German")].display, 260, "German");
    CopyStringN(names[FindLanguageNameRow("French")].display, 260, "French");
    manager->Release();
}

TEST_F(ToolkitLocalize, LocalisedFormatsTakeOnlyMatchingTranslations)
{
    // The reference format takes two ints. A translation is used if its conversions take the same
    // arguments in the same order; otherwise the reference format itself is printed, which gives
    // "800 x 600".
    const struct {
        const char *translated;
        const char *expected;
    } cases[] = {
        {"%d mal %d", "800 mal 600"},     // a good translation
        {"%s x %d", "800 x 600"},         // a string where a number is
        {"%d%n", "800 x 600"},            // a write through an argument
        {"%d", "800 x 600"},              // a conversion missing
        {"%d x %d x %d", "800 x 600"},    // one too many
        {"%2$d x %1$d", "800 x 600"},     // positional
        {"%ld x %d", "800 x 600"},        // another length
        {"%5d x %-3d|", "  800 x 600|"},  // widths are the translator's
        {"%d %% x %d", "800 % x 600"},    // a literal percent
        {"", "800 x 600"},
        {nullptr, "800 x 600"},
    };
    for (const auto &c : cases) {
        char out[64];
        FormatLocalizedText(out, sizeof out, c.translated, "%d x %d", 800, 600);
        EXPECT_STREQ(out, c.expected) << (c.translated ? c.translated : "(null)");
    }
    // A star takes an int argument of its own, so it has to appear in both formats; "d" and "i"
    // take the same type and are interchangeable. A lone percent at the end is an incomplete
    // conversion and is refused even against itself.
    EXPECT_TRUE(SameFormatArguments("%*d %s", "%*i %s"));
    EXPECT_FALSE(SameFormatArguments("%*d %s", "%d %s"));
    EXPECT_FALSE(SameFormatArguments("100%", "100%"));
    // A refused translation is logged once.
    auto refusals = [] {
        // Counts the captured debug lines that quote this one translation, so other output does
        // not disturb the number.
        size_t n = 0;
        for (const auto &line : sim::debug::Lines())
            n += line.text.find("%s mal %s") != std::string::npos;
        return n;
    };
    // None of the cases above uses "%s mal %s", so its first refusal falls inside the loop: three
    // calls, one new line.
    const size_t before = refusals();
    char out[32];
    for (int i = 0; i < 3; ++i)
        FormatLocalizedText(out, sizeof out, "%s mal %s", "%d x %d", 1, 2);
    EXPECT_EQ(refusals(), before + 1);
    // Through a language file.
    WriteLanguageFile("c:\\app\\german.cfg", "German");
    auto *manager = new CQxLocalizeManager;
    ILocalize *german = manager->Open("c:\\app\\german.cfg");
    char format[64];
    // The format fetched from the file is treated as untested input: FormatLocalizedText still
    // gets the built-in format, which tells it what arguments are really passed.
    german->GetText(format, "TxMode", "%d x %d", sizeof format);
    FormatLocalizedText(out, sizeof out, format, "%d x %d", 1024, 768);
    EXPECT_STREQ(out, "1024 mal 768");
    manager->Release();
}

TEST_F(ToolkitLocalize, ChipFamilyCodes)
{
    // Every device ID the simulated boards use has a family the video
    // colour page accepts.
    const uint32_t accepted[] = {0x8, 0x1000B, 0x1000D, 0x2000E, 0x2000F, 0x20010, 0x20011, 0x30012};
    for (uint16_t id : {0x6122, 0x612F, 0x6132, 0x9060, 0x9061, 0x9062, 0x9045, 0x8E01, 0x110F}) {
        const uint32_t code = GetChipFamilyCode(id);
        EXPECT_NE(std::find(std::begin(accepted), std::end(accepted), code), std::end(accepted))
            << std::hex << id << " -> " << code;
    }
    // Samples at the edges of the ranges, such as 0x9025, which still has a family, and 0x9026,
    // which has none. A result of 0 means that the ID is unknown.
    const struct {
        uint16_t id;
        uint32_t code;
    } rows[] = {{0x6122, 0x2000E}, {0x9060, 0x20011}, {0x906F, 0x20011}, {0x9045, 0x20010}, {0x9020, 0x2000F},
                {0x9025, 0x2000F}, {0x9026, 0},       {0x1D20, 0xB0020}, {0x1D13, 0xB001F}, {0x1D30, 0xA001E},
                {0x9070, 0x30012}, {0x110F, 0x1000D}, {0x8E01, 0x8},     {0x5D15, 0xC},     {0x1234, 0},
                {0x0000, 0},       {0xFFFF, 0},       {0x9085, 0}};
    for (const auto &r : rows)
        EXPECT_EQ(GetChipFamilyCode(r.id), r.code) << std::hex << r.id;
    // The row structure: how many IDs map to each code.
    std::map<uint32_t, int> counts;
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (uint32_t id = 0; id <= 0xFFFF; ++id)
        if (uint32_t code = GetChipFamilyCode(static_cast<uint16_t>(id)))
            ++counts[code];
    // Comparing whole maps catches an ID added or lost anywhere in the 16-bit range, and also a
    // code that is not listed here.
    const std::map<uint32_t, int> expected{{0xB0020, 8}, {0xB001F, 10}, {0xA001E, 2}, {0x6, 2},      {0x7, 4},
                                           {0x8, 1},     {0x9, 1},      {0xC, 9},     {0x1000A, 2},  {0x1000B, 2},
                                           {0x1000D, 1}, {0x2000E, 5},  {0x2000F, 6}, {0x20010, 6},  {0x20011, 16},
                                           {0x30012, 16}};
    EXPECT_EQ(counts, expected);
    // The integrated vendor's rows lie beside its vendor ID.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        // The upper half of the code tells the groups apart: 0xB0020 gives 11 and 0xA001E gives
        // 10, while 0x30012 gives 3 and is passed over. The IDs picked out this way must all have
        // the high byte 0x1D.
        if ((GetChipFamilyCode(static_cast<uint16_t>(id)) >> 16) >= 10) {
            EXPECT_EQ(id >> 8, 0x1Du) << std::hex << id;
        }
    }
}

} // namespace

namespace
{

// Measures a text in the control's own font. A fresh device context does not carry that font, so
// it is selected first, and the old one is put back before the context is released.
int Extent(HWND control, const char *text)
{
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(strlen(text)), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size.cx;
}

RECT ItemRect(HWND dialog, int id)
{
    return toolkittest::ItemRectIn(dialog, id);
}

// Adds a dialog made from template 300 and a German text file to the base fixture. Tests change
// the dialog freely, since each one gets its own.
class ToolkitLayout : public ToolkitLocalize
{
  protected:
    void SetUp() override
    {
        // The base has to run first, because it resets the sandbox and the simulated desktop that
        // the lines below fill.
        ToolkitLocalize::SetUp();
        // "Long" has a short translation and "Longer" a long one, so the same button can be tested
        // with and without growth. The literal breaks off after \xFC because "f" is a hex digit.
        WriteText("c:\\app\\lang.cfg", "[German]\r\nCheck=&Automatisch pr\xFC" "fen\r\nLong=Kurz\r\n"
                                       "Longer=Ein viel l\xE4ngerer Knopftext hier\r\nRight=Rechts ausgerichtet\r\n"
                                       "Radio=Funkknopf\r\nEmpty=\r\n");
        SetDlgItemTextSource("German", "c:\\app\\lang.cfg");
        // A dialog template can create controls of registered classes only, so the class must
        // exist before the dialog does.
        ASSERT_TRUE(RegisterBitmapControlClass(GetModuleHandleA(nullptr), QX_BITMAP_CONTROL_CLASS));
        dialog_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(300), nullptr, nullptr, 0);
        ASSERT_NE(dialog_, nullptr);
    }
    void TearDown() override
    {
        // The dialog goes before the class, since a class with living windows cannot be
        // unregistered. A test that destroys the dialog itself sets dialog_ to null, so no stale
        // handle arrives here.
        DestroyWindow(dialog_);
        UnregisterBitmapControlClass(GetModuleHandleA(nullptr), QX_BITMAP_CONTROL_CLASS);
        ToolkitLocalize::TearDown();
    }
    std::string Text(int id)
    {
        char text[256] = {};
        GetDlgItemTextA(dialog_, id, text, sizeof text);
        return text;
    }
    HWND dialog_ = nullptr;
};

TEST_F(ToolkitLayout, FitDlgItemTextModes)
{
    // Mode 0 sets the text and never moves or resizes.
    const RECT check0 = ItemRect(dialog_, 401);
    EXPECT_NE(FitDlgItemText(dialog_, 401, "", "Check", 0), 0);
    EXPECT_EQ(Text(401), "&Automatisch pr\xFC" "fen");
    const RECT check1 = ItemRect(dialog_, 401);
    EXPECT_EQ(std::memcmp(&check0, &check1, sizeof check0), 0);
    // A check box: text width x 1.03 + 40, left edge kept.
    SetDlgItemTextA(dialog_, 401, "&Check");
    // The short text was put back just before, because mode 0 had already left the translation in
    // the control and the box has to grow from "&Check".
    FitDlgItemText(dialog_, 401, "", "Check", 1);
    const RECT check2 = ItemRect(dialog_, 401);
    HWND check = GetDlgItem(dialog_, 401);
    // The ampersand marks the shortcut key and is not drawn, so it is left out of the measured
    // text. A text 100 pixels wide gives 103 + 40 = 143.
    EXPECT_EQ(check2.right - check2.left, Extent(check, "Automatisch pr\xFC" "fen") * 103 / 100 + 40);
    EXPECT_EQ(check2.left, check0.left);
    EXPECT_EQ(check2.bottom - check2.top, check0.bottom - check0.top);
    // A radio button: + 20.
    FitDlgItemText(dialog_, 407, "", "Radio", 1);
    EXPECT_EQ(ItemRect(dialog_, 407).right - ItemRect(dialog_, 407).left,
              Extent(GetDlgItem(dialog_, 407), "Funkknopf") * 103 / 100 + 20);
    // A push button whose translation is shorter keeps its width.
    const RECT long0 = ItemRect(dialog_, 402);
    FitDlgItemText(dialog_, 402, "", "Long", 1);
    EXPECT_EQ(Text(402), "Kurz");
    const RECT long1 = ItemRect(dialog_, 402);
    EXPECT_EQ(std::memcmp(&long0, &long1, sizeof long0), 0);
    // A longer one, centred, with the 12 extra pixels.
    const int oldMargin = (long0.right - long0.left) - Extent(GetDlgItem(dialog_, 402), "Kurz") * 103 / 100;
    // The mode 0x102 asks for both at once: growth about the centre and the extra pixels.
    FitDlgItemText(dialog_, 402, "", "Longer", 0x102);
    const int wide = Extent(GetDlgItem(dialog_, 402), "Ein viel l\xE4ngerer Knopftext hier") * 103 / 100;
    // The old margin is held between 8 and 40, but the button may not fall below its old width,
    // and 12 is added at the end. With an old width of 75, an old margin of 45 and a new text of
    // 150, the margin is 40 + 12 = 52 and the button 202 wide.
    const int margin = std::max(std::clamp(oldMargin, 8, 40), (long0.right - long0.left) - wide) + 12;
    const RECT long2 = ItemRect(dialog_, 402);
    EXPECT_EQ(long2.right - long2.left, wide + margin);
    // Halving whole pixels can shift the centre slightly, hence the tolerance of one.
    EXPECT_NEAR((long2.left + long2.right) / 2.0, (long0.left + long0.right) / 2.0, 1.0);
    // Right to left: mode 1 keeps the right edge.
    HWND right = GetDlgItem(dialog_, 406);
    SetWindowLongA(right, GWL_EXSTYLE, GetWindowLongA(right, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
    // Measured after the style change, so that the comparison shows the effect of the fit alone.
    const RECT right0 = ItemRect(dialog_, 406);
    FitDlgItemText(dialog_, 406, "", "Right", 1);
    const RECT right1 = ItemRect(dialog_, 406);
    EXPECT_EQ(right1.right, right0.right);
    EXPECT_GT(right1.right - right1.left, right0.right - right0.left);
    // A missing key keeps the caller's default; an empty default, the template text.
    EXPECT_NE(FitDlgItemText(dialog_, 403, "Vorgabe", "Missing", 0), 0);
    EXPECT_EQ(Text(403), "Vorgabe");
    // "Vorgabe" is left from the call before. With neither a translation nor a default, the
    // control keeps whatever it shows.
    FitDlgItemText(dialog_, 403, nullptr, "Missing", 1);
    EXPECT_EQ(Text(403), "Vorgabe");
    // Through a localiser.
    WriteText("c:\\app\\german.cfg", "[Language]\r\nLanguage=German\r\n[German]\r\nCheck=Pr\xFC" "fen\r\n");
    auto *manager = new CQxLocalizeManager;
    ILocalize *german = manager->Open("c:\\app\\german.cfg");
    // The same key has another text in this file, so "Pr\xFC" "fen" proves that the localiser's
    // own file was read and not the one named in SetUp.
    EXPECT_NE(german->LocalizeDlgItem(dialog_, 401, "", "Check", 0), 0);
    EXPECT_EQ(Text(401), "Pr\xFC" "fen");
    manager->Release();
}

TEST_F(ToolkitLayout, RelayoutSpreadsChildrenOverAnEnlargedDialog)
{
    RECT client0{};
    GetClientRect(dialog_, &client0);
    const int ids[] = {401, 402, 403, 404, 405, 406};
    std::map<int, RECT> before;
    for (int id : ids)
        before[id] = ItemRect(dialog_, id);
    // A zero template size leaves everything as it was.
    HFONT previous = reinterpret_cast<HFONT>(SendMessageA(dialog_, WM_GETFONT, 0, 0));
    LOGFONTA lf{};
    // A negative height asks for the character height without internal leading; a positive one, as
    // in the next test, means the whole cell.
    lf.lfHeight = -15;
    lf.lfWeight = 400;
    CopyStringN(lf.lfFaceName, sizeof lf.lfFaceName, "Tahoma");
    HFONT font = CreateFontIndirectA(&lf);
    EXPECT_EQ(RelayoutDialogFont(dialog_, font, 0x80000000u, 0, 120, 0), previous);
    for (int id : ids)
        EXPECT_EQ(ItemRect(dialog_, id).right, before[id].right) << id;
    // Twice the client size: the children spread over it.
    SetWindowPos(dialog_, nullptr, 0, 0, client0.right * 2, client0.bottom * 2, SWP_NOMOVE | SWP_NOZORDER);
    // The old font is expected back a second time, so the refused call above must not have
    // installed the new one.
    EXPECT_EQ(RelayoutDialogFont(dialog_, font, 0x80000000u, 200, 120, 0), previous);
    for (int id : {401, 402, 406}) {
        const RECT r = ItemRect(dialog_, id);
        // Positions pass through whole-number scaling, so a few pixels of rounding are allowed.
        EXPECT_NEAR(r.left, before[id].left * 2, 3) << id;
        EXPECT_NEAR(r.right, before[id].right * 2, 3) << id;
        EXPECT_NEAR(r.top, before[id].top * 2, 3) << id;
        EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageA(dialog_, id, WM_GETFONT, 0, 0)), font);
    }
    // The icon keeps its size; the label is at least one line of the new font high.
    const RECT icon = ItemRect(dialog_, 404);
    EXPECT_EQ(icon.right - icon.left, before[404].right - before[404].left);
    EXPECT_EQ(icon.bottom - icon.top, before[404].bottom - before[404].top);
    EXPECT_NEAR(icon.left, before[404].left * 2, 3);
    // The picture control keeps its height, and its width spreads.
    const RECT picture = ItemRect(dialog_, 405);
    EXPECT_EQ(picture.bottom - picture.top, before[405].bottom - before[405].top);
    EXPECT_NEAR(picture.right - picture.left, (before[405].right - before[405].left) * 2, 3);
    HDC dc = GetDC(dialog_);
    // The line height has to come from the new font, so it is selected before the metrics are
    // read.
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(dialog_, dc);
    EXPECT_GE(ItemRect(dialog_, 403).bottom - ItemRect(dialog_, 403).top, tm.tmHeight);
    // Right to left mirrors the styles.
    RelayoutDialogFont(dialog_, font, 0x80000000u, 200, 120, 1);
    EXPECT_TRUE(GetWindowLongA(dialog_, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(dialog_, 402), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // The static control types are values in a masked field and not separate flags, so the field
    // is compared as a whole. The picture control below must stay unmirrored.
    EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog_, 403), GWL_STYLE) & SS_TYPEMASK, SS_RIGHT);
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(dialog_, 403), GWL_EXSTYLE) & WS_EX_RIGHT);
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(dialog_, 403), GWL_EXSTYLE) & WS_EX_RTLREADING);
    EXPECT_FALSE(GetWindowLongA(GetDlgItem(dialog_, 405), GWL_EXSTYLE) & (WS_EX_RIGHT | WS_EX_LAYOUTRTL));
    // The controls still use the font, so the dialog is destroyed before the font is deleted; the
    // null handle keeps TearDown from destroying it again.
    DestroyWindow(dialog_);
    dialog_ = nullptr;
    DeleteObject(font);
}

// The width adjustment by the new font's height: the old unit grows by it,
// so the children's edges shrink by old average x 100 / (that + adjustment).
TEST_F(ToolkitLayout, WidthAdjustmentTables)
{
    // Cell height of the new font with its adjustment in Thai and in the other languages. The
    // neighbouring heights are listed because the values jump between them: 16 gives 190 and 5, 17
    // gives 140 and 200.
    const struct {
        int height;
        int thai, other;
    } rows[] = {{14, 0, 0}, {15, 70, 5}, {16, 190, 5}, {17, 140, 200}, {18, 140, 200},
                {19, 60, 200}, {20, 15, 200}, {24, 15, 200}};
    HDC dc = GetDC(dialog_);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(dialog_, WM_GETFONT, 0, 0)));
    SIZE alphabet{};
    const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_()";
    GetTextExtentPoint32A(dc, kAlphabet, 65, &alphabet);
    SelectObject(dc, old);
    ReleaseDC(dialog_, dc);
    // Whole-number rounding of the width over 64: a width of 390 gives 12 + 1 = 13 and then 6, a
    // width of 420 gives 13 + 1 = 14 and then 7.
    const int oldAverage = (alphabet.cx / 32 + 1) / 2;
    DestroyWindow(dialog_);
    dialog_ = nullptr;
    // Builds a new dialog for each measurement, because a layout moves the children and a second
    // one would start from the moved positions. The edge is read before the dialog goes.
    auto rightEdge = [](HFONT font, uint32_t mode) {
        HWND d = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(300), nullptr, nullptr, 0);
        RelayoutDialogFont(d, font, mode, 200, 120, 0);
        const LONG right = ItemRect(d, 402).right;
        DestroyWindow(d);
        return right;
    };
    for (const auto &r : rows) {
        LOGFONTA lf{};
        lf.lfHeight = r.height;
        CopyStringN(lf.lfFaceName, sizeof lf.lfFaceName, "Tahoma");
        HFONT font = CreateFontIndirectA(&lf);
        HDC screen = GetDC(nullptr);
        HGDIOBJ was = SelectObject(screen, font);
        SIZE extent{};
        GetTextExtentPoint32A(screen, kAlphabet, 65, &extent);
        SelectObject(screen, was);
        ReleaseDC(nullptr, screen);
        // The table is keyed by cell height, so a font that came out at another height would test
        // the wrong row.
        ASSERT_EQ(extent.cy, r.height) << "the font's cell height";
        // This mode applies no adjustment and gives the edge that the others are compared with.
        const LONG plain = rightEdge(font, 0x80000000u);
        const struct {
            uint32_t mode;
            int adjustment;
        } modes[] = {{1, r.thai}, {0, r.other}};
        for (const auto &m : modes) {
            // With an old average of 6 and an adjustment of 200 the factor is 600 / 800, so an
            // edge at 120 moves to 90; an adjustment of 5 moves it by about one pixel.
            const double expected = plain * (oldAverage * 100.0) / (oldAverage * 100.0 + m.adjustment);
            EXPECT_NEAR(rightEdge(font, m.mode), expected, 2.0) << r.height << " mode " << m.mode;
        }
        DeleteObject(font);
    }
}

} // namespace
