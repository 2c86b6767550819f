// The headers nearly every test program parses, compiled once a build (see cmake/Precompiled.cmake).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <set>

#include "std.h"
