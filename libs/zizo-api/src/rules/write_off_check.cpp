/*
 * Checks a request to write off money still owing on a visit and gathers the problems as field
 * errors. The category lookup is separate, and the check takes its answer as a flag.
 */
#include "zizo/api/rules/write_off_check.hpp"

#include <array>

#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

// The match is exact, so a capital letter or a stray space makes a category unknown.
bool write_off_category_known(std::string_view category) {
  constexpr std::array<std::string_view, 5> kCategories{"uncontactable", "hardship", "goodwill", "disputed",
                                                        "staff_error"};
  for (auto known : kCategories) {
    if (category == known) return true;
  }
  return false;
}

FieldErrors write_off_check(Kobo amount, Kobo owing, bool category_known, std::string_view reason,
                            std::optional<Kobo> approval_limit, bool approver_given) {
  FieldErrors errors;
  // Amounts are whole kobo, so 1 is the least that can be written off. Writing off exactly what is
  // owing is allowed.
  if (amount < 1) {
    report(errors, "amount", "Enter the amount to write off");
  } else if (amount > owing) {
    report(errors, "amount", "Only " + money_text(owing) + " is still owing on this visit");
  }
  if (!category_known) report(errors, "category", "Choose why this is being written off");
  if (unicode::trim(reason).empty()) report(errors, "reason", "Say what happened. This is the record.");
  // The limit itself needs approval: with a limit of 5000, 4999 passes alone and 5000 does not. No
  // limit means no approver is asked for, and a limit below 1 catches every valid amount, hence
  // its own wording.
  if (approval_limit && amount >= *approval_limit && !approver_given) {
    report(errors, "approvedBy",
           *approval_limit < 1
               ? std::string("Every write-off at this clinic needs a second person to approve it.")
               : "A write-off of " + naira_text(*approval_limit) + " or more needs a second person to approve it.");
  }
  return errors;
}

}  // namespace zizo::api::rules
