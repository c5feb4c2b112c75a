/*
 * Finds a program's window on the X display by its process id, reads colours off the screen, and
 * sends the window keys or a request to close. The calls share one connection, opened by the
 * constructor and held as a void pointer, which keeps Xlib's types out of the header. window_of
 * supplies the id that the other methods take, so it comes first. Without a display the connection
 * is null, and then none of them may be called.
 */
#include "x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace zizo::testing {
namespace {

Display* as_display(void* d) { return static_cast<Display*>(d); }

// Xlib hands back 32-bit property items as C longs, which take 8 bytes on 64-bit Linux, hence the
// read through unsigned long.
std::optional<pid_t> pid_of(Display* d, Window w) {
  Atom property = XInternAtom(d, "_NET_WM_PID", True);
  if (property == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) != Success)
    return std::nullopt;
  std::optional<pid_t> pid;
  if (data && items == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// Searches depth first, because a window manager may put the program's window inside a frame of
// its own. A match that is not viewable is passed over, but its children are still searched.
std::optional<Window> find(Display* d, Window parent, pid_t pid) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (pid_of(d, children[i]) == pid && XGetWindowAttributes(d, children[i], &attributes) &&
        attributes.map_state == IsViewable)
      found = children[i];
    else
      found = find(d, children[i], pid);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

X11Display::X11Display() : display_(XOpenDisplay(nullptr)) {}
X11Display::~X11Display() {
  if (display_) XCloseDisplay(as_display(display_));
}

std::optional<unsigned long> X11Display::window_of(pid_t pid) {
  auto* d = as_display(display_);
  XSync(d, False);
  return find(d, DefaultRootWindow(d), pid);
}

std::optional<std::uint32_t> X11Display::pixel(unsigned long window, int x, int y) {
  auto* d = as_display(display_);
  int root_x = 0, root_y = 0;
  Window child = 0;
  Window root = DefaultRootWindow(d);
  if (!XTranslateCoordinates(d, window, root, x, y, &root_x, &root_y, &child)) return std::nullopt;
  // The root's image is what the screen shows, whatever draws the window.
  XImage* image = XGetImage(d, root, root_x, root_y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  XColor colour;
  colour.pixel = value;
  XQueryColor(d, DefaultColormap(d, DefaultScreen(d)), &colour);
  // XQueryColor gives 16 bits a channel and the high byte is kept: 0x1717, 0x1818, 0x1a1a become
  // 0x17181a.
  return static_cast<std::uint32_t>(((colour.red >> 8) << 16) | ((colour.green >> 8) << 8) | (colour.blue >> 8));
}

bool X11Display::type_key(unsigned long window, unsigned long keysym) {
  auto* d = as_display(display_);
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code == 0) return false;
  bool typed = XTestFakeKeyEvent(d, code, True, CurrentTime) && XTestFakeKeyEvent(d, code, False, CurrentTime);
  // Waits until the server has handled the press and the release.
  XSync(d, False);
  return typed;
}

bool X11Display::close(unsigned long window) {
  auto* d = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  XFlush(d);
  return sent;
}

}  // namespace zizo::testing
