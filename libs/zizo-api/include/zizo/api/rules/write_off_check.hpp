#pragma once
// Whether money owed on a visit may be written off.

#include <optional>
#include <string_view>

#include "zizo/api/rules/field_errors.hpp"
#include "zizo/api/rules/money.hpp"

namespace zizo::api::rules {

// The five categories of write-offs.
bool write_off_category_known(std::string_view category);

FieldErrors write_off_check(Kobo amount, Kobo owing, bool category_known, std::string_view reason,
                            std::optional<Kobo> approval_limit, bool approver_given);

// The same, with the limit and the approver given as the records hold them.
inline FieldErrors write_off_check(Kobo amount, Kobo owing, bool category_known, std::string_view reason,
                                   bool has_limit, Kobo limit, bool has_approver, bool approver_id_non_empty) {
  return write_off_check(amount, owing, category_known, reason, has_limit ? std::optional<Kobo>(limit) : std::nullopt,
                         has_approver && approver_id_non_empty);
}

}  // namespace zizo::api::rules
