#pragma once
// The clinic the pure realtime tests join and publish as.

#include <string_view>

namespace zizo::server::realtime::test_support {

inline constexpr std::string_view kClinic = "0190f0c2-7e4b-7000-8000-0000000000c1";

}  // namespace zizo::server::realtime::test_support
