#include "reads.hpp"

#include "zizo/api/time_text.hpp"

#include <boost/describe/class.hpp>

#include <chrono>
#include <utility>

namespace zizo::server::desk::tariff {
namespace {

constexpr std::string_view kLetterhead =
    "select name, letterhead_line2, address, phone, email, letterhead_html "
    "from organizations where id = get_my_org_id()";

struct LetterheadRow {
  std::optional<std::string> name;
  std::optional<std::string> letterhead_line2;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> letterhead_html;
};
BOOST_DESCRIBE_STRUCT(LetterheadRow, (), (name, letterhead_line2, address, phone, email, letterhead_html))

}  // namespace

std::expected<wire::CommissionsData, ApiError> read_commissions(db::Tx& tx, const std::optional<std::string>& from,
                                                                const std::optional<std::string>& to) {
  auto caller = tariff_caller(tx, "");
  if (!caller) return std::unexpected(std::move(caller.error()));
  auto entries = read_tariff_report(tx, from, to);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto letterhead = rows_by_position<LetterheadRow>(tx, kLetterhead);
  if (!letterhead) return std::unexpected(std::move(letterhead.error()));
  api::desk::visit::ResultClinic clinic;
  if (!letterhead->empty()) {
    auto& row = letterhead->front();
    clinic.name = row.name.value_or("");
    clinic.letterhead_line2 = std::move(row.letterhead_line2);
    clinic.address = std::move(row.address);
    clinic.phone = std::move(row.phone);
    clinic.email = std::move(row.email);
    clinic.letterhead_html = std::move(row.letterhead_html);
  }
  return wire::CommissionsData{
      .entries = std::move(*entries),
      .now = api::utc_millis_text(std::chrono::system_clock::now()),
      .clinic = std::move(clinic),
      .me_name = std::move(caller->full_name),
      .me_id = std::move(caller->user_id),
  };
}

}  // namespace zizo::server::desk::tariff
