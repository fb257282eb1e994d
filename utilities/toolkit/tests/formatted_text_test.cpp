// Formatted text: the mark-up's runs as the GDI records them (styles,
// colours, sizes), line breaks and wrapping by words and, for Japanese
// texts without blanks, by characters with digit groups kept whole; the
// static control it takes over and its line cache.
#include <string>
#include <vector>

#include "formatted_text.h"
#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "winuser.h"

namespace
{

// The tests draw into a memory DC and compare the recorded text-out calls, not pixels. SetUp gives
// the DC a font of height -12 and weight 400 and the colour RGB(1, 2, 3); these are the defaults
// the expected runs fall back to. Runs hands over what was recorded so far and starts a new
// record, so a test calls it once more before a drawing when earlier calls must not count.
class ToolkitFormattedText : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        simdesktop::ResetGdi();
        dc_ = CreateCompatibleDC(nullptr);
        // The bitmap is made for the screen because a new memory DC holds a monochrome one, and a
        // bitmap compatible with that would have no colours.
        bitmap_ = CreateCompatibleBitmap(simdesktop::ScreenDc(), 400, 300);
        SelectObject(dc_, bitmap_);
        LOGFONTA lf{};
        lf.lfHeight = -12;
        lf.lfWeight = 400;
        font_ = CreateFontIndirectA(&lf);
        SelectObject(dc_, font_);
        SetTextColor(dc_, RGB(1, 2, 3));
        SetBkMode(dc_, TRANSPARENT);
        simdesktop::RecordTextOut(true);
    }
    void TearDown() override
    {
        simdesktop::RecordTextOut(false);
        // The DC goes first: a bitmap or font cannot be deleted while it is selected, and the old
        // objects are not selected back.
        DeleteDC(dc_);
        DeleteObject(bitmap_);
        DeleteObject(font_);
        simdesktop::Reset();
        simdesktop::ResetGdi();
        simwin32::Reset();
    }
    // The runs drawn since the last call (blank-only runs kept).
    static std::vector<simdesktop::TextOutRecord> Runs()
    {
        std::vector<simdesktop::TextOutRecord> runs = simdesktop::TextOuts();
        simdesktop::RecordTextOut(true);
        return runs;
    }
    // Measured with the font that dc_ holds at the moment, so the result changes when a test
    // selects another one. The rectangle starts at 0, which makes its bottom the height.
    int LineHeight()
    {
        RECT r{0, 0, 400, 0};
        DrawTextA(dc_, "W", 1, &r, DT_CALCRECT | DT_SINGLELINE);
        return r.bottom;
    }

    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HFONT font_ = nullptr;
};

TEST_F(ToolkitFormattedText, RunsCarryStylesColoursAndSizes)
{
    struct Run {
        const char *text;
        int weight;
        uint32_t colour;
        int height;
    };
    const COLORREF def = RGB(1, 2, 3);
    // Colours are COLORREFs, red in the low byte: #FF0000 gives 0x0000FF. A signed size is added
    // to the height (+2 turns 12 into 14); an unsigned one works out as tenths of a point at 96
    // dots per inch, 180 / 10 * 96 / 72 = 24. One closing tag ends doubled opening ones, an
    // unknown colour name keeps the colour in force, an unknown tag stays as text, and a size
    // lasts beyond its closing tag.
    const struct {
        const char *markup;
        std::vector<Run> runs;
    } cases[] = {
        {"One <b>bold</b> word", {{"One ", 400, def, -12}, {"bold", 700, def, -12}, {" word", 400, def, -12}}},
        {"<clr=#FF0000>red", {{"red", 400, 0x0000FF, -12}}},
        {"<clr=infotext>tip", {{"tip", 400, GetSysColor(COLOR_INFOTEXT), -12}}},
        {"<clr=dkblue>a<clr=nosuch>b</clr>c", {{"a", 400, 0x800000, -12}, {"b", 400, 0x800000, -12}, {"c", 400, def, -12}}},
        // Fewer than six digits: the channels not read stay 0.
        {"<clr=#FF>x", {{"x", 400, 0x0000FF, -12}}},
        {"<size=+2>big", {{"big", 400, def, -14}}},
        {"<size=-2>small", {{"small", 400, def, -10}}},
        {"<size=90>ninety", {{"ninety", 400, def, -12}}},
        {"<size=180>x</size>y", {{"x", 400, def, -24}, {"y", 400, def, -24}}},
        {"a<q>b", {{"a<q>b", 400, def, -12}}},
        {"<b><b>x</b>y", {{"x", 700, def, -12}, {"y", 400, def, -12}}},
        {"tab\there", {{"tab", 400, def, -12}, {" ", 400, def, -12}, {"here", 400, def, -12}}},
        // A value is read up to 62 characters, and the text goes on after its ">";
        // a tag without ">" takes the rest of the text.
        {"<clr=dkred>a<clr=red_and_a_name_far_longer_than_sixty_two_characters_of_any_colour_table>b",
         {{"a", 400, 0x000080, -12}, {"b", 400, 0x000080, -12}}},
        {"ab<size=12 cd", {{"ab", 400, def, -12}}},
    };
    for (const auto &c : cases) {
        RECT r{0, 0, 400, 100};
        DrawFormattedText(dc_, c.markup, -1, &r, DT_WORDBREAK, nullptr);
        const auto runs = Runs();
        // Fatal, because the loop below indexes both lists by the number of drawn runs.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.markup;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].text, c.runs[i].text) << c.markup;
            EXPECT_EQ(runs[i].weight, c.runs[i].weight) << c.markup << " " << i;
            EXPECT_EQ(runs[i].colour, c.runs[i].colour) << c.markup << " " << i;
            EXPECT_EQ(runs[i].height, c.runs[i].height) << c.markup << " " << i;
        }
    }
    // Italic, underline and anti-aliasing; the ignore-colours flag.
    RECT r{0, 0, 400, 100};
    // The flag keeps the DC's colour although the mark-up asks for red; the styles still apply.
    DrawFormattedText(dc_, "<i><u><aa><clr=red>x", -1, &r, QX_DT_IGNORE_COLOURS | DT_WORDBREAK, nullptr);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].italic);
    EXPECT_TRUE(runs[0].underline);
    EXPECT_EQ(runs[0].quality, 4);
    EXPECT_EQ(runs[0].colour, def);
    // The colour names.
    COLORREF colour = 0;
    EXPECT_TRUE(LookupColourName("DkGreen", &colour));
    EXPECT_EQ(colour, 0x008000u);
    EXPECT_FALSE(LookupColourName("mauve", &colour));
}

TEST_F(ToolkitFormattedText, LinesBreakAndWrap)
{
    const int h = LineHeight();
    // In these literals "\\n" is a backslash and the letter n within the text, "\n" a real line
    // feed; both break. Empty lines have full height: three breaks in a row between two words make
    // 4 lines. The function returns the height, so it is compared with the lines times h.
    const struct {
        const char *text;
        LONG width;
        UINT flags;
        int lines;
    } cases[] = {{"one\\ntwo\\nthree", 400, DT_CALCRECT | DT_WORDBREAK, 3},
                 {"one\ntwo", 400, DT_CALCRECT | DT_WORDBREAK, 2},
                 {"above\n\nbelow", 400, DT_CALCRECT | DT_WORDBREAK, 3},
                 {"above\\n\\n\\nbelow", 400, DT_CALCRECT | DT_WORDBREAK, 4},
                 {"single", 400, DT_CALCRECT | DT_WORDBREAK, 1}};
    for (const auto &c : cases) {
        RECT r{0, 0, c.width, 0};
        EXPECT_EQ(DrawFormattedText(dc_, c.text, -1, &r, c.flags, nullptr), c.lines * h) << c.text;
    }
    const char *sentence = "The quick brown fox jumps over the lazy dog and keeps on running far away";
    RECT wrapped{0, 0, 100, 0};
    const int height = DrawFormattedText(dc_, sentence, -1, &wrapped, DT_CALCRECT | DT_WORDBREAK, nullptr);
    EXPECT_LE(wrapped.right, 100);
    EXPECT_GT(height, 3 * h);
    EXPECT_EQ(height % h, 0);
    // Without wrapping: one line as wide as the whole first line.
    RECT one{0, 0, 100, 0};
    // Without DT_WORDBREAK the 100 pixels given are no limit: right grows to the width GDI
    // measures for the whole sentence.
    EXPECT_EQ(DrawFormattedText(dc_, sentence, -1, &one, DT_CALCRECT, nullptr), h);
    RECT plain{0, 0, 0, 0};
    DrawTextA(dc_, sentence, -1, &plain, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(one.right, plain.right);
    // Drawn wrapped, each line starts at the left without its blanks, and
    // none is wider than the rectangle.
    RECT box{10, 10, 110, 200};
    // Throws away what the measuring calls above may have recorded, so the loop sees the drawing
    // alone.
    Runs();
    DrawFormattedText(dc_, sentence, -1, &box, DT_WORDBREAK, nullptr);
    std::string joined;
    for (const auto &run : Runs()) {
        EXPECT_NE(run.text[0], ' ');
        RECT m{0, 0, 0, 0};
        DrawTextA(dc_, run.text.c_str(), -1, &m, DT_CALCRECT | DT_SINGLELINE);
        // run.x counts from the DC's left edge and the box begins at 10, so x - 10 + width is the
        // run's end within the box, at most 100.
        EXPECT_LE(run.x - 10 + m.right, 100) << run.text;
        // One blank per run restores the sentence only if a line is drawn as one run and the wrap
        // drops exactly the blank it breaks at. The last run adds the trailing blank expected
        // below.
        joined.append(run.text).append(" ");
    }
    std::string expected(sentence);
    expected.append(" ");
    EXPECT_EQ(joined, expected);
}

TEST_F(ToolkitFormattedText, JapaneseWrapsBetweenCharactersKeepingNumbers)
{
    // In code page 932 the bytes 0x88 0x9F form one character, so lengths in bytes and in
    // characters differ from here on.
    simwin32::SetCodePage(932);
    // Ideographs (0x889F) with the number 2009 in full-width-free ASCII digits.
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += "\x88\x9F";
    text += "2009";
    for (int i = 0; i < 6; ++i)
        text += "\x88\x9F";
    RECT measure{0, 0, 0, 0};
    DrawTextA(dc_, "\x88\x9F", 2, &measure, DT_CALCRECT | DT_SINGLELINE);
    const LONG em = measure.right;
    // Room for seven ideographs: the number cannot stay after the sixth.
    RECT box{0, 0, em * 7, 300};
    // Six ideographs take six of the seven widths. The one left is too little for four digits, so
    // the number moves to the next line as a group.
    DrawFormattedText(dc_, text.c_str(), -1, &box, DT_WORDBREAK, nullptr);
    const auto runs = Runs();
    ASSERT_GE(runs.size(), 2u);
    for (const auto &run : runs) {
        // An ideograph has two bytes and the number four, so a run of whole parts has an even
        // length. A number cut into 20 and 09 would still be even; the search for 2009 finds that.
        EXPECT_EQ(run.text.size() % 2, 0u) << "a split double-byte character";
        if (run.text.find_first_of("0123456789") != std::string::npos) {
            EXPECT_NE(run.text.find("2009"), std::string::npos) << run.text;
        }
    }
    EXPECT_EQ(runs[0].text.size(), 12u); // six ideographs, then the number goes on
    // English in the same code page wraps at words.
    RECT words{0, 0, 60, 300};
    // The code page alone does not switch to breaking between characters: a text with blanks gives
    // one run for a word, without the blank at the break.
    DrawFormattedText(dc_, "alpha beta gamma", -1, &words, DT_WORDBREAK, nullptr);
    const auto english = Runs();
    ASSERT_EQ(english.size(), 3u);
    EXPECT_EQ(english[1].text, "beta");
}

// ---- The control ----

class ToolkitFormattedControl : public ToolkitFormattedText
{
  protected:
    void SetUp() override
    {
        // The base comes first, because its resets would otherwise follow the making of the class
        // and the window.
        ToolkitFormattedText::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TextParent";
        wc.hInstance = GetModuleHandleA(nullptr);
        RegisterClassA(&wc);
        parent_ = CreateWindowExA(0, "TextParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    }
    void TearDown() override
    {
        // Destroying the parent also destroys the controls that tests leave alive, and a class can
        // be unregistered only when none of its windows exist.
        DestroyWindow(parent_);
        UnregisterClassA("TextParent", GetModuleHandleA(nullptr));
        ToolkitFormattedText::TearDown();
    }
    HWND Static(DWORD style, const char *text, int width = 200)
    {
        return CreateWindowExA(0, "Static", text, WS_CHILD | WS_VISIBLE | style, 0, 0, width, 200, parent_, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    }
    HWND parent_ = nullptr;
};

TEST_F(ToolkitFormattedControl, AcceptsStaticTextsAndDrawsThem)
{
    HWND simple = Static(SS_SIMPLE, "x");
    // 0 means not taken over: a static of the simple style and, below, a window of another class
    // are refused. An accepted control returns 1, also when it is attached a second time.
    EXPECT_EQ(AttachFormattedText(simple, nullptr), 0);
    DestroyWindow(simple);
    HWND button = CreateWindowExA(0, "Button", "", WS_CHILD, 0, 0, 10, 10, parent_, nullptr, nullptr, nullptr);
    EXPECT_EQ(AttachFormattedText(button, nullptr), 0);
    HWND centred = Static(SS_CENTER, "left <b>mid</b>");
    FormattedTextStyle style{};
    style.flags = 1;
    style.colour = RGB(0, 0, 200);
    EXPECT_EQ(AttachFormattedText(centred, &style), 1);
    EXPECT_EQ(AttachFormattedText(centred, &style), 1); // applies again
    Runs();
    simdesktop::PumpUntilIdle();
    UpdateWindow(centred);
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].weight, 700);
    EXPECT_EQ(runs[0].colour, RGB(0, 0, 200));
    // Centred: the line's free room is split.
    HDC dc = GetDC(centred);
    RECT extent{0, 0, 200, 0};
    // The control was given no font, so a fresh DC of it measures with the same default one. A
    // text 60 pixels wide, for example, would start at (200 - 60) / 2 = 70.
    DrawFormattedText(dc, "left <b>mid</b>", -1, &extent, DT_CALCRECT | DT_WORDBREAK, nullptr);
    ReleaseDC(centred, dc);
    EXPECT_GT(extent.right, 0);
    EXPECT_EQ(runs[0].x, (200 - extent.right) / 2);
    // The text stays in the control, cut at 2,047 characters.
    const std::string longText(3000, 'y');
    SetWindowTextA(centred, longText.c_str());
    // The buffer has room for more than 2,047 characters, so the result shows the control's limit
    // and not the buffer's.
    char buffer[3000] = {};
    EXPECT_EQ(GetWindowTextA(centred, buffer, sizeof buffer), 2047);
    EXPECT_EQ(SendMessageA(centred, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    EXPECT_EQ(SendMessageA(centred, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
    DestroyWindow(centred);
    EXPECT_EQ(GetPropA(centred, "QxFmTxt"), nullptr);
}

TEST_F(ToolkitFormattedControl, TwentyOneLinesClearTheCache)
{
    std::string twenty, twentyOne;
    for (int i = 0; i < 21; ++i) {
        (i < 20 ? twenty : twentyOne) += "l\\n";
        twentyOne += i < 20 ? "l\\n" : "";
    }
    twentyOne = twenty + "l";
    HWND fits = Static(SS_LEFT, twenty.c_str());
    HWND over = Static(SS_LEFT, twentyOne.c_str());
    ASSERT_EQ(AttachFormattedText(fits, nullptr), 1);
    ASSERT_EQ(AttachFormattedText(over, nullptr), 1);
    simdesktop::PumpUntilIdle();
    UpdateWindow(fits);
    UpdateWindow(over);
    // The control's state hangs on the window as a property, so the cache can be read directly.
    // The pointer is good only while the control is taken over.
    const auto *cached = static_cast<const FormattedTextState *>(GetPropA(fits, "QxFmTxt"));
    const auto *cleared = static_cast<const FormattedTextState *>(GetPropA(over, "QxFmTxt"));
    ASSERT_NE(cached, nullptr);
    ASSERT_NE(cleared, nullptr);
    // -1 marks a slot without a line. With 20 lines, slot 19 holds the length 1 of its single
    // letter; with 21 even slot 0 is empty, so the first lines are not kept either.
    EXPECT_NE(cached->lineLengths[0], -1);
    EXPECT_EQ(cached->lineLengths[19], 1);
    EXPECT_EQ(cleared->lineLengths[0], -1);
    // The cached lines are drawn again as they were.
    Runs();
    InvalidateRect(fits, nullptr, FALSE);
    UpdateWindow(fits);
    EXPECT_EQ(Runs().size(), 20u);
}

TEST_F(ToolkitFormattedControl, ANewFontLaysTheLinesOutAgain)
{
    HWND text = Static(SS_LEFT, "one\\ntwo");
    // The font is set before the take-over, so the first layout uses font_, the one dc_ holds, and
    // LineHeight gives the top of the second line.
    SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ASSERT_EQ(AttachFormattedText(text, nullptr), 1);
    simdesktop::PumpUntilIdle();
    UpdateWindow(text);
    const auto *state = static_cast<const FormattedTextState *>(GetPropA(text, "QxFmTxt"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->lineRects[1].top, LineHeight());
    // A font twice as high: the cached lines go, the second line moves down.
    LOGFONTA lf{};
    lf.lfHeight = -24;
    lf.lfWeight = 400;
    HFONT big = CreateFontIndirectA(&lf);
    SendMessageA(text, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
    simdesktop::PumpUntilIdle();
    UpdateWindow(text);
    // LineHeight measures what dc_ holds, so the new font is put in for one call and taken out
    // again; the comparison that follows needs the old height.
    HGDIOBJ old = SelectObject(dc_, big);
    const int bigLine = LineHeight();
    SelectObject(dc_, old);
    EXPECT_GT(bigLine, LineHeight());
    EXPECT_EQ(state->lineRects[1].top, bigLine);
    DestroyWindow(text);
    DeleteObject(big);
}

namespace
{
WNDPROC g_belowText;
int g_textNcDestroys;

// Passes each message on to the procedure found below it and counts WM_NCDESTROY, the last message
// a window gets, on the way.
LRESULT CALLBACK SubclassAboveText(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCDESTROY)
        ++g_textNcDestroys;
    return CallWindowProcA(g_belowText, window, message, wParam, lParam);
}
} // namespace

TEST_F(ToolkitFormattedControl, TakeOverEndsUnderAnotherSubclass)
{
    // Another subclass above the control's: at WM_DESTROY the previous
    // procedure cannot go back, and the one above still sees the rest.
    HWND text = Static(SS_LEFT, "x");
    ASSERT_EQ(AttachFormattedText(text, nullptr), 1);
    // Stored before the new procedure is set: from then on messages go through SubclassAboveText,
    // which calls this pointer.
    g_belowText = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(text, GWLP_WNDPROC));
    g_textNcDestroys = 0;
    SetWindowLongPtrA(text, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassAboveText));
    EXPECT_EQ(SendMessageA(text, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    DestroyWindow(text);
    EXPECT_EQ(g_textNcDestroys, 1);
    // Its own procedure again once nothing sits above it.
    HWND plain = Static(SS_LEFT, "y");
    ASSERT_EQ(AttachFormattedText(plain, nullptr), 1);
    const auto own = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(plain, GWLP_WNDPROC));
    EXPECT_EQ(own, FormattedTextWndProc);
    // WM_DESTROY is sent by hand, so the window still exists and its procedure and property can be
    // looked at afterwards.
    SendMessageA(plain, WM_DESTROY, 0, 0);
    EXPECT_NE(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(plain, GWLP_WNDPROC)), FormattedTextWndProc);
    EXPECT_EQ(GetPropA(plain, "QxFmTxt"), nullptr);
    DestroyWindow(plain);
}

} // namespace
