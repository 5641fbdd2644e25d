// The SNMP agent links on real loopback sockets, the real loop and the manual
// clock: configuration of the links, the item table and the batching of
// values per loop pass, the messages sent at once, the ping 5 s after the
// last message, the drop after 30 s of silence, reconnection, and several
// agents with one of them down. The agents are MonAgent servers.
#include "monitoring/SnmpAgentCtrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/MON.h"
#include "control/ConnectorNet.h"
#include "control/SendCheck.h"
#include "core/IniFile.h"
#include "testing/HeldPort.h"
#include "testing/MonAgent.h"
#include "testing/SnmpSet.h"
#include "testing/SteppingClock.h"
#include "tests/control/ControlLoop.h"

namespace {

using namespace ctltest;
using Item = SnmpAgentCtrl::MonitoringItemType;

// "uniq section/name/index=value" of each command of a list.
std::vector<std::string> flat(MON::SnmpSetCommands const& list) {
  std::vector<std::string> out;
  for (auto const& c : list.get_commands()) {
    MON::IniName const* n = c.get_id().get_name();
    std::string id = n ? std::string(n->get_section()) + "/" + std::string(n->get_name()) + "/" +
                             std::to_string(n->get_index().getValue())
                       : "oid " + std::string(*c.get_id().get_oid());
    out.push_back(std::to_string(c.get_uniq().getValue()) + " " + id + "=" + std::string(c.get_value()));
  }
  return out;
}

// A received message as a short text: "ping", "set[...]", "trapsinks[...]",
// "response", "undecoded".
std::string describe(MonAgent::Received const& r) {
  if (!r.message) return "undecoded";
  MON::Command const* c = r.message->get_pdu().get_command();
  if (!c) return "other";
  if (c->get_ping()) return "ping";
  if (auto const* s = c->get_snmp_set()) {
    std::string out = "set[";
    for (auto const& v : flat(*s)) out += v + ";";
    return out + "]";
  }
  if (auto const* t = c->get_snmp_trapsink_set()) {
    std::string out = "trapsinks[";
    for (auto const& sink : t->get_trapsinks()) out += std::string(sink.get_host()) + ";";
    return out + "]";
  }
  return "other command";
}

std::vector<std::string> describeAll(MonAgent const& agent) {
  std::vector<std::string> out;
  for (auto const& r : agent.received) out.push_back(describe(r));
  return out;
}

struct ConnectCounter : ISnmpAgentNotify {
  void OnSnmpAgentConnect(std::string const& name) override { names.push_back(name); }
  std::vector<std::string> names;
};

class SnmpAgentTest : public ::testing::Test {
 protected:
  // Builds the links from configuration text.
  void configure(std::string const& text) {
    std::istringstream in(text);
    in >> file;
    ctrl.CreateInstances(file["snmpagent"]);
    ctrl.Bind(&notify);
  }
  std::string section(std::string const& name, std::string const& host) {
    return "[snmpagent]\nhost = " + host + "\nname = " + name + "\n";
  }
  bool connectedAll() {
    for (auto const& a : ctrl.agents())
      if (!a->connected()) return false;
    return true;
  }

  WarpLoop loop;
  Output output;
  IniFile::File file;
  ConnectCounter notify;
  SnmpAgentCtrl ctrl;
};

TEST_F(SnmpAgentTest, SectionsAreReadIntoLinksOrLeftInert) {
  struct Case {
    std::string text;
    int32_t type;
    bool active;
    std::string err;
    int port = 705;
  } cases[] = {
      {section("vozuza", "10.1.2.3:705"), 1, true, ""},
      {section("vozuza.ovra", "10.1.2.3:705"), 4, true, ""},
      {section("vesk", "10.1.2.3:705"), 2, true, ""},
      {section("0x10", "10.1.2.3:705"), 16, true, ""},
      {section("017", "10.1.2.3:705") + "extra = 1\n", 15, true, ""},
      {section("agent-a", "10.1.2.3:705"), 0, false,
       "snmpagent: required key \"name\" has invalid value=\"agent-a\", line 3\n"},
      {"[snmpagent]\nname = vesk\n", 0, false, "snmpagent: required key \"host\" not present, line 1\n"},
      {section("vesk", "10.1.2.3"), 2, false, ""},
      // A port outside 1..65535 would wrap to another one.
      {section("vesk", "10.1.2.3:65535"), 2, true, "", 65535},
      {section("vesk", "10.1.2.3:1"), 2, true, "", 1},
      {section("vesk", "10.1.2.3:106713"), 2, false,
       "snmpagent: required key \"host\" has port out of range, value=\"10.1.2.3:106713\"\n"},
      {section("vesk", "10.1.2.3:65536"), 2, false,
       "snmpagent: required key \"host\" has port out of range, value=\"10.1.2.3:65536\"\n"},
      {section("vesk", "10.1.2.3:0"), 2, false,
       "snmpagent: required key \"host\" has port out of range, value=\"10.1.2.3:0\"\n"},
      {section("vesk", "10.1.2.3:"), 2, false,
       "snmpagent: required key \"host\" has port out of range, value=\"10.1.2.3:\"\n"},
      {section("vesk", "10.1.2.3:-5"), 2, false,
       "snmpagent: required key \"host\" has port out of range, value=\"10.1.2.3:-5\"\n"},
      // Beyond 32 bits: whole, not the port 705 of their low 32 bits.
      {section("vesk", "10.1.2.3:4294968001"), 2, false,
       "snmpagent: required key \"host\" has port out of range, value=\"10.1.2.3:4294968001\"\n"},
      {section("vesk", "10.1.2.3:-4294966591"), 2, false,
       "snmpagent: required key \"host\" has port out of range, value=\"10.1.2.3:-4294966591\"\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    output.clear();
    SnmpAgentCtrl one;
    std::istringstream in(c.text);
    IniFile::File f;
    in >> f;
    one.CreateInstances(f["snmpagent"]);
    ASSERT_EQ(one.agents().size(), 1u);
    SnmpAgentInstance const& link = *one.agents()[0];
    EXPECT_EQ(link.connector() != nullptr, c.active);
    if (c.active) {
      EXPECT_EQ(link.address_type(), c.type);
      EXPECT_EQ(link.header(), "snmpagent." + link.name() + " 10.1.2.3:" + std::to_string(c.port));
      EXPECT_EQ(link.connector()->service_name(), link.header());
      EXPECT_EQ(link.connector()->host(), "10.1.2.3");
      EXPECT_EQ(link.connector()->peer_port(), c.port);
    } else {
      EXPECT_EQ(link.header(), "");
    }
    EXPECT_EQ(output.err().substr(0, c.err.size()), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(output.err(), "");
    }
  }
  // No section: no link, and values go nowhere.
  SnmpAgentCtrl none;
  IniFile::File empty;
  none.CreateInstances(empty["snmpagent"]);
  EXPECT_TRUE(none.agents().empty());
  none.Send(Item::powerStatus, "3");
  none.OnDpcSend();
  EXPECT_EQ(none.pending(2)->get_commands().size(), 0u);
}

TEST_F(SnmpAgentTest, ValuesAreQueuedIntoTheListsTheirItemNames) {
  // The table: (type, section, name) and the lists each value goes to.
  struct Case {
    Item type;
    char const* group;
    char const* item;
    bool list2, list4;
  } cases[] = {
      {Item::driverBuild, "gatewayCommon", "driverBuild", true, true},
      {Item::gatewayConfigVersion, "gatewayCommon", "gatewayConfigVersion", true, true},
      {Item::extBoardType, "extBoardTable", "extBoardType", true, false},
      {Item::emPhoneBaseStatus, "emPhoneTable", "emPhoneBaseStatus", true, false},
      {Item::serverTermCnt, "gatewayTermCounters", "serverTermCnt", true, true},
      {Item::extBoardTermCnt, "extBoardTermCntTable", "extBoardTermCnt", true, false},
      {Item::e1PosSlipCount, "e1Table", "e1PosSlipCount", true, false},
      {Item::sgBuildVersion, "statusGeneral", "sgBuildVersion", false, true},
      {Item::sgBoardVersion, "statusGeneral", "sgBoardVersion", false, true},
      {Item::ifDescr, "ifTable", "ifDescr", true, true},
      {Item::ifOperStatus, "ifTable", "ifOperStatus", true, true},
      {Item::temperature, "gatewayCommon", "temperature", true, false},
  };
  EXPECT_EQ(ctrl.items().size(), 35u);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.item);
    int32_t uniq = ctrl.next_uniq();
    ctrl.Send(c.type, 7, "v");
    std::string expect = std::string(c.group) + "/" + c.item + "/7=v";
    std::vector<std::string> two, four;
    if (c.list2) two.push_back(std::to_string(uniq++) + " " + expect);
    if (c.list4) four.push_back(std::to_string(uniq++) + " " + expect);
    EXPECT_EQ(flat(*ctrl.pending(2)), two);
    EXPECT_EQ(flat(*ctrl.pending(4)), four);
    EXPECT_TRUE(ctrl.flush_pending());
    ctrl.OnDpcSend();
    EXPECT_FALSE(ctrl.flush_pending());
    EXPECT_EQ(ctrl.pending(2)->get_commands().size(), 0u);
    EXPECT_EQ(ctrl.pending(4)->get_commands().size(), 0u);
  }
  EXPECT_EQ(ctrl.pending(0), nullptr);
  EXPECT_EQ(ctrl.pending(1), nullptr);

  // A NUL cuts the text; an unknown type queues nothing; the same item and
  // index again before the flush takes the first one's place and uniq (an
  // empty text too), another index is a value of its own.
  int32_t u = ctrl.next_uniq();
  ctrl.Send(Item::temperature, std::string("41\0junk", 7));
  EXPECT_EQ(flat(*ctrl.pending(2)), (std::vector<std::string>{std::to_string(u) + " gatewayCommon/temperature/0=41"}));
  ctrl.Send(Item::temperature, 1, "5");
  ctrl.Send(Item::temperature, "");
  ctrl.Send(static_cast<Item>(35), "x");
  ctrl.Send(Item::gatewayDip, "3");
  ctrl.Send(Item::gatewayDip, "4");
  EXPECT_EQ(flat(*ctrl.pending(2)), (std::vector<std::string>{std::to_string(u) + " gatewayCommon/temperature/0=",
                                                              std::to_string(u + 1) + " gatewayCommon/temperature/1=5",
                                                              std::to_string(u + 2) + " gatewayCommon/gatewayDip/0=4"}));
  EXPECT_EQ(flat(*ctrl.pending(4)), (std::vector<std::string>{std::to_string(u + 3) + " gatewayCommon/gatewayDip/0=4"}));
  EXPECT_EQ(ctrl.next_uniq(), u + 4);
  // After the flush the same item is a new value again.
  ctrl.OnDpcSend();
  ctrl.Send(Item::temperature, "7");
  EXPECT_EQ(flat(*ctrl.pending(2)), (std::vector<std::string>{std::to_string(u + 4) + " gatewayCommon/temperature/0=7"}));
}

TEST_F(SnmpAgentTest, ConnectPingSilenceAndReconnection) {
  MonAgent agent;
  configure(section("vesk", agent.address()));
  SnmpAgentInstance& link = *ctrl.agents()[0];
  ASSERT_TRUE(loop.until([&] { return link.connected(); }, 100));
  EXPECT_EQ(notify.names, std::vector<std::string>{"vesk"});
  EXPECT_NE(output.log().find(link.header() + ": connected.\n"), std::string::npos);
  EXPECT_FALSE(link.ping_pending());  // armed by the first message only

  // An answering agent keeps the link: pings every 5 s after the last message.
  ctrl.Send(Item::powerStatus, "2");
  loop.pass();
  ASSERT_TRUE(loop.until([&] { return agent.received.size() == 2; }, 100));
  uint32_t sent = WarpLoop::now();
  loop.advance(60000);
  std::vector<uint32_t> pings;
  for (auto const& r : agent.received)
    if (describe(r) == "ping") pings.push_back(r.at - sent);
  ASSERT_GE(pings.size(), 11u);
  for (size_t i = 0; i < pings.size(); ++i) EXPECT_NEAR(pings[i], 5000 * (i + 1), 50) << i;
  EXPECT_TRUE(link.connected());
  EXPECT_EQ(agent.accepted, 1);

  // A silent agent: the ping at 30 s after its last word does not drop the
  // link, the one at 35 s does, after it has been written.
  loop.advance(100);  // the answer to a ping just sent
  agent.answer = false;
  uint32_t lastWord = link.last_reception();
  size_t before = agent.received.size();
  ASSERT_TRUE(loop.until([&] { return !link.connected(); }, 40000));
  uint32_t lost = WarpLoop::now();
  EXPECT_EQ(describe(agent.received.back()), "ping");
  uint32_t dropping = agent.received.back().at;
  EXPECT_NEAR(dropping - lastWord, 35000, 50);
  EXPECT_EQ(agent.received.size() - before, 7u);
  EXPECT_NE(output.log().find(link.header() + ": ping timeout !!! now=" + std::to_string(dropping) +
                              " stamp=" + std::to_string(lastWord) + "\n"),
            std::string::npos);
  ASSERT_TRUE(loop.until([&] { return output.log().find("connection lost, reset snmpagent instance") != std::string::npos; }, 100));
  EXPECT_FALSE(link.ping_pending());

  // No ping while lost; reconnected 10 s after the loss, with a new push.
  size_t atLoss = agent.received.size();
  agent.answer = true;
  ASSERT_TRUE(loop.until([&] { return link.connected(); }, 11000));
  EXPECT_NEAR(WarpLoop::now() - lost, 10000, 50);
  EXPECT_EQ(agent.received.size(), atLoss);
  EXPECT_EQ(notify.names, (std::vector<std::string>{"vesk", "vesk"}));
  EXPECT_EQ(agent.accepted, 2);
}

TEST_F(SnmpAgentTest, ASilentAgentIsDroppedByTheFirstMessageAfterThirtySeconds) {
  MonAgent agent;
  agent.answer = false;
  configure(section("vozuza", agent.address()));
  SnmpAgentInstance& link = *ctrl.agents()[0];
  ASSERT_TRUE(loop.until([&] { return link.connected(); }, 100));
  uint32_t connected = link.last_reception();
  // Nothing is sent: the link stays, silence or not.
  loop.advance(45000);
  EXPECT_TRUE(link.connected());
  EXPECT_TRUE(agent.received.empty());
  // The first message after that drops it once written.
  ctrl.Send(Item::temperature, "40");
  ASSERT_TRUE(loop.until([&] { return !link.connected(); }, 100));
  ASSERT_TRUE(loop.until([&] { return agent.received.size() == 1; }, 100));
  EXPECT_EQ(describe(agent.received[0]), "set[1 gatewayCommon/temperature/0=40;]");
  EXPECT_GT(WarpLoop::now() - connected, 30000u);
}

TEST_F(SnmpAgentTest, EveryFrameProvesLifeAndOnlyCommandsAreReported) {
  MonAgent agent;
  configure(section("vesk", agent.address()));
  SnmpAgentInstance& link = *ctrl.agents()[0];
  ASSERT_TRUE(loop.until([&] { return link.connected() && agent.accepted == 1; }, 100));
  loop.advance(20000);
  uint32_t before = link.last_reception();

  agent.sendFrame("\xff\xff\xff");
  ASSERT_TRUE(loop.until([&] { return link.last_reception() != before; }, 100));
  EXPECT_EQ(output.err(), link.header() + ": receive : decode error!\n");

  MON::Message command;
  command.get_pdu().select_command().select_ping();
  agent.send(command);
  MON::Message response;
  response.get_pdu().select_response().select_ping().select_success();
  agent.send(response);
  loop.advance(100);
  EXPECT_EQ(output.err(), link.header() + ": receive : decode error!\n" + link.header() +
                              ": receive unknown message type\n");
  EXPECT_TRUE(link.connected());
  EXPECT_TRUE(agent.received.empty());  // the gateway answers nothing
}

// Values and trap receivers reach the agent's IA5 strings with '?' for each
// byte outside IA5; every message the link sends is checked by decoding it
// again, and one the agent's decoder refuses is told (and sent all the same).
TEST_F(SnmpAgentTest, TextsKeepToIa5AndEverySentMessageIsChecked) {
  struct ToErrorStream {
    ToErrorStream() : before(Control::setSendCheck(&Control::reportToErrorStream)) {}
    ~ToErrorStream() { Control::setSendCheck(before); }
    Control::SendCheckReport before;
  } toErrorStream;
  MonAgent agent;
  configure(section("vesk", agent.address()));
  SnmpAgentInstance& link = *ctrl.agents()[0];
  ASSERT_TRUE(loop.until([&] { return link.connected() && agent.accepted == 1; }, 100));

  ctrl.SendTrapsink({"h\xF6st", "10.0.0.9"});
  ctrl.Send(Item::temperature, "4\xB0" "C\x7F");
  loop.pass();
  ASSERT_TRUE(loop.until([&] { return agent.received.size() == 2; }, 100));
  EXPECT_EQ(describe(agent.received[0]), "trapsinks[h?st;10.0.0.9;]");
  EXPECT_THAT(describe(agent.received[1]), ::testing::EndsWith(" gatewayCommon/temperature/0=4?C\x7F;]"));
  EXPECT_EQ(output.err(), "");

  MON::Command big;
  MON::SnmpSetCommands& list = big.select_snmp_set();
  for (int i = 0; i < 129; ++i) {
    MON::SnmpSetCommand one;
    one.set_uniq(i);
    one.get_id().set_oid("1.3.6.1.2.1.1.5.0");
    one.set_value("gw");
    list.get_commands().push_back(one);
  }
  link.Command(big);
  ASSERT_TRUE(loop.until([&] { return agent.received.size() == 3; }, 100));
  EXPECT_EQ(describe(agent.received[2]), "undecoded");
  EXPECT_EQ(output.err(),
            "SEND CHECK: MON.Message.pdu.command.snmp-set.commands refused by its own decoder (129 elements)\n");
}

TEST_F(SnmpAgentTest, OnePassGivesOneMessagePerListAndAtOnceMessagesOvertakeIt) {
  MonAgent a, b;
  configure(section("vesk", a.address()) + section("vozuza.ovra", b.address()));
  ASSERT_TRUE(loop.until([&] { return connectedAll() && a.accepted == 1 && b.accepted == 1; }, 100));

  // One handler: values for 20 items, then the receivers and a ready list.
  for (int i = 0; i < 20; ++i) ctrl.Send(static_cast<Item>(i), i, std::to_string(i));
  ctrl.SendTrapsink({"10.0.0.9", "10.0.0.10:1162"});
  MON::SnmpSetCommands ready;
  MON::SnmpSetCommand one;
  one.set_uniq(900);
  one.get_id().set_oid("1.3.6.1.2.1.1.5.0");
  one.set_value("gw");
  ready.get_commands().push_back(one);
  ctrl.Send(ready);
  ctrl.Send(MON::SnmpSetCommands());  // empty: nothing
  ctrl.SendTrapsink({});              // empty: nothing
  loop.pass();
  ASSERT_TRUE(loop.until([&] { return a.received.size() == 4 && b.received.size() == 4; }, 100));
  loop.advance(100);

  // Items 0-5 and 17-19 go to both lists, 6-16 to list 2 only.
  int const list2 = 20, list4 = 9;
  for (MonAgent* agent : {&a, &b}) {
    auto got = describeAll(*agent);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "trapsinks[10.0.0.9;10.0.0.10:1162;]");
    EXPECT_EQ(got[1], "set[900 oid 1.3.6.1.2.1.1.5.0=gw;]");
    auto const& l2 = agent->received[2].message->get_pdu().get_command()->get_snmp_set()->get_commands();
    auto const& l4 = agent->received[3].message->get_pdu().get_command()->get_snmp_set()->get_commands();
    EXPECT_EQ(static_cast<int>(l2.size()), list2);
    EXPECT_EQ(static_cast<int>(l4.size()), list4);
    EXPECT_EQ(flat(*agent->received[2].message->get_pdu().get_command()->get_snmp_set())[0],
              "1 gatewayCommon/driverBuild/0=0");
    EXPECT_EQ(flat(*agent->received[3].message->get_pdu().get_command()->get_snmp_set())[0],
              "2 gatewayCommon/driverBuild/0=0");
    EXPECT_EQ(flat(*agent->received[2].message->get_pdu().get_command()->get_snmp_set())[6],
              "13 extBoardTable/extBoardStatus/6=6");
  }
  EXPECT_EQ(ctrl.next_uniq(), 1 + list2 + list4);
}

// A list longer than the agents' decoder takes (queued, or ready) leaves as
// messages of at most that many commands, in order, each decodable; a list
// up to the limit stays one message.
TEST_F(SnmpAgentTest, LongListsAreCutAtTheDecodersLimit) {
  ASSERT_EQ(128u, ASN1::MaximumArraySize);
  MonAgent agent;
  configure(section("vesk", agent.address()));
  ASSERT_TRUE(loop.until([&] { return connectedAll() && agent.accepted == 1; }, 100));

  struct Case {
    char const* name;
    int queued, ready;
    std::vector<unsigned> sizes;
  } const cases[] = {
      {"queued, at the limit", 128, 0, {128}},
      {"queued, one more", 129, 0, {128, 1}},
      {"queued, 300", 300, 0, {128, 128, 44}},
      {"ready, at the limit", 0, 128, {128}},
      {"ready, one more", 0, 129, {128, 1}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    agent.received.clear();
    std::vector<std::string> expected;
    for (int i = 0; i < c.queued; ++i) {
      expected.push_back(std::to_string(ctrl.next_uniq()) + " gatewayCommon/temperature/" + std::to_string(i) + "=" +
                         std::to_string(i));
      ctrl.Send(Item::temperature, i, std::to_string(i));
    }
    MON::SnmpSetCommands ready;
    for (int i = 0; i < c.ready; ++i) {
      ready.get_commands().push_back(systest::namedSet(5000 + i, "sip", "proxy", i, "v" + std::to_string(i)));
      expected.push_back(std::to_string(5000 + i) + " sip/proxy/" + std::to_string(i) + "=v" + std::to_string(i));
    }
    ctrl.Send(ready);
    loop.pass();
    ASSERT_TRUE(loop.until([&] { return agent.received.size() >= c.sizes.size(); }, 100));
    loop.advance(50);  // and on to the next timer, the ping

    std::vector<unsigned> sizes;
    std::vector<std::string> got;
    for (auto const& r : agent.received) {
      ASSERT_TRUE(r.message) << "a message the agent cannot decode";
      if (describe(r) == "ping") continue;
      MON::Command const* command = r.message->get_pdu().get_command();
      ASSERT_TRUE(command && command->get_snmp_set()) << describe(r);
      sizes.push_back(command->get_snmp_set()->get_commands().size());
      for (auto const& v : flat(*command->get_snmp_set())) got.push_back(v);
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ctrl.pending(2)->get_commands().size(), 0u);
  }
}

// A flush takes a share of values times links a pass and goes on by its
// timer, list after list, each value once and in order: a value of an item
// and index not sent yet takes its queued place, one already sent is queued
// anew at the end.
TEST_F(SnmpAgentTest, AFlushSendsAShareAPassAndGoesOn) {
  MonAgent a, b;
  configure(section("vesk", a.address()) + section("vozuza", b.address()));
  ASSERT_TRUE(loop.until([&] { return connectedAll() && a.accepted == 1 && b.accepted == 1; }, 100));
  size_t const share = SnmpAgentCtrl::kFlushShare / 2;
  int const n = static_cast<int>(share) + 952;

  // driverBuild goes to both lists: list 2 first, then list 4.
  int32_t const u = ctrl.next_uniq();
  std::vector<std::string> two, four;
  auto text = [](int uniq, int index, std::string const& value) {
    return std::to_string(uniq) + " gatewayCommon/driverBuild/" + std::to_string(index) + "=" + value;
  };
  for (int i = 0; i < n; ++i) {
    ctrl.Send(Item::driverBuild, i, std::to_string(i));
    two.push_back(text(u + 2 * i, i, std::to_string(i)));
    four.push_back(text(u + 2 * i + 1, i, std::to_string(i)));
  }
  ctrl.OnDpcSend();
  ASSERT_EQ(ctrl.pending(2)->get_commands().size(), static_cast<size_t>(n) - share);
  ASSERT_EQ(ctrl.pending(4)->get_commands().size(), static_cast<size_t>(n));
  EXPECT_TRUE(ctrl.flush_pending());

  // Index 5 was sent in list 2: queued anew there, merged in list 4. Index
  // 2500 was sent in neither: merged in both.
  ctrl.Send(Item::driverBuild, 5, "again");
  ctrl.Send(Item::driverBuild, 2500, "merged");
  EXPECT_EQ(ctrl.next_uniq(), u + 2 * n + 1);
  two.push_back(text(u + 2 * n, 5, "again"));
  four[5] = text(u + 11, 5, "again");
  two[2500] = text(u + 5000, 2500, "merged");
  four[2500] = text(u + 5001, 2500, "merged");
  std::vector<std::string> expected = two;
  expected.insert(expected.end(), four.begin(), four.end());

  for (MonAgent* agent : {&a, &b}) {
    std::vector<std::string> got;
    auto collect = [&] {
      got.clear();
      for (auto const& r : agent->received) {
        if (!r.message || describe(r) == "ping") continue;
        MON::Command const* command = r.message->get_pdu().get_command();
        if (!command || !command->get_snmp_set()) continue;
        EXPECT_LE(command->get_snmp_set()->get_commands().size(), ASN1::MaximumArraySize);
        for (auto const& v : flat(*command->get_snmp_set())) got.push_back(v);
      }
      return got.size() >= expected.size();
    };
    ASSERT_TRUE(loop.until(collect, 1000)) << got.size() << " of " << expected.size();
    EXPECT_TRUE(got == expected) << "every value once, in order";
  }
  EXPECT_TRUE(loop.until([&] { return !ctrl.flush_pending(); }, 100));
  EXPECT_EQ(ctrl.pending(2)->get_commands().size(), 0u);
  EXPECT_EQ(ctrl.pending(4)->get_commands().size(), 0u);
  // A new flush after the last: the same index is a value of its own again.
  ctrl.Send(Item::driverBuild, 5, "x");
  EXPECT_EQ(flat(*ctrl.pending(2)), (std::vector<std::string>{text(u + 2 * n + 1, 5, "x")}));
}

// A flush's share also ends when its time is spent: one part at least goes,
// the rest follows in order.
TEST_F(SnmpAgentTest, AFlushShareEndsWhenItsTimeIsSpent) {
  MonAgent agent;
  configure(section("vesk", agent.address()));
  ASSERT_TRUE(loop.until([&] { return connectedAll() && agent.accepted == 1; }, 100));
  int const n = 1000;
  ASSERT_LT(static_cast<size_t>(n), SnmpAgentCtrl::kFlushShare);
  for (int i = 0; i < n; ++i) ctrl.Send(Item::temperature, i, std::to_string(i));

  // Each reading of the clock a few milliseconds on: the share's time is
  // spent after a few parts.
  {
    SteppingClock stepping(3000);
    ctrl.OnDpcSend();
  }
  size_t const left = ctrl.pending(2)->get_commands().size();
  EXPECT_GT(left, 0u);
  EXPECT_LE(left, static_cast<size_t>(n) - ASN1::MaximumArraySize);

  std::vector<std::string> got;
  ASSERT_TRUE(loop.until(
      [&] {
        got.clear();
        for (auto const& r : agent.received)
          if (r.message && describe(r) != "ping")
            for (auto const& v : flat(*r.message->get_pdu().get_command()->get_snmp_set()))
              got.push_back(v.substr(v.rfind('/') + 1));
        return got.size() >= static_cast<size_t>(n);
      },
      1000));
  std::vector<std::string> expected;
  for (int i = 0; i < n; ++i) expected.push_back(std::to_string(i) + "=" + std::to_string(i));
  EXPECT_TRUE(got == expected) << "every value once, in order";
}

// Long values: a list whose message would pass one frame leaves as several
// messages that each fit, every value once and in order; a value too long
// for any message (the encoder writes texts of at most 16383 characters) is
// dropped alone, with one line, and the rest of its list goes out.
TEST_F(SnmpAgentTest, LongValuesAreCutToFitAFrame) {
  MonAgent agent;
  configure(section("vesk", agent.address()));
  ASSERT_TRUE(loop.until([&] { return connectedAll() && agent.accepted == 1; }, 100));

  struct Case {
    char const* name;
    int queued, ready;
    size_t length;  // of each value
    int tooLong;    // index of a value of 16384 characters; -1: none
    size_t messages;  // at least
  } const cases[] = {
      {"queued, 60 of 1500", 60, 0, 1500, -1, 2},
      {"ready, 128 of 1500", 0, 128, 1500, -1, 3},
      {"queued, at most one frame each", 40, 0, 16383, -1, 10},
      {"queued, one too long", 5, 0, 100, 2, 1},
      {"ready, one too long", 0, 5, 100, 2, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    agent.received.clear();
    output.clear();
    std::vector<std::string> expected;
    auto value = [&](int i) {
      std::string v = std::to_string(i) + ":";
      v.resize(i == c.tooLong ? 16384 : c.length, static_cast<char>('a' + i % 26));
      return v;
    };
    for (int i = 0; i < c.queued; ++i) {
      if (i != c.tooLong)
        expected.push_back(std::to_string(ctrl.next_uniq()) + " gatewayCommon/temperature/" + std::to_string(i) +
                           "=" + value(i));
      ctrl.Send(Item::temperature, i, value(i));
    }
    MON::SnmpSetCommands ready;
    for (int i = 0; i < c.ready; ++i) {
      ready.get_commands().push_back(systest::namedSet(5000 + i, "sip", "proxy", i, value(i)));
      if (i != c.tooLong)
        expected.push_back(std::to_string(5000 + i) + " sip/proxy/" + std::to_string(i) + "=" + value(i));
    }
    ctrl.Send(ready);
    loop.pass();
    std::vector<std::string> got;
    auto collect = [&] {
      got.clear();
      for (auto const& r : agent.received) {
        if (!r.message || describe(r) == "ping") continue;
        MON::Command const* command = r.message->get_pdu().get_command();
        if (command && command->get_snmp_set())
          for (auto const& v : flat(*command->get_snmp_set())) got.push_back(v);
      }
      return got.size() >= expected.size();
    };
    ASSERT_TRUE(loop.until(collect, 200)) << got.size() << " of " << expected.size();
    loop.advance(50);
    collect();

    size_t messages = 0;
    for (auto const& r : agent.received) {
      ASSERT_TRUE(r.message) << "a message the agent cannot decode, " << r.payload.size() << " octets";
      EXPECT_LE(r.payload.size(), 65531u);
      if (describe(r) != "ping") ++messages;
    }
    EXPECT_GE(messages, c.messages);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "every value once, in order";
    EXPECT_EQ(std::string::npos, output.err().find("drop message")) << output.err();
    if (c.tooLong >= 0) {
      const std::string uniq = c.ready ? std::to_string(5000 + c.tooLong) : "";
      EXPECT_EQ(1u, count(output.err(), "snmpagent: set command " + uniq)) << output.err();
      EXPECT_EQ(1u, count(output.err(), " dropped: its message takes 0 octets")) << output.err();
    } else {
      EXPECT_EQ(std::string::npos, output.err().find("dropped")) << output.err();
    }
  }
}

TEST_F(SnmpAgentTest, SeveralAgentsWithOneDown) {
  MonAgent up;
  systest::HeldPort held;  // refuses the link until an agent listens there
  uint16_t const downPort = held.port();
  configure(section("vesk", up.address()) + section("vesk", "127.0.0.1:" + std::to_string(downPort)) +
            section("vozuza", up.address()));
  ASSERT_EQ(ctrl.agents().size(), 3u);
  SnmpAgentInstance& down = *ctrl.agents()[1];
  ASSERT_TRUE(loop.until([&] { return up.accepted == 2; }, 100));
  EXPECT_TRUE(ctrl.agents()[0]->connected());
  EXPECT_TRUE(ctrl.agents()[2]->connected());
  EXPECT_FALSE(down.connected());
  EXPECT_EQ(notify.names, (std::vector<std::string>{"vesk", "vozuza"}));

  ctrl.Send(Item::gatewayDip, "4294967295");
  loop.pass();
  ASSERT_TRUE(loop.until([&] { return up.received.size() == 4; }, 100));
  for (auto const& r : up.received) EXPECT_EQ(describe(r).substr(0, 4), "set[");

  // The down agent comes up 3 s later: found by the next one-second retry;
  // it gets nothing of what was sent before.
  loop.advance(3000 - 200);
  held.share();
  MonAgent late(downPort);
  ASSERT_TRUE(loop.until([&] { return down.connected(); }, 1500));
  ASSERT_TRUE(loop.until([&] { return late.accepted == 1; }, 100));
  EXPECT_EQ(notify.names.size(), 3u);
  loop.advance(100);
  EXPECT_TRUE(late.received.empty());
}

}  // namespace
