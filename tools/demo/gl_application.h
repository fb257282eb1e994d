#pragma once
// The OpenGL application section: an ordinary OpenGL program draws a small
// scene into a window on a started board's display through opengl32 and the
// driver the display device's key names; the window's frame is saved as a
// PNG.
void DemonstrateGlApplication();

// The program's side, built against windows.h and GL/gl.h alone: its popup
// window with the client area at (x, y), the scene drawn and swapped in it
// (the first call that failed, or null), the driver's strings it read, and
// the window's end.
struct HWND__;
// The scene's clear colour (red, green, blue; alpha 1).
constexpr float kGlDemoClearColour[3] = {0.1f, 0.2f, 0.4f};
// The scene under an orthographic projection of the unit cube: a yellow
// quad from a vertex array in the current colour, then a triangle with a
// colour at each corner drawn over it between glBegin and glEnd. Positions
// x, y, z; colours red, green, blue.
struct GlDemoVertex {
    float x, y, z, r, g, b;
};
constexpr GlDemoVertex kGlDemoTriangle[3] = {
    {-0.8f, -0.8f, 0, 1, 0, 0}, {0.8f, -0.8f, 0, 0, 1, 0}, {0, 0.8f, 0, 0, 0, 1}};
constexpr float kGlDemoQuad[4][3] = {{0.2f, 0.2f, -0.5f}, {0.7f, 0.2f, -0.5f}, {0.7f, 0.7f, -0.5f}, {0.2f, 0.7f, -0.5f}};
constexpr float kGlDemoQuadColour[3] = {1, 1, 0};
struct GlDemoStrings {
    char vendor[64], renderer[64], version[64];
    int format;
};
HWND__ *CreateGlDemoWindow(int x, int y, int width, int height);
const char *RunGlDemoScene(HWND__ *window, GlDemoStrings *strings);
void DestroyGlDemoWindow(HWND__ *window);
