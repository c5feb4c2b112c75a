#pragma once
// Two clinics whose rows the portal must keep apart.

#include <string_view>

namespace zizo::api::desk::portal {

inline constexpr std::string_view kClinicA = "0190f0c2-0000-7000-8000-00000000000a";
inline constexpr std::string_view kClinicB = "0190f0c2-0000-7000-8000-00000000000b";

}  // namespace zizo::api::desk::portal
