// The setup pages and the notice about another serving PC, without a cloud.

#include "zizo/workstation/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::workstation::setup {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fills in only the name and the address. make_address throws on text it cannot parse, so a
// mistyped address fails the test rather than passing as some other PC.
discovery::Found from(std::string_view address, std::string name) {
  discovery::Found found;
  found.answer.name = std::move(name);
  found.address = boost::asio::ip::make_address(address);
  return found;
}

TEST(ServingNotice, NamesTheFirstOtherPcAndNeverThisOne) {
  const std::string tail =
      " already serves the desks on this network. A second PC connected to the same clinic stands by and takes over "
      "only if it stops. A PC for a different clinic should not share this network.";
  const std::optional<std::string> own = "192.168.1.20";
  EXPECT_EQ(serving_notice({}, own), std::nullopt);
  EXPECT_EQ(serving_notice({from("127.0.0.1", "Me"), from("127.0.0.5", "Me"), from("::1", "Me")}, own), std::nullopt)
      << "loopback is this PC";
  EXPECT_EQ(serving_notice({from("192.168.1.20", "Me")}, own), std::nullopt) << "this PC's own LAN address";
  // The first answer is this PC and is skipped, the second is named with its padding trimmed, and
  // the third is ignored.
  EXPECT_EQ(
      serving_notice({from("192.168.1.20", "Me"), from("192.168.1.30", "  Lab PC "), from("192.168.1.40", "X")}, own),
      "Lab PC" + tail);
  // A name made only of spaces and tabs would leave the sentence without a subject, so a general
  // one takes its place.
  EXPECT_EQ(serving_notice({from("192.168.1.30", " \t ")}, own), "Another PC" + tail);
  EXPECT_EQ(serving_notice({from("192.168.1.20", "Me")}, std::nullopt), "Me" + tail)
      << "without a LAN address of its own, only loopback is this PC";
  // The IPv4-mapped form is an IPv6 address, so it does not equal the plain IPv4 address although
  // the digits agree.
  EXPECT_EQ(serving_notice({from("::ffff:192.168.1.20", "Me")}, own), "Me" + tail) << "another family is another PC";
}

TEST(SetupPage, AsksForThePcAndTheAdministratorWithTheNoticeBeforeTheMessage) {
  // The arguments are the error message, the notice and the cloud address, although the page shows
  // the notice first.
  auto html = setup_page("Bad <password>", "Lab PC already serves", "https://cloud.test/");
  EXPECT_THAT(html, HasSubstr("<title>Set up this workstation \u00b7 Ostrel</title>"));
  EXPECT_THAT(html, HasSubstr("Sign in as the clinic&#39;s administrator to connect this PC to your clinic."));
  // One unbroken match from the notice into the opening of the error paragraph proves their order
  // and that nothing stands between them.
  EXPECT_THAT(html, HasSubstr("<p class=loginLogin_notice role=status><span class=loginLogin_noticeMark "
                              "aria-hidden=true>i</span><span>Lab PC already serves</span></p><p "
                              "class=loginLogin_error role=alert>"));
  EXPECT_THAT(html, HasSubstr("<span>Bad &lt;password&gt;</span>"));
  EXPECT_THAT(html, HasSubstr("name=name value='Reception PC' maxlength=60 required>"));
  // The address was passed with a trailing slash and must appear without it.
  EXPECT_THAT(html, HasSubstr("<input type=hidden name=cloud value='https://cloud.test'><button type=submit "
                              "class=loginLogin_submit>Connect</button></form>"));
  EXPECT_THAT(html, HasSubstr("action='/workstation/setup'"));
  // Without a message or a notice, their paragraphs are left out altogether rather than written
  // empty.
  auto bare = setup_page(std::nullopt, std::nullopt, "https://cloud.test");
  EXPECT_THAT(bare, Not(HasSubstr("loginLogin_notice")));
  EXPECT_THAT(bare, Not(HasSubstr("role=alert")));
}

TEST(ConnectedPage, SaysConnectedAndOpensTheApplication) {
  auto html = connected_page();
  EXPECT_THAT(html, HasSubstr("<title>Connected \u00b7 Ostrel</title>"));
  // Being connected does not mean the records are there yet, so the page has to say that signing
  // in waits for the copy.
  EXPECT_THAT(html, HasSubstr("<h1 class=loginLogin_heading>Connected</h1><p class=loginLogin_sub>This PC is copying "
                              "the clinic&#39;s records. The desks can sign in once the copy is done.</p>"));
  EXPECT_THAT(html, HasSubstr("href='/' style='text-decoration:none;text-align:center'>Open Ostrel</a>"));
}

}  // namespace
}  // namespace zizo::workstation::setup
