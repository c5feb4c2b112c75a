#pragma once
// A password change whose bcrypt work was done before its transaction opened:
// the old password checked against the hash read then, the new one hashed. The
// transaction that stores it must write only where the stored hash is still
// `seen_hash`; otherwise the old password is no longer known to be right.
// Where the cloud keeps the accounts, the cloud made that write on the same
// terms (`relayed`), and the transaction only ends the other sign-ins.

#include <string>

namespace zizo::server {

struct CheckedPassword {
  std::string seen_hash;  // the stored hash the old password matched
  std::string new_hash;
  bool relayed = false;
};

}  // namespace zizo::server
