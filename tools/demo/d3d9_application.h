#pragma once
// The Direct3D 9 application section: an ordinary Direct3D 9 program draws
// a small scene into a window on a started board's display through the
// application runtime; the window's frame is saved as a PNG.
void DemonstrateD3D9Application();

// The program's side, built against windows.h and d3d9.h alone: its popup
// window with the client area at (x, y), the scene drawn and presented in
// it (the first failure, or S_OK), and the window's end.
struct HWND__;
HWND__ *CreateDemoAppWindow(int x, int y, int width, int height);
long RunDemoAppScene(HWND__ *window);
void DestroyDemoAppWindow(HWND__ *window);
