#pragma once
// What a whole test program needs of the machine (root, network namespaces,
// an installed program), checked by its main before any test runs. Where a
// need is not met the program says why on one line, "cannot run here: ...",
// and ends with kCannotRunHere, which CTest reports as skipped
// (SKIP_RETURN_CODE). Once it runs, a test that cannot do its work fails:
// the program's status never hides a failure behind a skip.

#include <expected>
#include <string>
#include <string_view>

namespace zizo::testing {

inline constexpr int kCannotRunHere = 77;

using Need = std::expected<void, std::string> (*)();

// Adds a need of this program; made at static initialisation, as
// `const bool kNeedsX = program_needs(&check);` in one of its files.
bool program_needs(Need need);

// Every need, in the order added; the first unmet one ends the program with
// its line and kCannotRunHere. `program` names it in that line.
void check_program_needs(std::string_view program);

}  // namespace zizo::testing
