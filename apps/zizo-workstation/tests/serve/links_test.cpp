// Links that leave the application: the decisions, and the system's opener
// (a recording stand-in for xdg-open on PATH) started without waiting.

#include "zizo/workstation/links.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/programs_running.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

namespace zizo::workstation::links {
namespace {

using namespace std::chrono_literals;

TEST(OutsideLinks, OnlyPublicDottedHostsOverHttpLeave) {
  for (std::string_view outside :
       {"https://ostrel.app/help", "http://example.com", "https://Example.COM:8443/x?y#z", "https://a.b.c",
        "https://user:pw@clinic.local@ostrel.app/", "https://ostrel.app?x=a/b", "https://256.1.1.1/",
        "https://01.2.3.4/", "https://1.2.3/"})
    EXPECT_TRUE(is_outside_link(outside)) << outside;
  for (std::string_view inside : {"https://localhost/x",
                                  "http://localhost:3443",
                                  "https://LOCALHOST",
                                  "https://ostrel-workstation.local:3443/",
                                  "https://x.LOCAL/",
                                  "https://.local/",
                                  "https://192.168.1.20:3443/",
                                  "http://10.0.0.1",
                                  "https://[fd00::1]/",
                                  "https://[::1]:3443/x",
                                  "https://printer/",
                                  "https:///path",
                                  "https://:443/",
                                  "HTTPS://ostrel.app",
                                  "Https://ostrel.app",
                                  "ftp://ostrel.app",
                                  "data:text/html,hi",
                                  "mailto:lab@clinic.ng",
                                  "tel:+2348012345678",
                                  "javascript:alert(1)",
                                  "/relative/path",
                                  "ostrel.app",
                                  "",
                                  "https://ostrel.app@localhost/",
                                  "https://ostrel.app@192.168.1.2/"})
    EXPECT_FALSE(is_outside_link(inside)) << inside;
}

TEST(OutsideLinks, OnlyWebMailAndPhoneLinksReachTheOpener) {
  for (std::string_view allowed : {"https://x", "http://localhost", "mailto:a@b.ng", "tel:123"})
    EXPECT_TRUE(may_open(allowed)) << allowed;
  for (std::string_view refused : {"file:///etc/passwd", "javascript:alert(1)", "data:,x", "smb://server/share", "-a",
                                   "", "HTTPS://x", "ftp://x", "/tmp/run.sh"})
    EXPECT_FALSE(may_open(refused)) << refused;
}

// A stand-in opener on PATH that appends each argument list to a file.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    auto script = dir_.path() / "xdg-open";
    ASSERT_TRUE(platform::replace_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + record_.string() +
                                                   "\"\nprintf '\\n' >> \"" + record_.string() + "\"\n"));
    ::chmod(script.c_str(), 0755);
  }

  // The argument lists recorded so far, once `count` lines are there (or the wait gave up).
  std::string recorded(std::size_t count) {
    auto lines = [&] {
      auto text = platform::read_file(record_).value_or("");
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    EXPECT_TRUE(zizo::testing::eventually([&] { return lines() >= count; }, 60s)) << "fewer than " << count;
    return platform::read_file(record_).value_or("");
  }

  zizo::testing::TempDir dir_{"zizo-links"};
  std::filesystem::path record_ = dir_.path() / "opened.txt";
  zizo::testing::ScopedEnv path_{"PATH", dir_.path().string()};
};

TEST_F(Opener, TheWindowStaysAndTheBrowserOpensOutsideLinks) {
  EXPECT_TRUE(allow_navigation("https://ostrel-workstation.local:3443/visits")) << "inside: the window follows";
  EXPECT_FALSE(allow_navigation("https://ostrel.app/help")) << "outside: the window stays";
  EXPECT_TRUE(allow_navigation("mailto:lab@clinic.ng")) << "not an outside link";
  EXPECT_EQ(recorded(1), "https://ostrel.app/help|\n");
}

// A new window is never made: an outside link opens in the browser once, and a
// request for the application's own address, a .local host, mail, telephone
// or anything else does nothing at all.
TEST_F(Opener, ANewWindowOpensTheBrowserForOutsideLinksOnly) {
  testing::LogCapture log;
  for (std::string_view inside :
       {"https://ostrel-workstation.local:3443/report/7", "https://localhost:3443/", "https://192.168.1.20:3443/x",
        "mailto:lab@clinic.ng", "tel:+2348012345678", "file:///etc/passwd", "javascript:alert(1)"})
    on_new_window(inside);
  on_new_window("https://ostrel.app/help");
  EXPECT_EQ(recorded(1), "https://ostrel.app/help|\n");
  // An opener is running once its start returned: when none runs, every one
  // started, a mistaken one too, has written its line.
  ASSERT_TRUE(zizo::testing::eventually([&] { return zizo::testing::programs_running_from(dir_.path()) == 0; }));
  EXPECT_EQ(platform::read_file(record_).value_or(""), "https://ostrel.app/help|\n") << "nothing else was opened";
  EXPECT_EQ(log.text(), "");
}

TEST(OpenerMissing, IsLoggedAndTheLinkStaysClosed) {
  zizo::testing::TempDir empty{"zizo-links-empty"};
  zizo::testing::ScopedEnv path{"PATH", empty.path().string()};
  testing::LogCapture log;
  EXPECT_FALSE(allow_navigation("https://ostrel.app/help"));
  EXPECT_EQ(log.text(), "warning zizo_workstation::links: links: the browser could not open: xdg-open: not found\n");
}

}  // namespace
}  // namespace zizo::workstation::links
