#pragma once
// Why a step of a sync round stopped: the cloud's failure, whose kind and
// status the round and the loop decide on, or this PC's own (its database,
// keychain or files), which only the log and the status page read.

#include "zizo/workstation/sync/cloud.hpp"

#include <string>
#include <variant>

namespace zizo::workstation::sync {

struct StepFailure : std::variant<cloud::Failure, std::string> {
  using variant::variant;

  // The cloud's failure; nothing for this PC's own.
  const cloud::Failure* cloud() const { return std::get_if<cloud::Failure>(this); }
  // Whether the cloud refused with `status`.
  bool refused_with(int status) const {
    const auto* failure = cloud();
    return failure && failure->refused() && failure->status == status;
  }
  // For the log and the status page.
  std::string text() const {
    const auto* failure = cloud();
    return failure ? failure->text() : std::get<std::string>(*this);
  }
};

}  // namespace zizo::workstation::sync
