/*
 * Holds the select list for patient profiles and turns its rows into hits. Callers append their
 * own condition to the select, run it and pass the result to profile_hits, which reads columns by
 * position. The wallet ids arrive as the text of a database array, which text_array splits; one
 * row that cannot be split fails the whole read.
 */
#include "profiles.hpp"

#include "zizo/server/db/positional.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <optional>

namespace zizo::server::desk::queue {

// The balance is never below 0. The age comes from the latest visit, the higher id winning a tie.
// Wallet ids appear once each, the most recently used first, and "{}" stands for none.
const std::string_view kProfileSelect = R"sql(
select h.id, h.uuid::text, h.mrn, coalesce(h.first_name, ''), h.middle_name, coalesce(h.surname, ''),
h.phone, h.email, h.address, h.sex,
greatest(coalesce(kobo_of(h.outstanding_balance), 0), 0),
(select p.age from patients p
where p.patient_profile_id = h.id and p.organization_id = h.organization_id
order by p.registered_at desc, p.id desc limit 1),
coalesce((select array_agg(x.bid order by x.last desc)
from (select p.billing_account_id::text as bid, max(p.registered_at) as last
from patients p
where p.patient_profile_id = h.id and p.organization_id = h.organization_id
and p.billing_account_id is not null
group by 1) x), '{}')
from patient_profiles h)sql";

namespace {

// Fields stand in the order of the select list, because rows are read by position. A column added
// or moved there must be added or moved here and in the describe list below.
struct ProfileRow {
  std::int64_t id = 0;
  std::optional<std::string> uuid;
  std::optional<std::string> mrn;
  std::string first_name;
  std::optional<std::string> middle_name;
  std::string surname;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> sex;
  std::int64_t outstanding = 0;
  std::optional<std::string> last_age;
  std::string wallet_ids;  // a text array
};
BOOST_DESCRIBE_STRUCT(ProfileRow, (),
                      (id, uuid, mrn, first_name, middle_name, surname, phone, email, address, sex, outstanding,
                       last_age, wallet_ids))

}  // namespace

// Walks the text between the outer braces, one element a turn. For {a,"b,c"} the first element
// ends at the comma, the quoted one keeps its comma, and the walk then stands at the end and
// returns two elements.
std::optional<std::vector<std::string>> text_array(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t at = 0;
  while (true) {
    std::string element;
    if (at < text.size() && text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        // A backslash is dropped and the character after it is taken as it is, so an escaped quote
        // does not end the element.
        if (text[at] == '\\') ++at;
        if (at < text.size()) element += text[at];
      }
      // The text ran out before the closing quote.
      if (at >= text.size()) return std::nullopt;
      ++at;
    } else {
      while (at < text.size() && text[at] != ',') element += text[at++];
    }
    out.push_back(std::move(element));
    if (at == text.size()) return out;
    if (text[at] != ',') return std::nullopt;
    ++at;
  }
}

std::expected<std::vector<api::desk::queue::ProfileHit>, db::DbError> profile_hits(const db::Result& result) {
  auto rows = db::by_position<ProfileRow>(result);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<api::desk::queue::ProfileHit> hits;
  hits.reserve(rows->size());
  for (auto& row : *rows) {
    auto wallets = text_array(row.wallet_ids);
    if (!wallets)
      return std::unexpected(db::detail::mapping_error("wallet ids are not a text array: " + row.wallet_ids));
    hits.push_back({row.id, std::move(row.uuid), std::move(row.mrn), std::move(row.first_name),
                    std::move(row.middle_name), std::move(row.surname), std::move(row.phone), std::move(row.email),
                    std::move(row.address), std::move(row.sex), row.outstanding, std::move(row.last_age),
                    std::move(*wallets)});
  }
  return hits;
}

}  // namespace zizo::server::desk::queue
