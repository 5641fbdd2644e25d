// The check of sent messages: which encodings it passes, which it refuses,
// and the path and reason its line names; the command server runs it on
// every message it sends, and the message goes out all the same.
#include "control/SendCheck.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "asn1/schema/TERM.h"
#include "tests/control/CtrlSrvLoop.h"

namespace {

using namespace ctltest;
using Strings = std::vector<std::string>;

// The check's lines go to the error stream while a test runs; the test
// program's own reporter is put back after it.
class SendCheckTest : public ::testing::Test, public CtrlSrvLoop {
 protected:
  SendCheckTest() : before_(Control::setSendCheck(&Control::reportToErrorStream)) {}
  // Puts back whatever reporter was set before the fixture, even when a test has replaced it with
  // null in its own body, so no setting leaks into later tests.
  ~SendCheckTest() override { Control::setSendCheck(before_); }

 private:
  Control::SendCheckReport before_;
};

// Encodes the value and hands both the value and its octets to the check. An empty result means
// the message passed; "not encoded" matches no expected text here, so a value that fails to encode
// shows up as a mismatch instead of a pass.
std::string failure(const char* type, const ASN1::AbstractData& value) {
  std::vector<char> octets;
  ASN1::CoderEnv env;
  if (!ASN1::encode(value, &env, std::back_inserter(octets))) return "not encoded";
  return Control::sendCheckFailure(type, value, octets.data(), octets.size());
}

// Builds a query signal whose echoBus list holds the numbers 0 to count - 1, so the element count
// is the only thing that varies between calls.
LGCP::Signal echoBuses(unsigned count) {
  auto* resources = new LGCP::Resources;
  for (unsigned i = 0; i < count; ++i) {
    ASN1::INTEGER bus;
    bus.setValue(int(i));
    resources->get_echoBus().push_back(bus);
  }
  return LGCP::Signal(LGCP::Signal::Id::query, resources);
}

LGCP::Message message(LGCP::Signal const& signal) {
  LGCP::Message m;
  m.set_slot(3);
  m.get_pdu().set_signal(signal);
  return m;
}

// Only the command at index badAt gets a value ending in byte 0xFF. An index at or past count,
// such as 999 with 128 commands, leaves every value plain.
MON::Message setCommands(unsigned count, unsigned badAt) {
  MON::Message m;
  MON::SnmpSetCommands& set = m.get_pdu().select_command().select_snmp_set();
  for (unsigned i = 0; i < count; ++i) {
    MON::SnmpSetCommand c;
    c.set_uniq(int(i));
    c.get_id().select_oid() = "1.3.6.1";
    c.set_value(i == badAt ? std::string("v\xFF") : std::string("v"));
    set.get_commands().push_back(c);
  }
  return m;
}

TEST_F(SendCheckTest, PassesWhatDecodesAndNamesTheRefusedPart) {
  TERM::ModemProceeding login;
  // Only the user name carries a byte above 0x7F; the password is plain, so the reported path must
  // end in username.
  login.select_auth().set_username("ok\x80");
  login.get_auth()->set_password("fine");
  auto* packages = new LGCP::IoctlResponse;
  packages->select_hdlcPackages();
  for (int i = 0; i < 200; ++i) packages->get_hdlcPackages()->push_back(LGCP::HdlcPackage());

  EXPECT_EQ("", failure("LGCP.Message", message(LGCP::Signal(LGCP::Signal::Id::activated))));
  // 128 and 129 elements stand on either side of the limit: the first list passes, the second is
  // refused by one element.
  EXPECT_EQ("", failure("LGCP.Message", message(echoBuses(128))));
  EXPECT_EQ("SEND CHECK: LGCP.Message.pdu.signal.query.echoBus refused by its own decoder (129 elements)",
            failure("LGCP.Message", message(echoBuses(129))));
  EXPECT_EQ("SEND CHECK: LGCP.Message.pdu.signal.ioctl.hdlcPackages refused by its own decoder (200 elements)",
            failure("LGCP.Message", message(LGCP::Signal(LGCP::Signal::Id::ioctl, packages))));
  EXPECT_EQ(
      "SEND CHECK: LGCP.Message.pdu.signal.modemProceeding.auth.username refused by a strict decoder (byte 0x80 "
      "outside its alphabet)",
      failure("LGCP.Message",
              message(LGCP::Signal(LGCP::Signal::Id::modemProceeding, new TERM::ModemProceeding(login)))));

  EXPECT_EQ("", failure("MON.Message", setCommands(128, 999)));
  EXPECT_EQ("SEND CHECK: MON.Message.pdu.command.snmp-set.commands refused by its own decoder (129 elements)",
            failure("MON.Message", setCommands(129, 999)));
  // Three commands are well within the count limit, so the byte is the only cause of refusal. The
  // index in the path counts from zero: [2] is the last of the three.
  EXPECT_EQ(
      "SEND CHECK: MON.Message.pdu.command.snmp-set.commands[2].value refused by a strict decoder (byte 0xFF "
      "outside its alphabet)",
      failure("MON.Message", setCommands(3, 2)));
}

TEST_F(SendCheckTest, TheCommandServerChecksEveryMessageItSendsAndStillSendsIt) {
  ScriptedService& svc = add("svc");
  activate();
  connect();
  svc.SendSignal(4, echoBuses(3));
  EXPECT_EQ(1u, frames(1).size());
  EXPECT_EQ("", output.err());

  svc.SendSignal(4, echoBuses(129));
  EXPECT_EQ(1u, frames(1).size());
  EXPECT_EQ("SEND CHECK: LGCP.Message.pdu.signal.query.echoBus refused by its own decoder (129 elements)\n",
            output.err());

  // Without a reporter, nothing is checked.
  output.clear();
  Control::setSendCheck(nullptr);
  // This is the same message that was reported above, so the empty error stream can only come from
  // the missing reporter.
  svc.SendSignal(4, echoBuses(129));
  EXPECT_EQ(1u, frames(1).size());
  EXPECT_EQ("", output.err());
}

}  // namespace
