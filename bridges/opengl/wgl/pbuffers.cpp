// Pbuffers: a hidden popup window of the class "OGL_PBuffer" per pbuffer,
// the DCs handed out for it, its drawable of pbuffer kind, the queries, and
// render to texture through the current context's methods.
#include <cstring>

#include "hw/driver.h"
#include "wgl/wgl_extensions.h"

namespace
{

// Creates, looks up, queries and destroys pbuffers, each backed by a window that is not shown. A
// handle is the address of its record, and the exports accept it only if __wglFindPbuffer meets
// that address in the list behind g_pbufferHead. Creation goes from class registration through
// window, list, DC and pixel format to the drawable, and destruction takes these down again.
// Texture state set on the pbuffer is copied into the drawable's __WglRenderTexture, whose boundBy
// slots remember which GL context bound each buffer. __wglPbufferLock guards the list and changes
// to the DC chains, __wglPbufferClassLock the registration count.
const char kClassName[] = "OGL_PBuffer";
uint32_t g_classRegistrations;
__WglPbuffer g_pbufferHead; // the list's anchor (its next is the first)

LRESULT CALLBACK PbufferWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

void *PbAllocate(size_t bytes)
{
    return HeapAlloc(__wglHeap, HEAP_ZERO_MEMORY, bytes);
}

void PbFree(void *block)
{
    if (block)
        HeapFree(__wglHeap, 0, block);
}

// One registration of the class per pbuffer; the first registers it.
bool PbAddRegistration()
{
    __wglEnter(&__wglPbufferClassLock);
    bool ok = true;
    if (g_classRegistrations == 0) {
        WNDCLASSA wc = {};
        // CS_OWNDC gives each window one private DC, so repeated GetDC calls for a pbuffer return
        // the same handle.
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = PbufferWindowProc;
        wc.hInstance = __wglModule;
        wc.hIcon = LoadIconA(nullptr, IDI_WINLOGO);
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        ok = RegisterClassA(&wc) != 0;
    }
    // Counted only on success, so that each true result is matched by one PbDropRegistration.
    if (ok)
        g_classRegistrations++;
    __wglLeave(&__wglPbufferClassLock);
    return ok;
}

// The last drop unregisters the class. That fails while a window of the class exists, so callers
// destroy their window first.
bool PbDropRegistration()
{
    __wglEnter(&__wglPbufferClassLock);
    bool ok = true;
    if (g_classRegistrations > 0 && --g_classRegistrations == 0)
        ok = UnregisterClassA(kClassName, __wglModule) != FALSE;
    __wglLeave(&__wglPbufferClassLock);
    return ok;
}

void PbLink(__WglPbuffer *p)
{
    __wglEnter(&__wglPbufferLock);
    // A new record goes in second place, behind the current first one: linking A, B and C gives A,
    // C, B. For an empty list p->next is left as it is, and is null from the zeroed allocation.
    __WglPbuffer *first = g_pbufferHead.next;
    if (first) {
        p->next = first->next;
        first->next = p;
    } else {
        g_pbufferHead.next = p;
    }
    __wglLeave(&__wglPbufferLock);
}

void PbUnlink(__WglPbuffer *p)
{
    __wglEnter(&__wglPbufferLock);
    // Starting at the anchor spares a special case for the first record. A record that is not in
    // the list changes nothing.
    for (__WglPbuffer *q = &g_pbufferHead; q->next; q = q->next)
        if (q->next == p) {
            q->next = p->next;
            break;
        }
    __wglLeave(&__wglPbufferLock);
}

bool PbHasDc(const __WglPbuffer *p, HDC dc)
{
    for (const __WglPbufferDc *n = p->dcs; n; n = n->next)
        if (n->dc == dc)
            return true;
    return false;
}

bool PbAddDc(__WglPbuffer *p, HDC dc)
{
    // A DC is listed once however often it is handed out, so one wglReleasePbufferDCARB removes it
    // even after several wglGetPbufferDCARB calls.
    if (PbHasDc(p, dc))
        return true;
    auto *node = static_cast<__WglPbufferDc *>(PbAllocate(sizeof(__WglPbufferDc)));
    if (!node)
        return false;
    node->dc = dc;
    __wglEnter(&__wglPbufferLock);
    node->next = p->dcs;
    p->dcs = node;
    __wglLeave(&__wglPbufferLock);
    return true;
}

__WglRenderTexture *PbRenderTexture(const __WglDrawable *d)
{
    return d ? static_cast<__WglRenderTexture *>(d->gl.renderTexture) : nullptr;
}

void PbFail(int32_t code)
{
    __wglSystemError(code, "wglCreatePbufferARB");
}

__GlContext *PbCurrentGc()
{
    __GlContext *gc = __glCurrentContext();
    return gc && gc != __wglNoContextGc ? gc : nullptr;
}

// The drawable's mutex around render-texture changes.
void PbLockDrawable(__WglDrawable *d)
{
    // gl.mutex points to a handle, and either level may be null, which means there is nothing to
    // lock. PbUnlockDrawable makes the same test, so the pair stays balanced as long as the mutex
    // is not changed in between.
    if (d->gl.mutex && *d->gl.mutex)
        WaitForSingleObject(*d->gl.mutex, INFINITE);
}

void PbUnlockDrawable(__WglDrawable *d)
{
    if (d->gl.mutex && *d->gl.mutex)
        ReleaseMutex(*d->gl.mutex);
}

// The window, the registration and the record of a pbuffer that is not
// (or no longer) linked.
void PbDiscard(__WglPbuffer *p)
{
    // The window goes before the registration, since a class with a living window cannot be
    // unregistered. DC nodes and the drawable are not touched here; the caller has to give them
    // back first.
    if (p->window)
        DestroyWindow(p->window);
    PbDropRegistration();
    PbFree(p);
}

} // namespace

__WglPbuffer *__wglFindPbuffer(const void *handle)
{
    __wglEnter(&__wglPbufferLock);
    __WglPbuffer *found = nullptr;
    // Only addresses are compared and the handle is not dereferenced, so a stale or arbitrary
    // pointer simply finds nothing.
    for (__WglPbuffer *p = g_pbufferHead.next; p && !found; p = p->next)
        if (p == handle)
            found = p;
    __wglLeave(&__wglPbufferLock);
    return found;
}

__WglPbuffer *__wglPbufferOfDc(HDC dc)
{
    if (!dc)
        return nullptr;
    __wglEnter(&__wglPbufferLock);
    __WglPbuffer *found = nullptr;
    for (__WglPbuffer *p = g_pbufferHead.next; p && !found; p = p->next)
        if (PbHasDc(p, dc))
            found = p;
    __wglLeave(&__wglPbufferLock);
    return found;
}

bool __wglInitPbufferDrawable(__WglDrawable *d)
{
    // The pbuffer is found through the drawable's DC, which must therefore be in a linked
    // pbuffer's chain by now. If none is found, the record is still made, with a null pbuffer.
    __WglPbuffer *p = __wglPbufferOfDc(d->dc);
    auto *rt = static_cast<__WglRenderTexture *>(d->gl.allocate(sizeof(__WglRenderTexture)));
    if (!rt)
        return false;
    rt->pbuffer = p;
    if (p && p->textureFormat != WGL_NO_TEXTURE_ARB) {
        rt->texturePbuffer = 1;
        // Translates the WGL name into the GL texture target. What is neither a cube map nor 1D
        // counts as 2D, the one other target wglCreatePbufferARB lets through.
        rt->target = p->textureTarget == WGL_TEXTURE_CUBE_MAP_ARB ? 0x8513u
                     : p->textureTarget == WGL_TEXTURE_1D_ARB    ? 0x0DE0u
                                                                 : 0x0DE1u;
        rt->mipmapTexture = p->mipmapTexture;
        rt->format = p->textureFormat == WGL_TEXTURE_RGB_ARB ? 0x1907u : 0x1908u;
        // The offset turns WGL face names into GL ones: positive X is 0x207D and becomes 0x8515.
        // Both sets are numbered in the same order, so one offset serves all six faces.
        rt->face = uint32_t(p->cubeMapFace + 0x6498);
        rt->level = p->mipmapLevel;
    }
    d->gl.renderTexture = rt;
    d->gl.displayable = __wglWglExtensionEnabled(kWglExtRenderTexture) ? 0 : 1;
    return true;
}

void __wglMarkPbufferLost(__WglDrawable *d)
{
    if (__WglRenderTexture *rt = PbRenderTexture(d))
        if (rt->pbuffer)
            rt->pbuffer->lost = 1;
}

void *__wglPbufferBuffer(void *handle, uint32_t index)
{
    __WglPbuffer *p = __wglFindPbuffer(handle);
    if (!p || p->textureFormat == WGL_NO_TEXTURE_ARB || !p->drawable || index >= kGlDrawableBuffers)
        return nullptr;
    __GlBufferDescriptor &b = p->drawable->gl.buffers[index];
    return b.words[3] ? &b : nullptr;
}

BOOL __wglReleaseTexImage(__WglDrawable *d, uint32_t index)
{
    __WglRenderTexture *rt = PbRenderTexture(d);
    if (!rt || index >= 9)
        return TRUE;
    __GlContext *gc = rt->boundBy[index];
    if (!gc)
        return TRUE;
    __WglContext *owner = __wglFindContextByGc(gc);
    // Cleared before the owner is checked, so a slot whose context is gone is freed too and is not
    // tried again. Without an owner there is no GL context left to call, and the release counts as
    // done.
    rt->boundBy[index] = nullptr;
    if (!owner)
        return TRUE;
    // Commands still queued for the owner may use the texture, so they are finished before the
    // release.
    if (__wglQueueBusy(owner))
        __mtSync(owner);
    if (!gc->methods.releaseTexImage(gc, rt->pbuffer, int32_t(index))) {
        __wglSystemError(4317, "wglBindTexImageARB");
        return FALSE;
    }
    return TRUE;
}

void __wglDestroyAllPbuffers()
{
    // The list must get shorter on each turn or the loop would not end. A pbuffer that refuses to
    // be destroyed is therefore unlinked and freed by hand.
    while (__WglPbuffer *p = g_pbufferHead.next)
        if (!wglDestroyPbufferARB(p)) {
            // Whatever could not be given back is dropped from the list.
            PbUnlink(p);
            PbFree(p);
        }
}

extern "C" {

void *WINAPI wglCreatePbufferARB(HDC, int32_t format, int32_t width, int32_t height, const int32_t *attributes)
{
    if (format == 0) {
        PbFail(2000);
        return nullptr;
    }
    if (width < 1 || height < 1) {
        PbFail(13);
        return nullptr;
    }
    auto *p = static_cast<__WglPbuffer *>(PbAllocate(sizeof(__WglPbuffer)));
    if (!p) {
        PbFail(8);
        return nullptr;
    }
    p->handle = p;
    p->format = format;
    p->textureFormat = p->textureTarget = WGL_NO_TEXTURE_ARB;
    p->cubeMapFace = WGL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB;
    // Name and value pairs, ended by a name of 0. A null list is accepted and leaves the defaults
    // set above.
    for (const int32_t *a = attributes; a && a[0]; a += 2) {
        switch (a[0]) {
        case WGL_PBUFFER_LARGEST_ARB:
            p->largest = a[1] != 0;
            break;
        case WGL_TEXTURE_FORMAT_ARB:
            p->textureFormat = a[1];
            break;
        case WGL_TEXTURE_TARGET_ARB:
            p->textureTarget = a[1];
            break;
        case WGL_MIPMAP_TEXTURE_ARB:
            p->mipmapTexture = a[1] != 0;
            break;
        default:
            PbFail(13);
            break;
        }
    }
    // Nothing larger than the advertised size: the largest flag clamps.
    if (width > kWglMaxPbufferSide || height > kWglMaxPbufferSide) {
        // Without the largest flag an oversized request fails. With it each side is cut on its
        // own, so a side within the limit keeps its value.
        if (!p->largest) {
            PbFail(13);
            PbFree(p);
            return nullptr;
        }
        width = width > kWglMaxPbufferSide ? kWglMaxPbufferSide : width;
        height = height > kWglMaxPbufferSide ? kWglMaxPbufferSide : height;
    }
    p->width = width;
    p->height = height;
    const bool textured = p->textureFormat == WGL_TEXTURE_RGB_ARB || p->textureFormat == WGL_TEXTURE_RGBA_ARB;
    // The range test relies on the cube map, 1D and 2D target names being consecutive numbers in
    // that order.
    if ((!textured && p->textureFormat != WGL_NO_TEXTURE_ARB) ||
        (textured && (p->textureTarget < WGL_TEXTURE_CUBE_MAP_ARB || p->textureTarget > WGL_TEXTURE_2D_ARB))) {
        PbFail(13);
        PbFree(p);
        return nullptr;
    }
    // A target or mipmap flag given without a texture format is dropped, so later queries report
    // no texture.
    if (!textured) {
        p->textureTarget = WGL_NO_TEXTURE_ARB;
        p->mipmapTexture = 0;
    }
    if (!PbAddRegistration()) {
        PbFail(8);
        PbFree(p);
        return nullptr;
    }
    p->window = CreateWindowExA(0, kClassName, nullptr, WS_POPUP | WS_DISABLED, 0, 0, width, height, nullptr, nullptr,
                                __wglModule, nullptr);
    if (!p->window) {
        PbFail(8);
        PbDiscard(p);
        return nullptr;
    }
    // Linked before the drawable exists, because __wglInitPbufferDrawable looks the pbuffer up by
    // its DC.
    PbLink(p);
    // Negative means no failure so far. 0 is itself a failure code, for a missing DC, hence the
    // test for code >= 0 below.
    int32_t code = -1;
    HDC dc = GetDC(p->window);
    PIXELFORMATDESCRIPTOR pfd = {};
    const __WglPixelFormatCounts *t = __wglInitPixelFormats() ? __wglPixelFormatCounts() : nullptr;
    const uint32_t shown = t ? t->driverCount : 0;
    if (!dc) {
        code = 0;
    } else if (!__glHwDescribePixelFormat(format, sizeof pfd, &pfd, 0)) {
        code = 2000;
    } else {
        // A format above the driver count is not given to the window, which gets format 1 instead.
        // With a count of 24, format 30 sets 1 on the DC, while the drawable's config is still
        // built from format 30. Without a count table the limit is 0 and every positive format
        // takes this way.
        SetPixelFormat(dc, uint32_t(format) > shown ? 1 : format, &pfd);
        __GlPixelFormat record = {};
        __glHwDescribePixelFormat(format, sizeof record, &record, 0);
        __GlConfig config = {};
        __wglBuildConfig(&record, &config);
        if (!PbAddDc(p, dc)) {
            code = 8;
        } else {
            __wglEnter(&__wglContextLock);
            p->drawable = __wglFindOrCreateDrawable(&config, dc, p->window, 1);
            if (p->drawable) {
                __wglUpdateDrawable(p->drawable);
                if (auto attach = __glDriverRecordTable[0].ops.attachDrawableSurfaces)
                    attach(&p->drawable->gl);
            }
            __wglLeave(&__wglContextLock);
            if (!p->drawable)
                code = 8;
        }
    }
    // Undone roughly in reverse: unlinked first so that lookups no longer find the record, then
    // the drawable, the DC nodes and the DC, and last the window that all of these depend on.
    if (code >= 0) {
        PbFail(code);
        PbUnlink(p);
        if (p->drawable)
            __wglDetachWindow(p->drawable, p->window);
        for (__WglPbufferDc *n = p->dcs; n;) {
            __WglPbufferDc *next = n->next;
            PbFree(n);
            n = next;
        }
        if (dc)
            ReleaseDC(p->window, dc);
        PbDiscard(p);
        return nullptr;
    }
    return p;
}

HDC WINAPI wglGetPbufferDCARB(void *handle)
{
    __WglPbuffer *p = __wglFindPbuffer(handle);
    if (!p) {
        __wglSystemError(6, "wglCreatePbufferARB");
        return nullptr;
    }
    HDC dc = GetDC(p->window);
    if (!dc) {
        __wglSystemError(0, "wglCreatePbufferARB");
        return nullptr;
    }
    PbAddDc(p, dc);
    return dc;
}

BOOL WINAPI wglReleasePbufferDCARB(void *handle, HDC dc)
{
    __WglPbuffer *p = __wglFindPbuffer(handle);
    if (!p) {
        __wglSystemError(6, "wglCreatePbufferARB");
        return FALSE;
    }
    __wglEnter(&__wglPbufferLock);
    __WglPbufferDc *found = nullptr;
    // n points at the link rather than the node, so the head of the chain is removed in the same
    // way as any other node.
    for (__WglPbufferDc **n = &p->dcs; *n; n = &(*n)->next)
        if ((*n)->dc == dc) {
            found = *n;
            *n = found->next;
            break;
        }
    __wglLeave(&__wglPbufferLock);
    if (!found) {
        __wglSystemError(1425, "wglCreatePbufferARB");
        return FALSE;
    }
    ReleaseDC(p->window, dc);
    PbFree(found);
    return TRUE;
}

BOOL WINAPI wglDestroyPbufferARB(void *handle)
{
    __WglPbuffer *p = __wglFindPbuffer(handle);
    if (!p) {
        __wglSystemError(6, "wglCreatePbufferARB");
        return FALSE;
    }
    // Also catches a pbuffer whose earlier destruction failed part way: it stays linked, but its
    // window and drawable are already null.
    if (!p->window || !p->drawable)
        return FALSE;
    // Bindings are released while the drawable is still attached, because the boundBy slots are
    // reached through it.
    if (__WglRenderTexture *rt = PbRenderTexture(p->drawable))
        if (rt->texturePbuffer)
            for (uint32_t i = 0; i < 9; i++)
                __wglReleaseTexImage(p->drawable, i);
    __wglDetachWindow(p->drawable, p->window);
    p->drawable = nullptr;
    while (__WglPbufferDc *n = p->dcs) {
        p->dcs = n->next;
        ReleaseDC(p->window, n->dc);
        PbFree(n);
    }
    const bool destroyed = DestroyWindow(p->window) != FALSE;
    p->window = nullptr;
    const bool dropped = PbDropRegistration();
    // On failure the record stays in the list, so the handle is still found.
    // __wglDestroyAllPbuffers clears up such records.
    if (!destroyed || !dropped)
        return FALSE;
    PbUnlink(p);
    PbFree(p);
    return TRUE;
}

BOOL WINAPI wglQueryPbufferARB(void *handle, int32_t attribute, int32_t *value)
{
    __WglPbuffer *p = __wglFindPbuffer(handle);
    if (!p) {
        __wglSystemError(6, "wglCreatePbufferARB");
        return FALSE;
    }
    int32_t v = 0;
    switch (attribute) {
    case WGL_PBUFFER_WIDTH_ARB: v = p->width; break;
    case WGL_PBUFFER_HEIGHT_ARB: v = p->height; break;
    case WGL_PBUFFER_LOST_ARB: v = p->lost; break;
    case WGL_TEXTURE_FORMAT_ARB: v = p->textureFormat; break;
    case WGL_TEXTURE_TARGET_ARB: v = p->textureTarget; break;
    case WGL_MIPMAP_TEXTURE_ARB: v = p->mipmapTexture; break;
    case WGL_MIPMAP_LEVEL_ARB: v = p->mipmapLevel; break;
    case WGL_CUBE_MAP_FACE_ARB: v = p->cubeMapFace; break;
    default:
        __wglSystemError(13, "wglCreatePbufferARB");
        return FALSE;
    }
    // Checked after the attribute, so an unknown attribute reports an error even with a null value
    // pointer, while a known one with a null pointer just answers FALSE.
    if (!value)
        return FALSE;
    *value = v;
    return TRUE;
}

BOOL WINAPI wglBindTexImageARB(void *handle, int32_t buffer)
{
    __WglPbuffer *p = __wglFindPbuffer(handle);
    if (!p) {
        __wglSystemError(6, "wglBindTexImageARB");
        return FALSE;
    }
    if (!p->drawable) {
        __wglSystemError(4317, "wglBindTexImageARB");
        return FALSE;
    }
    if (buffer < WGL_FRONT_LEFT_ARB || buffer > WGL_FRONT_LEFT_ARB + 8) {
        __wglSystemError(13, "wglBindTexImageARB");
        return FALSE;
    }
    if (p->textureFormat == WGL_NO_TEXTURE_ARB) {
        __wglSystemError(4317, "wglBindTexImageARB");
        return FALSE;
    }
    __GlContext *gc = PbCurrentGc();
    // With no current context there is nothing to bind to, and the call succeeds without touching
    // boundBy.
    if (!gc)
        return TRUE;
    __WglContext *owner = static_cast<__WglContext *>(gc->os.wglContext);
    if (owner && owner != &__wglContextSentinel && __wglQueueBusy(owner))
        __mtSync(owner);
    // Buffer names become slots 0 to 8: WGL_FRONT_LEFT_ARB is 0 and WGL_FRONT_LEFT_ARB + 8 is 8.
    // The range check above keeps the index inside boundBy.
    const uint32_t index = uint32_t(buffer - WGL_FRONT_LEFT_ARB);
    if (!gc->methods.bindTexImage(gc, p, int32_t(index))) {
        __wglSystemError(4317, "wglBindTexImageARB");
        return FALSE;
    }
    // The binding context is remembered so that __wglReleaseTexImage can call that one, even if
    // another context is current by then.
    if (__WglRenderTexture *rt = PbRenderTexture(p->drawable))
        rt->boundBy[index] = gc;
    return TRUE;
}

BOOL WINAPI wglReleaseTexImageARB(void *handle, int32_t buffer)
{
    __WglPbuffer *p = __wglFindPbuffer(handle);
    if (!p) {
        __wglSystemError(6, "wglBindTexImageARB");
        return FALSE;
    }
    if (!p->drawable) {
        __wglSystemError(4317, "wglBindTexImageARB");
        return FALSE;
    }
    if (buffer < WGL_FRONT_LEFT_ARB || buffer > WGL_FRONT_LEFT_ARB + 8) {
        __wglSystemError(13, "wglBindTexImageARB");
        return FALSE;
    }
    return __wglReleaseTexImage(p->drawable, uint32_t(buffer - WGL_FRONT_LEFT_ARB));
}

BOOL WINAPI wglSetPbufferAttribARB(void *handle, const int32_t *attributes)
{
    __WglPbuffer *p = __wglFindPbuffer(handle);
    if (!p) {
        __wglSystemError(6, "wglBindTexImageARB");
        return FALSE;
    }
    // Pairs take effect one at a time: if the second is refused, the first stays applied although
    // the call answers FALSE.
    for (const int32_t *a = attributes; a && a[0]; a += 2) {
        const int32_t name = a[0], value = a[1];
        if ((name == WGL_MIPMAP_LEVEL_ARB || name == WGL_CUBE_MAP_FACE_ARB) &&
            p->textureFormat == WGL_NO_TEXTURE_ARB) {
            __wglSystemError(4317, "wglBindTexImageARB");
            return FALSE;
        }
        if (name == WGL_MIPMAP_LEVEL_ARB) {
            p->mipmapLevel = value;
        } else if (name == WGL_CUBE_MAP_FACE_ARB && value >= WGL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB &&
                   value <= WGL_TEXTURE_CUBE_MAP_NEGATIVE_Z_ARB) {
            p->cubeMapFace = value;
        } else {
            __wglSystemError(13, "wglBindTexImageARB");
            return FALSE;
        }
        if (__WglDrawable *d = p->drawable) {
            // Level and face are written together under the drawable's mutex, so a thread holding
            // it does not see one without the other. The face gets the same WGL to GL offset as at
            // creation.
            PbLockDrawable(d);
            if (__WglRenderTexture *rt = PbRenderTexture(d)) {
                rt->level = p->mipmapLevel;
                rt->face = uint32_t(p->cubeMapFace + 0x6498);
            }
            PbUnlockDrawable(d);
        }
    }
    return TRUE;
}

} // extern "C"
