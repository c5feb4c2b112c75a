/*
 * Lets the supervisor reach the update functions through its own UpdateSteps interface. Each
 * override forwards to a free function, and those that need the server runtime get the one handed
 * to supervisor_steps.
 */
#include "zizo/workstation/install.hpp"
#include "zizo/workstation/supervise.hpp"
#include "zizo/workstation/update.hpp"
#include "zizo/workstation/update/checker.hpp"
#include "zizo/workstation/update/health.hpp"

namespace zizo::workstation::update {
namespace {

class SupervisorSteps : public supervise::UpdateSteps {
 public:
  explicit SupervisorSteps(server::Runtime& runtime) : runtime_(runtime) {}

  std::expected<bool, std::string> start_staged_update(const std::filesystem::path& data_dir) override {
    return update::start_staged_update(
        data_dir, [](const std::filesystem::path& program, std::optional<std::string_view> argument) {
          return main::spawn_detached(program, argument);
        });
  }
  std::optional<std::string> pending_update_version(const std::filesystem::path& data_dir) override {
    // The qualified name is needed: without it the call would find this member again and never
    // end.
    return update::pending_update_version(data_dir);
  }
  bool staged_update_ready(const std::filesystem::path& data_dir) override {
    // Only asks whether a record can be read. It neither uses it up nor checks version or digest,
    // so start_staged_update may still answer false afterwards.
    return read_staged_update(data_dir).has_value();
  }
  boost::asio::awaitable<bool> wait_for_health(std::chrono::seconds limit, std::uint16_t port) override {
    return update::wait_for_health(runtime_, limit, port);
  }
  boost::asio::awaitable<void> update_checker(std::filesystem::path data_dir, std::uint16_t port) override {
    return run_checker(runtime_, std::move(data_dir), port, CheckerOptions{});
  }
  std::expected<void, std::string> abandon_new_version(const std::filesystem::path& data_dir,
                                                       std::string_view version) override {
    return supervise::give_up_new_version(data_dir, version);
  }

 private:
  // Held by reference, so the runtime must outlive these steps.
  server::Runtime& runtime_;
};

}  // namespace

std::shared_ptr<supervise::UpdateSteps> supervisor_steps(server::Runtime& runtime) {
  return std::make_shared<SupervisorSteps>(runtime);
}

}  // namespace zizo::workstation::update
