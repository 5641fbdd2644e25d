// The RAZU gateway control on the simulated board and the manual clock: the
// access rule (at the control: the simulated driver already filters on the
// PTT holder), the runs of a batch, packets with values the controller link
// has no encoding for, the controller's values going out, and the periodic
// re-send with its tick delay, across the millisecond wrap and a clock step
// back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "radio/RazuRadioControl.h"
#include "radio/sig_proto.h"
#include "tests/radio/ControlFixture.h"

namespace {

using namespace radio_test;
using ::testing::ElementsAre;

class Control : public RTPSignalling::RazuRadioGWControl {
 public:
  using RazuRadioGWControl::ProcessRadioStatus;
  using RazuRadioGWControl::RazuRadioGWControl;
};

rtp_ext_init_params razuInit() {
  rtp_ext_init_params p{};
  p.etype = RtpExt::kProtoRazu;
  return p;
}

// A packet record: type, priority and PTT flag, from a source.
sig_proto record(uint32_t type, uint32_t priority, uint32_t ptt, const char* source = "10.0.0.2", uint32_t ssrc = 1) {
  sig_proto p;
  sig_proto_init(&p);
  p.type = type;
  p.priority = priority;
  p.flag_p = ptt;
  p.src_addr = ip(source);
  p.src_ssrc = ssrc;
  return p;
}

std::vector<uint8_t> wire(sig_proto p) {
  unsigned char buf[512];
  const int n = sig_proto_pack(&p, buf, sizeof buf);
  EXPECT_GT(n, 0);
  return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

const char* const kFlagsPttOn =
    "flags { prio 15, ptt TRUE, bss FALSE, vad-rx FALSE, vad-tx FALSE, sql TRUE, sh FALSE, pwr FALSE, rv FALSE, "
    "resv FALSE, selcall 0, li 0 }";
const char* const kFlagsPttOff =
    "flags { prio 15, ptt FALSE, bss FALSE, vad-rx FALSE, vad-tx FALSE, sql FALSE, sh FALSE, pwr FALSE, rv FALSE, "
    "resv FALSE, selcall 0, li 0 }";

// A full state: the radio free, channel 3 at 146.5, standby fields set.
const std::string kStatus = std::string("razu : { ") + kFlagsPttOff +
                            ", freq { channel 3, frequency \"146.5\" }, remote { no 1, ch 2 }, squelshe on, rte h3e, "
                            "standby-state-channel active, standby-group 4, standby-state-receiver standby }";

TERM::RadioModifier modifier(const std::string& params) {
  return fromNotation<TERM::RadioModifier>("razu : { addr { session-addr \"10.0.0.1\", session-ssrc 5 }, params " +
                                           params + " }");
}

// The radio is keyed by 10.0.0.1 at priority 15 (or free).
TERM::RadioModifier keyed(bool ptt) {
  return modifier(std::string("wm-trans : { ") + (ptt ? kFlagsPttOn : kFlagsPttOff) +
                  ", ip \"10.0.0.1\", ssrc 5 }");
}

class RazuControlTest : public ControlFixture {
 protected:
  std::unique_ptr<Control> gateway() {
    auto c = std::make_unique<Control>(7, rtp, rtp_ext_attach_session_params{rtp.get(), int32_t(getpid())},
                                       razuInit());
    c->SetNotify(&notify);
    c->SetTimerEnable(true);
    return c;
  }
  // The types of the packets written since the last call.
  std::vector<int> sentTypes(Control& c) {
    std::vector<int> out;
    for (const auto& bytes : sent(c)) out.push_back(bytes.empty() ? -1 : bytes[0]);
    return out;
  }
};

TEST_F(RazuControlTest, AccessRuleWhileTheRadioIsKeyed) {
  struct Row {
    const char* what;
    const char* source;
    uint32_t type, priority, ptt;
    bool accepted;
  };
  const Row rows[] = {
      {"pre-empting PTT", "10.0.0.3", GW_FLAG_PTT, 14, 1, true},
      {"pre-empting selective call", "10.0.0.3", GW_SEL_CALL, 3, 1, true},
      {"pre-empting flags", "10.0.0.3", GW_FLAG, 0, 1, true},
      {"equal priority", "10.0.0.3", GW_FLAG_PTT, 15, 1, false},
      {"PTT clear", "10.0.0.3", GW_FLAG_PTT, 14, 0, false},
      {"not a PTT type", "10.0.0.3", GW_FLAG_BSS, 0, 1, false},
      {"the holder", "10.0.0.1", GW_FLAG_BSS, 15, 0, true},
      {"the holder's PTT", "10.0.0.1", GW_FLAG_PTT, 15, 1, true},
  };
  auto c = gateway();
  ASSERT_TRUE(c->SendASNToChan(keyed(true)));
  ASSERT_EQ(1, c->radioState().ptt);
  ASSERT_EQ(ip("10.0.0.1"), c->radioState().session_addr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    notify.reports.clear();
    c->OnRtpProtoRXEvent(record(r.type, r.priority, r.ptt, r.source));
    EXPECT_EQ(r.accepted ? 1u : 0u, notify.reports.size());
    if (r.accepted) {
      EXPECT_EQ(r.source,
                std::string(notify.reports[0].get_request().get_razu()->get_addr().get_session_addr()));
      EXPECT_EQ(ip(r.source), c->chanState().session_addr);
    }
    // The radio's state is the controller's alone.
    EXPECT_EQ(ip("10.0.0.1"), c->radioState().session_addr);
  }

  // Free radio: every source.
  ASSERT_TRUE(c->SendASNToChan(keyed(false)));
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("free: ") + r.what);
    notify.reports.clear();
    c->OnRtpProtoRXEvent(record(r.type, r.priority, r.ptt, r.source));
    EXPECT_EQ(1u, notify.reports.size());
  }
}

TEST_F(RazuControlTest, TheDriverFilterFollowsThePttHolder) {
  auto c = gateway();
  const uint64_t file = fileOf(c->extension());
  ext.clearRequests();
  ASSERT_TRUE(c->SendASNToChan(keyed(true)));
  EXPECT_THAT(filterCalls(), ElementsAre("RTP_EXT_SET_FILTER addr=10.0.0.1"));
  // The simulated driver delivers only the holder's packets.
  EXPECT_EQ(Sim::RtpExtModel::Delivery::Filtered, ext.inject(file, ip("10.0.0.3"), 1, wire(record(GW_FLAG_PTT, 1, 1))));
  arrive(*c, "10.0.0.1", 5, {wire(record(GW_FLAG_PTT, 15, 0, "10.0.0.1", 5))});
  EXPECT_EQ(1u, notify.reports.size());
  ASSERT_TRUE(c->SendASNToChan(keyed(false)));
  EXPECT_THAT(filterCalls(), ElementsAre("RTP_EXT_SET_FILTER addr=10.0.0.1", "RTP_EXT_RESET_FILTER"));
  EXPECT_EQ(Sim::RtpExtModel::Delivery::Queued, ext.inject(file, ip("10.0.0.3"), 1, wire(record(GW_FLAG_PTT, 1, 1))));
}

TEST_F(RazuControlTest, OnlyTheLastPacketOfEachRunIsDelivered) {
  auto c = gateway();
  auto flags = [](uint32_t li, uint32_t type = GW_FLAG, const char* source = "10.0.0.2") {
    sig_proto p = record(type, 15, 0, source);
    p.status = li;
    return wire(p);
  };
  arrive(*c, "10.0.0.2", 1, {flags(1), flags(2), flags(3)});
  ASSERT_EQ(1u, notify.reports.size());
  EXPECT_EQ(3, notify.reports[0].get_request().get_razu()->get_params().get_gw_set_flags()->get_flags().get_li()
                   .getValue());

  // A change of type ends a run; a broken last packet is not delivered.
  notify.reports.clear();
  arrive(*c, "10.0.0.2", 1, {flags(4), flags(5, GW_FLAG_PTT), {0x01, 0x02}});
  ASSERT_EQ(2u, notify.reports.size());
  EXPECT_NE(nullptr, notify.reports[0].get_request().get_razu()->get_params().get_gw_set_flags());
  EXPECT_NE(nullptr, notify.reports[1].get_request().get_razu()->get_params().get_gw_set_ptt());

  // So does a change of source or SSRC.
  notify.reports.clear();
  const uint64_t file = fileOf(c->extension());
  ext.inject(file, ip("10.0.0.2"), 1, flags(1));
  ext.inject(file, ip("10.0.0.3"), 1, flags(2));
  ext.inject(file, ip("10.0.0.3"), 2, flags(3));
  ext.inject(file, ip("10.0.0.3"), 2, flags(4));
  readable(*c);
  std::vector<int> lis;
  for (const auto& r : notify.reports)
    lis.push_back(r.get_request().get_razu()->get_params().get_gw_set_flags()->get_flags().get_li().getValue());
  EXPECT_THAT(lis, ElementsAre(1, 2, 4));
}

TEST_F(RazuControlTest, ValuesWithoutAnEncodingAreDroppedWithALine) {
  struct Row {
    uint32_t type;
    uint8_t value;
    bool dropped;
  };
  const Row rows[] = {
      {GW_ADJUST_SQUELSHE, 2, false}, {GW_ADJUST_SQUELSHE, 3, true}, {GW_ADJUST_RTE, 7, false},
      {GW_ADJUST_RTE, 8, true},       {GW_ADJUST_STANDBY, 1, false}, {GW_ADJUST_STANDBY, 0xFF, true},
  };
  auto c = gateway();
  // The creation status, as the slot hands it over before any packet.
  ASSERT_TRUE(c->SendASNToChan(fromNotation<TERM::RadioStatus>(kStatus)));
  errorLines();
  for (const Row& r : rows) {
    const char* name = sig_proto_find_name_by_id(sig_proto_packet_const_name, int(r.type));
    SCOPED_TRACE(std::string(name) + " " + std::to_string(r.value));
    notify.reports.clear();
    sig_proto p = record(r.type, 15, 0);
    p.gw_adjust_squelsh.squelsh = r.value;  // the first payload byte of all three
    arrive(*c, "10.0.0.2", 1, {wire(p)});
    if (r.dropped) {
      EXPECT_TRUE(notify.reports.empty());
      const std::vector<std::string> lines = errorLines();
      ASSERT_EQ(1u, lines.size());
      EXPECT_THAT(lines[0], ::testing::StartsWith("rtp_ext[7] "));
      EXPECT_THAT(lines[0], ::testing::HasSubstr(std::string(":drop ") + name + " from 10.0.0.2: value out of range"));
    } else {
      ASSERT_EQ(1u, notify.reports.size());
      std::vector<char> octets;
      ASN1::CoderEnv env;
      EXPECT_TRUE(ASN1::encode(notify.reports[0], &env, std::back_inserter(octets))) << notify.reports[0].asValueNotation();
      EXPECT_TRUE(errorLines().empty());
    }
  }
}

TEST_F(RazuControlTest, ControllerValuesGoOutOnlyAsWmPackets) {
  auto c = gateway();
  // The creation status: a full state, stored, nothing sent.
  ASSERT_TRUE(c->SendASNToChan(fromNotation<TERM::RadioStatus>(kStatus)));
  EXPECT_TRUE(sent(*c).empty());
  EXPECT_EQ(3, c->radioState().channel_id);
  EXPECT_EQ(4, c->radioState().standby_group);
  EXPECT_FALSE(c->GetSQU());

  // A GW_ command changes the flags only.
  ASSERT_TRUE(c->SendASNToChan(modifier(std::string("gw-set-ptt : { ") + kFlagsPttOn + " }")));
  EXPECT_TRUE(sent(*c).empty());
  EXPECT_EQ(1, c->radioState().ptt);
  EXPECT_TRUE(c->GetSQU());

  // A WM_ command goes out at once and stamps its send time.
  loop.clock.advanceMillis(300);
  ASSERT_TRUE(c->SendASNToChan(keyed(true)));
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_TRANS));
  EXPECT_EQ(Mux::milliseconds(), c->lastFlagSend());

  // The other dialect: refused, nothing changes.
  EXPECT_FALSE(c->SendASNToChan(fromNotation<TERM::RadioModifier>(
      "ed-137 : { addr { session-addr \"10.0.0.9\", session-ssrc 1 }, params tx : { header { ptt ptt-off, squ "
      "squ-off, ptt-id 0, ptt-mute FALSE, ptt-summation FALSE, sct FALSE } } }")));
  EXPECT_TRUE(sent(*c).empty());
}

TEST_F(RazuControlTest, PeriodicResendOnTheLoop) {
  auto c = gateway();
  // With the defaults: flags, channel and remote channel; standby waits for
  // its three fields.
  after(1000);
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_FLAG, WM_CHAN, WM_SELECT_RC_CHAN));
  ASSERT_TRUE(c->SendASNToChan(fromNotation<TERM::RadioStatus>(kStatus)));
  after(1000);
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_FLAG, WM_CHAN, WM_SELECT_RC_CHAN, WM_STANDBY));

  // A WM_TRANS from the controller half-way: the flag packet waits a whole
  // second from it, and with the PTT on it is WM_TRANS.
  after(500);
  ASSERT_TRUE(c->SendASNToChan(keyed(true)));
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_TRANS));
  after(500);
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_CHAN, WM_SELECT_RC_CHAN, WM_STANDBY));
  after(510);
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_TRANS, WM_SELECT_RC_CHAN));
}

TEST_F(RazuControlTest, TheNextTickComesWhenTheOldestSendTimeIsDue) {
  auto c = gateway();
  c->SetTimerEnable(false);
  const uint32_t t0 = Mux::milliseconds();
  EXPECT_EQ(610u, c->ProcessRadioStatus(t0 + 400, 1000));
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_SELECT_RC_CHAN));
  // Standby never went out (its fields are unset): the oldest is 1500 ms old.
  EXPECT_EQ(1000u, c->ProcessRadioStatus(t0 + 1500, 1000));
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_FLAG, WM_CHAN, WM_SELECT_RC_CHAN));
}

TEST_F(RazuControlTest, ResendGoesOnAcrossTheWrapAndAfterAClockStepBack) {
  // Created 300 ms before the millisecond count wraps.
  loop.clock.setMonotonicMicros((uint64_t{1} << 32) * 1000u - 300000u);
  auto c = gateway();
  for (int i = 0; i < 3; ++i) {
    after(1000);
    EXPECT_THAT(sentTypes(*c), ElementsAre(WM_FLAG, WM_CHAN, WM_SELECT_RC_CHAN)) << "tick " << i;
  }
  EXPECT_LT(Mux::milliseconds(), 5000u);

  // The clock steps back 5 s: the send times ahead of it become now.
  c->SetTimerEnable(false);
  const uint32_t back = Mux::milliseconds() - 5000;
  EXPECT_EQ(1000u, c->ProcessRadioStatus(back, 1000));
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_SELECT_RC_CHAN));
  EXPECT_EQ(back, c->lastFlagSend());
  EXPECT_EQ(1000u, c->ProcessRadioStatus(back + 1000, 1000));
  EXPECT_THAT(sentTypes(*c), ElementsAre(WM_FLAG, WM_CHAN, WM_SELECT_RC_CHAN));
}

}  // namespace
