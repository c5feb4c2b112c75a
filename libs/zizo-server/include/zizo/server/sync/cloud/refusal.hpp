#pragma once
// How the cloud's sync service refuses a request: the general error body
// with the code "ZIZO-SYNC-{status}", which a workstation reads back by its
// status.

#include "zizo/server/http_error.hpp"

#include <cstdint>
#include <string>

namespace zizo::server::sync::cloud {

HttpError sync_refusal(std::uint16_t status, std::string message);

}  // namespace zizo::server::sync::cloud
