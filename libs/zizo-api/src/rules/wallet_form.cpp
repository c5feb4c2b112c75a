/*
 * Checks the form for a new wallet account and works out the name the account will carry. The
 * check returns the first problem as a message, or nothing when the form passes.
 */
#include "zizo/api/rules/wallet_form.hpp"

#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

namespace {

bool unnamed(const Person& person) {
  return unicode::trim(person.first_name).empty() || unicode::trim(person.surname).empty();
}

}  // namespace

// The account name may be blank only for a new owner, because wallet_account_name can then build
// one from the owner's names.
std::optional<std::string> wallet_form_check(const NewAccount& account) {
  if (unicode::trim(account.name).empty() && !account.owner_is_new) return "Please enter account name";
  if (account.owner_is_new) {
    if (unnamed(account.new_owner)) return "Please fill in new owner first name and surname";
  } else if (account.owner_id.empty()) {
    return "Owner is required";
  }
  for (std::size_t i = 0; i < account.dependants.size(); ++i) {
    if (unnamed(account.dependants[i])) {
      // Counted from one for the reader, so index 0 is dependant 1.
      return "Please fill in first name and surname for dependant " + std::to_string(i + 1);
    }
  }
  return std::nullopt;
}

// A typed name wins, trimmed. Left blank for a new owner Ada Obi, it becomes "Ada Obi Wallet".
std::string wallet_account_name(const NewAccount& account) {
  auto name = unicode::trim(account.name);
  if (!name.empty() || !account.owner_is_new) return std::string(name);
  return account.new_owner.first_name + " " + account.new_owner.surname + " Wallet";
}

}  // namespace zizo::api::rules
