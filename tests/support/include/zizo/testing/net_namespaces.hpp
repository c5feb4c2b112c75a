#pragma once
// Network namespaces a test makes for itself and removes after it, so that
// broadcast and multicast never reach the host's network, and work run inside
// one of them. Making them needs root, the ip program and a kernel that lets
// root make them with a veth pair and a bridge: a program that includes this
// header checks that before its first test (program_needs.hpp) and says so
// where it cannot; once it runs, a namespace it cannot make is a failure.

#include "zizo/platform/process.hpp"
#include "zizo/testing/program_needs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zizo::testing::netns {

inline std::optional<std::string> ip_program() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(path, X_OK) == 0) return std::string(path);
  return std::nullopt;
}

// A namespace name for this test run: the pid at its end keeps runs apart and
// tells a later run whose it was.
inline std::string run_name(std::string_view what) {
  return "zizo-" + std::string(what) + "-" + std::to_string(::getpid());
}

class Namespaces {
 public:
  // Nothing and the reason when this machine does not let the test make them.
  static std::expected<std::unique_ptr<Namespaces>, std::string> open() {
    if (::geteuid() != 0) return std::unexpected("making network namespaces needs root");
    auto ip = ip_program();
    if (!ip) return std::unexpected("the ip program is not installed");
    std::unique_ptr<Namespaces> made(new Namespaces(*ip));
    made->remove_orphans();
    return made;
  }

  // Whether this machine lets a test make what the tests here make: a
  // namespace, a veth pair and a bridge in it. Nothing is left behind.
  static std::expected<void, std::string> can_be_made() {
    auto made = open();
    if (!made) return std::unexpected(made.error());
    auto name = run_name("check");
    if (auto added = (*made)->add(name); !added) return added;
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"-n", name, "link", "add", "zizo-check", "type", "veth", "peer", "name", "zizo-checkp"},
             {"-n", name, "link", "add", "zizo-checkbr", "type", "bridge"},
             {"-n", name, "link", "set", "lo", "up"},
         })
      if (auto done = (*made)->ip(step); !done) return done;
    return {};
  }

  // Every namespace made goes, and the links in it with their peers.
  ~Namespaces() {
    for (auto name = made_.rbegin(); name != made_.rend(); ++name) (void)ip({"netns", "del", *name});
  }
  Namespaces(const Namespaces&) = delete;
  Namespaces& operator=(const Namespaces&) = delete;

  std::expected<void, std::string> add(const std::string& name) {
    if (auto made = ip({"netns", "add", name}); !made) return made;
    made_.push_back(name);
    return {};
  }

  std::expected<void, std::string> ip(std::vector<std::string> arguments) const {
    platform::Command command;
    command.argv = {ip_};
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    auto outcome = platform::run(command);
    if (!outcome) return std::unexpected(outcome.error());
    if (!outcome->ok()) {
      std::string said = "ip";
      for (const auto& word : arguments) said += " " + word;
      return std::unexpected(said + ": " + outcome->output);
    }
    return {};
  }

  const std::string& ip_path() const { return ip_; }

  // Runs `work` on a thread of its own inside the namespace: sockets it makes
  // stay there, and so does a process it starts, born on that thread.
  template <class F>
  static auto in(const std::string& name, F work) {
    std::optional<decltype(work())> result;
    std::thread([&] {
      int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      if (entered) result.emplace(work());
    }).join();
    if (!result) ADD_FAILURE() << "could not enter " << name;
    return result;
  }

 private:
  explicit Namespaces(std::string ip) : ip_(std::move(ip)) {}

  // A run that crashed left its namespaces behind; they go once their run's
  // process is gone.
  void remove_orphans() const {
    std::error_code ec;
    std::vector<std::string> orphans;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
      auto name = entry.path().filename().string();
      auto dash = name.rfind('-');
      if (!name.starts_with("zizo-") || dash == std::string::npos || dash + 1 == name.size()) continue;
      auto pid = name.substr(dash + 1);
      if (!std::ranges::all_of(pid, [](unsigned char c) { return std::isdigit(c); })) continue;
      if (!std::filesystem::exists("/proc/" + pid, ec)) orphans.push_back(name);
    }
    for (const auto& name : orphans) (void)ip({"netns", "del", name});
  }

  std::string ip_;
  std::vector<std::string> made_;
};

// Every program that makes namespaces needs the rights to.
inline const bool kProgramNeedsNamespaces =
    program_needs([]() -> std::expected<void, std::string> { return Namespaces::can_be_made(); });

}  // namespace zizo::testing::netns
