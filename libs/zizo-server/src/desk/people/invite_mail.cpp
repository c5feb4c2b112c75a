/*
 * Builds the HTML mail that invites someone to join a clinic's staff. staff_invitation_html copies
 * a fixed template and fills its @...@ placeholders one kind at a time with replace_all, escaping
 * the clinic, role and link for HTML. The date and year are formatted from the given time. It only
 * returns the finished mail; sending is left to the caller.
 */
#include "zizo/server/desk/people/staff_invitation.hpp"

#include "zizo/server/text.hpp"

#include <fmt/format.h>

#include <string>

namespace zizo::server::desk::people {
namespace {

// Every element carries its styles inline: mail programs drop style sheets.
constexpr std::string_view kTemplate = R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="UTF-8">
<style>body { margin: 0; padding: 0; background: #f7f5ef; }</style>
</head>
<body style="margin: 0; padding: 0; background: #f7f5ef;">
<div style="max-width: 600px; margin: 40px auto; line-height: 1.6; background: #ffffff; color: #000000; border: 1px solid #1f5c4a; box-shadow: 0 4px 6px -1px rgba(0, 0, 0, 0.05); font-family: Georgia, 'Times New Roman', Times, serif;">
<div style="background: #1f5c4a; padding: 28px 24px; text-align: center; font-family: Georgia, 'Times New Roman', Times, serif;">
<h1 style="margin: 0; color: #ffffff; font-size: 24px; font-weight: bold; text-transform: uppercase; letter-spacing: 0.5px; font-family: Georgia, 'Times New Roman', Times, serif;">STAFF INVITATION</h1>
<p style="margin: 8px 0 0; color: #ffffff; font-size: 15px; font-weight: bold; text-transform: uppercase; font-family: Georgia, 'Times New Roman', Times, serif;">@ORG@</p>
</div>
<div style="padding: 32px 24px; font-family: Georgia, 'Times New Roman', Times, serif;">
<p style="font-size: 16px; font-family: Georgia, 'Times New Roman', Times, serif;">Dear Professional,</p>
<p style="font-size: 15px; font-family: Georgia, 'Times New Roman', Times, serif;">You have been invited to join the clinical team at <strong>@ORG@</strong> as a <strong>@ROLE@</strong>. Please find the details of your workspace invitation below.</p>
<div style="background: #f7f5ef; border: 1px solid #1f5c4a; padding: 20px; font-family: Georgia, 'Times New Roman', Times, serif;">
<table style="width: 100%; border-collapse: collapse; font-family: Georgia, 'Times New Roman', Times, serif;">
<tr><td style="width: 35%; font-weight: bold; padding: 4px 0; font-family: Georgia, 'Times New Roman', Times, serif;">Organization:</td><td style="font-weight: bold; color: #1f5c4a; padding: 4px 0; font-family: Georgia, 'Times New Roman', Times, serif;">@ORG@</td></tr>
<tr><td style="font-weight: bold; padding: 4px 0; font-family: Georgia, 'Times New Roman', Times, serif;">Access Role:</td><td style="font-weight: bold; text-transform: uppercase; padding: 4px 0; font-family: Georgia, 'Times New Roman', Times, serif;">@ROLE@</td></tr>
<tr><td style="font-weight: bold; padding: 4px 0; font-family: Georgia, 'Times New Roman', Times, serif;">Invitation Date:</td><td style="font-weight: bold; padding: 4px 0; font-family: Georgia, 'Times New Roman', Times, serif;">@DATE@</td></tr>
</table>
</div>
<p style="font-size: 15px; font-family: Georgia, 'Times New Roman', Times, serif;">Click the button below to accept your invitation and complete your staff account setup:</p>
<div style="text-align: center; margin: 28px 0;">
<a href="@LINK@" style="display: inline-block; background: #1f5c4a; color: #ffffff; padding: 12px 28px; font-weight: bold; text-transform: uppercase; border: 1px solid #163f32; text-decoration: none; font-family: Georgia, 'Times New Roman', Times, serif;">Accept Invitation &amp; Join Team</a>
</div>
<p style="color: #635f55; font-size: 14px; font-family: Georgia, 'Times New Roman', Times, serif;">If the button does not work, copy and paste this link into your browser:<br><a href="@LINK@" style="color: #1f5c4a; text-decoration: underline; word-break: break-all; font-family: Georgia, 'Times New Roman', Times, serif;">@LINK@</a></p>
<p style="font-size: 15px; font-family: Georgia, 'Times New Roman', Times, serif;">Thank you,<br><strong>@ORG@ Administration</strong></p>
</div>
<div style="background: #f7f5ef; border-top: 1px solid #e7e3d9; padding: 16px 24px; text-align: center; color: #635f55; font-size: 12px; font-family: Georgia, 'Times New Roman', Times, serif;">&copy; @YEAR@ @ORG@. This invitation was sent on behalf of the clinic by Ostrel.</div>
</div>
</body>
</html>
)html";

// Replaces every occurrence in place. The placeholder must not be empty, since an empty one
// matches everywhere and the loop would not end, and value must not be a view into text, which
// changes under it.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The search resumes after the inserted value, so a value holding its own placeholder is not
  // expanded again. In "a@ORG@b" with the value "XY", the match is at 1 and the next search starts
  // at 3, on the "b".
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

auth::Mail staff_invitation_html(std::string_view to, std::string_view org, std::string_view role,
                                 std::string_view link, std::chrono::system_clock::time_point now) {
  // Whole days of the system clock are UTC days, so shortly after midnight in a zone ahead of UTC
  // the mail still shows the day before.
  auto day = std::chrono::floor<std::chrono::days>(now);
  std::chrono::year_month_day date{day};
  // The template is constant, so each mail works on its own copy.
  std::string html(kTemplate);
  // In this order, each over the text built so far.
  replace_all(html, "@ORG@", escape_html_quoted(org));
  // A later pass also searches the values put in by earlier ones, so moving these calls can change
  // the result: "@YEAR@" inside a role is filled in, because the year comes last.
  replace_all(html, "@ROLE@", escape_html_quoted(role));
  // The link stands both inside quoted href attributes and as visible text, so its escaping has to
  // cover quotes as well as markup characters.
  replace_all(html, "@LINK@", escape_html_quoted(link));
  // Day first, padded with zeros: day 5 of month 3 in 2024 gives "05/03/2024". The casts turn the
  // calendar types into plain numbers, which the width formats need.
  replace_all(html, "@DATE@",
              fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                          static_cast<int>(date.year())));
  replace_all(html, "@YEAR@", fmt::format("{:04}", static_cast<int>(date.year())));
  // The subject is plain text rather than HTML, so it takes the clinic's name unescaped; escaping
  // would show entities such as "&amp;" to the reader.
  return auth::Mail{std::string(to), "Invitation to join " + std::string(org), std::move(html)};
}

}  // namespace zizo::server::desk::people
