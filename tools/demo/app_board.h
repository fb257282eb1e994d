#pragma once
// What the application sections share: the started board with the analogue
// CRT and the kernel driver resident, its display brought up at one mode,
// the window's frame read back from the display controller, and the board's
// removal with its leak report.
#include <cstdint>
#include <vector>

// Starts the board, seeds its driver key through seedKey and brings the
// display up at width x height with the desktop that size. Gives the board's
// index, or -1 after saying why (the board is removed again when it started).
int StartAppBoard(uint32_t width, uint32_t height, bool (*seedKey)(int board));

// The window's client area (width x height at (x, y)) from the display once
// the presents ran and the next blanks passed, saved to png (*saved says
// whether it was). False after saying so when the display shows no such frame.
bool CaptureAppWindow(int board, int x, int y, uint32_t width, uint32_t height, const char *png,
                      std::vector<uint32_t> *client, bool *saved);

// Removes the board and says what the kernel leaked.
void RemoveAppBoard();
