#pragma once
// The serve process stops as every server program does (zizo/server/start/shutdown.hpp).

#include "zizo/server/start/shutdown.hpp"
#include "zizo/workstation/serve/signal.hpp"

namespace zizo::workstation::serve {

using server::Shutdown;
using server::watch_interrupt;

}  // namespace zizo::workstation::serve
