/*
 * Decides whether a workstation is offered the release in a manifest. release_from_json turns the
 * manifest text into a Release, pick_release puts it through a row of refusals in which the first
 * that applies ends the matter, and offer_json writes what is left as the reply. For workstations
 * that are not testers the last refusal is a share: a hash of id and version gives a number from 0
 * to 99, which is compared with the policy's percentage.
 */
#include "zizo/server/updates/release.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/updates/version.hpp"
#include "zizo/server/tokens.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zizo::server::updates {
namespace {

constexpr std::string_view kJsonBlank = " \t\n\r";

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  auto begin = text.find_first_not_of(kBlank);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlank) - begin + 1);
}

bool tester(const Release& release, const ReleasePolicy& policy, std::string_view id) {
  auto named = [&](const std::string& entry) { return entry == id; };
  return std::ranges::any_of(release.test_group, named) || std::ranges::any_of(policy.testers, named);
}

// The first byte of the digest, reduced modulo 100: buckets below 56 are
// reached by three byte values, the rest by two.
unsigned bucket(std::string_view id, std::string_view version) {
  // With the version in the key, a workstation keeps its bucket for one release and draws a new
  // one for the next.
  std::string key(id);
  key += '/';
  key += version;
  auto hex = tokens::sha256_hex(key);
  return static_cast<unsigned>(std::strtoul(hex.substr(0, 2).c_str(), nullptr, 16)) % 100;
}

}  // namespace

std::expected<Release, std::string> release_from_json(std::string_view text) {
  // The reader also takes a record as an array of its members; the manifest is an object only.
  auto first = text.find_first_not_of(kJsonBlank);
  if (first == std::string_view::npos || text[first] != '{') return std::unexpected(std::string("not a JSON object"));
  auto release = api::json::read<Release>(text);
  if (!release) return std::unexpected(release.error().what());
  return std::move(*release);
}

bool paused_by_env() {
  const char* value = std::getenv("UPDATES_PAUSED");
  if (!value) return false;
  auto trimmed = trim_ascii(value);
  // The length is compared first because std::equal reads as many bytes of "true" as the value
  // has. " TRUE " counts as paused; "1" and "yes" do not.
  return trimmed.size() == 4 && std::equal(trimmed.begin(), trimmed.end(), "true", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::optional<Offer> pick_release(const Release& release, const ReleasePolicy& policy, std::string_view arch,
                                  std::string_view version, std::string_view id) {
  if (policy.paused) return std::nullopt;
  if (!api::updates::version_is_newer(release.version, version)) return std::nullopt;
  // This stands before the tester check, so a rolled-back version is withheld from testers too.
  if (policy.roll_back && *policy.roll_back == release.version) return std::nullopt;
  if (release.arch && *release.arch != arch) return std::nullopt;
  bool is_tester = tester(release, policy, id);
  if (release.stage == "test" && !is_tester) return std::nullopt;
  // A share of 0 refuses everyone but testers, and 100 refuses nobody, since the highest bucket is
  // 99.
  if (!is_tester && bucket(id, release.version) >= policy.share_percent) return std::nullopt;
  return Offer{release.sha256, release.signature, release.url, release.version};
}

std::string offer_json(const Offer& offer) { return api::json::to_json(offer); }

}  // namespace zizo::server::updates
