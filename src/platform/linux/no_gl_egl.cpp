// An EGL vendor for libglvnd whose displays initialise but offer no
// configuration, context or surface. The web view renders in software, yet
// WebKitGTK opens an EGL display in the program and in its web process and
// stops when it gets none; through Mesa that display loads the software GL
// driver and LLVM into both processes (about 200 ms of start-up in each and
// tens of MiB), which nothing then uses. With this vendor the display
// succeeds and WebKit finds nothing to draw with, so it stays on its CPU path.
// Selected by the program for itself and its web processes only
// (gl_choice.cpp); it is a loadable module, never linked.
#include <glvnd/libeglabi.h>

#include <array>
#include <atomic>
#include <cstring>

namespace {

// The handle given out for a display is the address of its entry in displays, so
// get_platform_display and find both work by comparing against &display; the static array never
// moves, which keeps every handle valid for the life of the process.
struct Display {
  // Matched by get_platform_display; each platform appears once, so a lookup finds at most one
  // entry.
  EGLenum platform;
  // Set by initialize and cleared by terminate, with no counting: three initializes and one
  // terminate leave the display uninitialised. Atomic so threads that initialise, terminate and
  // check at once do not race.
  std::atomic<bool> initialised{false};
};

// One display per window system, as a driver would give; all behave alike.
std::array<Display, 5> displays{{{EGL_PLATFORM_X11_KHR},
                                 {EGL_PLATFORM_XCB_EXT},
                                 {EGL_PLATFORM_WAYLAND_KHR},
                                 {EGL_PLATFORM_SURFACELESS_MESA},
                                 {EGL_PLATFORM_GBM_KHR}}};

// Names the same window systems as the entries of displays. It is given both as the vendor's
// platform extensions and as the answer to eglQueryString on EGL_NO_DISPLAY.
constexpr const char* kClientExtensions =
    "EGL_EXT_platform_base EGL_KHR_platform_x11 EGL_EXT_platform_x11 EGL_EXT_platform_xcb "
    "EGL_KHR_platform_wayland EGL_EXT_platform_wayland EGL_KHR_platform_gbm EGL_MESA_platform_gbm "
    "EGL_MESA_platform_surfaceless";

// EGL errors belong to the calling thread. Every entry point stores its outcome here, and
// get_error reads it and resets it.
thread_local EGLint last_error = EGL_SUCCESS;

// Outcome of the entry points that return EGLBoolean.
EGLBoolean fail(EGLint error) {
  last_error = error;
  return EGL_FALSE;
}

EGLBoolean succeed() {
  last_error = EGL_SUCCESS;
  return EGL_TRUE;
}

// Outcome of the entry points that return a handle or a string: records the error and hands back
// the given empty value, such as EGL_NO_SURFACE or nullptr.
template <typename T>
T fail_with(EGLint error, T nothing) {
  last_error = error;
  return nothing;
}

// A string query that succeeded also clears any error left by an earlier call on this thread.
const char* answer(const char* text) {
  last_error = EGL_SUCCESS;
  return text;
}

// A linear scan of the five entries. EGL_NO_DISPLAY and any pointer that is not one of them give
// nullptr.
Display* find(EGLDisplay handle) {
  for (auto& display : displays) {
    if (handle == static_cast<EGLDisplay>(&display)) return &display;
  }
  return nullptr;
}

// An unknown display fails before an uninitialised one, as callers of EGL expect.
EGLint check(EGLDisplay handle) {
  Display* display = find(handle);
  if (!display) return EGL_BAD_DISPLAY;
  if (!display->initialised.load()) return EGL_NOT_INITIALIZED;
  return EGL_SUCCESS;
}

// The native display and the attributes are ignored, so every connection of one window system gets
// the same handle and shares one initialised flag. A platform not in the table gives
// EGL_NO_DISPLAY without recording an error.
EGLDisplay get_platform_display(EGLenum platform, void*, const EGLAttrib*) {
  for (auto& display : displays) {
    if (display.platform == platform) return static_cast<EGLDisplay>(&display);
  }
  return EGL_NO_DISPLAY;
}

// Both desktop GL and GLES are claimed, so binding either API succeeds; the refusal only comes
// when a configuration is asked for.
EGLBoolean supports_api(EGLenum api) { return api == EGL_OPENGL_ES_API || api == EGL_OPENGL_API; }

// Only the platform extension string is answered; any other name gives nullptr.
const char* vendor_string(int name) {
  return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? kClientExtensions : nullptr;
}

// Works on an uninitialised or an already initialised display alike. It reports version 1.5,
// matching the EGL_VERSION answer of query_string. Either version pointer may be null.
EGLBoolean initialize(EGLDisplay handle, EGLint* major, EGLint* minor) {
  Display* display = find(handle);
  if (!display) return fail(EGL_BAD_DISPLAY);
  display->initialised.store(true);
  if (major) *major = 1;
  if (minor) *minor = 5;
  return succeed();
}

// Unlike initialize, this does not check the flag first, so terminating a display that was never
// initialised still succeeds.
EGLBoolean terminate(EGLDisplay handle) {
  Display* display = find(handle);
  if (!display) return fail(EGL_BAD_DISPLAY);
  display->initialised.store(false);
  return succeed();
}

// With EGL_NO_DISPLAY only the client extension query is allowed, since it must work before any
// display exists; any other name there fails with EGL_BAD_DISPLAY.
const char* query_string(EGLDisplay handle, EGLint name) {
  if (handle == EGL_NO_DISPLAY) {
    if (name == EGL_EXTENSIONS) return answer(kClientExtensions);
    return fail_with(EGL_BAD_DISPLAY, nullptr);
  }
  if (EGLint error = check(handle); error != EGL_SUCCESS) return fail_with(error, nullptr);
  switch (name) {
    case EGL_VENDOR: return answer("Tandrell (no GL)");
    case EGL_VERSION: return answer("1.5");
    case EGL_EXTENSIONS: return answer("");
    // Matches the two APIs that supports_api and bind_api accept.
    case EGL_CLIENT_APIS: return answer("OpenGL OpenGL_ES");
    default: return fail_with(EGL_BAD_PARAMETER, nullptr);
  }
}

// Shared by the get and choose queries. It succeeds with a count of 0 and never writes the config
// array, so the caller sees an empty list rather than an error. The display is checked before the
// count pointer, and a null count fails with EGL_BAD_PARAMETER.
EGLBoolean no_configs(EGLDisplay handle, EGLint* count) {
  if (EGLint error = check(handle); error != EGL_SUCCESS) return fail(error);
  if (!count) return fail(EGL_BAD_PARAMETER);
  *count = 0;
  return succeed();
}

EGLBoolean get_configs(EGLDisplay handle, EGLConfig*, EGLint, EGLint* count) {
  return no_configs(handle, count);
}

EGLBoolean choose_config(EGLDisplay handle, const EGLint*, EGLConfig*, EGLint, EGLint* count) {
  return no_configs(handle, count);
}

// Everything below names a configuration, context, surface, sync or image,
// and this vendor never hands one out.
EGLint refusal(EGLDisplay handle, EGLint error) {
  // A display error takes precedence over the object error. For example, create_context on an
  // uninitialised display reports EGL_NOT_INITIALIZED, and on an initialised one EGL_BAD_CONFIG.
  EGLint state = check(handle);
  return state != EGL_SUCCESS ? state : error;
}

EGLBoolean get_config_attrib(EGLDisplay d, EGLConfig, EGLint, EGLint*) { return fail(refusal(d, EGL_BAD_CONFIG)); }
EGLContext create_context(EGLDisplay d, EGLConfig, EGLContext, const EGLint*) {
  return fail_with(refusal(d, EGL_BAD_CONFIG), EGL_NO_CONTEXT);
}
EGLBoolean destroy_context(EGLDisplay d, EGLContext) { return fail(refusal(d, EGL_BAD_CONTEXT)); }
EGLSurface create_window_surface(EGLDisplay d, EGLConfig, EGLNativeWindowType, const EGLint*) {
  return fail_with(refusal(d, EGL_BAD_CONFIG), EGL_NO_SURFACE);
}
EGLSurface create_pbuffer_surface(EGLDisplay d, EGLConfig, const EGLint*) {
  return fail_with(refusal(d, EGL_BAD_CONFIG), EGL_NO_SURFACE);
}
EGLSurface create_pixmap_surface(EGLDisplay d, EGLConfig, EGLNativePixmapType, const EGLint*) {
  return fail_with(refusal(d, EGL_BAD_CONFIG), EGL_NO_SURFACE);
}
EGLSurface create_platform_window_surface(EGLDisplay d, EGLConfig, void*, const EGLAttrib*) {
  return fail_with(refusal(d, EGL_BAD_CONFIG), EGL_NO_SURFACE);
}
EGLSurface create_platform_pixmap_surface(EGLDisplay d, EGLConfig, void*, const EGLAttrib*) {
  return fail_with(refusal(d, EGL_BAD_CONFIG), EGL_NO_SURFACE);
}
EGLSurface create_pbuffer_from_client_buffer(EGLDisplay d, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*) {
  return fail_with(refusal(d, EGL_BAD_CONFIG), EGL_NO_SURFACE);
}
EGLBoolean destroy_surface(EGLDisplay d, EGLSurface) { return fail(refusal(d, EGL_BAD_SURFACE)); }
// For example, (EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) succeeds. A surface given with no
// context fails with EGL_BAD_MATCH. Any context fails with EGL_BAD_CONTEXT, since none was ever
// handed out.
EGLBoolean make_current(EGLDisplay d, EGLSurface draw, EGLSurface read, EGLContext context) {
  if (EGLint error = check(d); error != EGL_SUCCESS) return fail(error);
  // Releasing the current context is the one request that can succeed.
  if (draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE && context == EGL_NO_CONTEXT) return succeed();
  return fail(context == EGL_NO_CONTEXT ? EGL_BAD_MATCH : EGL_BAD_CONTEXT);
}
EGLBoolean query_context(EGLDisplay d, EGLContext, EGLint, EGLint*) { return fail(refusal(d, EGL_BAD_CONTEXT)); }
EGLBoolean query_surface(EGLDisplay d, EGLSurface, EGLint, EGLint*) { return fail(refusal(d, EGL_BAD_SURFACE)); }
EGLBoolean swap_buffers(EGLDisplay d, EGLSurface) { return fail(refusal(d, EGL_BAD_SURFACE)); }
EGLBoolean copy_buffers(EGLDisplay d, EGLSurface, EGLNativePixmapType) { return fail(refusal(d, EGL_BAD_SURFACE)); }
EGLBoolean surface_attrib(EGLDisplay d, EGLSurface, EGLint, EGLint) { return fail(refusal(d, EGL_BAD_SURFACE)); }
EGLBoolean bind_tex_image(EGLDisplay d, EGLSurface, EGLint) { return fail(refusal(d, EGL_BAD_SURFACE)); }
EGLBoolean release_tex_image(EGLDisplay d, EGLSurface, EGLint) { return fail(refusal(d, EGL_BAD_SURFACE)); }
EGLBoolean swap_interval(EGLDisplay d, EGLint) { return fail(refusal(d, EGL_BAD_CONTEXT)); }
EGLSync create_sync(EGLDisplay d, EGLenum, const EGLAttrib*) { return fail_with(refusal(d, EGL_BAD_MATCH), EGL_NO_SYNC); }
EGLBoolean destroy_sync(EGLDisplay d, EGLSync) { return fail(refusal(d, EGL_BAD_PARAMETER)); }
EGLint client_wait_sync(EGLDisplay d, EGLSync, EGLint, EGLTime) { return fail(refusal(d, EGL_BAD_PARAMETER)); }
EGLBoolean get_sync_attrib(EGLDisplay d, EGLSync, EGLint, EGLAttrib*) { return fail(refusal(d, EGL_BAD_PARAMETER)); }
EGLBoolean wait_sync(EGLDisplay d, EGLSync, EGLint) { return fail(refusal(d, EGL_BAD_PARAMETER)); }
EGLImage create_image(EGLDisplay d, EGLContext, EGLenum, EGLClientBuffer, const EGLAttrib*) {
  return fail_with(refusal(d, EGL_BAD_PARAMETER), EGL_NO_IMAGE);
}
EGLBoolean destroy_image(EGLDisplay d, EGLImage) { return fail(refusal(d, EGL_BAD_PARAMETER)); }

// With no context there is nothing to wait for or release.
EGLBoolean wait_gl() { return succeed(); }
EGLBoolean wait_native(EGLint) { return succeed(); }
EGLBoolean wait_client() { return succeed(); }
EGLBoolean release_thread() { return succeed(); }
// Accepts exactly the APIs of supports_api; anything else, OpenVG included, fails with
// EGL_BAD_PARAMETER.
EGLBoolean bind_api(EGLenum api) { return supports_api(api) ? succeed() : fail(EGL_BAD_PARAMETER); }

// Reading resets the thread's error, so after a failure the first call returns its code and a
// second call returns EGL_SUCCESS.
EGLint get_error() {
  EGLint error = last_error;
  last_error = EGL_SUCCESS;
  return error;
}

struct Entry {
  const char* name;
  void* function;
};

// Casts each function to void* so the table can hold it; whoever looks it up must cast it back to
// the matching EGL signature.
template <typename F>
void* entry(F* function) {
  return reinterpret_cast<void*>(function);
}

// The core EGL functions this vendor answers by name. A name missing here makes get_proc_address
// return nullptr.
const Entry kEntries[] = {
    {"eglInitialize", entry(initialize)},
    {"eglTerminate", entry(terminate)},
    {"eglQueryString", entry(query_string)},
    {"eglGetConfigs", entry(get_configs)},
    {"eglChooseConfig", entry(choose_config)},
    {"eglGetConfigAttrib", entry(get_config_attrib)},
    {"eglCreateContext", entry(create_context)},
    {"eglDestroyContext", entry(destroy_context)},
    {"eglCreateWindowSurface", entry(create_window_surface)},
    {"eglCreatePbufferSurface", entry(create_pbuffer_surface)},
    {"eglCreatePixmapSurface", entry(create_pixmap_surface)},
    {"eglCreatePlatformWindowSurface", entry(create_platform_window_surface)},
    {"eglCreatePlatformPixmapSurface", entry(create_platform_pixmap_surface)},
    {"eglCreatePbufferFromClientBuffer", entry(create_pbuffer_from_client_buffer)},
    {"eglDestroySurface", entry(destroy_surface)},
    {"eglMakeCurrent", entry(make_current)},
    {"eglQueryContext", entry(query_context)},
    {"eglQuerySurface", entry(query_surface)},
    {"eglSwapBuffers", entry(swap_buffers)},
    {"eglCopyBuffers", entry(copy_buffers)},
    {"eglSurfaceAttrib", entry(surface_attrib)},
    {"eglBindTexImage", entry(bind_tex_image)},
    {"eglReleaseTexImage", entry(release_tex_image)},
    {"eglSwapInterval", entry(swap_interval)},
    {"eglWaitGL", entry(wait_gl)},
    {"eglWaitNative", entry(wait_native)},
    {"eglWaitClient", entry(wait_client)},
    {"eglReleaseThread", entry(release_thread)},
    {"eglGetError", entry(get_error)},
    {"eglBindAPI", entry(bind_api)},
    {"eglCreateSync", entry(create_sync)},
    {"eglDestroySync", entry(destroy_sync)},
    {"eglClientWaitSync", entry(client_wait_sync)},
    {"eglGetSyncAttrib", entry(get_sync_attrib)},
    {"eglWaitSync", entry(wait_sync)},
    {"eglCreateImage", entry(create_image)},
    {"eglDestroyImage", entry(destroy_image)},
};

// A linear strcmp over kEntries; a null name or an unknown name gives nullptr.
void* get_proc_address(const char* name) {
  if (!name) return nullptr;
  for (const Entry& e : kEntries) {
    if (std::strcmp(e.name, name) == 0) return e.function;
  }
  return nullptr;
}

// No extension functions of our own to dispatch.
void* get_dispatch_address(const char*) { return nullptr; }
// Ignored, as there are no extension functions that would need a dispatch index.
void set_dispatch_index(const char*, int) {}

}  // namespace

// The entry point libglvnd calls when it loads a vendor library; it fills `imports` with this
// vendor's callbacks. The exports and the vendor info are not used.
extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(
    uint32_t version, const __EGLapiExports*, __EGLvendorInfo*, __EGLapiImports* imports) {
  // On a different major ABI version the vendor refuses before writing to `imports`, so no
  // callbacks are installed into a table of another layout.
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  imports->getPlatformDisplay = get_platform_display;
  imports->getSupportsAPI = supports_api;
  imports->getVendorString = vendor_string;
  imports->getProcAddress = get_proc_address;
  imports->getDispatchAddress = get_dispatch_address;
  imports->setDispatchIndex = set_dispatch_index;
  return EGL_TRUE;
}
