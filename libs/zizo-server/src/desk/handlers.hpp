#pragma once
// Every desk handler the dispatchers can reach: one include per folder of
// handlers. A family that types its requests adds its line here.

#include "bench/bench.hpp"
#include "front/front.hpp"
#include "help/help.hpp"
#include "insight/insight.hpp"
#include "me/me.hpp"
#include "people/people.hpp"
#include "portal/portal.hpp"
#include "queue/queue.hpp"
#include "records/records.hpp"
#include "desk/desk.hpp"
#include "register/register.hpp"
#include "setup/setup.hpp"
#include "tariff/tariff.hpp"
#include "visit/visit.hpp"
#include "wallet/wallet.hpp"
