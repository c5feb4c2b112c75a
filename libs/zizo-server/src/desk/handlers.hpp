#pragma once
// Every desk handler the dispatchers can reach: one include per folder of
// handlers. A family that types its requests adds its line here.

#include "help/help.hpp"
#include "me/me.hpp"
#include "records/records.hpp"
