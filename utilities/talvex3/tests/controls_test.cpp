// The manager's skinned push, check and combo controls: their image names
// by kind and the combo box's answers.
#include <string>

#include "sim/desktop_sim.h"
#include "sim/win32_sim.h"
#include "skinned_controls.h"
#include "winuser.h"

namespace
{

std::string Name(const char *name)
{
    return name ? name : "(none)";
}

class DeckControls : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        simwin32::Reset();
        simdesktop::Reset();
        host_ = CreateWindowExA(0, "Button", "", WS_POPUP, 0, 0, 100, 30, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(host_);
        simdesktop::Reset();
        simwin32::Reset();
    }
    HWND host_ = nullptr;
};

TEST_F(DeckControls, CheckButtonImagesByKind)
{
    QxCheckButton check(host_, 0, "n", "cn", 0, 0, "f", "cf", "d", "cd", "h", nullptr, "p", "cp");
    EXPECT_EQ(Name(check.checkedNormal), "cn");
    EXPECT_EQ(Name(check.checkedFocused), "cf");
    EXPECT_EQ(Name(check.checkedDisabled), "cd");
    EXPECT_EQ(Name(check.checkedHover), "(none)");
    EXPECT_EQ(Name(check.checkedPressed), "cp");
    EXPECT_EQ(Name(check.pressedImage), "p");
    EXPECT_EQ(Name(check.stateNames[1]), "f");
    EXPECT_EQ(Name(check.stateNames[2]), "h");
    EXPECT_EQ(Name(check.stateNames[3]), "d");
    // A checked-hover image added later; kind 2 is the base's hover.
    check.SetImage(QX_IMAGE_CHECKED_HOVER, "ch");
    EXPECT_EQ(Name(check.checkedHover), "ch");
    check.SetImage(2, "h2");
    EXPECT_EQ(Name(check.stateNames[2]), "h2");
    EXPECT_EQ(Name(check.checkedHover), "ch");
    check.SetImage(QX_IMAGE_PRESSED, nullptr);
    EXPECT_EQ(check.pressedImage, nullptr);
    QxPushButton push(host_, 0, 0, "n", nullptr, nullptr, nullptr, "p");
    EXPECT_EQ(Name(push.pressedImage), "p");
    push.SetImage(QX_IMAGE_CHECKED_HOVER, "x"); // not a push-button kind: the base ignores it
    EXPECT_EQ(Name(push.stateNames[0]), "n");
}

TEST_F(DeckControls, ComboBoxAnswersAsTheControl)
{
    HWND parent = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    HWND list = CreateWindowExA(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 200, 100, parent,
                                reinterpret_cast<HMENU>(1013), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    QxComboBox combo(list, "QxNormalViewList", "QxFocusedViewList", "QxDisabledViewList", "QxHoverViewList",
                     "QxPressedViewList");
    EXPECT_EQ(Name(combo.pressedImage), "QxPressedViewList");
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    EXPECT_EQ(combo.GetSelectedData(), CB_ERR);
    int a = 1, b = 2, c = 3;
    for (auto [text, data] : {std::pair<const char *, int *>{"One", &a}, {"Two", &b}, {"Three", &c}})
        EXPECT_EQ(combo.AddItem(text, reinterpret_cast<LPARAM>(data)), 1);
    EXPECT_EQ(combo.SetCurSel(2), CB_ERR);
    EXPECT_EQ(combo.SetCurSel(0), 2);
    EXPECT_EQ(combo.GetCurSel(), 0);
    EXPECT_EQ(combo.SetCurSel(2), 0);
    char text[32] = {};
    EXPECT_GT(combo.GetItemText(2, text), 0);
    EXPECT_EQ(std::string(text), "Three");
    EXPECT_EQ(combo.GetSelectedData(), reinterpret_cast<LRESULT>(&c));
    EXPECT_EQ(combo.ResetContent(), CB_OKAY);
    EXPECT_EQ(combo.GetSelectedData(), CB_ERR);
    DestroyWindow(parent);
}

} // namespace
