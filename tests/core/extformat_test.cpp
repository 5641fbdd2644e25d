/*
 * Pins the exact text that the stream helpers write: object prefixes, quoted values, hex dumps and
 * bordered tables. Nearly every check compares the whole content of an ostringstream, so padding,
 * bars and newlines all count. For tables, streaming a Table opens a statement that collects cell
 * text, and nextrow closes the cell. The Table itself remembers the column between statements,
 * while the end of a statement completes a row that is still short. Tests that reuse one table
 * therefore depend on the order of their statements.
 */
#include "core/ExtFormat.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/Measure.h"

namespace {

using ext::beginrow;
using ext::delimeter;
using ext::nextrow;

// ---- header and quoted ----

struct Service {
  std::string name;
  // ext::header calls this through the pointer it is given and adds nothing of its own, so the
  // closing ": " has to be written here.
  void PutHeader(std::ostream& os) const { os << "SockStream[" << name << "]: "; }
};

enum class LinkState { idle, aligned };
std::ostream& operator<<(std::ostream& os, LinkState s) { return os << (s == LinkState::idle ? "Idle" : "Aligned"); }

TEST(ExtHeader, LogLineStartsWithTheObjectsPrefix) {
  Service svc{"ctrl"};
  std::ostringstream os;
  os << ext::header(&svc) << "connected";
  EXPECT_EQ(os.str(), "SockStream[ctrl]: connected");
}

TEST(ExtQuoted, WrapsTheValueAsItsOwnOperatorWritesIt) {
  std::ostringstream os;
  os << ext::quoted("abc");
  EXPECT_EQ(os.str(), "\"abc\"");
  // Three letters and two quotes. Writing the literal's whole array of four chars, with its NUL,
  // would make it 6 even though the text might look right when printed.
  EXPECT_EQ(os.str().size(), 5u);

  // The inner quote comes out as it is, without a backslash, so quoted text cannot be split
  // reliably at its quotes.
  char const* text = "a\"b";
  std::ostringstream unescaped;
  unescaped << ext::quoted(text) << ' ' << ext::quoted(LinkState::aligned) << ' ' << ext::quoted(std::string());
  EXPECT_EQ(unescaped.str(), "\"a\"b\" \"Aligned\" \"\"");
}

// ---- hexadecimal ----

TEST(ExtOutBufInHex, PrintsUppercasePairsEachFollowedByASpace) {
  struct Case {
    std::vector<unsigned char> bytes;
    std::string expected;
  };
  const Case cases[] = {
      {{0x0A, 0xFF}, "0A FF "},
      {{}, ""},
      {{0x00}, "00 "},
      {{0x01, 0x7F, 0x80, 0xab}, "01 7F 80 AB "},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    // For the empty case begin and end are equal and may both be null, so the range has to be
    // compared before anything is read. Otherwise n octets give 3n characters, the last one a
    // space.
    os << ext::OutBufInHex(c.bytes.data(), c.bytes.data() + c.bytes.size());
    EXPECT_EQ(os.str(), c.expected);
  }
}

TEST(ExtOutBufInHex, RestoresTheCallersFlagsAndLeavesASpaceFill) {
  const unsigned char bytes[] = {0x0A, 0xFF};
  std::ostringstream os;
  os << std::left << std::showbase << std::dec << std::setfill('*');
  const std::ios_base::fmtflags before = os.flags();

  ext::OutBufInHex(bytes, bytes + 2).Put(os);
  EXPECT_EQ(os.flags(), before);
  // The fill character is not part of flags(), so restoring the flags does not bring back the
  // caller's '*'. Callers that need another fill must set it again after a dump.
  EXPECT_EQ(os.fill(), ' ');
  // Prints as 255 only because the decimal base is back; a leftover hex flag would show here.
  os << 255;
  // The caller's left/showbase must not leak into the dump ("A0", "0xa").
  EXPECT_EQ(os.str(), "0A FF 255");
}

TEST(ExtOutUnsignedInHex, PrintsPrefixAndZeroPaddedDigits) {
  struct Case {
    uint32_t value;
    int width;
    std::string expected;
  };
  // The width is a minimum count of digits and leaves out the "0x": 0x1A at width 4 becomes 001A,
  // while width 1 cuts nothing off. Zero and negative widths mean no padding, and the value 0
  // still prints one digit.
  const Case cases[] = {
      {0x1A, 0, "0x1A"},       {0x1A, 4, "0x001A"}, {0x1A, 1, "0x1A"}, {0x1A, 2, "0x1A"},
      {0, 0, "0x0"},           {0xab, 0, "0xAB"},   {0xFFFFFFFFu, 0, "0xFFFFFFFF"},
      {0x1A, 8, "0x0000001A"}, {0x1A, -3, "0x1A"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    os << ext::OutUnsignedInHex(c.value, c.width);
    EXPECT_EQ(os.str(), c.expected) << "value " << c.value << " width " << c.width;
  }
}

TEST(ExtOutUnsignedInHex, RestoresTheCallersFlagsAndLeavesASpaceFill) {
  std::ostringstream os;
  os << std::left << std::showbase << std::oct << std::setfill('#');
  const std::ios_base::fmtflags before = os.flags();
  os << ext::OutUnsignedInHex(0x1A, 4);
  EXPECT_EQ(os.flags(), before);
  EXPECT_EQ(os.fill(), ' ');
  // The caller's oct and showbase are in force again after the dump, so without these two
  // manipulators the 10 would print as "012".
  os << std::dec << std::noshowbase << 10;
  EXPECT_EQ(os.str(), "0x001A10");
}

// ---- table ----

TEST(ExtTable, TwoColumnRowAndBorder) {
  ext::Table t(5, 3);
  std::ostringstream os;
  // "ab" leaves 3 of 5 places free: one goes to the left, two to the right. The nextrow that
  // closes the last column also writes the final bar and the newline.
  os << t << beginrow << "ab" << nextrow << "xyz" << nextrow;
  EXPECT_EQ(os.str(), "| ab  |xyz|\n");

  std::ostringstream border;
  border << t << delimeter;
  EXPECT_EQ(border.str(), "+-----+---+\n");
}

TEST(ExtTable, CellIsCentredWithTheOddSpaceOnTheRight) {
  struct Case {
    int width;
    std::string text;
    std::string expected;
  };
  // The left side gets half the free places, rounded down: "a" in 4 leaves 3, so one before and
  // two after. When the text is as long as the column or longer, and for widths of zero or less,
  // no padding is written at all.
  const Case cases[] = {
      {5, "", "|     |\n"},     {4, "a", "| a  |\n"},      {4, "ab", "| ab |\n"},
      {3, "abc", "|abc|\n"},     {3, "abcdef", "|abcdef|\n"},  // wider than the column: whole, no padding
      {0, "x", "|x|\n"},         {-2, "x", "|x|\n"},
  };
  for (const Case& c : cases) {
    ext::Table t(c.width);
    std::ostringstream os;
    os << t << beginrow << c.text << nextrow;
    EXPECT_EQ(os.str(), c.expected) << "width " << c.width << " text '" << c.text << "'";
  }
}

TEST(ExtTable, ShortRowIsCompletedWhenItsStatementEnds) {
  ext::Table t(5, 3, 2);
  std::ostringstream os;
  os << t << beginrow << "ab" << nextrow;
  EXPECT_EQ(os.str(), "| ab  |   |  |\n");
  // The row is already closed here, because the temporary that collects the cells is destroyed at
  // the end of the full expression.
  EXPECT_FALSE(t.inRow());
}

TEST(ExtTable, TextAfterTheLastNextrowIsDropped) {
  ext::Table t(5, 3);
  std::ostringstream os;
  // Cell text is only held until a nextrow arrives. "lost" never gets one, so the second column is
  // completed as a blank cell.
  os << t << beginrow << "ab" << nextrow << "lost";
  EXPECT_EQ(os.str(), "| ab  |   |\n");
  // Nothing of it reaches the next statement either.
  os.str("");
  os << t << beginrow << "cd" << nextrow << "e" << nextrow;
  EXPECT_EQ(os.str(), "| cd  | e |\n");
}

TEST(ExtTable, CellsBeyondTheLastColumnAreDroppedUntilBeginrow) {
  ext::Table t(1, 1, 1);
  std::ostringstream os;
  os << t << beginrow << "a" << nextrow << "b" << nextrow << "c" << nextrow << "d" << nextrow;
  EXPECT_EQ(os.str(), "|a|b|c|\n");

  // A later statement without beginrow still finds the row full.
  os << t << "e" << nextrow;
  EXPECT_EQ(os.str(), "|a|b|c|\n");
  os << t << beginrow << "e" << nextrow;
  EXPECT_EQ(os.str(), "|a|b|c|\n|e| | |\n");
}

TEST(ExtTable, TableWithoutColumnsPrintsNothing) {
  ext::Table t;
  std::ostringstream os;
  os << t << delimeter;
  os << t << beginrow << "a" << nextrow << delimeter;
  // With no widths there is no row to complete and no border to draw, so not even a bare "|", "+"
  // or newline may appear.
  t.gap(os);
  EXPECT_EQ(os.str(), "");
}

TEST(ExtTable, BorderAndGapCompleteAStartedRowFirst) {
  ext::Table t(3, 2);
  std::ostringstream os;
  // The row stands at column 1 of 2 when the border is asked for. The missing cell and the newline
  // have to come first, or the border would begin in the middle of the line.
  os << t << beginrow << "a" << nextrow << delimeter;
  // No row is open any more, so the gap writes one complete row of blank cells.
  t.gap(os);
  EXPECT_EQ(os.str(),
            "| a |  |\n"
            "+---+--+\n"
            "|   |  |\n");
}

TEST(ExtTable, BeginrowInTheMiddleOfARowCompletesItFirst) {
  ext::Table t(1, 1);
  std::ostringstream os;
  // The second beginrow finds column 1 of 2 and fills the other cell with a blank; "b" then starts
  // a fresh line.
  os << t << beginrow << "a" << nextrow << beginrow << "b" << nextrow << "c" << nextrow;
  EXPECT_EQ(os.str(), "|a| |\n|b|c|\n");
}

TEST(ExtTable, SentryAcceptsEveryCellType) {
  Measure m;
  // With a single sample the minimum, maximum and average are all 120, which keeps the expected
  // cell simple.
  m.sample(120);
  char array[] = "arr";
  const char* pointer = "ptr";
  const char* null = nullptr;
  std::string text = "str";

  // Zero widths switch the padding off, so each cell shows exactly the text its value produced.
  ext::Table t(0, 0, 0, 0, 0, 0, 0);
  std::ostringstream os;
  // 4000000000 does not fit a 32-bit int, so it would come out negative if unsigned values were
  // routed through the int form. The null pointer further on must add nothing to the cell; handing
  // it to a standard stream would be undefined.
  os << t << beginrow << array << nextrow << pointer << nextrow << text << nextrow << -5 << nextrow << 4000000000u
     << nextrow << m << nextrow << 'c' << null << nextrow;
  EXPECT_EQ(os.str(), "|arr|ptr|str|-5|4000000000|min=120 max=120 avg=120 counter=1|c|\n");
}

TEST(ExtTable, ValuesChainIntoOneCell) {
  ext::Table t(8);
  std::ostringstream os;
  // Values add up in one cell until nextrow, and only the sum is centred: "fd=7/9" has 6
  // characters, so a width of 8 leaves one space on each side.
  ext::Table::Sentry(os, t) << beginrow << "fd=" << 7 << "/" << 9u << nextrow;
  EXPECT_EQ(os.str(), "| fd=7/9 |\n");
}

TEST(ExtTable, ConstructorsTakeOneToSevenWidthsInOrder) {
  EXPECT_EQ(ext::Table().widths(), (std::vector<int>{}));
  EXPECT_EQ(ext::Table(1).widths(), (std::vector<int>{1}));
  EXPECT_EQ(ext::Table(1, 2).widths(), (std::vector<int>{1, 2}));
  EXPECT_EQ(ext::Table(1, 2, 3).widths(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ext::Table(1, 2, 3, 4).widths(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ext::Table(1, 2, 3, 4, 5).widths(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ext::Table(1, 2, 3, 4, 5, 6).widths(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ext::Table(1, 2, 3, 4, 5, 6, 7).widths(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

  ext::Table t(2);
  t.add(4);
  EXPECT_EQ(t.widths(), (std::vector<int>{2, 4}));
  std::ostringstream os;
  // The added column joins on the right, and the border draws as many dashes as each column is
  // wide: 2, then 4.
  t.delimeter(os);
  EXPECT_EQ(os.str(), "+--+----+\n");
}

TEST(ExtTable, ResetrowForgetsAStartedRow) {
  ext::Table t(1, 1);
  std::ostringstream os;
  t.row(os, "a");
  EXPECT_TRUE(t.inRow());
  EXPECT_EQ(t.column(), 1u);
  // resetrow clears only the position. What row() has already written stays in the stream, without
  // a closing bar or newline.
  t.resetrow();
  EXPECT_FALSE(t.inRow());
  EXPECT_EQ(t.column(), 0u);
  t.finalize(os);  // nothing left to complete
  EXPECT_EQ(os.str(), "|a");
}

TEST(ExtTable, GoldenStatusTable) {
  ext::Table t(8, 6, 4);
  std::ostringstream os;
  os << t << delimeter;
  // The third nextrow has finished the row, so the delimeter in the same statement adds the border
  // alone and no blank cells.
  os << t << beginrow << "name" << nextrow << "events" << nextrow << "fd" << nextrow << delimeter;
  os << t << beginrow << "loop" << nextrow << "POLLIN" << nextrow << 3 << nextrow;
  os << t << beginrow << "timer" << nextrow;
  // The 16-character name overruns its column of 8 and pushes the bars after it 8 places to the
  // right; the later cells keep their own widths.
  os << t << beginrow << "a-very-long-name" << nextrow << "out" << nextrow << 12u << nextrow;
  os << t << delimeter;
  EXPECT_EQ(os.str(),
            "+--------+------+----+\n"
            "|  name  |events| fd |\n"
            "+--------+------+----+\n"
            "|  loop  |POLLIN| 3  |\n"
            "| timer  |      |    |\n"
            "|a-very-long-name| out  | 12 |\n"
            "+--------+------+----+\n");
}

}  // namespace
