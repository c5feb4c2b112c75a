#pragma once
// The shared log capture under the name these tests use.

#include "zizo/testing/log_capture.hpp"

namespace zizo::workstation::testing {
using zizo::testing::LogCapture;
}  // namespace zizo::workstation::testing
