# The public half of the key that signs workstation releases, built into the
# program as 64 hexadecimal digits. A release build names the maker's key:
#   cmake -DZIZO_RELEASE_PUBLIC_KEY=<64 hex digits> ...
# Left unset, configure makes a throwaway Ed25519 pair in this build folder:
# that build trusts nothing the maker signs, and its tests sign with the
# private half (ZIZO_RELEASE_TEST_KEY).
set(ZIZO_RELEASE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key of workstation releases, 64 hex digits")
set(ZIZO_RELEASE_TEST_KEY "")

if(ZIZO_RELEASE_PUBLIC_KEY STREQUAL "")
  set(key_dir "${PROJECT_BINARY_DIR}/release-key")
  set(ZIZO_RELEASE_TEST_KEY "${key_dir}/throwaway.pem")
  find_program(ZIZO_OPENSSL openssl)
  if(NOT ZIZO_OPENSSL)
    message(FATAL_ERROR "openssl is needed to make a throwaway release key; or set ZIZO_RELEASE_PUBLIC_KEY")
  endif()
  if(NOT EXISTS "${ZIZO_RELEASE_TEST_KEY}")
    file(MAKE_DIRECTORY "${key_dir}")
    execute_process(COMMAND "${ZIZO_OPENSSL}" genpkey -algorithm ed25519 -out "${ZIZO_RELEASE_TEST_KEY}"
                    RESULT_VARIABLE made ERROR_VARIABLE made_error)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "making the throwaway release key failed: ${made_error}")
    endif()
  endif()
  execute_process(COMMAND "${ZIZO_OPENSSL}" pkey -in "${ZIZO_RELEASE_TEST_KEY}" -pubout -outform DER
                          -out "${key_dir}/throwaway.pub.der" RESULT_VARIABLE exported ERROR_VARIABLE exported_error)
  if(NOT exported EQUAL 0)
    message(FATAL_ERROR "reading the throwaway release key failed: ${exported_error}")
  endif()
  # The DER form ends with the 32 raw bytes of the key.
  file(READ "${key_dir}/throwaway.pub.der" der HEX)
  string(LENGTH "${der}" der_length)
  math(EXPR key_start "${der_length} - 64")
  string(SUBSTRING "${der}" ${key_start} 64 release_key)
else()
  set(release_key "${ZIZO_RELEASE_PUBLIC_KEY}")
endif()

string(TOLOWER "${release_key}" release_key)
if(NOT release_key MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "ZIZO_RELEASE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()
string(LENGTH "${release_key}" release_key_length)
if(NOT release_key_length EQUAL 64)
  message(FATAL_ERROR "ZIZO_RELEASE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()
set(ZIZO_RELEASE_KEY_HEX "${release_key}")
configure_file(cmake/release_key.hpp.in "${PROJECT_BINARY_DIR}/generated/include/zizo/release_key.hpp" @ONLY)
