// The test programs' precompiled header: the one every source parses, and
// GoogleTest with its mocks, which every test file includes.
#pragma once

#include "zizo_pch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
