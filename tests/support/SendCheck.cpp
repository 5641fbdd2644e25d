// Linked into every test program: every message that a controller or
// SNMP-agent link sends in the program is decoded again (control/SendCheck.h),
// and one that its own or a strict decoder refuses fails the running test.
#include <gtest/gtest.h>

#include <string>

#include "control/SendCheck.h"

namespace {

void failTheTest(const std::string& line) { ADD_FAILURE() << line; }

struct SendCheckInTests {
  SendCheckInTests() { Control::setSendCheck(&failTheTest); }
} sendCheckInTests;

}  // namespace
