#pragma once
// The manager's tests' fixture: the toolkit's board (a CRT and an HDMI
// monitor, two display devices; the adapter identity is qxkmd's), the
// program at "c:\qx\qxdeck.exe", a fresh start-up state each test.
#include <gtest/gtest.h>

#include <functional>

#include "escape_channel.h"
#include "qxdeck.h"

class DeckBoard : public ::testing::Test
{
  public:
    // A step that presses a button of the message box then active.
    static void PressInBox(int id);
    // Runs the manager ("-s") with 'body' as its first step; the main
    // window is closed after it. The manager's exit code.
    static int RunManager(const std::function<void()> &body);

  protected:
    void SetUp() override;
    void TearDown() override;
    int index_ = -1;
    // Both monitors on the desktop, side by side (set before SetUp).
    bool extended_ = false;
};
