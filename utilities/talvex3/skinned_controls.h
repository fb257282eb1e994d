#pragma once
// The manager's image-holding skinned controls on the QxCommWnd family: a
// push button with a pressed image, a check button with five more images
// for its checked state, and the monitor list's combo box with its typed
// operations. They wrap the window given to them.
#include <cstdint>

#include "skins.h"

// Image kinds of the setters beyond QxCommWnd's states 0 to 3.
enum : int {
    QX_IMAGE_PRESSED = 4,
    QX_IMAGE_CHECKED_NORMAL = 0x1000,
    QX_IMAGE_CHECKED_FOCUSED = 0x1001,
    QX_IMAGE_CHECKED_HOVER = 0x1002,
    QX_IMAGE_CHECKED_DISABLED = 0x1003,
    QX_IMAGE_CHECKED_PRESSED = 0x1004,
};

class QxPushButton : public QxCommWnd
{
  public:
    QxPushButton(HWND window, int normalId, int stateId, const char *normal, const char *state1, const char *state3,
                 const char *state2, const char *pressed);
    ~QxPushButton() override;
    void SetImage(int kind, const char *name);

    char *pressedImage = nullptr;
};

class QxCheckButton : public QxPushButton
{
  public:
    QxCheckButton(HWND window, int ignored, const char *normal, const char *checkedNormal, int normalId, int stateId,
                  const char *state1, const char *checkedFocused, const char *state3, const char *checkedDisabled,
                  const char *state2, const char *checkedHover, const char *pressed, const char *checkedPressed);
    ~QxCheckButton() override;
    void SetImage(int kind, const char *name);

    char *checkedNormal = nullptr;
    char *checkedFocused = nullptr;
    char *checkedDisabled = nullptr;
    char *checkedHover = nullptr;
    char *checkedPressed = nullptr;
};

class QxComboBox : public QxPushButton
{
  public:
    QxComboBox(HWND window, const char *normal, const char *focused, const char *disabled, const char *hover,
               const char *pressed);
    ~QxComboBox() override;

    LRESULT ResetContent();
    LRESULT GetItemText(int index, char *buffer);
    LRESULT GetCurSel();
    // The previous selection; the new one is set.
    LRESULT SetCurSel(int index);
    // 1 after the text is added with its data.
    int AddItem(const char *text, LPARAM data);
    LRESULT GetSelectedData();
};

// Replaces an owned copy of a name (null leaves none).
void ReplaceOwnedName(char **slot, const char *name);
