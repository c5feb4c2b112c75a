#pragma once
// What a person does to the window, done through the X server the test runs
// under (xvfb-run): find the program's window, look at its pixels, close it.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace zizo::testing {

class X11Display {
 public:
  X11Display();  // the display of DISPLAY
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  bool open() const { return display_ != nullptr; }

  // The mapped top-level window whose _NET_WM_PID is `pid`.
  std::optional<unsigned long> window_of(pid_t pid);
  // The colour at (x, y) inside the window, as 0xRRGGBB.
  std::optional<std::uint32_t> pixel(unsigned long window, int x, int y);
  // Gives the window the keyboard and types one key (an X keysym) into it.
  bool type_key(unsigned long window, unsigned long keysym);
  // What the window manager's close button sends: WM_DELETE_WINDOW.
  bool close(unsigned long window);

 private:
  void* display_ = nullptr;
};

}  // namespace zizo::testing
