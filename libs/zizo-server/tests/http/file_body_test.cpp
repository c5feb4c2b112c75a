// A response whose body is a file sent in Base64 between a prefix and a
// suffix: the bytes and length on the wire, and the file's keeper let go on
// the blocking pool however the answer ends.

#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/scratch.hpp"

#include "zizo/server/http/server.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/tokens.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zizo::server::http {
namespace {

using testing::header;
using testing::LoopbackClient;
using testing::make;

// The server reads the file in pieces of 192 KiB.
constexpr std::size_t kPiece = 3 * 64 * 1024;

// Stands for what keeps a body's file (the export's folder): tells on which
// thread it was let go.
class FileKeeper {
 public:
  explicit FileKeeper(std::promise<std::thread::id> gone) : gone_(std::move(gone)) {}
  ~FileKeeper() { gone_.set_value(std::this_thread::get_id()); }

 private:
  std::promise<std::thread::id> gone_;
};

std::string bytes_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) % 256);
  return bytes;
}

class FileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Router routes;
    routes.route("/file", {"GET", "HEAD"}, [this](Request&) {
      std::lock_guard lock(mutex_);
      blocking_thread_ = std::this_thread::get_id();
      auto response = json_response(200, "");
      if (unsafe_header_) response.headers.add("x-note", "a\r\nX-Injected: 1");
      auto body = Base64FileBody{"{\"data\":\"", path_.string(), size_, "\"}", {}};
      body.owner = std::make_shared<FileKeeper>(std::move(gone_));
      response.file_body = std::make_shared<const Base64FileBody>(std::move(body));
      return response;
    });
    auto listening = Server::listen(runtime_, std::make_shared<const Router>(std::move(routes)), "127.0.0.1", 0);
    ASSERT_TRUE(listening) << listening.error();
    server_ = std::move(*listening);
  }

  // The next answer sends `size` bytes of the file at `path` (with a header
  // holding a line break when `unsafe_header`); gives the thread its keeper
  // will be let go on.
  std::future<std::thread::id> serve(std::filesystem::path path, std::uint64_t size, bool unsafe_header = false) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
    size_ = size;
    unsafe_header_ = unsafe_header;
    gone_ = {};
    return gone_.get_future();
  }
  std::filesystem::path file_of(const std::string& bytes) {
    auto path = folder_.path() / "body.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The keeper went, on the one thread of the blocking pool.
  void expect_let_go_on_the_blocking_pool(std::future<std::thread::id>& gone) {
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the file was never let go";
    std::lock_guard lock(mutex_);
    EXPECT_EQ(gone.get(), blocking_thread_);
  }

  testing::TempDir folder_{"zizo-file-body"};
  Runtime runtime_{RuntimeOptions{1, 1}};
  std::unique_ptr<Server> server_;
  std::mutex mutex_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  bool unsafe_header_ = false;
  std::promise<std::thread::id> gone_;
  std::thread::id blocking_thread_;
};

TEST_F(FileBodyTest, TheBodyIsThePrefixTheFileInBase64AndTheSuffix) {
  LoopbackClient client(server_->port());
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 2}) {
    const auto bytes = bytes_of(size);
    auto gone = serve(file_of(bytes), size);
    auto answer = client.send(make("GET", "/file"));
    const auto expected = "{\"data\":\"" + tokens::base64_encode(bytes) + "\"}";
    EXPECT_EQ(answer.status, 200) << size;
    EXPECT_EQ(header(answer, "content-length"), std::to_string(expected.size())) << size;
    EXPECT_EQ(header(answer, "content-type"), "application/json") << size;
    EXPECT_TRUE(client.keeps_alive()) << size;
    EXPECT_TRUE(answer.body == expected) << size;
    expect_let_go_on_the_blocking_pool(gone);
  }
}

TEST_F(FileBodyTest, HeadGivesTheLengthWithoutTheBody) {
  LoopbackClient client(server_->port());
  auto gone = serve(file_of("abcd"), 4);
  auto head = client.send(make("HEAD", "/file"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(header(head, "content-length"), std::to_string(9 + 8 + 2));
  EXPECT_EQ(head.body, "");
  expect_let_go_on_the_blocking_pool(gone);
  // The connection still carries the next request.
  gone = serve(file_of("abcd"), 4);
  EXPECT_EQ(client.send(make("GET", "/file")).body, "{\"data\":\"YWJjZA==\"}");
  expect_let_go_on_the_blocking_pool(gone);
}

TEST_F(FileBodyTest, AnAnswerWithAnUnsafeHeaderSendsNoneOfTheFileAndStillLetsItGo) {
  LoopbackClient client(server_->port());
  auto gone = serve(file_of("abcd"), 4, true);
  auto refused = client.send(make("GET", "/file"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(header(refused, "content-length"), "0");
  EXPECT_FALSE(refused.headers.get("x-injected"));
  expect_let_go_on_the_blocking_pool(gone);
  gone = serve(file_of("abcd"), 4);
  EXPECT_EQ(client.send(make("GET", "/file")).body, "{\"data\":\"YWJjZA==\"}");
  expect_let_go_on_the_blocking_pool(gone);
}

TEST_F(FileBodyTest, AFileThatCannotBeReadWholeEndsTheConnectionShortOfItsLength) {
  const struct {
    const char* what;
    bool exists;
  } cases[] = {{"missing", false}, {"shorter than promised", true}};
  for (const auto& c : cases) {
    auto path = c.exists ? file_of("abc") : folder_.path() / "missing.bin";
    auto gone = serve(path, 10);
    LoopbackClient client(server_->port());
    // The head promised 9 + 16 + 2 bytes; the connection ends before them.
    EXPECT_THROW(client.send(make("GET", "/file")), std::system_error) << c.what;
    expect_let_go_on_the_blocking_pool(gone);
  }
}

TEST_F(FileBodyTest, AClientThatLeavesMidwayStillLetsTheFileGo) {
  const auto bytes = bytes_of(24 * 1024 * 1024);
  auto gone = serve(file_of(bytes), bytes.size());
  {
    LoopbackClient client(server_->port());
    client.write_raw("GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_bytes(12), "HTTP/1.1 200");
  }  // gone without reading the rest
  expect_let_go_on_the_blocking_pool(gone);
}

}  // namespace
}  // namespace zizo::server::http
