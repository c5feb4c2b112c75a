/*
 * Turns an answer into JSON text with the shared writer.
 */
#include "zizo/api/desk/answer.hpp"

#include "zizo/api/json/write.hpp"

namespace zizo::api::desk {

std::string answer_json(const Answer& answer) { return json::to_json(answer); }

}  // namespace zizo::api::desk
