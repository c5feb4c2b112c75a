#pragma once
// What a program's start waits for while it tries again after a failure of
// the moment (start_retry.hpp), for the program to say beside its log: the
// cloud answers its health check with it while a copy starts. And the
// program's word that it stops, which ends such a wait at once. One per
// process, as the start is. Thread-safe.

#include <string_view>

namespace zizo::server::db {

enum class StartWaitsFor {
  Nothing,      // not waiting (yet, or again)
  Database,     // the database or its pooler does not answer yet
  LiveTraffic,  // live requests hold a lock the start needs
};

StartWaitsFor start_waits_for() noexcept;
void set_start_waits_for(StartWaitsFor what) noexcept;

// The program stops: a start that waits gives up at its next try.
void stop_waiting_at_start() noexcept;
bool stopped_waiting_at_start() noexcept;

// A short sentence for a health check, without the database's own words
// (which name hosts and ports).
std::string_view start_wait_text(StartWaitsFor what);

}  // namespace zizo::server::db
