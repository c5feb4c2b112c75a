/*
 * Keeps one stop request under a mutex and passes it on through a signal, so tasks can either poll
 * it or wait on a reader.
 */
#include "zizo/workstation/serve/shutdown.hpp"

namespace zizo::workstation::serve {

void Shutdown::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  writer_.write(true);
}

void Shutdown::fail(std::string reason) {
  std::lock_guard lock(mutex_);
  requested_ = true;
  // The first reason stays; later ones are dropped, though they still signal the stop.
  if (!failure_) failure_ = std::move(reason);
  writer_.write(true);
}

bool Shutdown::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::optional<std::string> Shutdown::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

Signal<bool>::Reader Shutdown::reader() const {
  std::lock_guard lock(mutex_);
  return writer_.reader();
}

}  // namespace zizo::workstation::serve
