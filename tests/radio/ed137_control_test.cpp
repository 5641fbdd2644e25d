// The ED-137 gateway control on the simulated board and the manual clock:
// the keep-alive supervision (abort 151 when the peer stops, across the
// millisecond wrap and a clock step back), the Rx header refresh and its
// tick delay, sending the controller's state, the reports of received
// headers (one per run, held back within the interval, the access rule of
// the session parameters) and the source filter on the PTT holder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <tuple>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "radio/ED137RadioControl.h"
#include "radio/r2s_proto.h"
#include "tests/radio/ControlFixture.h"

namespace {

using namespace radio_test;
using RTPSignalling::ED137RadioParams;
using RTPSignalling::ED137RadioState;
using ::testing::ElementsAre;

class Control : public RTPSignalling::ED137RadioGWControl {
 public:
  using ED137RadioGWControl::ED137RadioGWControl;
  using ED137RadioGWControl::ProcessRadioStatus;
};

rtp_ext_init_params init(uint32_t word3, uint32_t word4) {
  rtp_ext_init_params p{};
  p.etype = RtpExt::kProtoEd137;
  p.params[0] = 1;
  p.params[1] = 123;
  p.params[2] = word3;
  p.params[3] = word4;
  return p;
}

std::vector<uint8_t> tx(uint32_t ptt, uint32_t id, uint32_t mute = 0, uint32_t summation = 0) {
  r2s_proto p;
  r2s_proto_init(&p, R2S_PROTO_TYPE_TX);
  r2s_proto_set_tx_header(&p, ptt, id, mute, summation);
  unsigned char buf[64];
  const int n = r2s_proto_pack(&p, buf, sizeof buf);
  EXPECT_GT(n, 0);
  return std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0));
}

r2s_proto rx(const std::vector<uint8_t>& bytes) {
  r2s_proto p;
  EXPECT_EQ(0, r2s_proto_unpack_rx(&p, bytes.data(), int(bytes.size())));
  return p;
}

const char* const kHeader = "header { ptt normal-ptt-on, squ squ-on, ptt-id 5, ptt-mute FALSE, "
                            "ptt-summation TRUE, sct TRUE }";

TERM::RadioModifier modifier(const std::string& params, const char* addr = "10.0.0.9") {
  return fromNotation<TERM::RadioModifier>(std::string("ed-137 : { addr { session-addr \"") + addr +
                                           "\", session-ssrc 77 }, params " + params + " }");
}

class ED137ControlTest : public ControlFixture {
 protected:
  // As the radio slot sets it up.
  std::unique_ptr<Control> gateway(ED137RadioParams params = ED137RadioParams{}, rtp_ext_init_params i = init(10, 1)) {
    auto c = std::make_unique<Control>(7, rtp, rtp_ext_attach_session_params{rtp.get(), -1}, i);
    c->SetParams(params);
    c->SetNotify(&notify);
    c->SetTimerInterval(params.keepalive_period * params.keepalive_multiplier / 2);
    c->SetTimerEnable(true);
    return c;
  }
};

TEST_F(ED137ControlTest, KeepAliveLossAbortsAtEveryTickUntilAPacketArrives) {
  struct Case {
    uint32_t period, multiplier;
    uint64_t startMicros;  // the monotonic clock at creation
  };
  const uint64_t wrap = (uint64_t{1} << 32) * 1000u;
  const Case cases[] = {
      {200, 10, 5000000},          // the defaults: ticks every 1000 ms, abort after 2000 ms
      {100, 4, 5000000},           // 200 ms, 400 ms
      {20, 2, 5000000},            // 20 ms, 40 ms
      {200, 10, wrap - 2500000},   // the millisecond count wraps during the test
      {100, 4, wrap - 300000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.period) + "x" + std::to_string(k.multiplier) + " from " +
                 std::to_string(k.startMicros));
    loop.clock.setMonotonicMicros(k.startMicros);
    notify.aborts.clear();
    ED137RadioParams params;
    params.keepalive_period = k.period;
    params.keepalive_multiplier = k.multiplier;
    auto c = gateway(params);
    const uint32_t interval = k.period * k.multiplier / 2;
    ASSERT_EQ(interval, c->interval());

    // The peer's keep-alive arrives once per tick: no abort; each tick
    // refreshes the Rx header.
    for (int i = 0; i < 4; ++i) {
      after(interval);
      EXPECT_EQ(1u, sent(*c).size()) << "tick " << i;
      arrive(*c, "10.0.0.2", 1, {tx(0, 1)});
    }
    EXPECT_TRUE(notify.aborts.empty());
    // Silent: one interval is not yet the limit, two are.
    after(interval);
    EXPECT_TRUE(notify.aborts.empty());
    after(interval);
    EXPECT_THAT(notify.aborts, ElementsAre(151));
    after(interval);
    EXPECT_THAT(notify.aborts, ElementsAre(151, 151));
    // A packet ends it (one that does not decode would not).
    arrive(*c, "10.0.0.2", 1, {{0xFF}});
    after(interval);
    EXPECT_EQ(3u, notify.aborts.size());
    arrive(*c, "10.0.0.2", 1, {tx(0, 1)});
    after(interval);
    after(interval - 1);
    EXPECT_EQ(3u, notify.aborts.size());
    ext.clearWritten();
  }
}

TEST_F(ED137ControlTest, AClockStepBackRestampsInsteadOfStalling) {
  auto c = gateway();
  const uint32_t t0 = Mux::milliseconds();
  // The clock went back 5 s: every stamp lies ahead and becomes now.
  const uint32_t back = t0 - 5000;
  EXPECT_EQ(1000u, c->ProcessRadioStatus(back, 1000));
  EXPECT_EQ(back, c->lastReceive());
  EXPECT_EQ(back, c->lastSend());
  EXPECT_TRUE(notify.aborts.empty());
  EXPECT_TRUE(sent(*c).empty());
  // Supervision and refresh go on from there.
  EXPECT_EQ(610u, c->ProcessRadioStatus(back + 400, 1000));
  EXPECT_EQ(1000u, c->ProcessRadioStatus(back + 2000, 1000));
  EXPECT_THAT(notify.aborts, ElementsAre(151));
  EXPECT_EQ(1u, sent(*c).size());
}

TEST_F(ED137ControlTest, TheRxHeaderIsRefreshedWhenAnIntervalPassedWithoutASend) {
  auto c = gateway();
  c->SetTimerEnable(false);
  const uint32_t t0 = Mux::milliseconds();
  // The creation status: sent at once, with its SQI.
  ASSERT_TRUE(c->SendASNToChan(fromNotation<TERM::RadioStatus>(std::string("ed-137 : { ") + kHeader +
                                                               ", sqi { bss-method agc, bss-quality 17 } }")));
  auto out = sent(*c);
  ASSERT_EQ(1u, out.size());
  r2s_proto p = rx(out[0]);
  EXPECT_EQ(R2S_PROTO_TYPE_RX, p.type);
  EXPECT_EQ(1u, p.rx.ptt_type);
  EXPECT_EQ(1u, p.rx.squ);
  EXPECT_EQ(5u, p.rx.ptt_id);
  EXPECT_EQ(1u, p.rx.ptt_summation);
  EXPECT_EQ(1u, p.rx.sct);
  ASSERT_EQ(1u, p.additional_count);
  EXPECT_EQ(R2S_PROTO_SQI, p.additional[0].kind);
  EXPECT_EQ(17u, p.additional[0].rx_sqi.quality_index);
  EXPECT_EQ(1u, p.additional[0].rx_sqi.method);
  EXPECT_EQ(t0, c->lastSend());

  // The next tick waits for the rest of the interval since the send, plus 10.
  struct Tick {
    uint32_t at;  // ms after the send
    unsigned long next;
    size_t packets;
  };
  for (const Tick& t : {Tick{400, 610, 0}, Tick{999, 11, 0}, Tick{1000, 1000, 1}, Tick{1500, 510, 0}}) {
    SCOPED_TRACE(t.at);
    EXPECT_EQ(t.next, c->ProcessRadioStatus(t0 + t.at, 1000));
    out = sent(*c);
    ASSERT_EQ(t.packets, out.size());
    if (t.packets) {
      EXPECT_EQ(5u, rx(out[0]).rx.ptt_id) << "the radio state again";
    }
  }

  // A Tx state is sent once; the refresh makes it neither kind and sends
  // nothing until the controller sets a new state.
  ASSERT_TRUE(c->SendASNToChan(modifier(std::string("tx : { ") + kHeader + " }")));
  out = sent(*c);
  ASSERT_EQ(1u, out.size());
  r2s_proto t;
  EXPECT_EQ(0, r2s_proto_unpack_tx(&t, out[0].data(), int(out[0].size())));
  EXPECT_EQ(0x2001u, c->radioState().flags);
  c->ProcessRadioStatus(t0 + 2500, 1000);
  c->ProcessRadioStatus(t0 + 3500, 1000);
  EXPECT_TRUE(sent(*c).empty());
  EXPECT_EQ(0x3001u, c->radioState().flags);
}

TEST_F(ED137ControlTest, AStateIsSentAgainOnlyWhenItChangedOrTheInitWordsAskForEverySend) {
  struct Case {
    uint32_t word3, word4;
    size_t packets;  // after the same state twice
  };
  const std::string rxState = std::string("rx : { ") + kHeader + " }";
  for (const Case& k : {Case{10, 1, 1}, Case{0, 1, 2}, Case{10, 0, 2}}) {
    SCOPED_TRACE(std::to_string(k.word3) + "," + std::to_string(k.word4));
    auto c = gateway(ED137RadioParams{}, init(k.word3, k.word4));
    EXPECT_TRUE(c->SendASNToChan(modifier(rxState)));
    EXPECT_TRUE(c->SendASNToChan(modifier(rxState)));
    EXPECT_EQ(k.packets, sent(*c).size());
    // Another session address is another state.
    EXPECT_TRUE(c->SendASNToChan(modifier(rxState, "10.0.0.10")));
    EXPECT_EQ(1u, sent(*c).size());
  }
}

TEST_F(ED137ControlTest, TheFilterFollowsThePttHolderAndSquelchFollowsTheController) {
  auto c = gateway();
  ext.clearRequests();
  EXPECT_FALSE(c->GetSQU());
  EXPECT_TRUE(c->SendASNToChan(modifier(std::string("rx : { ") + kHeader + " }")));
  EXPECT_TRUE(c->GetSQU());
  EXPECT_EQ(ip("10.0.0.9"), c->radioState().session_addr);
  EXPECT_EQ(77u, c->radioState().ssrc);
  EXPECT_TRUE(c->SendASNToChan(modifier(
      "rx : { header { ptt ptt-off, squ squ-off, ptt-id 0, ptt-mute FALSE, ptt-summation FALSE, sct FALSE } }")));
  EXPECT_FALSE(c->GetSQU());
  EXPECT_THAT(filterCalls(), ElementsAre("RTP_EXT_SET_FILTER addr=10.0.0.9", "RTP_EXT_RESET_FILTER"));

  // A network header changes neither.
  arrive(*c, "10.0.0.2", 1, {tx(1, 3)});
  EXPECT_FALSE(c->GetSQU());
  EXPECT_EQ(2u, filterCalls().size());

  // The other dialect is refused and changes nothing.
  sent(*c);
  EXPECT_FALSE(c->SendASNToChan(fromNotation<TERM::RadioModifier>(
      "razu : { addr { session-addr \"10.0.0.9\", session-ssrc 1 }, params gw-set-ptt : { flags { prio 1, ptt TRUE, "
      "bss FALSE, vad-rx FALSE, vad-tx FALSE, sql TRUE, sh FALSE, pwr FALSE, rv FALSE, resv FALSE, selcall 0, li 0 } "
      "} }")));
  EXPECT_TRUE(sent(*c).empty());
  EXPECT_FALSE(c->GetSQU());
}

TEST_F(ED137ControlTest, TheFilterIsAskedAgainAfterARefusalAndOnEveryNewSession) {
  auto c = gateway();
  const TERM::RadioModifier keyed = modifier(std::string("rx : { ") + kHeader + " }");
  ext.clearRequests();
  // Refused: the state is sent all the same; the same state again sends
  // nothing but asks for the filter once more.
  ext.failRequest(RtpExt::RTP_EXT_SET_FILTER, EIO);
  EXPECT_TRUE(c->SendASNToChan(keyed));
  EXPECT_EQ(1u, sent(*c).size());
  EXPECT_FALSE(c->filterOn());
  EXPECT_TRUE(c->SendASNToChan(keyed));
  EXPECT_TRUE(sent(*c).empty());
  EXPECT_TRUE(c->filterOn());
  EXPECT_EQ(ip("10.0.0.9"), ext.session(fileOf(c->extension()))->filter);
  EXPECT_TRUE(c->SendASNToChan(keyed));
  EXPECT_THAT(filterCalls(), ElementsAre("RTP_EXT_SET_FILTER addr=10.0.0.9 = -1 errno 5",
                                         "RTP_EXT_SET_FILTER addr=10.0.0.9"));

  // A new session (a codec change of the slot) filters on the holder at once.
  c->RtpExtStop();
  ASSERT_TRUE(c->RtpExtStart(false));
  const uint64_t file = fileOf(c->extension());
  EXPECT_EQ(ip("10.0.0.9"), ext.session(file)->filter);
  EXPECT_EQ(Sim::RtpExtModel::Delivery::Filtered, ext.inject(file, ip("10.0.0.3"), 1, tx(1, 3)));
  errorLines();
}

TEST_F(ED137ControlTest, ReceivedHeadersAreReportedOncePerRunAndHeldBackWithinTheInterval) {
  auto c = gateway();
  // The radio's state, in the status part of every report (PTT off: the
  // driver filters on the PTT holder).
  c->SendASNToChan(fromNotation<TERM::RadioStatus>(
      "ed-137 : { header { ptt ptt-off, squ squ-on, ptt-id 5, ptt-mute FALSE, ptt-summation FALSE, sct FALSE } }"));

  // Ten equal headers: one report, of the last.
  arrive(*c, "10.0.0.2", 0x0A0B, std::vector<std::vector<uint8_t>>(10, tx(1, 12, 1, 0)));
  ASSERT_EQ(1u, notify.reports.size());
  const TERM::RtpRadioRequest& r = notify.reports[0];
  const TERM::ED137RadioStatus* status = r.get_status().get_ed_137();
  ASSERT_NE(nullptr, status);
  EXPECT_EQ(5, status->get_header().get_ptt_id().getValue());
  EXPECT_TRUE(status->has_sqi());
  ASSERT_TRUE(r.has_request());
  const TERM::ED137RadioModifier* m = r.get_request().get_ed_137();
  ASSERT_NE(nullptr, m);
  EXPECT_EQ("10.0.0.2", std::string(m->get_addr().get_session_addr()));
  EXPECT_EQ(0x0A0B, m->get_addr().get_session_ssrc().getValue());
  const TERM::ED137RadioTxCommand* t = m->get_params().get_tx();
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(1, t->get_header().get_ptt().getValue());
  EXPECT_EQ(12, t->get_header().get_ptt_id().getValue());
  EXPECT_TRUE(t->get_header().get_ptt_mute().getValue());
  // The controller link can carry it.
  std::vector<char> octets;
  ASN1::CoderEnv env;
  EXPECT_TRUE(ASN1::encode(r, &env, std::back_inserter(octets))) << r.asValueNotation();

  // The same again within the interval: nothing; a change: reported.
  loop.clock.advanceMillis(999);
  arrive(*c, "10.0.0.2", 0x0A0B, {tx(1, 12, 1, 0)});
  EXPECT_EQ(1u, notify.reports.size());
  arrive(*c, "10.0.0.2", 0x0A0B, {tx(0, 12, 1, 0)});
  EXPECT_EQ(2u, notify.reports.size());
  // The same once the interval has passed since the last report.
  loop.clock.advanceMillis(1000);
  arrive(*c, "10.0.0.2", 0x0A0B, {tx(0, 12, 1, 0)});
  EXPECT_EQ(3u, notify.reports.size());

  // Runs of two origins (source or SSRC), and a broken last packet.
  notify.reports.clear();
  loop.clock.advanceMillis(1000);
  for (const auto& [source, ssrc, ptt] : std::vector<std::tuple<const char*, uint32_t, uint32_t>>{
           {"10.0.0.2", 1, 1}, {"10.0.0.2", 1, 2}, {"10.0.0.3", 1, 3}, {"10.0.0.3", 2, 4}, {"10.0.0.2", 1, 1}})
    ASSERT_EQ(Sim::RtpExtModel::Delivery::Queued, ext.inject(fileOf(c->extension()), ip(source), ssrc, tx(ptt, 0)));
  ext.inject(fileOf(c->extension()), ip("10.0.0.2"), 1, {0x20});
  readable(*c);
  std::vector<std::string> runs;
  for (const auto& report : notify.reports) {
    const auto& h = report.get_request().get_ed_137()->get_params().get_tx()->get_header();
    runs.push_back(std::string(report.get_request().get_ed_137()->get_addr().get_session_addr()) + "/" +
                   std::to_string(report.get_request().get_ed_137()->get_addr().get_session_ssrc().getValue()) +
                   " ptt " + std::to_string(h.get_ptt().getValue()));
  }
  EXPECT_THAT(runs, ElementsAre("10.0.0.2/1 ptt 2", "10.0.0.3/1 ptt 3", "10.0.0.3/2 ptt 4", "10.0.0.2/1 ptt 1"));

  // A PTT type the controller link has no value for is dropped.
  notify.reports.clear();
  arrive(*c, "10.0.0.4", 1, {tx(7, 0)});
  EXPECT_TRUE(notify.reports.empty());
  EXPECT_TRUE(errorLines().empty());
}

TEST_F(ED137ControlTest, TheSessionParametersDecideWhetherHeadersAreTaken) {
  struct Case {
    uint32_t type, txrxmode;
    bool reported;
  };
  const Case cases[] = {
      {2, 2, true},  {3, 0, true},  {4, 2, true},   // radio-txrx, radio, coupling with tx or txrx
      {1, 2, false}, {0, 2, false},                 // radio-rxonly, radio-idle
      {2, 1, false},                                // rx only
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.txrxmode));
    ED137RadioParams params;
    params.type = k.type;
    params.txrxmode = k.txrxmode;
    auto c = gateway(params);
    notify.reports.clear();
    arrive(*c, "10.0.0.2", 1, {tx(1, 3)});
    EXPECT_EQ(k.reported ? 1u : 0u, notify.reports.size());
    // The keep-alive counts either way.
    EXPECT_EQ(Mux::milliseconds(), c->lastReceive());
  }
}

TEST_F(ED137ControlTest, ParametersFromTheRadioResponse) {
  ED137RadioParams p;
  p.Init(fromNotation<TERM::ED137RadioResponse>("{ type radio, txrxmode tx, ptt-id 1 }"));
  EXPECT_EQ(3u, p.type);
  EXPECT_EQ(0u, p.txrxmode);
  EXPECT_EQ(200u, p.keepalive_period);
  EXPECT_EQ(10u, p.keepalive_multiplier);
  EXPECT_EQ(1u, p.sigtime);
  EXPECT_FALSE(p.transmission_depend_on_squ);
  p.Init(fromNotation<TERM::ED137RadioResponse>(
      "{ type coupling, txrxmode txrx, sigtime 3, r2s-keepalive-period 40, r2s-keepalive-multiplier 5, ptt-id 1, "
      "transmission-depend-on-squ TRUE }"));
  EXPECT_EQ(4u, p.type);
  EXPECT_EQ(2u, p.txrxmode);
  EXPECT_EQ(40u, p.keepalive_period);
  EXPECT_EQ(5u, p.keepalive_multiplier);
  EXPECT_EQ(3u, p.sigtime);
  EXPECT_TRUE(p.transmission_depend_on_squ);
}

}  // namespace
