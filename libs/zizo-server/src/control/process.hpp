#pragma once
// The control centre's one job on its road (area.hpp): the call is read
// before anything else is looked at, and any refusal of the reader is
// ControlRefused "That request was not understood.", its own text neither
// shown nor logged. The two sign-in steps are answered alone, before any
// session is asked for; every other call needs a live confirmed session. Then
// the call's slow work (bcrypt) is done with no connection held
// (control::prepare), and the call runs in its transaction with what that work
// made: a batch is checked whole and then run member by member, anything else
// once. Its reply is written after the commit, once the work that waited for
// the commit is done: a reset mail that cannot be sent answers Internal, the
// call's changes and audit rows staying.

#include "caller.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/edge/job.hpp"

#include <memory>

namespace zizo::server {
struct AppState;
}

namespace zizo::server::control {

edge::Job<ControlCaller, ApiError> call_job(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::control
