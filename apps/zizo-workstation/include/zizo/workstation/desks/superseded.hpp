#pragma once
// What a copy of the PC's database that the cloud no longer takes (the
// original of a cloned disk, a data folder put back twice) answers: every
// request of the clinic's data is refused with the cloud's sentence, in the
// form its area answers a refusal that is not the desk's to fix, since work
// done here would never reach the cloud; /health says it too, so that windows
// and other PCs look for the PC that serves. The workstation's own pages
// (status, backups, disconnect) and the interface's files still answer.

#include "zizo/server/http/message.hpp"

#include <optional>
#include <string_view>

namespace zizo::workstation::desks {

// The refusal of a request of the clinic's data, by its path: the desk's
// (/api/) as ApiError WorkstationDown, the authentication service's (/auth/)
// in its own form, the gateway's, the files' and the channels' (/rest/,
// /storage/, /realtime/) as 503 "epoch_superseded", /health as
// superseded_health; nothing for other paths.
std::optional<server::http::Response> superseded_refusal(std::string_view sentence,
                                                         const server::http::Request& request);

// GET /health of a superseded copy: 503 with the sentence.
server::http::Response superseded_health(std::string_view sentence);

}  // namespace zizo::workstation::desks
