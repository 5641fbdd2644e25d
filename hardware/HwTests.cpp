/*
 * Checks shared-bus timeslots against a repeatable byte sequence. OnCommand passes the parameters
 * to OnTestBpc, which sets the range and the seed and picks one test, and that test answers with
 * Success or Error. Writing and checking both depend on the state of random(), so each must draw
 * once per channel in the same ascending order.
 */
#include "hardware/HwTests.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "asn1/schema/LGCP.h"
#include "core/ExtFormat.h"
#include "core/Log.h"
#include "hardware/HwMux.h"

HwTests& HwTests::instance() {
  static HwTests tests;
  return tests;
}

HwTests::~HwTests() = default;

void HwTests::OnConnect() {}

void HwTests::OnDisconnect() {}

bool HwTests::OnCommand(LGCP::Command const& command) {
  LGCP::BpcTestParams const* params = command.get_testBpc();
  if (!params) return false;
  OnTestBpc(*params);
  return true;
}

void HwTests::PutHeader(std::ostream& os) const { os << "bus " << bus_ << ": "; }

void HwTests::OnTestBpc(LGCP::BpcTestParams const& p) {
  bus_ = p.get_bus().getValue();
  // A range past channel 127 runs on into the next bus's numbers.
  first_ = HwMux::kFirstTracked + 128 * bus_ + p.get_timeslot_start().getValue();
  // end_ is exclusive: bus 2, start 120, length 16 gives 8568 to 8583, the last eight being
  // channels 0 to 7 of bus 3. With length 0 the loops do nothing and the chosen test succeeds.
  end_ = first_ + p.get_timeslot_length().getValue();
  seed_ = static_cast<uint32_t>(p.get_seed().getValue());
  srandom(seed_);
  switch (p.get_mode().id()) {
    case LGCP::BpcTestMode::Id::read: TestRead(); break;
    case LGCP::BpcTestMode::Id::write: TestWrite(); break;
    case LGCP::BpcTestMode::Id::disconnect: TestDisconnect(); break;
    default: Error(LGCP::ErrorCause::invalidParams); break;
  }
}

bool HwTests::Check(const char* what, const char* expected, const char* got) {
  HwMux& mux = HwMux::instance();
  for (uint32_t ch = first_; ch < end_; ++ch) {
    unsigned char want = static_cast<unsigned char>(random() & 0xFF);
    // A failed read arrives as 255 and is compared like any other byte.
    unsigned char seen = static_cast<unsigned char>(mux.Read(static_cast<int>(ch)));
    if (want != seen) {
      Log::error(*this) << what << ch << expected << ext::OutBufInHex(&want, &want + 1) << got
                        << ext::OutBufInHex(&seen, &seen + 1) << std::endl;
      return false;
    }
  }
  return true;
}

void HwTests::TestRead() {
  if (Check("test failed on channel ", " expected ", " read "))
    Success();
  else
    Error(LGCP::ErrorCause::busError);
}

void HwTests::TestWrite() {
  HwMux& mux = HwMux::instance();
  for (uint32_t ch = first_; ch < end_; ++ch)
    mux.Write(static_cast<int>(ch), static_cast<unsigned char>(random() & 0xFF));
  usleep(500);
  // Seeding again restarts the sequence, so Check expects the bytes just written; a refused write
  // can show up only as a mismatch there.
  srandom(seed_);
  if (Check("write failed on channel ", " write ", " written "))
    Success();
  else
    Error(LGCP::ErrorCause::busError);
}

void HwTests::TestDisconnect() {
  HwMux& mux = HwMux::instance();
  for (uint32_t ch = first_; ch < end_; ++ch) mux.Disable(static_cast<int>(ch));
  usleep(250);
  Success();
}
