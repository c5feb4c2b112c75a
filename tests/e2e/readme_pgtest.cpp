// The README's "Try it on one machine", run as a newcomer runs it: its first
// command in one terminal, the rest one after another in a second, each
// answer checked against the one the README shows ("..." for any text). The
// commands are read from README.md, so the two cannot drift apart. They name
// the programs' own ports, so they run in a network namespace of the test's
// own, where nothing else listens; with fresh data folders set for both
// programs, as a new user's would be.

#include "zizo/platform/files.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/net_namespaces.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zizo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Step {
  std::string command;  // as the README writes it, continuation lines included
  std::string answer;   // what the README shows after it, "..." for any text
};

// The steps of the README section `title`: in its indented blocks, a line
// "$ " starts a command (continued while a line ends with "\"), and the lines
// after it, up to the next command or the block's end, are its answer.
std::vector<Step> readme_steps(const std::string& readme, std::string_view title) {
  std::vector<Step> steps;
  auto start = readme.find("\n## " + std::string(title) + "\n");
  if (start == std::string::npos) return steps;
  auto end = readme.find("\n## ", start + 1);
  std::istringstream lines(readme.substr(start, end == std::string::npos ? std::string::npos : end - start));
  bool continued = false;
  bool answering = false;  // prose between blocks ends an answer
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("    ")) {
      continued = false;
      if (!line.empty()) answering = false;
      continue;
    }
    line.erase(0, 4);
    if (continued) {
      steps.back().command += "\n" + line;
    } else if (line.starts_with("$ ")) {
      steps.push_back({line.substr(2), {}});
      answering = true;
    } else if (answering) {
      steps.back().answer += (steps.back().answer.empty() ? "" : "\n") + line;
    }
    continued = line.ends_with("\\");
  }
  return steps;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One line as the README shows it, "..." standing for any text on it.
bool line_as_shown(const std::string& line, const std::string& shown) {
  static const std::set<char> kSpecial{'.', '^', '$', '|', '(', ')', '[', ']', '{', '}', '*', '+', '?', '\\'};
  std::string pattern;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown.compare(i, 3, "...") == 0) {
      pattern += ".*";
      i += 2;
    } else {
      if (kSpecial.contains(shown[i])) pattern += '\\';
      pattern += shown[i];
    }
  }
  return std::regex_match(line, std::regex(pattern));
}

// Whether `said` is the answer the README shows, a line "..." standing for
// any lines. With `within`, the answer may stand anywhere among more lines.
bool answered_as(const std::string& said, const std::string& shown, bool within) {
  auto lines = lines_of(said);
  auto wanted = lines_of(shown);
  if (within) {
    wanted.insert(wanted.begin(), "...");
    wanted.push_back("...");
  }
  // Each run of wanted lines between "..." lines is found at its first place
  // after the run before it.
  std::size_t at = 0;
  bool skipping = false;
  for (std::size_t w = 0; w < wanted.size();) {
    if (wanted[w] == "...") {
      skipping = true;
      ++w;
      continue;
    }
    std::size_t run = w;
    while (run < wanted.size() && wanted[run] != "...") ++run;
    auto fits = [&](std::size_t from) {
      if (from + (run - w) > lines.size()) return false;
      for (std::size_t k = 0; k < run - w; ++k)
        if (!line_as_shown(lines[from + k], wanted[w + k])) return false;
      return true;
    };
    std::size_t from = at;
    while (skipping && from < lines.size() && !fits(from)) ++from;
    if (!fits(from)) return false;
    at = from + (run - w);
    w = run;
    skipping = false;
  }
  return skipping || at == lines.size();
}

// A terminal: bash running `script` in `folder`, in a session of its own (so
// that Ctrl+C reaches it and what it started), its output in `log`. Started
// inside the namespace `ns`.
class Terminal {
 public:
  Terminal(const std::string& ns, const std::string& script, const fs::path& folder, fs::path log,
           const std::vector<std::string>& environment)
      : log_(std::move(log)) {
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
    netns::Namespaces::in(ns, [&] {
      pid_ = ::fork();
      if (pid_ == 0) {
        ::setsid();
        int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
      }
      return pid_ > 0;
    });
  }
  // Stopped as a user would, with Ctrl+C; killed only when that does not end it.
  ~Terminal() {
    if (ended()) return;
    interrupt();
    if (!eventually([&] { return ended(); }, 120s)) ::kill(-pid_, SIGKILL);
    eventually([&] { return ended(); }, 10s);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  std::string output() const { return platform::read_file(log_).value_or(""); }
  void interrupt() const { ::kill(-pid_, SIGINT); }
  bool ended() {
    if (!status_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    return status_.has_value() || pid_ <= 0;
  }
  std::optional<int> status() const { return status_; }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// This process's environment with `set` in place and `unset` gone.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& set,
                                          const std::vector<std::string>& unset) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto name = text.substr(0, text.find('='));
    bool replaced = std::ranges::any_of(set, [&](const auto& kv) { return kv.first == name; }) ||
                    std::ranges::find(unset, name) != unset.end();
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

TEST(Readme, TryItOnOneMachineAnswersAsItSays) {
  auto readme = platform::read_file(fs::path(ZIZO_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(readme.has_value());
  auto steps = readme_steps(*readme, "Try it on one machine");
  ASSERT_GE(steps.size(), 3u) << "the section and its commands";
  ASSERT_EQ(steps.front().command, "scripts/run");

  auto namespaces = netns::Namespaces::open();
  ASSERT_TRUE(namespaces) << "the walkthrough runs in a network namespace of its own: " << namespaces.error();
  auto ns = netns::run_name("readme");
  ASSERT_TRUE((*namespaces)->add(ns));
  ASSERT_TRUE((*namespaces)->ip({"-n", ns, "link", "set", "lo", "up"}));

  // As root the databases run as the postgres account, which must reach the folders.
  TempDir temp{"zizo-readme", 0755};
  auto home = temp.path() / "home";
  auto second = temp.path() / "second-terminal";
  fs::create_directories(home);
  fs::create_directories(second);
  auto environment = environment_with(
      {{"HOME", home.string()},
       {"XDG_CONFIG_HOME", (home / ".config").string()},
       {"XDG_DATA_HOME", (home / ".local" / "share").string()},
       {"OSTREL_WORKSTATION_DATA", (temp.path() / "workstation").string()},
       {"OSTREL_CLOUD_DATA", (temp.path() / "cloud").string()},
       {"ZIZO_BUILD_DIR", ZIZO_BINARY_DIR},
       {"OSTREL_MDNS_INTERFACES", ""},
       {"OSTREL_DISCOVERY_BROADCAST", "127.0.0.1"},
       {"NO_COLOR", "1"}},
      {"OSTREL_CLOUD_URL", "OSTREL_PORT", "OSTREL_TLS_PORT", "OSTREL_DB_PORT", "OSTREL_WORKSTATION_SECRETS",
       "OSTREL_NO_INSTALL", "OSTREL_CLOUD_PORT", "OSTREL_CLOUD_DB_PORT", "OSTREL_CLOUD_ADDRESS",
       "OSTREL_CLOUD_PUBLIC_URL", "OSTREL_CLOUD_DATABASE_URL", "OSTREL_CLOUD_SECRETS", "OSTREL_START_MS", "ZIZO_LOG",
       "LOCALAPPDATA", "COMPUTERNAME", "DISPLAY"});

  Terminal first(ns, steps.front().command, ZIZO_SOURCE_DIR, temp.path() / "first-terminal.log", environment);
  const auto& ready = steps.front().answer;
  ASSERT_TRUE(eventually([&] { return first.ended() || answered_as(first.output(), ready, true); }, 600s))
      << "no answer like\n"
      << steps.front().answer << "\nbut\n"
      << first.output();
  ASSERT_FALSE(first.ended()) << first.output();

  // The rest one after another in one shell, as typed: what one sets (the
  // token) the next uses. A marker before each keeps their answers apart.
  constexpr std::string_view kMarker = "@@ step done @@";
  std::string script;
  for (std::size_t i = 1; i < steps.size(); ++i) script += steps[i].command + "\necho '" + std::string(kMarker) + "'\n";
  Terminal rest(ns, script, second, temp.path() / "second-terminal.log", environment);
  EXPECT_TRUE(eventually([&] { return rest.ended(); }, 400s)) << rest.output();
  auto said = rest.output();
  for (std::size_t i = 1; i < steps.size(); ++i) {
    auto marker = said.find(std::string(kMarker) + "\n");
    std::string answer = said.substr(0, marker);
    said = marker == std::string::npos ? std::string() : said.substr(marker + kMarker.size() + 1);
    if (answer.ends_with('\n')) answer.pop_back();
    EXPECT_TRUE(answered_as(answer, steps[i].answer, false))
        << "$ " << steps[i].command << "\nanswered\n"
        << answer << "\nwhere the README shows\n"
        << steps[i].answer << "\n(the workstation and the cloud said:)\n"
        << first.output();
  }

  first.interrupt();
  ASSERT_TRUE(eventually([&] { return first.ended(); }, 120s)) << first.output();
  EXPECT_EQ(first.status().value_or(-1), 0) << first.output();
  EXPECT_FALSE(fs::exists(temp.path() / "cloud" / "postgres" / "data" / "postmaster.pid"))
      << "the cloud scripts/run started outlived it";
  EXPECT_FALSE(fs::exists(temp.path() / "workstation" / "postgres" / "data" / "postmaster.pid"));
}

}  // namespace
}  // namespace zizo::testing
