#pragma once
// The check of a new wallet account before it is opened, and the name it gets.

#include <optional>
#include <string>
#include <vector>

namespace zizo::api::rules {

// The members of a person on the form that the check reads.
struct Person {
  std::string first_name;
  std::string surname;
};

// The members of the wallet opening form that the check reads.
struct NewAccount {
  std::string name;
  std::string owner_id;
  bool owner_is_new = false;
  Person new_owner;
  std::vector<Person> dependants;
};

// The first problem, or none.
std::optional<std::string> wallet_form_check(const NewAccount& account);

// The typed name, or "{first} {surname} Wallet" for a new owner left unnamed.
std::string wallet_account_name(const NewAccount& account);

}  // namespace zizo::api::rules
