// The headers the window tests parse: GoogleTest and Qt Widgets. QtTest stays out: its headers
// read the per-folder QT_TESTCASE_* definitions, so no one precompiled header could serve them all.
#include "test.h"
#include "qt.h"
