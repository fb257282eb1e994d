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
// quad from a vertex array in the current colour, a textured quad, then a
// triangle with a colour at each corner drawn over the first between glBegin
// and glEnd. Positions
// x, y, z; colours red, green, blue.
struct GlDemoVertex {
    float x, y, z, r, g, b;
};
constexpr GlDemoVertex kGlDemoTriangle[3] = {
    {-0.8f, -0.8f, 0, 1, 0, 0}, {0.8f, -0.8f, 0, 0, 1, 0}, {0, 0.8f, 0, 0, 0, 1}};
constexpr float kGlDemoQuad[4][3] = {{0.2f, 0.2f, -0.5f}, {0.7f, 0.2f, -0.5f}, {0.7f, 0.7f, -0.5f}, {0.2f, 0.7f, -0.5f}};
constexpr float kGlDemoQuadColour[3] = {1, 1, 0};
// A textured quad at the upper left, beside the others: a 4 x 4 RGB image
// (rows from the bottom) filtered with GL_LINEAR, repeated with GL_REPEAT
// over coordinates from -0.5 to 1.5 and taken as it is (GL_REPLACE). Its
// corners x0, y0 (lower left) and x1, y1 (upper right), then s0, t0 and
// s1, t1 at them.
constexpr float kGlDemoTexturedQuad[8] = {-0.875f, 0.25f, -0.375f, 0.875f, -0.5f, -0.5f, 1.5f, 1.5f};
constexpr int kGlDemoTextureSize = 4;
constexpr unsigned char kGlDemoTexels[kGlDemoTextureSize * kGlDemoTextureSize * 3] = {
    250, 40,  40,  250, 200, 40,  40,  200, 40,  40,  60,  230, //
    240, 240, 240, 20,  20,  20,  240, 240, 240, 20,  20,  20,  //
    40,  200, 200, 200, 40,  200, 120, 120, 120, 250, 130, 20,  //
    20,  20,  20,  240, 240, 240, 20,  20,  20,  240, 240, 240,
};
struct GlDemoStrings {
    char vendor[64], renderer[64], version[64];
    int format;
};
HWND__ *CreateGlDemoWindow(int x, int y, int width, int height);
const char *RunGlDemoScene(HWND__ *window, GlDemoStrings *strings);
void DestroyGlDemoWindow(HWND__ *window);
