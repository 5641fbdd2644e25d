// The signal builders and the translators of tone-unit, DSP-unit and RTP
// driver events: which raw event becomes which signal, and which is refused
// with which error line.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;

// Every case runs against one slot, number 7, which is the 07 that begins each expected error
// line. The recorder and the captured error stream are shared by all calls in a test, so results
// are read through run(), which empties them first.
class SlotSignalsTest : public SlotModelFixture {
 protected:
  SlotSignalsTest() : slot(make(7, SlotConfig())) { clearRecords(); }

  // What one translation sent, and what it wrote to the error stream.
  struct Outcome {
    std::vector<std::string> signals;
    std::string error;
  };
  // Clears the records before the call, so the Outcome holds only what this translation caused. A
  // test can therefore call run() in a loop without signals of one case showing up in the next.
  template <class F>
  Outcome run(F const& translate) {
    clearRecords();
    translate();
    Outcome o{recorder.signals, ""};
    // The server has no transport: leave its own complaints out.
    std::istringstream lines(output.err());
    // getline strips the line end, so it is put back on each line kept. An empty error thus means
    // nothing was written except send failures, and comparing with one full line also proves that
    // no second line was written.
    for (std::string line; std::getline(lines, line);)
      if (line.find("send fail") == std::string::npos) o.error += line + "\n";
    return o;
  }

  TestSlot& slot;
};

TEST_F(SlotSignalsTest, ToneCodesBecomeTonecEvents) {
  // Codes up to 127 are reported as dtmf, except 17 and 18, which have events of their own; 128
  // and 200 are refused. From 0x0100 the number sits above the low octet, which is ignored: 0x03FF
  // >> 8 is 3, the same as 0x0300. 0x1400 gives 20, the next value 0x1500 (21) is ringoff, and
  // 0x1600 is refused.
  struct Case {
    uint32_t code;
    const char* signal;  // null: refused
  } const cases[] = {
      {0, "tonec : { timestamp 1234, event dtmf : 0 }"},
      {5, "tonec : { timestamp 1234, event dtmf : 5 }"},
      {16, "tonec : { timestamp 1234, event dtmf : 16 }"},
      {17, "tonec : { timestamp 1234, event ced : NULL }"},
      {18, "tonec : { timestamp 1234, event cng : NULL }"},
      {127, "tonec : { timestamp 1234, event dtmf : 127 }"},
      {0x0100, "tonec : { timestamp 1234, event iva : code : 1 }"},
      {0x0300, "tonec : { timestamp 1234, event iva : code : 3 }"},
      {0x03FF, "tonec : { timestamp 1234, event iva : code : 3 }"},
      {0x1400, "tonec : { timestamp 1234, event iva : code : 20 }"},
      {0x1500, "tonec : { timestamp 1234, event iva : ringoff : NULL }"},
      {128, nullptr},
      {200, nullptr},
      {0x1600, nullptr},
      {0xFFFFFF00u, nullptr},
  };
  for (Case const& c : cases) {
    // The trace prints the code in decimal: a failure of 0x1400 shows as 5120.
    SCOPED_TRACE(c.code);
    Outcome o = run([&] { slot.processTonecEvent(Hardware::TonecReceiver::Params{c.code, 1234}); });
    if (c.signal) {
      EXPECT_EQ(std::vector<std::string>{c.signal}, o.signals);
      EXPECT_EQ("", o.error);
    } else {
      EXPECT_TRUE(o.signals.empty());
      EXPECT_EQ("07:test: bad DTMF code, ignored.\n", o.error);
    }
  }
}

TEST_F(SlotSignalsTest, TimestampKeepsAllThirtyTwoBits) {
  // The signal prints its timestamp as a signed number. 0xFFFFFFFE is 4294967294 unsigned and -2
  // as signed 32 bits, so -2 in the text shows that no bit was lost or clamped.
  Outcome o = run([&] { slot.processTonecEvent(Hardware::TonecReceiver::Params{5, 0xFFFFFFFEu}); });
  EXPECT_EQ(std::vector<std::string>{"tonec : { timestamp -2, event dtmf : 5 }"}, o.signals);
}

TEST_F(SlotSignalsTest, ToneGeneratorAndToneFilterEvents) {
  EXPECT_EQ(std::vector<std::string>{"tonec : { timestamp 0, event dtmfDone : NULL }"},
            run([&] { slot.processToneGenEvent(); }).signals);

  struct Case {
    int32_t freq;
    // Any nonzero byte means presence. 0x80 is the telling case: read as a signed char it is -128,
    // so a test for "greater than zero" on a signed type would report FALSE.
    unsigned char detected;
    const char* signal;
  } const cases[] = {
      {2100, 1, "tonec : { timestamp 0, event tone-presence : { freq 2100, presence TRUE } }"},
      {2100, 0, "tonec : { timestamp 0, event tone-presence : { freq 2100, presence FALSE } }"},
      {425, 0x80, "tonec : { timestamp 0, event tone-presence : { freq 425, presence TRUE } }"},
  };
  for (Case const& c : cases) {
    // The record as the driver lays it out: the frequency, then the byte.
    dsproc_tone_event event{};
    // Writes the record by offset, not by field name: the four octets of the frequency at 0, the
    // detection byte at 4. This holds the translator to the driver's layout, so reordering or
    // padding the struct's fields breaks the test.
    unsigned char* raw = reinterpret_cast<unsigned char*>(&event);
    std::memcpy(raw, &c.freq, sizeof c.freq);
    raw[sizeof c.freq] = c.detected;
    EXPECT_EQ(std::vector<std::string>{c.signal}, run([&] { slot.processToneFltEvent(&event); }).signals);
  }
}

TEST_F(SlotSignalsTest, VoiceActivityTakesOnlyTheDirectionsTheEventCarries) {
  // A negative number means the event says nothing about that direction, and the signal leaves the
  // field out; 0 is FALSE and any positive number, such as 7, is TRUE. With both negative nothing
  // is left to send, so the event is refused.
  struct Case {
    int rx, tx;
    const char* signal;
  } const cases[] = {
      {1, 0, "vad : { vad-rx TRUE, vad-tx FALSE }"},
      {0, 7, "vad : { vad-rx FALSE, vad-tx TRUE }"},
      {-1, 0, "vad : { vad-tx FALSE }"},
      {1, -1, "vad : { vad-rx TRUE }"},
      {-1, -1, nullptr},
      {-5, -2, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rx << "," << c.tx);
    Outcome o = run([&] { slot.processVADEvent(Hardware::DSProcVADEvent{c.rx, c.tx}); });
    if (c.signal) {
      EXPECT_EQ(std::vector<std::string>{c.signal}, o.signals);
      EXPECT_EQ("", o.error);
    } else {
      EXPECT_TRUE(o.signals.empty());
      EXPECT_EQ("07:test: bad VAD event, ignored.\n", o.error);
    }
  }
}

TEST_F(SlotSignalsTest, FlagEventsGiveVoiceActivityThenSelcal) {
  // The literals are unsigned because bit 31 does not fit a positive int.
  constexpr uint32_t rx = 1u << 29, tx = 1u << 30, selcal = 1u << 31;
  // The mask says which flags are valid, the flags give their values. With rx and tx set but only
  // rx in the mask, tx is left out. In the first case all three are valid and only selcal is set,
  // hence two FALSE and one TRUE. 0x1FFFFFFF covers bits 0 to 28 only, so nothing is sent although
  // every flag is set.
  struct Case {
    uint32_t flags, mask;
    std::vector<std::string> signals;
  } const cases[] = {
      {selcal, rx | tx | selcal, {"vad : { vad-rx FALSE, vad-tx FALSE }", "selcal : { in-progress TRUE }"}},
      {rx | tx, rx, {"vad : { vad-rx TRUE }"}},
      {tx, tx, {"vad : { vad-tx TRUE }"}},
      {rx | tx, selcal, {"selcal : { in-progress FALSE }"}},
      {0xFFFFFFFFu, 0x1FFFFFFFu, {}},
      {0, 0, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags << "/" << c.mask);
    dsproc_flags_event event{c.flags, c.mask};
    Outcome o = run([&] { slot.processFlagsEvent(&event); });
    // Compares the order too: voice activity must come before selcal when one event carries both.
    EXPECT_EQ(c.signals, o.signals);
    // Unlike a VAD event without a direction, a mask without known flags is no error and leaves no
    // line.
    EXPECT_EQ("", o.error);
  }
}

TEST_F(SlotSignalsTest, BssScoreIsFormattedWithSixDecimalsWithinThirtyCharacters) {
  // The first three scores are exact in binary, so their six decimals don't depend on rounding.
  // For the largest float the cut drops the last 9 digits, the point and the decimals.
  struct Case {
    float score;
    std::string text;
  } const cases[] = {
      {0.5f, "0.500000"},
      {-1.25f, "-1.250000"},
      {1234.5f, "1234.500000"},
      // 39 digits before the point: cut at 30 characters, never beyond.
      {std::numeric_limits<float>::max(), "340282346638528859811704183484"},
  };
  for (Case const& c : cases) {
    dsproc_bss_event event{c.score};
    EXPECT_EQ(std::vector<std::string>{"bss : { score \"" + c.text + "\" }"},
              run([&] { slot.processBSSEvent(&event); }).signals);
  }
}

TEST_F(SlotSignalsTest, BssScoreThatIsNoNumberIsRefused) {
  // NaN and both infinities have no digits to print; they must be refused before any text is
  // built, so no bss signal may appear beside the error line.
  for (float score : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(score);
    dsproc_bss_event event{score};
    Outcome o = run([&] { slot.processBSSEvent(&event); });
    EXPECT_TRUE(o.signals.empty()) << testing::PrintToString(o.signals);
    EXPECT_EQ("07:test: bad BSS event, ignored.\n", o.error);
  }
}

TEST_F(SlotSignalsTest, SignalDetectionAndRtpEvents) {
  // The same rule as for voice activity with a single direction: 3 is TRUE, 0 is FALSE, and a
  // negative number is refused with an error line.
  EXPECT_EQ(std::vector<std::string>{"sd : { sd-rx TRUE }"},
            run([&] { slot.processSDEvent(Hardware::DSProcSDEvent{3}); }).signals);
  EXPECT_EQ(std::vector<std::string>{"sd : { sd-rx FALSE }"},
            run([&] { slot.processSDEvent(Hardware::DSProcSDEvent{0}); }).signals);
  Outcome bad = run([&] { slot.processSDEvent(Hardware::DSProcSDEvent{-1}); });
  EXPECT_TRUE(bad.signals.empty());
  EXPECT_EQ("07:test: bad SD event, ignored.\n", bad.error);

  // The first field selects the kind of event: 1 becomes pd with the next two fields as value and
  // timeout. The nines at the end must not show up in the signal.
  rtp_event pd{1, 17, 3000, {9, 9, 9, 9, 9, 9}};
  EXPECT_EQ(std::vector<std::string>{"rtp : pd : { value 17, timeout 3000 }"},
            run([&] { slot.processRtpEvent(pd); }).signals);
  // Another kind is dropped without a signal and without an error line, so it is not treated like
  // a malformed event.
  rtp_event other{2, 17, 3000, {}};
  Outcome dropped = run([&] { slot.processRtpEvent(other); });
  EXPECT_TRUE(dropped.signals.empty());
  EXPECT_EQ("", dropped.error);
}

TEST_F(SlotSignalsTest, BuildersSendTheirAlternative) {
  EXPECT_EQ(std::vector<std::string>{"activated : NULL"}, run([&] { slot.OnActivated(); }).signals);
  EXPECT_EQ(std::vector<std::string>{"deactivated : networkError"}, run([&] { slot.OnDeactivated(); }).signals);
  EXPECT_EQ(std::vector<std::string>{"abort : 151"}, run([&] { slot.OnAbort(151); }).signals);
  EXPECT_EQ(std::vector<std::string>{"abort : -1"}, run([&] { slot.OnAbort(-1); }).signals);
  // The zero octet in the middle must survive: the length comes from the vector, not from a
  // terminator. 'A' and 'B' are 41 and 42 in hex.
  EXPECT_EQ(std::vector<std::string>{"userData : '41 42 00 01'H"},
            run([&] { slot.OnUserData(std::vector<char>{'A', 'B', 0, 1}); }).signals);
  EXPECT_EQ(std::vector<std::string>{"number : \"12345\""}, run([&] { slot.OnNumber("12345"); }).signals);
}

}  // namespace
