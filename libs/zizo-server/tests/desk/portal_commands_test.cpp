// The pure pieces of the portal's commands: what is stored of the address a
// request counts against, the manifest's start path and body, and the code mail.

#include "../../src/desk/portal/commands.hpp"
#include "../../src/desk/portal/manifest.hpp"

#include "zizo/server/desk/portal/client_address.hpp"
#include "zizo/server/desk/portal/code_mail.hpp"
#include "zizo/server/tokens.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::desk::portal {
namespace {

// Calls the portal's pure helpers and compares what they return with exact strings, so neither a
// server nor a database is needed. The pieces feed one another in use: the start path worked out
// from a host is what the manifest body is built around, and the normalised address is the form
// that is hashed with a challenge's id and code. An expected hash is spelled out as its joined
// text, so a changed prefix, order or separator fails here.
TEST(PortalClientAddress, WhatIsStoredOfItIsItsHash) {
  EXPECT_EQ(client_address_hash("198.51.100.1"), tokens::sha256_hex("portal-link|198.51.100.1"));
}

// Only a host whose first label is "portal", followed by a dot, starts at the root. Case and port
// do not count, so "PORTAL.Example.com:8443" gives "/", while "my.portal.example.com", a bare
// "portal", a host with a control character and no host at all fall back to "/portal/".
TEST(PortalManifest, ThePortalsOwnHostStartsAtTheRoot) {
  for (const auto& [host, path] : std::vector<std::pair<std::optional<std::string_view>, std::string>>{
           {"portal.example.com", "/"},
           {"PORTAL.Example.com:8443", "/"},
           {"portal.:443", "/"},
           {"clinic.example.com", "/portal/"},
           {"my.portal.example.com", "/portal/"},
           {"portal", "/portal/"},
           {"portal.example.com\x7f", "/portal/"},
           {std::nullopt, "/portal/"},
       })
    EXPECT_EQ(manifest_start_path(host), path) << host.value_or("<none>");
  // Compared byte for byte, so the order of the keys counts too. The path passed in comes back as
  // id, scope and start_url.
  EXPECT_EQ(portal_manifest("/"),
            R"({"background_color":"#f2efe8","categories":["health","medical"],"description":"Your diagnostic )"
            R"(results from every Ostrel clinic you visit, in one place.","display":"standalone","icons":[)"
            R"({"purpose":"any","sizes":"192x192","src":"/ostrel-logo-system/app-icon-192.png","type":"image/png"},)"
            R"({"purpose":"any","sizes":"512x512","src":"/ostrel-logo-system/app-icon-512.png","type":"image/png"},)"
            R"({"purpose":"maskable","sizes":"192x192","src":"/ostrel-logo-system/app-icon-maskable-192.png",)"
            R"("type":"image/png"},{"purpose":"maskable","sizes":"512x512","src":)"
            R"("/ostrel-logo-system/app-icon-maskable-512.png","type":"image/png"}],"id":"/","name":"Ostrel )"
            R"(Patient Portal","orientation":"portrait","scope":"/","short_name":"Ostrel Portal","start_url":"/",)"
            R"("theme_color":"#f2efe8"})");
}

TEST(PortalCodeMail, CarriesTheCodeAndLinksToThePortal) {
  auto mail = portal_code_mail("ann@example.com", "https://portal.example//", "012345", 2026);
  EXPECT_EQ(mail.to, "ann@example.com");
  EXPECT_EQ(mail.subject, "012345 is your Ostrel Patient Portal code");
  EXPECT_THAT(mail.html, ::testing::HasSubstr(">012345</div>"));
  EXPECT_THAT(mail.html,
              ::testing::HasSubstr(R"(<img src="https://portal.example/ostrel-logo-system/app-icon-192.png")"));
  EXPECT_THAT(mail.html, ::testing::HasSubstr("It expires in 10 minutes."));
  EXPECT_THAT(mail.html, ::testing::HasSubstr("If you did not ask for it, ignore this email."));
  EXPECT_THAT(mail.html,
              ::testing::HasSubstr(R"(<a href="https://portal.example" style="color:#9aa5b1">portal.example</a> )"
                                   R"(&middot; 2026 Ostrel Zizo)"));
  // A quote in the base address must come out as &quot;, or it would end the href attribute early.
  EXPECT_THAT(portal_code_mail("a@b.c", "http://\"x\"", "1", 2026).html,
              ::testing::HasSubstr(R"(href="http://&quot;x&quot;")"));
}

TEST(PortalCodeChallenge, HashesTheIdTheAddressAndTheCodeJoined) {
  EXPECT_EQ(joined_hash("id", "ann@example.com", "012345"), tokens::sha256_hex("id|ann@example.com|012345"));
  // Spaces and tabs around the address go and capitals are lowered, so the same mailbox typed two
  // ways hashes alike.
  EXPECT_EQ(normalised_email("  Ann@Example.COM\t"), "ann@example.com");
}

}  // namespace
}  // namespace zizo::server::desk::portal
