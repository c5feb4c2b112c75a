// The people commands' pure pieces: the staff invitation e-mail with its
// escaping and UTC date, and the signature image a desk sends.

#include "../../src/desk/people/write.hpp"

#include "zizo/server/desk/people/staff_invitation.hpp"
#include "zizo/server/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zizo::server::desk::people {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;
using ::testing::Not;

// Compares the output of the mail and signature functions with exact texts, without a database.
// The mail tests pass a fixed instant from `utc` and count how often an escaped value turns up in
// the HTML, so a place in the template that is left unfilled or unescaped changes a number. The
// count steps past each match, so matches do not overlap, and the text searched for must not be
// empty or the search would stay where it is. The image tests decode a data URL into media type
// and bytes, or a reason, and then write it back.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// sys_days is midnight UTC of the date, so the machine's time zone plays no part in the result.
sys_time<milliseconds> utc(int y, unsigned m, unsigned d, int h, int min) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

// The ampersand is escaped without a look at what follows, so text that already reads &amp;
// becomes &amp;amp; and is shown as it was typed. Single quotes stay, which means the result
// belongs in attributes with double quotes.
TEST(StaffInvitation, TheEscapingQuotesOnlyWhatAnAttributeInDoubleQuotesNeeds) {
  EXPECT_EQ(escape_html_quoted(R"(A&B <C> "d" 'e' &amp;)"), "A&amp;B &lt;C&gt; &quot;d&quot; 'e' &amp;amp;");
}

TEST(StaffInvitation, TheClinicRoleAndLinkFillTheTemplateEscaped) {
  auto mail = staff_invitation_html("  New.Person@Clinic.test", R"(A&B <Lab>)", "lab_tech",
                                    R"(https://c.example/invite/ab?x=1&y="2")", utc(2026, 3, 5, 9, 0));
  // The address is passed on as given, with its leading spaces and capitals.
  EXPECT_EQ(mail.to, "  New.Person@Clinic.test");
  // A subject is plain text and not HTML, so the clinic's name goes in unescaped.
  EXPECT_EQ(mail.subject, "Invitation to join A&B <Lab>");
  EXPECT_EQ(count(mail.html, "A&amp;B &lt;Lab&gt;"), 5u);
  EXPECT_EQ(count(mail.html, "lab_tech"), 2u);
  EXPECT_EQ(count(mail.html, "https://c.example/invite/ab?x=1&amp;y=&quot;2&quot;"), 3u);
  // Two of the three links are href values; the third is the visible text to copy into a browser.
  EXPECT_EQ(count(mail.html, R"(href="https://c.example/invite/ab?x=1&amp;y=&quot;2&quot;")"), 2u);
  EXPECT_EQ(count(mail.html, "05/03/2026"), 1u);
  // The year appears once in the date, written day first, and once more elsewhere in the mail.
  EXPECT_EQ(count(mail.html, "2026"), 2u);
  // The link and the names hold no @ here, so finding one would mean that the recipient's address
  // had got into the body.
  EXPECT_THAT(mail.html, Not(HasSubstr("@")));
  for (const auto* text : {"<!DOCTYPE html>", "STAFF INVITATION", "Dear Professional,",
                           "Organization:", "Access Role:", "Invitation Date:", "Accept Invitation &amp; Join Team",
                           "If the button does not work, copy and paste this link into your browser:",
                           "Thank you,<br><strong>A&amp;B &lt;Lab&gt; Administration</strong>"})
    EXPECT_THAT(mail.html, HasSubstr(text));
}

TEST(StaffInvitation, AnEmptyClinicNameStillReadsAndTheDateIsUtcs) {
  auto mail = staff_invitation_html("a@b.ng", "", "admin", "https://c.example/invite/t", utc(2026, 12, 31, 23, 30));
  EXPECT_EQ(mail.subject, "Invitation to join ");
  EXPECT_THAT(mail.html, HasSubstr("Thank you,<br><strong> Administration</strong>"));
  // Half past midnight of the new year in Lagos is still the old year in UTC.
  EXPECT_THAT(mail.html, HasSubstr("31/12/2026"));
  // The second mention of the year must come from the same UTC instant as the date, or it would
  // read 2027 here.
  EXPECT_EQ(count(mail.html, "2027"), 0u);
  // One half hour later, at exactly midnight UTC, both mentions move to the new year.
  auto next = staff_invitation_html("a@b.ng", "", "admin", "l", utc(2027, 1, 1, 0, 0));
  EXPECT_THAT(next.html, HasSubstr("01/01/2027"));
  EXPECT_EQ(count(next.html, "2027"), 2u);
}

// White space around the data is dropped, but a line break inside it is refused. Padding must be
// complete and the unused bits zero: "aGk=" is "hi", while "aGl=" would give the same two bytes
// with a leftover bit set and is refused. The "data:" prefix and the media type are
// case-sensitive, "image/jpg" is read as image/jpeg, and ";base64" may be missing.
TEST(SignatureImage, OnlyAPngOrJpegHeaderAndStrictBase64AreRead) {
  constexpr std::string_view kUnreadable = "the image could not be read";
  constexpr std::string_view kType = "only PNG or JPEG images are allowed";
  const struct {
    std::string data_url;
    std::string outcome;  // the media type and bytes, or the reason
  } cases[] = {
      {"data:image/png;base64,aGVsbG8=", "image/png hello"},
      {"data:image/jpg;base64,aGk=", "image/jpeg hi"},
      {"data:image/jpeg;name=x;base64,aGk=", "image/jpeg hi"},
      {"data:image/png,aGk=", "image/png hi"},
      {"data:image/png;base64,  aGk=\n ", "image/png hi"},
      {"data:image/png;base64,", "image/png "},
      {"data:image/gif;base64,aGk=", std::string(kType)},
      {"data:IMAGE/PNG;base64,aGk=", std::string(kType)},
      {"data:;base64,aGk=", std::string(kType)},
      {"DATA:image/png;base64,aGk=", std::string(kUnreadable)},
      {"data:image/png;base64", std::string(kUnreadable)},
      {"data:", std::string(kUnreadable)},
      {"data", std::string(kUnreadable)},
      {"data:image/png;base64,aG\nk=", std::string(kUnreadable)},
      {"data:image/png;base64,aGk", std::string(kUnreadable)},
      {"data:image/png;base64,aGl=", std::string(kUnreadable)},
      {"data:image/png;base64,aR==", std::string(kUnreadable)},
      {"data:image/png;base64,a===", std::string(kUnreadable)},
      {"data:image/png;base64,aG=k", std::string(kUnreadable)},
      {"data:image/png;base64,aG-_", std::string(kUnreadable)},
  };
  for (const auto& c : cases) {
    auto image = decode_signature_image(c.data_url);
    EXPECT_EQ(image ? image->media_type + " " + image->bytes : image.error(), c.outcome) << c.data_url;
  }
}

TEST(SignatureImage, HalfAMebibyteIsTheLargestAndTheStoredUrlIsWrittenAnew) {
  // 524288 / 3 is 174762 in whole numbers, so the run of A's gives 524286 bytes and "AAA=" adds
  // two.
  std::string largest = "data:image/png;base64," + std::string(524288 / 3 * 4, 'A') + "AAA=";  // 524288 bytes
  auto image = decode_signature_image(largest);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->bytes.size(), 524288u);
  // One full group of four more gives 524289 bytes, one over the limit.
  EXPECT_EQ(decode_signature_image("data:image/png;base64," + std::string(524288 / 3 * 4 + 4, 'A')).error(),
            "the image is too large");
  EXPECT_EQ(signature_data_url(*decode_signature_image("data:image/jpg,aGVsbG8=")), "data:image/jpeg;base64,aGVsbG8=");
  // The two bytes are no valid text and encode to characters with a slash, so this pins the
  // standard base64 alphabet and its padding.
  EXPECT_EQ(signature_data_url({"image/png", "\xff\xfe"}), "data:image/png;base64,//4=");
  EXPECT_EQ(signature_data_url({"image/png", ""}), "data:image/png;base64,");
}

}  // namespace
}  // namespace zizo::server::desk::people
