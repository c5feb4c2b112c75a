/*
 * Reads desk commands from JSON and writes them back, leaving both ways to the shared json code.
 */
#include "zizo/api/desk/command.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"

namespace zizo::api::desk {

std::expected<Command, json::Error> read_command(std::string_view body) { return json::read<Command>(body); }

std::string command_json(const Command& command) { return json::to_json(command); }

}  // namespace zizo::api::desk
