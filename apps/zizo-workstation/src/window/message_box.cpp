/*
 * Writes "title: text" to stderr and flushes it before asking the platform for the box, so the
 * message is out even if no box appears.
 */
#include "zizo/workstation/window/message_box.hpp"

#include "zizo/platform/message_box.hpp"

#include <cstdio>
#include <string>

namespace zizo::workstation::window {

void message_box(std::string_view title, std::string_view text) {
  std::string line = std::string(title) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  platform::show_message_box(title, text);
}

}  // namespace zizo::workstation::window
