// The OpenGL application section's program, written as OpenGL programs are,
// against windows.h and GL/gl.h alone: a window, a chosen pixel format, a
// context made current, a cleared frame with a vertex-array quad, a
// textured quad and a colour triangle drawn over the first between glBegin
// and glEnd, swapped to the window.
#include "gl_application.h"

#include <cstdio>
#include <cstring>

#include "windows.h"
#include "GL/gl.h"

namespace
{

const char kGlClass[] = "QxGlDemo";

LRESULT CALLBACK GlDemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

void Copy(char (&to)[64], const GLubyte *text)
{
    std::snprintf(to, sizeof to, "%s", text ? reinterpret_cast<const char *>(text) : "(none)");
}

} // namespace

HWND__ *CreateGlDemoWindow(int x, int y, int width, int height)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = GlDemoProc;
    wc.lpszClassName = kGlClass;
    if (!RegisterClassA(&wc))
        return nullptr;
    return CreateWindowExA(0, kGlClass, "OpenGL application", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                           nullptr, nullptr, nullptr);
}

void DestroyGlDemoWindow(HWND__ *window)
{
    if (window)
        DestroyWindow(window);
    UnregisterClassA(kGlClass, nullptr);
}

const char *RunGlDemoScene(HWND__ *window, GlDemoStrings *strings)
{
    HDC dc = GetDC(window);
    if (!dc)
        return "GetDC";
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cDepthBits = 24;
    const int format = ChoosePixelFormat(dc, &pfd);
    strings->format = format;
    const char *failed = nullptr;
    HGLRC rc = nullptr;
    if (!format || !SetPixelFormat(dc, format, &pfd))
        failed = "SetPixelFormat";
    else if (!(rc = wglCreateContext(dc)))
        failed = "wglCreateContext";
    else if (!wglMakeCurrent(dc, rc))
        failed = "wglMakeCurrent";
    if (!failed) {
        Copy(strings->vendor, glGetString(GL_VENDOR));
        Copy(strings->renderer, glGetString(GL_RENDERER));
        Copy(strings->version, glGetString(GL_VERSION));
        RECT client = {};
        GetClientRect(window, &client);
        glViewport(0, 0, client.right, client.bottom);
        glClearColor(kGlDemoClearColour[0], kGlDemoClearColour[1], kGlDemoClearColour[2], 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // A yellow quad from a vertex array, in the current colour.
        glColor3f(kGlDemoQuadColour[0], kGlDemoQuadColour[1], kGlDemoQuadColour[2]);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, kGlDemoQuad);
        glDrawArrays(GL_QUADS, 0, 4);
        // A textured quad, the image repeated past its edges.
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, kGlDemoTextureSize, kGlDemoTextureSize, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     kGlDemoTexels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glEnable(GL_TEXTURE_2D);
        const float *tq = kGlDemoTexturedQuad;
        glBegin(GL_QUADS);
        glTexCoord2f(tq[4], tq[5]);
        glVertex2f(tq[0], tq[1]);
        glTexCoord2f(tq[6], tq[5]);
        glVertex2f(tq[2], tq[1]);
        glTexCoord2f(tq[6], tq[7]);
        glVertex2f(tq[2], tq[3]);
        glTexCoord2f(tq[4], tq[7]);
        glVertex2f(tq[0], tq[3]);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        // A triangle with a colour at each corner over the first quad.
        glBegin(GL_TRIANGLES);
        for (const GlDemoVertex &v : kGlDemoTriangle) {
            glColor3f(v.r, v.g, v.b);
            glVertex3f(v.x, v.y, v.z);
        }
        glEnd();
        glDisableClientState(GL_VERTEX_ARRAY);
        if (!SwapBuffers(dc))
            failed = "SwapBuffers";
        glFinish();
        glDeleteTextures(1, &texture);
    }
    wglMakeCurrent(nullptr, nullptr);
    if (rc)
        wglDeleteContext(rc);
    ReleaseDC(window, dc);
    return failed;
}
