#include "zizo/workstation/update.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/platform/files.hpp"

#include <boost/describe/class.hpp>

namespace zizo::workstation::update {
namespace {

// The notice the window shows once; its members are written in this order.
struct Notice {
  std::string text;
  std::string at;
  bool read = false;
};
BOOST_DESCRIBE_STRUCT(Notice, (), (text, at, read))

class NothingStaged : public supervise::UpdateSteps {
 public:
  std::expected<bool, std::string> start_staged_update(const std::filesystem::path&) override { return false; }
  std::optional<std::string> pending_update_version(const std::filesystem::path&) override { return std::nullopt; }
  bool staged_update_ready(const std::filesystem::path&) override { return false; }
  boost::asio::awaitable<bool> wait_for_health(std::chrono::seconds, std::uint16_t) override { co_return false; }
  boost::asio::awaitable<void> update_checker(std::filesystem::path, std::uint16_t) override { co_return; }
  std::expected<void, std::string> abandon_new_version(const std::filesystem::path&, std::string_view) override {
    return {};
  }
};

template <class Record>
std::optional<Record> read_record(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  auto record = api::json::read<Record>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

std::optional<Status> read_status(const std::filesystem::path& data_dir) {
  return read_record<Status>(data_dir / "update-status.json");
}

std::optional<Ready> read_staged_update(const std::filesystem::path& data_dir) {
  return read_record<Ready>(data_dir / "staged" / "ready.json");
}

std::shared_ptr<supervise::UpdateSteps> supervisor_steps() { return std::make_shared<NothingStaged>(); }

void write_notice(const std::filesystem::path& data_dir, std::string_view text) {
  Notice notice{std::string(text), api::rfc3339_utc(std::chrono::system_clock::now()), false};
  (void)platform::replace_file(data_dir / "notice.json", api::json::to_json(notice));
}

}  // namespace zizo::workstation::update
