#pragma once
// The release the cloud publishes for the workstation program, the policy
// operators set for it, and the one decision between them: whether a given PC
// is offered the release now. Pure code; the route reads the policy and the
// manifest and asks pick_release.

#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::updates {

// The manifest workstation.json. The server passes url, sha256 and signature
// on unread: the workstation checks them.
struct Release {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
  std::string stage;                    // "test": offered to testers only
  std::vector<std::string> test_group;  // testers of this release beside the table's
  std::optional<std::string> arch;      // none: every architecture
  static constexpr std::string_view json_name = "Release";
  static constexpr std::array<std::string_view, 2> json_defaulted{"stage", "test_group"};
};
BOOST_DESCRIBE_STRUCT(Release, (), (version, url, sha256, signature, stage, test_group, arch))

// The policy as one request uses it.
struct ReleasePolicy {
  bool paused = false;
  std::uint8_t share_percent = 100;
  std::optional<std::string> roll_back;
  std::vector<std::string> testers;
};

// The body of a 200 answer: the four members the workstation reads, in the
// order of their names.
struct Offer {
  std::string sha256;
  std::string signature;
  std::string url;
  std::string version;
};
BOOST_DESCRIBE_STRUCT(Offer, (), (sha256, signature, url, version))

// One object, JSON white space around it and nothing else; a member twice, a
// required one missing or one of another type (null included, but for arch)
// makes it no release record. The error says why, for tests; it is not logged.
std::expected<Release, std::string> release_from_json(std::string_view text);

// UPDATES_PAUSED, trimmed, is "true" in any letter case.
bool paused_by_env();

// The release for the caller of `arch`, `version` and workstation `id`, or
// nothing. A PC's share bucket comes from SHA-256("{id}/{release version}").
std::optional<Offer> pick_release(const Release& release, const ReleasePolicy& policy, std::string_view arch,
                                  std::string_view version, std::string_view id);

// The compact JSON of the 200 answer.
std::string offer_json(const Offer& offer);

}  // namespace zizo::server::updates
