/*
 * Registers the window opener that open mode needs, then runs the program's main.
 */
#include "zizo/workstation/main.hpp"
#include "zizo/workstation/window/open_window.hpp"

int main(int argc, char** argv) {
  zizo::workstation::main::set_open_window(zizo::workstation::window::open_window);
  return zizo::workstation::main::main(argc, argv);
}
