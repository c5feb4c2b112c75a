/*
 * Hashes a client address behind a fixed prefix; changing the prefix would change the hash of
 * every address.
 */
#include "zizo/server/desk/portal/client_address.hpp"

#include "zizo/server/tokens.hpp"

namespace zizo::server::desk::portal {

std::string client_address_hash(std::string_view address) {
  return tokens::sha256_hex("portal-link|" + std::string(address));
}

}  // namespace zizo::server::desk::portal
