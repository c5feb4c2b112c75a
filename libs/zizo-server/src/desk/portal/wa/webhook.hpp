#pragma once
// The platform WhatsApp number's webhook, GET and POST /api/whatsapp/webhook:
// the platform's subscription check and its signed deliveries, whose messages
// go to the portal's WhatsApp sign-in. Nothing of a delivery is stored. Both
// answer plain text and read their settings from the environment at each call:
//
//   WHATSAPP_WEBHOOK_VERIFY_TOKEN  what the subscription check must present
//   META_APP_SECRET                the key of the deliveries' signatures
//   OSTREL_WA_PHONE_NUMBER_ID      the platform number: messages to any other are dropped
//
// No bearer token or caller: the verify token and the signature are the checks.

#include "zizo/server/http/router.hpp"
#include "zizo/server/state.hpp"

#include <memory>
#include <string_view>

namespace zizo::server::desk::portal::wa {

// GET: 200 with "hub.challenge" as it came when "hub.mode" is "subscribe" and
// "hub.verify_token" is the configured token; 403 "Forbidden" otherwise; 400
// when the query does not read (one of the three names twice).
http::Response verify_whatsapp_webhook(std::string_view query);

// Both routes. POST answers 401 "Bad signature", 400 "Bad body", 200 "ok",
// or 503 "Retry required" when a message could not be handled (the others
// still are, and the platform delivers the whole payload again). It is a
// coroutine route: its database work waits on the blocking pool and its Graph
// sends on the slow pool of the state's runtime, so no delivery holds a thread
// a desk needs.
http::Router webhook_routes(std::shared_ptr<const AppState> state);

}  // namespace zizo::server::desk::portal::wa
