// The server's code never asks which program runs it: what differs between
// the workstation and the cloud comes in through the state (its mailer,
// stations, paired cloud and request counter). A read of the flag in a route
// or handler would bring back a branch the cloud's copies cannot see.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zizo::cloud {
namespace {

namespace fs = std::filesystem;

TEST(RoleInState, NoServerSourceReadsTheWorkstationFlag) {
  const std::regex flag_read(R"((config|service|state)\s*(\.|->)\s*workstation\b|\bconfig\(\)\.workstation\b)");
  std::vector<std::string> found;
  std::size_t files = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(ZIZO_SOURCE_DIR) / "libs" / "zizo-server" / "src")) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      if (std::regex_search(line, flag_read)) found.push_back(entry.path().string() + ":" + std::to_string(number));
  }
  EXPECT_GT(files, 100u) << "the server's sources were not found";
  EXPECT_TRUE(found.empty()) << testing::PrintToString(found);
}

}  // namespace
}  // namespace zizo::cloud
