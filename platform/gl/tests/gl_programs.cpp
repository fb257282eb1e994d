// OpenGL programs as applications write them, against windows.h, GL/gl.h
// and GL/glext.h alone.
#include "gl_programs.h"

#include <cstddef>
#include <cstring>

#include "windows.h"
#include "GL/gl.h"
#include "GL/glext.h"

namespace
{

// Drives small OpenGL programs against a window and hands back what the driver answered, as a
// report, the name of the first failing call, or pixels read back. A caller opens the window first
// and passes it to the programs, which leave it open. Apart from the no-context run and the format
// choices, each program opens a Session, issues its GL calls while that context is current, copies
// the recorded failure and closes the Session. The context is thread state, so a program's calls,
// its hooks and its release belong on one thread. The first failure is the one kept, and many
// later steps still run after it.
const char kClass[] = "GlProgramWindow";

LRESULT CALLBACK ProgramWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// A function of a later version or an extension, as the driver answers it.
template <typename Proc> Proc GetProc(const char *name)
{
    // The cast goes through void * because PROC has another signature. Nothing checks the type, so
    // the caller must name the one that belongs to the function, and must test for null before
    // calling.
    return reinterpret_cast<Proc>(reinterpret_cast<void *>(wglGetProcAddress(name)));
}

std::string Text(const GLubyte *text)
{
    // glGetString answers null without a context or on an error, and building a std::string from
    // null is undefined, so null becomes an empty string.
    return text ? reinterpret_cast<const char *>(text) : "";
}

// The program's pixel format: RGBA, 32 colour bits, 24 depth bits, 8
// stencil bits, double-buffered, on a window.
int ChooseFormat(HDC dc)
{
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    // Answers a one-based format number, or 0 when the choice fails. The DC is left unchanged,
    // since choosing does not set the format.
    return ChoosePixelFormat(dc, &pfd);
}

// The window's DC with the program's format set and a context current on
// it; empty 'failed' when all went well.
struct Session {
    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    std::string failed;

    // Each step needs the one before it: wglCreateContext works only on a DC whose pixel format is
    // set. On failure it stops at once and leaves the handles made so far for Close, which callers
    // run whatever Open answered. Without a report the extra format probes are skipped.
    bool Open(HWND w, GlProgramReport *report)
    {
        window = w;
        dc = GetDC(window);
        if (!dc)
            return Fail("GetDC");
        const int format = ChooseFormat(dc);
        if (report)
            report->format = format;
        if (!format)
            return Fail("ChoosePixelFormat");
        PIXELFORMATDESCRIPTOR pfd = {};
        // Fills pfd with what the chosen format really has, which can differ from what
        // ChooseFormat asked for; the depth and colour bits reported below come from here.
        if (!DescribePixelFormat(dc, format, sizeof pfd, &pfd))
            return Fail("DescribePixelFormat");
        if (!SetPixelFormat(dc, format, &pfd))
            return Fail("SetPixelFormat");
        // The probes come after the first SetPixelFormat because they test a window whose format
        // is already fixed, and before the context is made.
        if (report) {
            const DWORD wanted = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
            // One comparison tests that the wanted bits are set and both generic bits are clear.
            // Wanted is 0x04 | 0x20 | 0x01 = 0x25; a generic format adds 0x40, so the masked value
            // is 0x65 and the result false.
            report->driverWindowFormat =
                (pfd.dwFlags & (wanted | PFD_GENERIC_FORMAT | PFD_GENERIC_ACCELERATED)) == wanted;
            report->depthBits = pfd.cDepthBits;
            report->colourBits = pfd.cColorBits;
            report->sameFormatAccepted = SetPixelFormat(dc, format, &pfd) != FALSE;
            // A window's pixel format can be set once, so another number must fail. The operands
            // run left to right, so GetLastError is read straight after the refused call, before
            // GetPixelFormat could change it. The last operand checks that the first format is
            // still in place.
            report->secondFormatRefused = SetPixelFormat(dc, format + 1, &pfd) == FALSE &&
                                          GetLastError() == ERROR_INVALID_PIXEL_FORMAT &&
                                          GetPixelFormat(dc) == format;
        }
        rc = wglCreateContext(dc);
        if (!rc)
            return Fail("wglCreateContext");
        if (!wglMakeCurrent(dc, rc))
            return Fail("wglMakeCurrent");
        return true;
    }
    // Keeps the first name only, so a follow-on error does not hide its cause. It answers false so
    // that Open can return the call directly.
    bool Fail(const char *call)
    {
        if (failed.empty())
            failed = call;
        return false;
    }
    // Undoes whatever part of Open succeeded. The context is released before it is deleted, and
    // the DC it was current on goes last. The handles are nulled so that a second call deletes
    // nothing twice, while 'failed' stays readable.
    void Close()
    {
        wglMakeCurrent(nullptr, nullptr);
        if (rc)
            wglDeleteContext(rc);
        if (dc)
            ReleaseDC(window, dc);
        rc = nullptr;
        dc = nullptr;
    }
};

} // namespace

HWND__ *OpenProgramWindow(int x, int y, int w, int h)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ProgramWindowProc;
    wc.lpszClassName = kClass;
    // The result is not checked: while the class is still registered from an earlier window, this
    // call fails and the window is made from the existing class.
    RegisterClassA(&wc);
    // The window's frame is outside the client area asked for.
    RECT rect = {x, y, x + w, y + h};
    // A WS_POPUP window without border or caption has no frame, so the client area is the whole
    // rectangle: x = 10 and w = 64 give right = 74 and a width of 64 again. Null comes back when
    // the window could not be made.
    return CreateWindowExA(0, kClass, "OpenGL program", WS_POPUP | WS_VISIBLE, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
}

void CloseProgramWindow(HWND__ *window)
{
    if (window)
        DestroyWindow(window);
    // Windows refuses this while another window of the class exists, so with several open the
    // class goes with the last one. It must follow DestroyWindow for the same reason.
    UnregisterClassA(kClass, nullptr);
}

GlProgramReport RunClearProgram(HWND__ *window, float r, float g, float b, int frames, void (*afterSwap)(void *),
                                void *hookData)
{
    GlProgramReport report;
    Session session;
    if (session.Open(window, &report)) {
        report.currentMatches = wglGetCurrentContext() == session.rc && wglGetCurrentDC() == session.dc;
        report.vendor = Text(glGetString(GL_VENDOR));
        report.renderer = Text(glGetString(GL_RENDERER));
        report.version = Text(glGetString(GL_VERSION));
        report.extensions = Text(glGetString(GL_EXTENSIONS));
        RECT client = {};
        GetClientRect(window, &client);
        const int w = client.right - client.left, h = client.bottom - client.top;
        glViewport(0, 0, w, h);
        glClearColor(r, g, b, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Prefilled so that bytes glReadPixels leaves alone show up as 0xCD and not as a plausible
        // black. A 64 x 48 client area takes 64 * 48 * 4 = 12288 bytes.
        report.back.assign(size_t(w) * size_t(h) * 4, 0xCD);
        // The read comes before any swap, because a swap leaves the back buffer's contents
        // undefined.
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, report.back.data());
        // Covers the calls from the viewport to the read, since GL holds an error until it is
        // asked for.
        report.errorAfterFrame = glGetError();
        // This swap is on top of the 'frames' ones and does not run the hook: frames = 2 swaps
        // three times and calls afterSwap twice.
        report.mainPlaneSwapped = wglSwapLayerBuffers(session.dc, WGL_SWAP_MAIN_PLANE) != FALSE;
        report.overlaySwapRefused = wglSwapLayerBuffers(session.dc, WGL_SWAP_OVERLAY1) == FALSE;
        report.layerPaletteRealized = wglRealizeLayerPalette(session.dc, 1, TRUE) != FALSE;
        report.mainPaletteRefused = wglRealizeLayerPalette(session.dc, 0, TRUE) == FALSE;
        // Starts true so the loop can only clear it; with frames = 0 it stays true.
        report.swapped = true;
        for (int frame = 0; frame < frames; frame++) {
            // SwapBuffers stands first in the && so that it runs in every frame, even after an
            // earlier one failed.
            report.swapped = SwapBuffers(session.dc) != FALSE && report.swapped;
            // Waits for the frame's commands to complete before the hook looks at the result.
            glFinish();
            if (afterSwap)
                afterSwap(hookData);
        }
    }
    report.failed = session.failed;
    session.Close();
    // Has meaning only after Close, which makes no context current.
    report.releasedClean = wglGetCurrentContext() == nullptr && wglGetCurrentDC() == nullptr;
    return report;
}

NoContextReport RunWithoutContext()
{
    NoContextReport report;
    // The caller must be on a thread with no current context; this records whether that held, and
    // the calls below run either way.
    report.currentNull = wglGetCurrentContext() == nullptr && wglGetCurrentDC() == nullptr;
    report.versionNull = glGetString(GL_VERSION) == nullptr;
    report.vendorNull = glGetString(GL_VENDOR) == nullptr;
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    glColor3f(1, 0, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(1, 0, 0);
    glVertex3f(0, 1, 0);
    glEnd();
    glEnable(GL_DEPTH_TEST);
    // Exactly 2 x 2 RGBA pixels of 4 bytes. The known fill shows whether the read wrote anything,
    // and one changed byte is enough to clear readUntouched.
    uint8_t pixels[16];
    std::memset(pixels, 0x5A, sizeof pixels);
    glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    report.readUntouched = true;
    for (uint8_t p : pixels)
        report.readUntouched = report.readUntouched && p == 0x5A;
    GLint viewport[4] = {7, 7, 7, 7};
    glGetIntegerv(GL_VIEWPORT, viewport);
    report.getUntouched = viewport[0] == 7 && viewport[1] == 7 && viewport[2] == 7 && viewport[3] == 7;
    report.isEnabled = glIsEnabled(GL_DEPTH_TEST);
    glFlush();
    glFinish();
    report.error = glGetError();
    return report;
}

ProcAddressReport RunProcAddressProgram(HWND__ *window)
{
    ProcAddressReport report;
    // Asked before the Session opens, since wglGetProcAddress needs a current context and answers
    // null without one.
    report.noContextNull = wglGetProcAddress("glActiveTexture") == nullptr;
    // Declared outside the Session's block because they are called again after the context is
    // gone.
    PFNGLGENBUFFERSPROC keptGenBuffers = nullptr;
    PFNGLGETBUFFERPARAMETERIVPROC keptGetBufferParameteriv = nullptr;
    PFNGLCLEARBUFFERFVPROC keptClearBufferfv = nullptr;
    Session session;
    if (session.Open(window, nullptr)) {
        auto activeTexture = reinterpret_cast<PFNGLACTIVETEXTUREPROC>(
            reinterpret_cast<void *>(wglGetProcAddress("glActiveTexture")));
        report.activeTextureFound = activeTexture != nullptr;
        report.unknownNull = wglGetProcAddress("glNoSuchFunctionAnywhere") == nullptr;
        keptGenBuffers = GetProc<PFNGLGENBUFFERSPROC>("glGenBuffers");
        keptGetBufferParameteriv = GetProc<PFNGLGETBUFFERPARAMETERIVPROC>("glGetBufferParameteriv");
        keptClearBufferfv = GetProc<PFNGLCLEARBUFFERFVPROC>("glClearBufferfv");
        if (!keptGenBuffers || !keptGetBufferParameteriv || !keptClearBufferfv)
            session.Fail("wglGetProcAddress");
        if (activeTexture) {
            activeTexture(GL_TEXTURE1);
            // Stays at its initial 0xFFFFFFFF when the function was not found, so a missing entry
            // cannot pass for "no error".
            report.error = glGetError();
        }
        auto genBuffers =
            reinterpret_cast<PFNGLGENBUFFERSPROC>(reinterpret_cast<void *>(wglGetProcAddress("glGenBuffers")));
        auto bindBuffer =
            reinterpret_cast<PFNGLBINDBUFFERPROC>(reinterpret_cast<void *>(wglGetProcAddress("glBindBuffer")));
        auto isBuffer =
            reinterpret_cast<PFNGLISBUFFERPROC>(reinterpret_cast<void *>(wglGetProcAddress("glIsBuffer")));
        if (!genBuffers || !bindBuffer || !isBuffer) {
            session.Fail("wglGetProcAddress");
        } else {
            GLuint name = 0;
            genBuffers(1, &name);
            // glGenBuffers only reserves a name; the buffer object comes into being at the first
            // bind. So glIsBuffer is expected to be false here and true after the bind below.
            report.bufferBefore = isBuffer(name) != GL_FALSE;
            bindBuffer(GL_ARRAY_BUFFER, name);
            // Name 0 is no buffer object, so a generator that wrote nothing must not count.
            report.bufferAfter = name != 0 && isBuffer(name) != GL_FALSE;
            bindBuffer(GL_ARRAY_BUFFER, 0);
        }
    }
    report.failed = session.failed;
    session.Close();
    // The looked-up entries kept past the release do nothing.
    auto genBuffers = GetProc<PFNGLGENBUFFERSPROC>("glGenBuffers");
    report.laterNullWithoutContext = genBuffers == nullptr;
    // An empty 'failed' proves the three kept pointers are non-null, as a failed look-up was
    // recorded above. Without this test a null entry could be called.
    if (report.failed.empty()) {
        // Values a real call would overwrite; if they survive, the kept entries wrote nothing
        // through their pointers.
        GLuint names[2] = {0xABCD, 0xABCD};
        GLint mapped = 0x5A5A;
        keptGenBuffers(2, names);
        keptGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &mapped);
        const GLfloat red[4] = {1, 0, 0, 1};
        keptClearBufferfv(GL_COLOR, 0, red);
        report.keptUntouched = names[0] == 0xABCD && names[1] == 0xABCD && mapped == 0x5A5A;
        report.keptError = glGetError();
    }
    return report;
}

std::vector<ChoiceReport> RunChoices(HWND__ *window)
{
    struct Request {
        const char *what;
        DWORD flags;
        BYTE colour, depth, stencil;
        WORD size;
    };
    const DWORD gl = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    const Request requests[] = {
        {"double-buffered, 24-bit depth", gl | PFD_DOUBLEBUFFER, 32, 24, 0, sizeof(PIXELFORMATDESCRIPTOR)},
        {"double-buffered, 16-bit depth", gl | PFD_DOUBLEBUFFER, 32, 16, 0, sizeof(PIXELFORMATDESCRIPTOR)},
        {"single-buffered", gl, 32, 16, 0, sizeof(PIXELFORMATDESCRIPTOR)},
        {"stencil", gl | PFD_DOUBLEBUFFER, 32, 24, 8, sizeof(PIXELFORMATDESCRIPTOR)},
        {"buffering not cared for", gl | PFD_DOUBLEBUFFER_DONTCARE, 32, 24, 0, sizeof(PIXELFORMATDESCRIPTOR)},
        {"GDI drawing too", gl | PFD_SUPPORT_GDI | PFD_DRAW_TO_BITMAP, 32, 16, 0, sizeof(PIXELFORMATDESCRIPTOR)},
        {"a descriptor of the wrong size", gl | PFD_DOUBLEBUFFER, 32, 24, 0, 12},
    };
    std::vector<ChoiceReport> out;
    // Only queries follow on this DC. No format is set, so the window can still take one
    // afterwards.
    HDC dc = GetDC(window);
    for (const Request &r : requests) {
        PIXELFORMATDESCRIPTOR want = {};
        want.nSize = r.size;
        want.nVersion = 1;
        want.dwFlags = r.flags;
        want.iPixelType = PFD_TYPE_RGBA;
        want.cColorBits = r.colour;
        want.cDepthBits = r.depth;
        want.cStencilBits = r.stencil;
        // fits, generic and depthBits start at false, false and 0, and keep those values when no
        // format was chosen or it cannot be described.
        ChoiceReport report = {r.what, ChoosePixelFormat(dc, &want), false, false, 0};
        PIXELFORMATDESCRIPTOR got = {};
        if (report.format && DescribePixelFormat(dc, report.format, sizeof got, &got)) {
            // The don't-care bit belongs to requests and is no property of a described format, so
            // demanding it of the result would make that request fail.
            const DWORD asked = r.flags & ~DWORD(PFD_DOUBLEBUFFER_DONTCARE);
            // Buffering must match both ways unless it is not cared for. The flag mask alone would
            // accept a double-buffered format for the single-buffered request, as that request has
            // no bit to miss.
            const bool buffering = (r.flags & PFD_DOUBLEBUFFER_DONTCARE) ||
                                   ((got.dwFlags & PFD_DOUBLEBUFFER) != 0) == ((r.flags & PFD_DOUBLEBUFFER) != 0);
            // Depth and stencil are minimums: asked 16 and 0, a format with 24 and 8 fits.
            report.fits = (got.dwFlags & asked) == asked && buffering && got.iPixelType == PFD_TYPE_RGBA &&
                          got.cDepthBits >= r.depth && got.cStencilBits >= r.stencil;
            report.generic = (got.dwFlags & PFD_GENERIC_FORMAT) != 0;
            report.depthBits = got.cDepthBits;
        }
        out.push_back(report);
    }
    ReleaseDC(window, dc);
    return out;
}

ContextPairReport RunContextPair(HWND__ *window)
{
    ContextPairReport report;
    Session session;
    if (session.Open(window, nullptr)) {
        // Plane 0 is the main plane. Made on the same DC, the second context has the same pixel
        // format, which sharing and copying between the two rely on.
        HGLRC second = wglCreateLayerContext(session.dc, 0);
        report.layerContextMade = second != nullptr;
        if (second) {
            // Sharing comes first, while the second context has no display lists of its own;
            // wglShareLists needs that of the context that joins.
            report.shared = wglShareLists(session.rc, second) != FALSE;
            const UINT mask = GL_CURRENT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT;
            // The destination must not be current in any thread. Here session.rc is current and
            // 'second' is not, so this direction is allowed and the reverse below is not.
            report.copied = wglCopyContext(session.rc, second, mask) != FALSE;
            report.copyIntoCurrentRefused = wglCopyContext(second, session.rc, mask) == FALSE;
            // The second context has to be deleted here, because Close knows only the session's
            // own rc.
            report.bothDeleted = wglDeleteContext(second) != FALSE;
        }
    }
    report.failed = session.failed;
    session.Close();
    return report;
}

std::string RunClearSteps(HWND__ *window, const std::vector<ClearStep> &steps,
                          const std::function<void(size_t)> &observe)
{
    Session session;
    if (session.Open(window, nullptr)) {
        RECT client = {};
        GetClientRect(window, &client);
        glViewport(0, 0, client.right - client.left, client.bottom - client.top);
        // Looked up once for all steps; a null matters only when a step asks for it, so runs that
        // use glClear alone do not depend on it.
        auto clearBufferfv =
            reinterpret_cast<PFNGLCLEARBUFFERFVPROC>(reinterpret_cast<void *>(wglGetProcAddress("glClearBufferfv")));
        // A failure ends the run at the next check of this condition, so the step that failed
        // still reaches glFinish and 'observe'. The exception is the missing look-up, which breaks
        // out at once.
        for (size_t i = 0; i < steps.size() && session.failed.empty(); i++) {
            const ClearStep &step = steps[i];
            // The scissor test is context state that outlives a step, so each step sets it one way
            // or the other. Both kinds of clear are limited by the box.
            if (step.scissored) {
                glEnable(GL_SCISSOR_TEST);
                glScissor(step.box[0], step.box[1], step.box[2], step.box[3]);
            } else {
                glDisable(GL_SCISSOR_TEST);
            }
            if (step.clearBuffer) {
                if (!clearBufferfv) {
                    session.Fail("wglGetProcAddress");
                    break;
                }
                // Takes its colour as an argument and leaves the one set by glClearColor as it
                // was.
                clearBufferfv(GL_COLOR, 0, step.colour);
            } else {
                glClearColor(step.colour[0], step.colour[1], step.colour[2], step.colour[3]);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            if (glGetError() != GL_NO_ERROR)
                session.Fail(step.clearBuffer ? "glClearBufferfv" : "glClear");
            if (step.swap && !SwapBuffers(session.dc))
                session.Fail("SwapBuffers");
            glFinish();
            // An empty std::function is allowed and skipped; calling it would throw.
            if (observe)
                observe(i);
        }
    }
    const std::string failed = session.failed;
    session.Close();
    return failed;
}

std::string RunTriangleProgram(HWND__ *window, const GlTriangle &triangle)
{
    Session session;
    if (session.Open(window, nullptr)) {
        RECT client = {};
        GetClientRect(window, &client);
        glViewport(0, 0, client.right - client.left, client.bottom - client.top);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBegin(GL_TRIANGLES);
        // glColor3f sets the current colour that the next glVertex2f picks up, so the colour goes
        // first. With the identity matrices, the vertex lands in clip space with z = 0 and w = 1.
        for (int i = 0; i < 3; i++) {
            glColor3f(triangle.rgb[i][0], triangle.rgb[i][1], triangle.rgb[i][2]);
            glVertex2f(triangle.x[i], triangle.y[i]);
        }
        glEnd();
        // Asked after glEnd because glGetError is not allowed between glBegin and glEnd. An error
        // here also skips the swap.
        if (glGetError() != GL_NO_ERROR)
            session.Fail("glEnd");
        else if (!SwapBuffers(session.dc))
            session.Fail("SwapBuffers");
        glFinish();
    }
    const std::string failed = session.failed;
    session.Close();
    return failed;
}

// 'read' must not be null, and with currentColour 'vertices' must not be empty, since its first
// element is read.
std::string RunArrayProgram(HWND__ *window, GlArrayShape shape, const std::vector<GlArrayVertex> &vertices,
                            const GlArrayOptions &options, std::vector<uint8_t> *read)
{
    Session session;
    if (session.Open(window, nullptr)) {
        RECT client = {};
        GetClientRect(window, &client);
        const int w = client.right - client.left, h = client.bottom - client.top;
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (options.depthTest) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LESS);
        }
        const GLenum mode = shape == GlArrayShape::Quads           ? GL_QUADS
                            : shape == GlArrayShape::TriangleStrip ? GL_TRIANGLE_STRIP
                                                                   : GL_TRIANGLES;
        if (options.currentColour)
            glColor3fv(vertices[0].rgb);
        if (options.beginEnd) {
            glBegin(mode);
            for (const GlArrayVertex &v : vertices) {
                if (!options.currentColour)
                    glColor3fv(v.rgb);
                glVertex3f(v.x, v.y, v.z);
            }
            glEnd();
        } else {
            // Client memory, or offsets into the buffer object.
            const char *base = reinterpret_cast<const char *>(vertices.data());
            GLuint buffer = 0;
            // The look-ups need the current context and run in either array mode, but a missing
            // one counts as a failure only when the buffer object was asked for.
            auto genBuffers = GetProc<PFNGLGENBUFFERSPROC>("glGenBuffers");
            auto bindBuffer = GetProc<PFNGLBINDBUFFERPROC>("glBindBuffer");
            auto bufferData = GetProc<PFNGLBUFFERDATAPROC>("glBufferData");
            auto deleteBuffers = GetProc<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
            if (options.bufferObject) {
                if (!genBuffers || !bindBuffer || !bufferData || !deleteBuffers) {
                    session.Fail("wglGetProcAddress");
                    // This early return must close the Session itself. The name survives, because
                    // Close leaves 'failed' alone.
                    session.Close();
                    return session.failed;
                }
                genBuffers(1, &buffer);
                bindBuffer(GL_ARRAY_BUFFER, buffer);
                // A vertex is six floats, 24 bytes, so four vertices upload 96 bytes.
                bufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(GlArrayVertex)), vertices.data(),
                           GL_STATIC_DRAW);
                // With a buffer bound, GL takes the pointer arguments as byte offsets, so the base
                // becomes zero: positions at offset 0 and colours at 12, both with a stride of 24.
                base = nullptr;
            }
            glVertexPointer(3, GL_FLOAT, sizeof(GlArrayVertex), base + offsetof(GlArrayVertex, x));
            glEnableClientState(GL_VERTEX_ARRAY);
            // With the colour array left disabled, every vertex takes the current colour set
            // before the draw.
            if (!options.currentColour) {
                glColorPointer(3, GL_FLOAT, sizeof(GlArrayVertex), base + offsetof(GlArrayVertex, rgb));
                glEnableClientState(GL_COLOR_ARRAY);
            }
            if (options.bufferObject)
                bindBuffer(GL_ARRAY_BUFFER, 0); // the pointers keep the buffer they were set with
            if (options.indices.empty()) {
                glDrawArrays(mode, 0, GLsizei(vertices.size()));
            } else if (options.shortIndices) {
                // The same indices as 16-bit values; they still range over 0 to 255. The copy
                // lives to the end of this branch, past the draw that reads it. No element buffer
                // is bound, so the indices come from client memory.
                const std::vector<GLushort> wide(options.indices.begin(), options.indices.end());
                glDrawElements(mode, GLsizei(wide.size()), GL_UNSIGNED_SHORT, wide.data());
            } else {
                glDrawElements(mode, GLsizei(options.indices.size()), GL_UNSIGNED_BYTE, options.indices.data());
            }
            // Deleted only after the draw that reads from it, while the context is still current.
            if (options.bufferObject)
                deleteBuffers(1, &buffer);
        }
        // Catches any error since the context was made current; the name tells only which way the
        // vertices were drawn.
        if (glGetError() != GL_NO_ERROR)
            session.Fail(options.beginEnd ? "glEnd" : "glDrawArrays");
        // Passing 0 leaves the read buffer as GL has it, which is the back buffer in a new
        // double-buffered context. An error is recorded but does not stop the swap.
        auto readFrame = [&](GLenum buffer) {
            read->assign(size_t(w) * size_t(h) * 4, 0xCD);
            if (buffer)
                glReadBuffer(buffer);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, read->data());
            if (glGetError() != GL_NO_ERROR)
                session.Fail("glReadPixels");
        };
        // The back buffer has to be read before the swap, while the front one holds the frame only
        // after it. One of the two reads runs per call.
        if (!options.frontAfterSwap)
            readFrame(options.defaultReadBuffer ? 0 : GL_BACK);
        if (!SwapBuffers(session.dc))
            session.Fail("SwapBuffers");
        glFinish();
        if (options.frontAfterSwap)
            readFrame(GL_FRONT);
    }
    const std::string failed = session.failed;
    session.Close();
    return failed;
}

std::string RunTexturedQuadProgram(HWND__ *window, const GlTexturedQuad &quad, std::vector<uint8_t> *read)
{
    Session session;
    if (session.Open(window, nullptr)) {
        RECT client = {};
        GetClientRect(window, &client);
        const int w = client.right - client.left, h = client.bottom - client.top;
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The texels are tightly packed. An RGB row of width 3 is 9 bytes, and the default
        // alignment of 4 would make GL step 12 bytes per row, skewing the image and reading past
        // its end.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, quad.rgb ? GL_RGB8 : GL_RGBA8, quad.width, quad.height, 0,
                     quad.rgb ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, quad.texels.data());
        const GLint filter = quad.linear ? GL_LINEAR : GL_NEAREST;
        // The default minification filter uses mipmaps. With level 0 alone the texture would then
        // be incomplete and the quad drawn as if untextured.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // GL_MODULATE multiplies the texel by the colour set below; with GL_REPLACE that colour
        // has no effect on RGB.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, quad.modulate ? GL_MODULATE : GL_REPLACE);
        if (glGetError() != GL_NO_ERROR)
            session.Fail("glTexImage2D");
        glEnable(GL_TEXTURE_2D);
        glColor3f(quad.rgbColour[0], quad.rgbColour[1], quad.rgbColour[2]);
        glBegin(GL_QUADS);
        // Each coordinate is set before its vertex, as glVertex2f takes the current one. The
        // corners run counter-clockwise from the lower left.
        glTexCoord2f(quad.s0, quad.t0);
        glVertex2f(quad.x0, quad.y0);
        glTexCoord2f(quad.s1, quad.t0);
        glVertex2f(quad.x1, quad.y0);
        glTexCoord2f(quad.s1, quad.t1);
        glVertex2f(quad.x1, quad.y1);
        glTexCoord2f(quad.s0, quad.t1);
        glVertex2f(quad.x0, quad.y1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        if (glGetError() != GL_NO_ERROR)
            session.Fail("glEnd");
        // Read before the swap, into a prefilled buffer resized to the client area; 'read' must
        // not be null.
        read->assign(size_t(w) * size_t(h) * 4, 0xCD);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, read->data());
        if (glGetError() != GL_NO_ERROR)
            session.Fail("glReadPixels");
        if (!SwapBuffers(session.dc))
            session.Fail("SwapBuffers");
        glFinish();
        // Needs the context, so it comes before Close.
        glDeleteTextures(1, &texture);
    }
    const std::string failed = session.failed;
    session.Close();
    return failed;
}
