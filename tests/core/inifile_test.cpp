/*
 * Checks the INI parser by turning each parsed tree back into text and comparing that with
 * expected text. One table of small inputs drives both a stream test and a disk test, so the two
 * ways in are held to the same tree. The other tests pin how opening, closing and reparsing
 * replace the tree, which lookups add nodes to it, and how the text of one value converts to and
 * from bool, int and float. Disk tests depend on the path root, which their fixture sets before a
 * test and clears after it.
 */
#include "core/IniFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/Paths.h"

namespace {

// The tree as text: one "[name]@line" per occurrence (sections in order of
// creation), then "key=<value>@line" per value occurrence.
std::string flatten(const IniFile::File& f) {
  std::ostringstream os;
  for (const IniFile::Section& s : f) {
    // A section made by a lookup alone has no occurrence, so the loop below would print nothing
    // for it; "none" keeps it visible in the comparison.
    if (s.SubSectionCount() == 0) os << "[" << s.Name() << "] none\n";
    for (const IniFile::SubSection& ss : s) {
      os << "[" << s.Name() << "]@" << ss.LineNo() << "\n";
      for (const IniFile::Key& k : ss) {
        // Same for a key without values, which operator[] on an occurrence leaves behind.
        if (k.SubKeyCount() == 0) os << k.Name() << " none\n";
        // The angle brackets show where a value begins and ends, so a kept tab or an empty value
        // (k=<>) cannot be missed.
        for (const IniFile::SubKey& v : k) os << k.Name() << "=<" << v.mValue << ">@" << v.mLineNo << "\n";
      }
    }
  }
  return os.str();
}

// A temp folder used as the path root, removed afterwards.
class IniFileDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/inifile_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Paths::setRoot(dir_);
    ASSERT_EQ(mkdir((dir_ + "/etc").c_str(), 0755), 0);
  }
  void TearDown() override {
    // The root is set through a static call and outlives the fixture, so it is cleared here for
    // the tests that follow.
    Paths::setRoot("");
    // rmdir removes only empty folders: files go first, then etc, then the folder that holds it. A
    // file a test makes without write() would keep both folders in place.
    for (const std::string& f : written_) std::remove(f.c_str());
    rmdir((dir_ + "/etc").c_str());
    rmdir(dir_.c_str());
  }
  // Writes text to a board path ("/etc/...") under the root.
  void write(const std::string& path, const std::string& text) {
    // No separator is added, so path must begin with a slash.
    std::string host = dir_ + path;
    // Binary mode keeps bytes such as \r\n as given. The stream is closed, and so flushed, when
    // write() returns, before the caller can open the file.
    std::ofstream out(host, std::ios::binary);
    out << text;
    written_.push_back(host);
  }

  std::string dir_;
  // Host paths with the root already in front, so TearDown can still remove the files after it has
  // cleared the root.
  std::vector<std::string> written_;
};

// One input with the flatten() text it must give; what is printed only when a check fails.
struct ParseCase {
  const char* what;
  std::string text;
  std::string tree;
};

const ParseCase parseCases[] = {
    {"plain key", "[a]\nk=v\n", "[a]@1\nk=<v>@2\n"},
    {"spaces trimmed, inner runs kept", "[s]\n   key   =   one   two   \n", "[s]@1\nkey=<one   two>@2\n"},
    {"tab before value is part of it", "[s]\nk =\tv\t\n", "[s]@1\nk=<\tv\t>@2\n"},
    {"tab before key is skipped, tab after key kept", "[s]\n\tk\t = v\n", "[s]@1\nk\t=<v>@2\n"},
    {"space then tab in value", "[s]\nk=a \tb\n", "[s]@1\nk=<a \tb>@2\n"},
    {"# right after a letter is ordinary", "[s]\nk=a#b c\n", "[s]@1\nk=<a#b c>@2\n"},
    {"# after a space ends the value", "[s]\nk=a b  # note\n", "[s]@1\nk=<a b>@2\n"},
    {"# right after = gives empty value", "[s]\nk=#x\nm=  # y\n", "[s]@1\nk=<>@2\nm=<>@3\n"},
    {"line ending after = gives empty value", "[s]\nk=\nm =   \n", "[s]@1\nk=<>@2\nm=<>@3\n"},
    {"# inside a key is ordinary", "[s]\nk#1 #2=v\n", "[s]@1\nk#1 #2=<v>@2\n"},
    {"# and [ inside a section name are ordinary", "[a#b[c]\n", "[a#b[c]@1\n"},
    {"section name is raw", "[ a\tb ]\n", "[ a\tb ]@1\n"},
    {"text and comment after ] ignored", "[s] junk=1 # c\nk=v\n", "[s]@1\nk=<v>@2\n"},
    {"comment line after blanks", "[s]\n  \t# k=v\nk=v\n", "[s]@1\nk=<v>@3\n"},
    {"= in value is ordinary", "[s]\nk=a=b\n", "[s]@1\nk=<a=b>@2\n"},
    {"first byte = belongs to the key", "[s]\n==a\n", "[s]@1\n==<a>@2\n"},
    {"last key line without line feed", "[s]\n\nk = v ", "[s]@1\nk=<v>@3\n"},
    {"last line ending after =", "[s]\nk=", "[s]@1\nk=<>@2\n"},
    {"last line without = dropped", "[s]\nk", "[s]@1\n"},
    {"line without = ignored, section after it seen", "[a]\nnoequals\n[b]\nk=v\n", "[a]@1\n[b]@3\nk=<v>@4\n"},
    {"keys before first section ignored", "k=v\n x = y\n[a]\nx=y\n", "[a]@3\nx=<y>@4\n"},
    {"comment before first section", "# [x]\n[a]\n", "[a]@2\n"},
    {"section line without ] makes nothing and mutes keys", "[a]\nk=1\n[b\nx=2\ny=3\n[c]\nz=4\n",
     "[a]@1\nk=<1>@2\n[c]@6\nz=<4>@7\n"},
    {"[ anywhere starts a section outside one", "[bad\nk=[c] x\nx=1\n", "[c]@2\nx=<1>@3\n"},
    {"blanks before [ inside a section", "[a]\n\n \t[b]\nk=v\n", "[a]@1\n[b]@3\nk=<v>@4\n"},
    {"carriage returns ignored", "[s]\r\nk = v \r\nm=a\rb\r\n", "[s]@1\nk=<v>@2\nm=<ab>@3\n"},
    {"repeated sections kept apart", "[s]\na=1\n[t]\nb=2\n[s]\na=3\n",
     "[s]@1\na=<1>@2\n[s]@5\na=<3>@6\n[t]@3\nb=<2>@4\n"},
    {"repeated key keeps every value", "[s]\nk=1\nx=0\nk = 2\n", "[s]@1\nk=<1>@2\nk=<2>@4\nx=<0>@3\n"},
    {"names are case-sensitive", "[S]\nK=1\n[s]\nk=2\n", "[S]@1\nK=<1>@2\n[s]@3\nk=<2>@4\n"},
    {"high and control bytes are ordinary", "[s\x01]\nk\x02=\xff\xfe\n", "[s\x01]@1\nk\x02=<\xff\xfe>@2\n"},
    {"section name broken by line feed", "[a\nb]\n[c]\n", "[c]@3\n"},
};

class IniParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, StreamGivesTheTree) {
  std::istringstream in(GetParam().text);
  IniFile::File f;
  in >> f;
  EXPECT_EQ(flatten(f), GetParam().tree) << GetParam().what;
  // Parsing a stream makes the file count as open even though it has no name; Close() depends on
  // this state, as CloseOnlyClearsAnOpenedFile shows.
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.FileName(), "");
}

// Makes one test per table entry, numbered from 0 in table order, so inserting an entry renumbers
// those behind it.
INSTANTIATE_TEST_SUITE_P(Bytes, IniParse, ::testing::ValuesIn(parseCases));

// The same table through files on disk.
TEST_F(IniFileDisk, FilesGiveTheSameTreeAsStreams) {
  int i = 0;
  for (const ParseCase& c : parseCases) {
    // Each case gets a file of its own (/etc/case0.conf, /etc/case1.conf and so on), so no case
    // can read what an earlier one wrote.
    std::string path = "/etc/case" + std::to_string(i++) + ".conf";
    write(path, c.text);
    IniFile::File f;
    ASSERT_TRUE(f.Open(path)) << c.what;
    EXPECT_EQ(flatten(f), c.tree) << c.what;
    EXPECT_EQ(f.FileName(), path);
  }
}

TEST_F(IniFileDisk, PathConstructorAndOpenGoThroughTheRoot) {
  write("/etc/server.conf", "[traces]\nsignalling.hdlc = yes\n");
  IniFile::File f("/etc/server.conf");
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(flatten(f), "[traces]@1\nsignalling.hdlc=<yes>@2\n");
  // With the root gone the same path must fail, which shows that Open resolves it through the
  // root. This needs a host without an /etc/server.conf.
  Paths::setRoot("");
  IniFile::File g;
  EXPECT_FALSE(g.Open("/etc/server.conf"));  // not on this host
}

TEST_F(IniFileDisk, MissingFileIsEmptyAndLookupsStillWork) {
  IniFile::File f;
  EXPECT_FALSE(f.Open("/etc/none.conf"));
  EXPECT_FALSE(f.IsOpen());
  // The name is kept after a failed open, so a caller can still say which file was missing.
  EXPECT_EQ(f.FileName(), "/etc/none.conf");
  EXPECT_EQ(f.SectionCount(), 0);
  // operator[] creates the section on first use but gives it no occurrence: begin() equals end(),
  // and a loop over it runs zero times. The second lookup below must find this same node, so the
  // count stays at 1.
  IniFile::Section& s = f["traces"];
  EXPECT_EQ(s.SubSectionCount(), 0);
  EXPECT_EQ(s.begin(), s.end());
  EXPECT_EQ(&f["traces"], &s);
  EXPECT_EQ(f.SectionCount(), 1);
}

// On Linux a folder can be opened for reading and only the read fails, which makes this a
// different case from a missing file.
TEST_F(IniFileDisk, FolderIsNotAFile) {
  IniFile::File f;
  EXPECT_FALSE(f.Open("/etc"));
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(IniFileDisk, OpenReplacesThePreviousTree) {
  write("/etc/one.conf", "[a]\nk=1\n");
  write("/etc/two.conf", "[b]\nk=2\n");
  IniFile::File f;
  ASSERT_TRUE(f.Open("/etc/one.conf"));
  ASSERT_TRUE(f.Open("/etc/two.conf"));
  EXPECT_EQ(flatten(f), "[b]@1\nk=<2>@2\n");
  // A failed open clears the tree as well: section b from two.conf must not survive under the name
  // of a missing file.
  EXPECT_FALSE(f.Open("/etc/missing.conf"));
  EXPECT_EQ(f.SectionCount(), 0);
  // Sections left by lookups on a file that never opened go too.
  f["x"].NewSubSection(7);
  ASSERT_TRUE(f.Open("/etc/one.conf"));
  EXPECT_EQ(flatten(f), "[a]@1\nk=<1>@2\n");
}

TEST_F(IniFileDisk, StreamReplacesAnOpenedFile) {
  write("/etc/one.conf", "[a]\nk=1\n");
  IniFile::File f;
  ASSERT_TRUE(f.Open("/etc/one.conf"));
  std::istringstream in("[b]\n");
  in >> f;
  // The name goes with the old tree, so FileName() never names a file that the sections did not
  // come from.
  EXPECT_EQ(f.FileName(), "");
  EXPECT_EQ(flatten(f), "[b]@1\n");
}

TEST(IniFileTree, CloseOnlyClearsAnOpenedFile) {
  IniFile::File f;
  // Built by hand and never opened, so the first Close() leaves the section alone. After the
  // stream is parsed the file counts as open, and the second Close() empties it.
  f.NewSubSection("a", 3);
  f.Close();
  EXPECT_EQ(f.SectionCount(), 1);
  std::istringstream in("[b]\n");
  in >> f;
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.SectionCount(), 0);
  EXPECT_EQ(f.Find("b"), nullptr);
}

TEST(IniFileTree, LookupsGrowTheTreeFindDoesNot) {
  std::istringstream in("[s]\nk=v\n");
  IniFile::File f;
  in >> f;
  EXPECT_EQ(f.Find("t"), nullptr);
  EXPECT_EQ(f.SectionCount(), 1);
  IniFile::SubSection& ss = *f["s"].First();
  EXPECT_EQ(ss.Find("other"), nullptr);
  // operator[] adds the key without a value, taking KeyCount() from 1 to 2. Find() returned null
  // just before and now returns this same node.
  IniFile::Key& other = ss["other"];
  EXPECT_EQ(other.SubKeyCount(), 0);
  EXPECT_EQ(ss.KeyCount(), 2);
  EXPECT_EQ(ss.Find("other"), &other);
  EXPECT_EQ(ss["k"].First()->mValue, "v");
}

TEST(IniFileTree, CheckEmptyAddsOnlyWhenEmpty) {
  IniFile::File f;
  IniFile::Section& s = f["s"];
  s.CheckEmpty();
  ASSERT_EQ(s.SubSectionCount(), 1);
  // Line -1 marks a node that CheckEmpty() added and that stands on no line of any input.
  EXPECT_EQ(s.First()->LineNo(), -1);
  s.CheckEmpty();
  EXPECT_EQ(s.SubSectionCount(), 1);

  IniFile::Key& k = (*s.First())["k"];
  k.CheckEmpty();
  ASSERT_EQ(k.SubKeyCount(), 1);
  EXPECT_EQ(k.First()->mValue, "");
  EXPECT_EQ(k.First()->mLineNo, -1);
  k.CheckEmpty();
  EXPECT_EQ(k.SubKeyCount(), 1);
  // Adding by name reaches the key that already exists: the new value goes behind the empty one
  // from CheckEmpty(), and Prev() leads back to it.
  s.First()->NewSubKey("k", "x", 4);
  EXPECT_EQ(k.SubKeyCount(), 2);
  EXPECT_EQ(k.Last()->mValue, "x");
  EXPECT_EQ(k.Last()->Prev(), k.First());
}

TEST(IniFileTree, IteratorStopsAtNullAndStaysThere) {
  IniFile::File f;
  IniFile::Section& s = f["s"];
  s.NewSubSection(1);
  s.NewSubSection(2);
  IniFile::GenericIterator<IniFile::SubSection> it = s.begin();
  IniFile::GenericIterator<IniFile::SubSection> old = it++;
  EXPECT_EQ(old->LineNo(), 1);
  EXPECT_EQ((*it).LineNo(), 2);
  ++it;
  EXPECT_FALSE(it != s.end());
  // One more step from the end must stay at the end instead of following a null node.
  ++it;
  EXPECT_FALSE(it != s.end());
}

TEST(IniFileTree, DumpWritesEveryLevel) {
  // The dump is compared byte for byte, and each level writes its own block before those of its
  // children.
  std::istringstream in("[s]\nk=v w\n");
  IniFile::File f;
  in >> f;
  std::ostringstream os;
  f.Dump(os);
  EXPECT_EQ(os.str(),
            "dumping IniFile::File\nmFileName=\"\"\n\nmSectionCount=1\n"
            "dumping IniFile::Section\nmName=\"s\"\nmSubSectionCount=1\n"
            "dumping IniFile::SubSection\nmLineNo=\"1\"\nmKeyCount=1\n"
            "dumping IniFile::Key\nmName=\"k\"\nmSubKeyCount=1\n"
            "dumping IniFile::SubKey\nmValue=\"v w\"\nmLineNo=2\n");
}

TEST(IniFileTree, ManyLinesAreCountedByLineFeeds) {
  std::string text = "[s]\n";
  for (int i = 0; i < 5000; ++i) text += (i % 2) ? "\r\n" : "# c [x]\n";
  text += "k=v\n";
  std::istringstream in(text);
  IniFile::File f;
  in >> f;
  EXPECT_EQ(flatten(f), "[s]@1\nk=<v>@5002\n");
}

// ---- typed accessors ----

struct BoolCase {
  const char* text;
  bool def;
  bool want;
};

TEST(IniSubKey, GetBoolTakesExactWordsOnly) {
  // Words that are known are tried with the opposite default, so merely returning the default
  // would fail. For other texts want equals def. "enabled" is one of these here, though the
  // boolean binding of IniFile::Reader accepts it.
  const BoolCase cases[] = {
      {"true", false, true},  {"yes", false, true},  {"1", false, true},   {"on", false, true},
      {"false", true, false}, {"no", true, false},   {"0", true, false},   {"off", true, false},
      {"True", false, false}, {"YES", true, true},   {"On", false, false}, {"enabled", false, false},
      {"", true, true},       {"1 ", false, false},  {"01", true, true},
  };
  for (const BoolCase& c : cases) {
    IniFile::SubKey k(c.text, 1);
    EXPECT_EQ(k.GetBool(c.def), c.want) << '"' << c.text << '"';
  }
}

TEST(IniSubKey, GetIntReadsALeadingDecimalNumber) {
  // Reading is decimal and stops at the first other character: "0x1f" gives 0 and "010" gives 10.
  // The default 99 comes back only when there is no number at all, while numbers out of range are
  // held at the limits of int.
  const struct {
    const char* text;
    int want;
  } cases[] = {
      {"12abc", 12},      {"  -7", -7},       {"+3", 3},           {"0x1f", 0},     {"010", 10},
      {"abc", 99},        {"", 99},           {"-", 99},           {"2147483647", 2147483647},
      {"99999999999", 2147483647},            {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    IniFile::SubKey k(c.text, 1);
    EXPECT_EQ(k.GetInt(99), c.want) << '"' << c.text << '"';
  }
}

TEST(IniSubKey, SettersWriteText) {
  IniFile::SubKey k("", 1);
  k.SetBool(true);
  EXPECT_EQ(k.mValue, "yes");
  k.SetBool(false);
  EXPECT_EQ(k.mValue, "no");
  k.SetInt(-42);
  EXPECT_EQ(k.mValue, "-42");
  EXPECT_EQ(k.GetInt(0), -42);

  // Six significant digits are kept, so 1234567 becomes 1.23457e+06. Exponents appear from a
  // million upwards and below 0.0001, which is why 100000 and 0.0001 are still written plainly.
  const struct {
    float f;
    const char* text;
  } floats[] = {{1.5f, "1.5"}, {100000.f, "100000"}, {1234567.f, "1.23457e+06"}, {0.0001f, "0.0001"},
                {0.00001f, "1e-05"}, {-2.f, "-2"}};
  for (const auto& c : floats) {
    k.SetFloat(c.f);
    EXPECT_EQ(k.mValue, c.text);
  }
}

// As with GetInt, text behind the number is ignored and the default is used only if no number
// starts the text.
TEST(IniSubKey, GetFloatReadsALeadingNumber) {
  EXPECT_FLOAT_EQ(IniFile::SubKey("2.5x", 1).GetFloat(0.f), 2.5f);
  EXPECT_FLOAT_EQ(IniFile::SubKey(" -1e2", 1).GetFloat(0.f), -100.f);
  EXPECT_FLOAT_EQ(IniFile::SubKey("x2", 1).GetFloat(7.f), 7.f);
  EXPECT_FLOAT_EQ(IniFile::SubKey("", 1).GetFloat(7.f), 7.f);
}

}  // namespace
