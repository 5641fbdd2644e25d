/*
 * Checks the reader that copies the keys of one section occurrence into bound variables. A test
 * loads INI text, adds bindings to the required or the optional set and calls parse(); the outcome
 * shows in its result, in the flag add() returned for each binding, in the variables and in the
 * error text. A problem with a required key fails the parse and ends it, while one with an
 * optional key is only reported. Further tests call bindings directly to pin the texts each type
 * accepts, and check that the reader deletes the bindings it is given.
 */
#include "core/IniReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "core/IniFile.h"

namespace {

// A file parsed from text; sub(i) is the i-th occurrence of section "s".
class IniReaderTest : public ::testing::Test {
 protected:
  // Call this before sub(), whose result refers into the tree built here.
  void load(const std::string& text) {
    std::istringstream in(text);
    in >> file_;
  }
  // i counts from 0 and must be below the number of [s] occurrences, because the end position has
  // no node to return.
  IniFile::SubSection& sub(int i = 0) {
    IniFile::GenericIterator<IniFile::SubSection> it = file_["s"].begin();
    while (i-- > 0) ++it;
    return *it;
  }

  IniFile::File file_;
  // Declared before reader_, which is constructed with it: members are built in this order and
  // destroyed in reverse, so the stream outlasts the reader.
  std::ostringstream err_;
  IniFile::Reader reader_{"test: ", err_};
};

TEST_F(IniReaderTest, AllPresentOnce) {
  load("[s]\nhost = 10.0.0.1\nport = 0x10\nverbose = enabled\n");
  std::string host;
  int port = 0;
  bool verbose = false;
  // add() returns a flag that parse() sets later. It has to be held by reference; a copy made here
  // would not change.
  bool& hostOk = reader_.required.add(&host, "host");
  bool& portOk = reader_.required.add(&port, "port");
  bool& verboseOk = reader_.optional.add(&verbose, "verbose");
  EXPECT_TRUE(reader_.parse(sub()));
  EXPECT_EQ(err_.str(), "");
  EXPECT_TRUE(hostOk && portOk && verboseOk);
  EXPECT_EQ(host, "10.0.0.1");
  // The int binding understands the 0x prefix, unlike SubKey::GetInt, which reads such text as 0.
  EXPECT_EQ(port, 16);
  EXPECT_TRUE(verbose);
}

TEST_F(IniReaderTest, RequiredMissingNamesTheSectionLine) {
  load("# c\n\n[s]\nother=1\n");
  int port = 5;
  bool& ok = reader_.required.add(&port, "port");
  EXPECT_FALSE(reader_.parse(sub()));
  // A missing key has no line of its own, so the message gives the line of the section occurrence,
  // here 3.
  EXPECT_EQ(err_.str(), "test: required key \"port\" not present, line 3\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(port, 5);
  // The lookup left an empty key behind.
  EXPECT_EQ(sub().KeyCount(), 2);
}

TEST_F(IniReaderTest, RequiredInvalidStopsEverythingAfterIt) {
  // The whole text must be a number: 12x is refused, not read as 12. The keys b and c are valid,
  // so their untouched variables prove that the pass ended at a.
  load("[s]\na = 12x\nb = 3\nc = yes\n");
  int a = 1, b = 2;
  bool c = false;
  bool& aOk = reader_.required.add(&a, "a");
  bool& bOk = reader_.required.add(&b, "b");
  bool& cOk = reader_.optional.add(&c, "c");
  EXPECT_FALSE(reader_.parse(sub()));
  EXPECT_EQ(err_.str(), "test: required key \"a\" has invalid value=\"12x\", line 2\n");
  EXPECT_FALSE(aOk);
  EXPECT_FALSE(bOk);
  EXPECT_FALSE(cOk);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);  // not examined
  EXPECT_FALSE(c);  // optional pass did not run
}

TEST_F(IniReaderTest, RequiredDuplicatedGivesThreeLines) {
  load("[s]\nname = x\n\nname = y\nopt = 1\n");
  std::string name = "keep";
  bool opt = false;
  reader_.required.add(&name, "name");
  bool& optOk = reader_.optional.add(&opt, "opt");
  EXPECT_FALSE(reader_.parse(sub()));
  // Exactly two values give this three-line form; from three on, the lines are listed in a single
  // message, as in the next test.
  EXPECT_EQ(err_.str(),
            "test: required key \"name\" is duplicated!\n"
            "test:  first occurence at 2 line.\n"
            "test:  second occurence at 4 line.\n");
  // Neither value is taken, not even the first.
  EXPECT_EQ(name, "keep");
  EXPECT_FALSE(optOk);
  EXPECT_FALSE(opt);
}

TEST_F(IniReaderTest, RequiredThreeTimesListsEveryLine) {
  // The line of x lies between those of k, so the expected list 2 3 5 shows that only lines with k
  // itself are named.
  load("[s]\nk=1\nk=2\nx=0\nk=3\n");
  int k = 0;
  reader_.required.add(&k, "k");
  EXPECT_FALSE(reader_.parse(sub()));
  EXPECT_EQ(err_.str(), "test: required key \"k\" specified more than once: 2 3 5 lines\n");
  EXPECT_EQ(k, 0);
}

TEST_F(IniReaderTest, OptionalAbsentSaysNothing) {
  load("[s]\n");
  bool b = true;
  int i = 7;
  std::string s = "x";
  bool& bOk = reader_.optional.add(&b, "b");
  bool& iOk = reader_.optional.add(&i, "i");
  bool& sOk = reader_.optional.add(&s, "s");
  // Set by hand so that the check below can tell a flag that parse() cleared from one it never
  // touched.
  bOk = iOk = sOk = true;  // cleared by parse
  EXPECT_TRUE(reader_.parse(sub()));
  EXPECT_EQ(err_.str(), "");
  EXPECT_FALSE(bOk || iOk || sOk);
  // Variables of absent optional keys keep what they held, so a caller can put defaults in them
  // before parsing.
  EXPECT_TRUE(b);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(s, "x");
}

TEST_F(IniReaderTest, OptionalProblemsAreReportedAndDoNotStopThePass) {
  load("[s]\nflag = on\nd = 1\nd = 2\nt = a\nt = b\nt = c\nlast = yes\n");
  bool flag = false, d = false, last = false;
  std::string t = "keep";
  bool& flagOk = reader_.optional.add(&flag, "flag");
  bool& dOk = reader_.optional.add(&d, "d");
  bool& tOk = reader_.optional.add(&t, "t");
  bool& lastOk = reader_.optional.add(&last, "last");
  // Three of the four keys are rejected, yet the result is true: optional problems reach only the
  // error text and the flags.
  EXPECT_TRUE(reader_.parse(sub()));
  EXPECT_EQ(err_.str(),
            "test: optional key \"flag\" has invalid value=\"on\", line 2. Key will be ignored.\n"
            "test: optional key \"d\" is duplicated!\n"
            "test:  first occurence at 3 line.\n"
            "test:  second occurence at 4 line. Both keys will be ignored.\n"
            "test: optional key \"t\" specified more than once: 5 6 7 lines. All keys will be ignored.\n");
  EXPECT_FALSE(flagOk || dOk || tOk);
  EXPECT_FALSE(flag || d);
  EXPECT_EQ(t, "keep");
  // Bound after the three rejected keys, so its value proves that the pass went on past them.
  EXPECT_TRUE(lastOk);
  EXPECT_TRUE(last);
}

TEST_F(IniReaderTest, OccurrencesAreReadApart) {
  load("[s]\nk = a\n[s]\n[s]\nk = b\nk = c\n");
  std::string k;
  {
    // Each block starts with a reader without bindings but shares err_, so the messages gather in
    // order for the one comparison at the end.
    IniFile::Reader r("test: ", err_);
    r.required.add(&k, "k");
    EXPECT_TRUE(r.parse(sub(0)));
    EXPECT_EQ(k, "a");
  }
  {
    IniFile::Reader r("test: ", err_);
    r.required.add(&k, "k");
    EXPECT_FALSE(r.parse(sub(1)));
  }
  {
    IniFile::Reader r("test: ", err_);
    r.required.add(&k, "k");
    EXPECT_FALSE(r.parse(sub(2)));
  }
  EXPECT_EQ(err_.str(),
            "test: required key \"k\" not present, line 3\n"
            "test: required key \"k\" is duplicated!\n"
            "test:  first occurence at 5 line.\n"
            "test:  second occurence at 6 line.\n");
  EXPECT_EQ(k, "a");
}

TEST_F(IniReaderTest, StringTakesAnyTextTheEmptyOneIncluded) {
  // Blanks after = are skipped but a tab is not, so the second value starts with the tab. The #
  // follows that tab and not a space, so it does not start a comment.
  load("[s]\nempty =\nodd = \t#x  y\n");
  std::string empty = "was", odd;
  reader_.required.add(&empty, "empty");
  reader_.required.add(&odd, "odd");
  EXPECT_TRUE(reader_.parse(sub()));
  EXPECT_EQ(empty, "");
  EXPECT_EQ(odd, "\t#x  y");
}

// Every spelling the boolean binding knows, and near misses it refuses.
TEST_F(IniReaderTest, BooleanSpellings) {
  const struct {
    const char* text;
    bool accepted;
    bool value;
  } cases[] = {
      {"true", true, true},       {"false", true, false},   {"yes", true, true},        {"no", true, false},
      {"enabled", true, true},    {"disabled", true, false}, {"enable", true, true},    {"disable", true, false},
      {"1", true, true},          {"0", true, false},       {"on", false, false},       {"off", false, false},
      {"True", false, false},     {"NO", false, false},     {"Enabled", false, false},  {"2", false, false},
      {"01", false, false},       {"", false, false},       {"\ttrue", false, false},   {"yes\t", false, false},
      {"y", false, false},        {"enabledx", false, false},
  };
  for (const auto& c : cases) {
    // Both start values are tried: an accepted word must overwrite either one, and a refused word
    // must leave either one as it was.
    for (bool start : {false, true}) {
      bool v = start;
      IniFile::Private::TKeyValue<bool> binding(&v, "b");
      EXPECT_EQ(binding.do_parse(c.text), c.accepted) << '"' << c.text << '"';
      EXPECT_EQ(v, c.accepted ? c.value : start) << '"' << c.text << '"';
    }
  }
}

TEST_F(IniReaderTest, BooleanThroughTheFile) {
  load("[s]\na = disable\nb = enable\nc = TRUE\n");
  bool a = true, b = false, c = true;
  reader_.required.add(&a, "a");
  reader_.required.add(&b, "b");
  bool& cOk = reader_.optional.add(&c, "c");
  EXPECT_TRUE(reader_.parse(sub()));
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_FALSE(cOk);
  // This is the start value left alone, not a reading of "TRUE".
  EXPECT_TRUE(c);
  EXPECT_EQ(err_.str(), "test: optional key \"c\" has invalid value=\"TRUE\", line 4. Key will be ignored.\n");
}

// The int8_t base sets the range for values given as numbers: -128 to 127.
enum class Kind : int8_t { none = 0, ip = 1, name = 2, big = 100 };
// The entry with the null name ends the table. "ip" is listed twice on purpose: the first entry
// wins, so the name gives 1 and not 100.
const IniFile::Symbol<Kind> kindNames[] = {{"ip", Kind::ip}, {"name", Kind::name}, {"ip", Kind::big}, {nullptr, Kind::none}};

TEST_F(IniReaderTest, EnumerationByNameOrNumber) {
  // Numbers follow the C prefixes: 0x10 is 16, 010 is 8, and 08 is refused since 8 is no octal
  // digit. A blank may come before the number but not after it. A number need not belong to an
  // enumerator (16 is accepted), only fit the base type. In refused rows value is the untouched
  // start, 0.
  const struct {
    const char* text;
    bool accepted;
    int value;
  } cases[] = {
      {"ip", true, 1},     {"name", true, 2},    {"IP", false, 0},    {"2", true, 2},      {"100", true, 100},
      {"0x10", true, 16},  {"0X1f", true, 31},   {"010", true, 8},    {"-3", true, -3},    {" 7", true, 7},
      {"+5", true, 5},     {"12a", false, 0},    {"", false, 0},      {" ", false, 0},     {"7 ", false, 0},
      {"08", false, 0},    {"0x", false, 0},     {"128", false, 0},   {"-129", false, 0},  {"-128", true, -128},
      {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    Kind k = Kind::none;
    IniFile::Private::TKeyValue<Kind> binding(&k, "kind", kindNames);
    EXPECT_EQ(binding.do_parse(c.text), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(static_cast<int>(k), c.value) << '"' << c.text << '"';
  }
}

TEST_F(IniReaderTest, UnsignedRefusesNegativeNumbers) {
  unsigned u = 9;
  IniFile::Private::TKeyValue<unsigned> binding(&u, "u", nullptr);
  EXPECT_FALSE(binding.do_parse("-1"));
  // C's strtoul accepts a minus sign and wraps the result to a large positive number, so the sign
  // has to be refused even behind a blank.
  EXPECT_FALSE(binding.do_parse(" -1"));
  // One more than the largest 32-bit unsigned value, which is accepted below.
  EXPECT_FALSE(binding.do_parse("4294967296"));
  EXPECT_EQ(u, 9u);
  EXPECT_TRUE(binding.do_parse("4294967295"));
  EXPECT_EQ(u, 4294967295u);
}

TEST_F(IniReaderTest, SameKeyBoundTwiceReadsTheSameValue) {
  load("[s]\nname = name\n");
  std::string text;
  Kind kind = Kind::none;
  bool& textOk = reader_.required.add(&text, "name");
  // Binding a key twice is no duplicate: duplicates are values repeated in the text, and name
  // still has one.
  bool& kindOk = reader_.required.add(&kind, "name", kindNames);
  EXPECT_TRUE(reader_.parse(sub()));
  EXPECT_TRUE(textOk && kindOk);
  EXPECT_EQ(text, "name");
  EXPECT_EQ(kind, Kind::name);
  EXPECT_EQ(sub()["name"].SubKeyCount(), 1);
}

TEST_F(IniReaderTest, SecondBindingOfTheSameKeyCanFail) {
  load("[s]\nname = 10.1.1.1\n");
  std::string text;
  Kind kind = Kind::none;
  reader_.required.add(&text, "name");
  reader_.required.add(&kind, "name", kindNames);
  EXPECT_FALSE(reader_.parse(sub()));
  // The first binding had already written its variable when the second failed; a failed parse does
  // not undo earlier writes.
  EXPECT_EQ(text, "10.1.1.1");
  EXPECT_EQ(err_.str(), "test: required key \"name\" has invalid value=\"10.1.1.1\", line 2\n");
}

// A binding with its own text rules, given to the untyped add.
class EvenKey : public IniFile::Private::KeyValue {
 public:
  // The counter belongs to the test and not to the binding, so it can still be read after the
  // reader has deleted both.
  EvenKey(int* var, int* deleted) : var_(var), deleted_(deleted) {}
  ~EvenKey() override { ++*deleted_; }
  const char* name() const override { return "even"; }
  bool do_parse(const char* text) override {
    int v = std::atoi(text);
    if (v % 2) return false;
    *var_ = v;
    return true;
  }

 private:
  int* var_;
  int* deleted_;
};

TEST_F(IniReaderTest, OwnBindingThroughUntypedAddIsOwned) {
  load("[s]\neven = 3\n");
  int v = 0, deleted = 0;
  {
    IniFile::Reader r("own: ", err_);
    // The test never deletes these objects: add() hands them to the reader.
    bool& ok = r.optional.add(new EvenKey(&v, &deleted));
    r.required.add(new EvenKey(&v, &deleted));
    EXPECT_FALSE(r.parse(sub()));
    // The required set is read first although it was filled second. Its failure ends the parse, so
    // the optional binding is not tried and leaves no message.
    EXPECT_FALSE(ok);
  }
  // One from each set, both deleted when the reader left its block.
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(err_.str(), "own: required key \"even\" has invalid value=\"3\", line 2\n");
}

}  // namespace
