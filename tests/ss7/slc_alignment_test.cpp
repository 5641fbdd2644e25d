// SS7::SLC from idle to in service and back: the link-status units, the
// alignment timers, the checks on received units, the owner's requests and
// the log lines.
#include <gtest/gtest.h>

#include "tests/ss7/SlcHarness.h"

namespace slctest {
namespace {

// The report expected from the owner whenever a link enters idle in these tests, whether a timer,
// a status unit, the owner or the trunk caused it. It is compared whole, so a changed text in the
// link fails many tests at once.
const std::string kDown = "deactivated- impossible phasing";

// The last check matters beyond the silent minute: it shows that no timer is armed at all, not
// merely that none has come due yet.
TEST(SlcAlignment, NewLinkIsIdleAndSilent) {
  LinkHarness l;
  EXPECT_STREQ(l.state(), "idle");
  l.loop.run(60000, 5000);
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.events(), Strings{});
  EXPECT_FALSE(l.link->timer_pending());
}

TEST(SlcAlignment, ActivationWithoutAnswerFailsAfterT2) {
  LinkHarness l;
  l.owner.activate();
  EXPECT_STREQ(l.state(), "not aligned");
  ASSERT_EQ(l.channel.sent.size(), 1u);
  EXPECT_EQ(l.channel.sent[0].bytes, (Bytes{0xFF, 0xFF, 0x01, 0x00}));
  // The clock moves only when the loop is told to, so the time read here is still the time of
  // activation and the deadline can be checked to the millisecond.
  const uint32_t start = Mux::milliseconds();
  EXPECT_EQ(l.link->timer_deadline(), start + 7000);
  // forget() only moves the harness's own read position and drops the owner's events. The channel
  // keeps its whole record, so the SIO stays at index 0 and the SIOS is looked for at index 1.
  l.forget();
  l.loop.run(6999, 1000);
  EXPECT_STREQ(l.state(), "not aligned");
  l.loop.advance(1);
  EXPECT_STREQ(l.state(), "idle");
  ASSERT_EQ(l.channel.sent.size(), 2u);
  EXPECT_EQ(l.channel.sent[1].bytes, (Bytes{0xFF, 0xFF, 0x01, 0x03}));
  EXPECT_EQ(l.channel.sent[1].at, start + 7000);
  EXPECT_EQ(l.events(), Strings{kDown});
  // No automatic restart.
  l.loop.run(60000, 5000);
  EXPECT_EQ(l.channel.sent.size(), 2u);
}

// Normal and emergency alignment from local activation to service: the units
// sent, the proving period and the reports.
TEST(SlcAlignment, NormalAndEmergencyAlignment) {
  // proving is the length of the proving period in milliseconds, and status is the unit the link
  // sends in place of SIO once it has heard the far end.
  struct Case {
    bool emergency;
    uint32_t proving;
    const char* status;
  };
  for (const Case& c : {Case{false, 8200, "SIN"}, Case{true, 500, "SIE"}}) {
    SCOPED_TRACE(c.status);
    LinkHarness l(c.emergency);
    l.owner.activate();
    EXPECT_EQ(l.sent(), Strings{"SIO"});
    l.rx(lssu(SLC::SIO));
    EXPECT_STREQ(l.state(), "aligned");
    EXPECT_EQ(l.sent(), Strings{c.status});
    EXPECT_EQ(l.link->timer_deadline(), Mux::milliseconds() + 1500);
    // The far end sends SIN in both cases. The emergency link still proves for only 500 ms, so the
    // period follows the link's own setting and not the unit received.
    l.rx(lssu(SLC::SIN));
    EXPECT_STREQ(l.state(), "proving");
    EXPECT_EQ(l.sent(), Strings{c.status});
    EXPECT_EQ(l.link->timer_deadline(), Mux::milliseconds() + c.proving);
    // The far end's own status units during proving change nothing.
    l.rx(lssu(SLC::SIE));
    l.rx(lssu(SLC::SIN));
    EXPECT_STREQ(l.state(), "proving");
    // Runs to one millisecond before the end of proving. In the normal case this also shows that
    // the SIE received above did not shorten the period to 500 ms, since the link is still proving
    // after 8199 ms.
    l.loop.run(c.proving - 1, 50);
    EXPECT_STREQ(l.state(), "proving");
    EXPECT_EQ(l.sent(), Strings{});
    l.loop.advance(1);
    EXPECT_STREQ(l.state(), "aligned ready");
    EXPECT_EQ(l.sent(), Strings{"FISU b=127/1 f=127/1"});
    EXPECT_EQ(l.link->timer_deadline(), Mux::milliseconds() + 45000);
    EXPECT_EQ(l.events(), Strings{});
    // The first fill-in unit from the far end completes the alignment and stops the 45000 ms timer
    // that was started on entering aligned ready.
    l.rx(fisu(127, true, 127, true));
    EXPECT_STREQ(l.state(), "worked");
    // Entering service: two FISUs FF FF 00, then the report.
    ASSERT_GE(l.channel.sent.size(), 2u);
    EXPECT_EQ(l.channel.sent.back().bytes, (Bytes{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(l.sent(), (Strings{"FISU b=127/1 f=127/1", "FISU b=127/1 f=127/1"}));
    EXPECT_EQ(l.events(), Strings{"activated"});
    EXPECT_FALSE(l.link->timer_pending());
  }
}

// What each state does with each link-status unit received.
TEST(SlcAlignment, StatusUnitsInEachState) {
  // The order is part of the logic: reach compares with >=, so each state must come after those
  // passed on the way to it.
  enum Start { Idle, NotAligned, Aligned, Proving, AlignedReady, Worked };
  // Drives a new link to the start state step by step. For Proving it activates, then receives SIO
  // and SIN; for AlignedReady it also lets the 8200 ms of normal proving pass. What was sent and
  // reported on the way is forgotten, so a row sees only the effect of its own unit.
  auto reach = [](LinkHarness& l, Start s) {
    if (s == Idle) return;
    if (s == Worked) return l.bringUp();
    l.owner.activate();
    if (s >= Aligned) l.rx(lssu(SLC::SIO));
    if (s >= Proving) l.rx(lssu(SLC::SIN));
    if (s >= AlignedReady) l.loop.run(8200);
    l.forget();
  };
  struct Case {
    Start start;
    uint8_t status;
    const char* state;
    Strings sent;
    Strings events;
  };
  const Strings down{"SIOS"};
  // The rows fall into two groups. Before proving, SIO, SIN and SIE move alignment forward, even
  // in idle without a request from the owner, while SIOS and status 4 are ignored. From proving
  // on, a status that does not fit takes the link down; SIN and SIE are still tolerated in
  // proving, and SIE in aligned ready, but in service even SIN ends it.
  const Case cases[] = {
      {Idle, SLC::SIO, "aligned", {"SIN"}, {}},
      {Idle, SLC::SIN, "proving", {"SIN"}, {}},
      {Idle, SLC::SIE, "proving", {"SIN"}, {}},
      {Idle, SLC::SIOS, "idle", {}, {}},
      {Idle, 4, "idle", {}, {}},
      {NotAligned, SLC::SIO, "aligned", {"SIN"}, {}},
      {NotAligned, SLC::SIE, "proving", {"SIN"}, {}},
      {NotAligned, SLC::SIOS, "not aligned", {}, {}},
      {Aligned, SLC::SIO, "aligned", {}, {}},
      {Aligned, SLC::SIN, "proving", {"SIN"}, {}},
      {Aligned, SLC::SIE, "proving", {"SIN"}, {}},
      {Aligned, SLC::SIOS, "aligned", {}, {}},
      {Aligned, 4, "aligned", {}, {}},
      {Proving, SLC::SIN, "proving", {}, {}},
      {Proving, SLC::SIO, "idle", down, {kDown}},
      {Proving, SLC::SIOS, "idle", down, {kDown}},
      {Proving, 4, "idle", down, {kDown}},
      {AlignedReady, SLC::SIE, "aligned ready", {}, {}},
      {AlignedReady, SLC::SIO, "idle", down, {kDown}},
      {Worked, SLC::SIN, "idle", down, {kDown}},
      {Worked, SLC::SIOS, "idle", down, {kDown}},
  };
  // Keeps what the link may write to cerr out of the test output; the text is not checked here.
  Capture err(std::cerr);
  for (const Case& c : cases) {
    LinkHarness l;
    reach(l, c.start);
    // Built after reach, so a failure names the state the link really was in before the unit
    // arrived.
    SCOPED_TRACE(std::string("from ") + l.state() + " status " + std::to_string(c.status));
    l.rx(lssu(c.status));
    EXPECT_STREQ(l.state(), c.state);
    EXPECT_EQ(l.sent(), c.sent);
    EXPECT_EQ(l.events(), c.events);
  }
}

// A status unit of two octets after LI is an LSSU too; its first octet counts.
TEST(SlcAlignment, TwoOctetStatusUnit) {
  LinkHarness l;
  // LI is 2 and the octets are 0x01 (SIN) and 0x00 (SIO). From idle SIN leads to proving and SIO
  // only to aligned, so the resulting state tells which octet was read.
  l.rx({0xFF, 0xFF, 0x02, 0x01, 0x00});
  EXPECT_STREQ(l.state(), "proving");
}

// FISUs and MSUs before proving are ignored; in proving or aligned ready
// they put the link in service.
TEST(SlcAlignment, FillInAndMessageUnitsBeforeService) {
  {
    LinkHarness l;
    l.rx(fisu(127, true, 127, true));
    l.rx(msu(127, true, 0, true, body(1)));
    EXPECT_STREQ(l.state(), "idle");
    l.owner.activate();
    l.rx(fisu(127, true, 127, true));
    EXPECT_STREQ(l.state(), "not aligned");
    l.rx(lssu(SLC::SIO));
    l.rx(fisu(127, true, 127, true));
    EXPECT_STREQ(l.state(), "aligned");
  }
  // A fill-in unit and a message unit must open the service in the same way, so both go through
  // the same steps.
  for (bool asMsu : {false, true}) {
    LinkHarness l;
    l.owner.activate();
    l.rx(lssu(SLC::SIN));
    ASSERT_STREQ(l.state(), "proving");
    l.forget();
    // Only 100 of the 8200 ms of proving have passed, so the unit that follows cuts proving short
    // and the link skips aligned ready.
    l.loop.run(100);
    if (asMsu)
      l.rx(msu(127, true, 0, true, body(1)));
    else
      l.rx(fisu(127, true, 127, true));
    EXPECT_STREQ(l.state(), "worked");
    EXPECT_EQ(l.events(), Strings{"activated"});
    // The unit that opened the service is not delivered.
    EXPECT_TRUE(l.owner.messages.empty());
    EXPECT_EQ(l.sent(), (Strings{"FISU b=127/1 f=127/1", "FISU b=127/1 f=127/1"}));
  }
}

// Each timer is checked on both sides of its limit: one millisecond early the state is unchanged,
// and at the limit the link falls to idle, sends SIOS and reports it. The owner never activates
// these links; the far end's units alone start the alignment.
TEST(SlcAlignment, AlignmentTimersFail) {
  struct Case {
    const char* name;
    std::function<void(LinkHarness&)> reach;
    uint32_t ms;
  };
  const Case cases[] = {
      {"T3", [](LinkHarness& l) { l.rx(lssu(SLC::SIO)); }, 1500},
      {"T1",
       [](LinkHarness& l) {
         // SIN takes an idle link straight to proving. After 8200 ms it is aligned ready, where
         // the 45000 ms wait for a fill-in or message unit begins.
         l.rx(lssu(SLC::SIN));
         l.loop.run(8200);
       },
       45000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness l;
    c.reach(l);
    l.forget();
    const char* before = l.state();
    l.loop.run(c.ms - 1);
    EXPECT_STREQ(l.state(), before);
    l.loop.advance(1);
    EXPECT_STREQ(l.state(), "idle");
    EXPECT_EQ(l.sent(), Strings{"SIOS"});
    EXPECT_EQ(l.events(), Strings{kDown});
  }
}

TEST(SlcAlignment, ActivateAndDeactivate) {
  {
  LinkHarness l;
  // Deactivation in idle enters idle again.
  l.owner.deactivate();
  EXPECT_EQ(l.sent(), Strings{"SIOS"});
  EXPECT_EQ(l.events(), Strings{kDown});
  l.owner.activate();
  l.rx(lssu(SLC::SIO));
  l.forget();
  // Activation outside idle is ignored.
  l.owner.activate();
  EXPECT_STREQ(l.state(), "aligned");
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(l.events(), Strings{});
  l.owner.deactivate();
  EXPECT_STREQ(l.state(), "idle");
  EXPECT_EQ(l.sent(), Strings{"SIOS"});
  // The SIO received above had started the 1500 ms timer of the aligned state. Deactivation must
  // cancel it, or it would later expire in an idle link.
  EXPECT_FALSE(l.link->timer_pending());
  }
  LinkHarness w;
  w.bringUp();
  // Activation in service reports the service again and sends nothing.
  w.owner.activate();
  EXPECT_EQ(w.sent(), Strings{});
  EXPECT_EQ(w.events(), Strings{"activated"});
  w.owner.deactivate();
  EXPECT_EQ(w.sent(), Strings{"SIOS"});
  EXPECT_EQ(w.events(), Strings{kDown});
}

TEST(SlcAlignment, TrunkDownTakesTheLinkDown) {
  LinkHarness l;
  Capture log(std::clog);
  // In idle there is nothing to take down, so neither a SIOS nor a log line may appear, unlike a
  // deactivation by the owner, which enters idle again.
  l.link->OnTrunkHardStatus(false);  // idle: nothing
  l.link->OnTrunkHardStatus(true);
  EXPECT_EQ(l.sent(), Strings{});
  EXPECT_EQ(log.take(), "");
  l.bringUp();
  l.link->OnTrunkHardStatus(true);
  EXPECT_STREQ(l.state(), "worked");
  l.link->OnTrunkHardStatus(false);
  EXPECT_STREQ(l.state(), "idle");
  EXPECT_EQ(l.sent(), Strings{"SIOS"});
  EXPECT_EQ(l.events(), Strings{kDown});
  // The line names the state as worked, so it has to be written before the link changes to idle.
  // It is searched for rather than compared whole because other lines may surround it.
  EXPECT_NE(log.take().find("SS7/L2 [dpc=5, slc=0, trunk=1] (worked):  transport OFF by low level terminated\n"),
            std::string::npos);
  // While aligning too.
  l.owner.activate();
  l.forget();
  l.link->OnTrunkHardStatus(false);
  EXPECT_STREQ(l.state(), "idle");
  EXPECT_EQ(l.sent(), Strings{"SIOS"});
}

TEST(SlcAlignment, ReceptionChecks) {
  Capture err(std::cerr);
  {
    LinkHarness l;
  // Two octets cannot hold BSN, FSN and LI. They still count as octets received, but not as a
  // signal unit.
  l.rx({0xFF, 0xFF});
  EXPECT_EQ(err.take(), "SS7/L2 [dpc=5, slc=0, trunk=1] (idle): ignore packet, length too small FF FF\n");
  EXPECT_EQ(l.link->statistics().octets_received, 2u);
  EXPECT_EQ(l.link->statistics().su_received, 0u);
  l.rx({});
  EXPECT_EQ(err.take(), "SS7/L2 [dpc=5, slc=0, trunk=1] (idle): ignore packet, length too small \n");
  EXPECT_EQ(l.link->statistics().octets_received, 2u);

  // LI shorter than the unit: cut to LI. Three octets left make an MSU,
  // which idle ignores; one left makes an LSSU.
  l.rx(unit(127, true, 127, true, {0x01, 0xAA}, 1));
  EXPECT_EQ(err.take(),
            "SS7/L2 [dpc=5, slc=0, trunk=1] (idle): invalid packet length, expected = 1, received = 2\n"
            "SS7/L2 [dpc=5, slc=0, trunk=1] (idle): truncate 1 octet(s) : 01 AA\n");
  EXPECT_STREQ(l.state(), "proving");
  EXPECT_EQ(l.link->statistics().su_received, 1u);
  // Octets are counted as they arrive, before the cut: 2 from the short unit, 0 from the empty one
  // and 5 from this one (3 of header and 2 after LI) make 7.
  EXPECT_EQ(l.link->statistics().octets_received, 7u);
  }

  LinkHarness w;
  // After bringUp the last FSN accepted is 127, so the message units below must carry FSN 0, 1, 2
  // and 3 in turn to be delivered. Their BSN stays at 127 because this link sends no message unit.
  w.bringUp();
  // 3 + 5 octets with LI 3: cut to a 3-octet MSU.
  w.rx(unit(127, true, 0, true, {0x03, 1, 2, 3, 4}, 3));
  EXPECT_EQ(err.take(),
            "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): invalid packet length, expected = 3, received = 5\n"
            "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): truncate 2 octet(s) : 03 01 02 03 04\n");
  ASSERT_EQ(w.owner.messages.size(), 1u);
  EXPECT_EQ(w.owner.messages[0], (Bytes{0x03, 1, 2}));
  // With LI 7: reported, then taken as a 5-octet MSU.
  w.rx(unit(127, true, 1, true, {0x03, 1, 2, 3, 4}, 7));
  EXPECT_EQ(err.take(),
            "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): invalid packet length, expected = 7, received = 5\n");
  ASSERT_EQ(w.owner.messages.size(), 2u);
  EXPECT_EQ(w.owner.messages[1], (Bytes{0x03, 1, 2, 3, 4}));
  // More than 63 octets after LI: any LI but 63 cannot be corrected.
  Bytes big = body(2, 70);
  w.rx(unit(127, true, 2, true, big, 10));
  EXPECT_EQ(err.take(),
            "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): invalid packet length, expected = 10, received = 70\n"
            "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): can't truncate signalling unit.\n");
  ASSERT_EQ(w.owner.messages.size(), 3u);
  EXPECT_EQ(w.owner.messages[2], big);
  // unit() caps LI at 63, so these 64 octets travel with LI 63. That value stands for 63 or more
  // and passes without a complaint.
  w.rx(unit(127, true, 3, true, body(3, 64)));
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(w.owner.messages.size(), 4u);
}

TEST(SlcAlignment, LogLines) {
  LinkHarness l;
  Capture log(std::clog);
  Capture err(std::cerr);
  // With the log switches at their defaults, activation writes nothing.
  l.owner.activate();
  EXPECT_EQ(log.take(), "");
  l.owner.deactivate();
  l.forget();
  log.take();

  SLC::LogSwitches all;
  all.state = all.raw_receive = all.raw_transmit = all.mtp_transmit = all.mtp_receive = all.mtp_activate =
      all.timers = all.msu_processing = true;
  l.link->log = all;
  l.owner.activate();
  // The repeated request is deliberate: it produces the "ignored" line.
  l.owner.activate();
  l.rx(lssu(SLC::SIO));
  l.rx(lssu(SLC::SIN));
  l.loop.run(8200);
  l.rx(fisu(127, true, 127, true));
  l.link->on_hdlc_error(HDLC::Notify::Cause::ReadError);
  l.link->on_hdlc_ready();
  l.send({0x03, 0x11, 0x22});
  // BSN 0 acknowledges the message unit sent just before with FSN 0, and FSN 0 is the next one
  // expected from the far end. The link answers with a FISU carrying BSN 0 before it logs the
  // message as passed up.
  l.rx(msu(0, true, 0, true, {0x03, 0x33, 0x44}));
  // T7 would expire within these 12000 ms if the message unit were still unacknowledged. The log
  // compared below would then hold its line and the change to idle.
  l.loop.run(12000, 1000);
  const std::string p = "SS7/L2 [dpc=5, slc=0, trunk=1] ";
  // The whole log is compared, so order counts. State changes are written without the state in
  // brackets, and FISUs and MSUs leave a "tx raw" line while the SIO and SIN sent do not.
  EXPECT_EQ(log.take(),
            p + "(idle): local_activate: executing...\n" +
                "SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"idle\" to \"not aligned\"\n" + p +
                "(not aligned): local_activate: ignored.\n" + p + "(not aligned):  rx raw 0xFF 0xFF 0x01 0x00\n" +
                "SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"not aligned\" to \"aligned\"\n" + p +
                "(aligned): set T3\n" + p + "(aligned):  rx raw 0xFF 0xFF 0x01 0x01\n" +
                "SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"aligned\" to \"proving\"\n" + p +
                "(proving): set T4\n" + p + "(proving): T4 expired.\n" +
                "SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"proving\" to \"aligned ready\"\n" + p +
                "(aligned ready):  tx raw 0xFF 0xFF 0x00\n" + p + "(aligned ready):  rx raw 0xFF 0xFF 0x00\n" +
                "SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"aligned ready\" to \"worked\"\n" + p +
                "(worked):  tx raw 0xFF 0xFF 0x00\n" + p + "(worked):  tx raw 0xFF 0xFF 0x00\n" + p +
                "(worked): hdlc error [cause=0]\n" + p + "(worked): hdlc ready\n" + p +
                "(worked):  tx raw 0xFF 0xFF 0x00\n" + p + "(worked):  mtp tx 0x03 0x11 0x22\n" + p +
                "(worked):  tx raw 0xFF 0x80 0x03 0x03 0x11 0x22\n" + p +
                "(worked):  rx raw 0x80 0x80 0x03 0x03 0x33 0x44\n" + p + "(worked):  tx raw 0x80 0x80 0x00\n" +
                p + "(worked):  mtp rx 0x03 0x33 0x44\n");
  // The acknowledgement line goes to cerr and not to the log stream, so it is checked apart.
  EXPECT_EQ(err.take(), p + "(worked): ack!\n");
  // Nothing more is outstanding: T7 is not running.
  EXPECT_STREQ(l.state(), "worked");
  // This time no acknowledgement comes, so the unit stays in the RTB and T7 takes the link down
  // after 12000 ms.
  l.send({0x03, 0x55, 0x66});
  log.take();
  l.loop.run(12000, 1000);
  EXPECT_EQ(log.take(), p + "(worked): T7 expired: 1 packets in RTB.\n" +
                            "SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"worked\" to \"idle\"\n");
  l.owner.deactivate();
  EXPECT_EQ(log.take(), p + "(idle): local_deactivate()\n" +
                            "SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"idle\" to \"idle\"\n");
  // Timer lines of the alignment failures.
  l.owner.activate();
  // T2 expires after 7000 ms and leaves the link idle. The SIO that follows starts a new alignment
  // from there, whose T3 expires 1500 ms later.
  l.loop.run(7000, 1000);
  l.rx(lssu(SLC::SIO));
  l.loop.run(1500);
  std::string text = log.take();
  EXPECT_NE(text.find(p + "(not aligned): T2 expired\n"), std::string::npos) << text;
  EXPECT_NE(text.find(p + "(aligned): T3 expired\n"), std::string::npos) << text;
}

TEST(SlcAlignment, TextsAndWithoutChannel) {
  std::ostringstream os;
  os << SLC::SIO << "|" << SLC::SIN << "|" << SLC::SIE << "|" << SLC::SIOS << "|" << SLC::SIPO << "|" << SLC::SIB
     << "|" << static_cast<SLC::Indication>(6);
  EXPECT_EQ(os.str(),
            "out of alignment|normal alignment|emergency alignment|out of service|processor outage|busy|unknown:0x06");
  EXPECT_STREQ(SLC::state_text(6), "unknown");
  std::ostringstream info;
  // This link has no owner and no channel; its texts must not depend on either.
  SLC link;
  link.protocol_info(info);
  EXPECT_EQ(info.str(), "MTP/L2");
  EXPECT_STREQ(link.name().name(), "MTP/L2");

  // No channel: nothing goes out, FISUs and MSUs say so.
  TimerLoop loop;
  Owner owner;
  SLC* l = new SLC();
  owner.add_protocol_tail(l);
  Capture log(std::clog);
  owner.activate();
  EXPECT_EQ(log.take(), "");
  Packet p = packet(lssu(SLC::SIN));
  l->receive(p);
  loop.run(8200);
  // The SIO and SIN were dropped without a word. The first complaint comes with the FISU due on
  // entering aligned ready, and the zeros are the values of a link nobody has configured.
  EXPECT_EQ(log.take(), "SS7/L2 [dpc=0, slc=0, trunk=0] (aligned ready): no HDLC interface attached!!!\n");
  // Units that found no channel are not counted as sent.
  EXPECT_EQ(l->statistics().su_sent, 0u);
}

}  // namespace
}  // namespace slctest
