#pragma once
// What a PC the cloud takes nothing from answers (the original of a cloned
// disk, a data folder put back twice, a PC whose pairing the cloud ended):
// every request of the clinic's data is refused with the PC's sentence, in
// the form its area answers a refusal that is not the desk's to fix, since
// work done here would never reach the cloud; /health says it too, so that
// windows and other PCs look for the PC that serves. The workstation's own
// pages (status, backups, disconnect) and the interface's files still answer.

#include "zizo/server/http/message.hpp"
#include "zizo/workstation/sync/not_taken.hpp"

#include <optional>

namespace zizo::workstation::desks {

// The refusal of a request of the clinic's data, by its path: the desk's
// (/api/) as ApiError WorkstationDown, the authentication service's (/auth/)
// in its own form, the gateway's, the files' and the channels' (/rest/,
// /storage/, /realtime/) as 503 with the refusal's reason as their code,
// /health as not_taken_health; nothing for other paths.
std::optional<server::http::Response> not_taken_refusal(const sync::NotTaken& refusal,
                                                        const server::http::Request& request);

// GET /health of a PC the cloud takes nothing from: 503 with the sentence.
server::http::Response not_taken_health(const sync::NotTaken& refusal);

}  // namespace zizo::workstation::desks
