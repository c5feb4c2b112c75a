#pragma once
// The serve process's role and shutdown signals are the server's broadcast cells.

#include "zizo/server/start/signal.hpp"

namespace zizo::workstation::serve {

using server::Signal;

}  // namespace zizo::workstation::serve
