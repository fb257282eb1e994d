#pragma once
// OpenGL programs as applications write them, against windows.h, GL/gl.h
// and GL/glext.h alone; each reports what it saw for the test to judge.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct HWND__;

struct GlProgramReport {
    std::string failed;                     // the first call that failed, empty when none did
    int format = 0;                         // what ChoosePixelFormat chose
    bool driverWindowFormat = false;        // the driver's (not GDI's generic), window, OpenGL, double-buffered
    int depthBits = 0, colourBits = 0;
    bool secondFormatRefused = false;       // another number on the same window
    bool sameFormatAccepted = false;        // the chosen number again
    bool currentMatches = false;            // wglGetCurrentContext and wglGetCurrentDC
    std::string vendor, renderer, version, extensions;
    unsigned errorAfterFrame = 0;           // glGetError after the frame's calls
    std::vector<uint8_t> back;              // glReadPixels of the back buffer after glClear (RGBA)
    bool swapped = false;
    bool mainPlaneSwapped = false;          // wglSwapLayerBuffers of the main plane
    bool overlaySwapRefused = false;        // of an overlay plane the window has not
    bool layerPaletteRealized = false;      // wglRealizeLayerPalette of plane 1 on the window's DC
    bool mainPaletteRefused = false;        // of the main plane
    bool releasedClean = false;             // no context current after the release
};

// A window of the program's own class at (x, y) with a client area of w x h.
HWND__ *OpenProgramWindow(int x, int y, int w, int h);
void CloseProgramWindow(HWND__ *window);

// Chooses an RGBA double-buffered format with depth, makes a context
// current, clears colour and depth to the colour, reads the back buffer,
// swaps the main plane through wglSwapLayerBuffers (and tries the overlay
// plane), swaps 'frames' times, releases and deletes the context.
// 'afterSwap' (when given) runs after each swap with the context current;
// the program swaps 'frames' times.
GlProgramReport RunClearProgram(HWND__ *window, float r, float g, float b, int frames = 1,
                                void (*afterSwap)(void *) = nullptr, void *hookData = nullptr);

// Every call with no context current: what each answered.
struct NoContextReport {
    bool versionNull = false, vendorNull = false;
    unsigned error = 0xFFFFFFFF;
    bool readUntouched = false;   // glReadPixels wrote nothing
    bool getUntouched = false;    // glGetIntegerv wrote nothing
    unsigned isEnabled = 0xFF;
    bool currentNull = false;     // wglGetCurrentContext and wglGetCurrentDC
};
NoContextReport RunWithoutContext();

// Looks up later functions (glActiveTexture of 1.3, the buffer objects of
// 1.5) through wglGetProcAddress with a context current and uses them.
struct ProcAddressReport {
    std::string failed;
    bool activeTextureFound = false, unknownNull = false, noContextNull = false;
    bool bufferBefore = true, bufferAfter = false; // glIsBuffer of a generated name before and after binding
    unsigned error = 0xFFFFFFFF;
    // Entries looked up with the context current and called after it was
    // released and deleted: nothing written, no error; a look-up then
    // answers null.
    bool laterNullWithoutContext = false, keptUntouched = false;
    unsigned keptError = 0xFFFFFFFF;
};
ProcAddressReport RunProcAddressProgram(HWND__ *window);

// ChoosePixelFormat over the window's DC for a few requests; what each chose
// and whether that format has what the request asked for.
struct ChoiceReport {
    const char *what;
    int format;
    bool fits; // the asked flags, pixel type, and at least the asked depth and stencil
    bool generic;
    int depthBits;
};
std::vector<ChoiceReport> RunChoices(HWND__ *window);

// Two contexts over the window's DC (the second by wglCreateLayerContext of
// the main plane): their display lists shared, state copied from one to the
// other, and a copy into the current context refused.
struct ContextPairReport {
    std::string failed;
    bool layerContextMade = false, shared = false, copied = false, copyIntoCurrentRefused = false;
    bool bothDeleted = false;
};
ContextPairReport RunContextPair(HWND__ *window);

// One step of a frame program: the clear colour, a scissor box (x, y, w, h
// from the lower left) or none, glClearBufferfv (looked up through
// wglGetProcAddress) instead of glClear, and whether SwapBuffers follows.
struct ClearStep {
    float colour[4];
    bool scissored;
    int box[4];
    bool clearBuffer;
    bool swap;
};

// Sets the program's format and context on the window, runs the steps in
// order with glFinish after each, and calls 'observe' with the step's index
// while the context is still current; the first call that failed, or empty.
std::string RunClearSteps(HWND__ *window, const std::vector<ClearStep> &steps,
                          const std::function<void(size_t)> &observe);

// A smooth-shaded triangle: positions in clip space (x, y) and RGB colours.
struct GlTriangle {
    float x[3], y[3], rgb[3][3];
};

// Clears the window's back buffer to black, draws the triangle between
// glBegin(GL_TRIANGLES) and glEnd over the whole client area with the
// default matrices, swaps and finishes; the first call that failed, or empty.
std::string RunTriangleProgram(HWND__ *window, const GlTriangle &triangle);

// A vertex of an array program: clip-space position and RGB colour.
struct GlArrayVertex {
    float x, y, z, rgb[3];
};
enum class GlArrayShape { Quads, TriangleStrip, Triangles };

// How an array program draws and reads: with GL_DEPTH_TEST (GL_LESS), the
// same vertices between glBegin and glEnd instead of from the arrays, the
// read from the buffer GL reads by default instead of a named GL_BACK, and
// the first vertex's colour set once by glColor3fv before the draw (no
// colour array, no glColor inside glBegin/glEnd); and the arrays in a
// buffer object made, bound and filled through the functions
// wglGetProcAddress answers (glGenBuffers, glBindBuffer, glBufferData,
// glDeleteBuffers), the pointers offsets into it.
struct GlArrayOptions {
    bool depthTest = false;
    bool beginEnd = false;
    bool defaultReadBuffer = false;
    bool currentColour = false;
    bool bufferObject = false;
    bool frontAfterSwap = false; // the read from GL_FRONT after the swap instead
    // glDrawElements over these indices (unsigned bytes, or shorts when
    // 'shortIndices') instead of glDrawArrays.
    std::vector<uint8_t> indices;
    bool shortIndices = false;
};

// Clears colour to black and depth to 1, enables the depth test when asked,
// draws the vertices from client arrays (glVertexPointer and glColorPointer)
// with one glDrawArrays over the whole client area (or between glBegin and
// glEnd), reads the back buffer into 'read' (RGBA, bottom row first) before
// the swap (or the front one after it), swaps and finishes; the first call
// that failed, or empty.
std::string RunArrayProgram(HWND__ *window, GlArrayShape shape, const std::vector<GlArrayVertex> &vertices,
                            const GlArrayOptions &options, std::vector<uint8_t> *read);

// A textured quad: its window-space rectangle in clip coordinates (x0, y0
// lower left, x1, y1 upper right), the texture coordinates at its corners
// (s0, t0 lower left, s1, t1 upper right), and a w x h image of RGB or RGBA
// bytes (rows from the bottom, tightly packed) drawn with GL_LINEAR or
// GL_NEAREST (for minification and magnification), GL_REPEAT both ways,
// GL_MODULATE with the colour given by glColor3f or GL_REPLACE.
struct GlTexturedQuad {
    float x0, y0, x1, y1;
    float s0, t0, s1, t1;
    int width, height;
    bool rgb;
    std::vector<uint8_t> texels;
    bool linear, modulate;
    float rgbColour[3];
};

// Clears colour to black, makes the texture by glGenTextures, glBindTexture,
// glTexImage2D and glTexParameteri, enables GL_TEXTURE_2D and draws the quad
// between glBegin(GL_QUADS) and glEnd with glTexCoord2f at each corner over
// the whole client area, reads the back buffer into 'read' (RGBA, bottom row
// first), swaps, finishes and deletes the texture; the first call that
// failed, or empty.
std::string RunTexturedQuadProgram(HWND__ *window, const GlTexturedQuad &quad, std::vector<uint8_t> *read);
