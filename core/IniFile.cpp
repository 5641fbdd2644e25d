/*
 * Builds and serves the tree of sections, occurrences, keys and values of a configuration text.
 * File::Open and operator>> discard the old tree and call File::Parse, which feeds a Parser byte
 * by byte; the Parser adds an occurrence at the "]" of a section line and a value at the end of a
 * key line. The child lists own the nodes, while the maps hold plain pointers into them for lookup
 * by name, so map and list must be filled and cleared together. Pointers and references into the
 * tree end when it is discarded.
 */
#include "core/IniFile.h"

#include <fcntl.h>

#include <climits>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>

#include "core/RegularFile.h"

namespace IniFile {

// ---- SubKey ----

bool SubKey::GetBool(bool def) const {
  // The comparison is case-sensitive: "Yes" gives def.
  if (mValue == "true" || mValue == "yes" || mValue == "1" || mValue == "on") return true;
  if (mValue == "false" || mValue == "no" || mValue == "0" || mValue == "off") return false;
  return def;
}

void SubKey::SetBool(bool b) { mValue = b ? "yes" : "no"; }

int SubKey::GetInt(int def) const {
  const char* s = mValue.c_str();
  char* end = nullptr;
  // Decimal only, like "%d"; a number out of range is clamped.
  long long v = std::strtoll(s, &end, 10);
  // Nothing was consumed, as with "" or "abc"; a real "0" moves end and gives 0.
  if (end == s) return def;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void SubKey::SetInt(int i) { mValue = std::to_string(i); }

float SubKey::GetFloat(float def) const {
  const char* s = mValue.c_str();
  char* end = nullptr;
  float v = std::strtof(s, &end);
  if (end == s) return def;
  return v;
}

void SubKey::SetFloat(float f) {
  std::ostringstream os;
  // The stream's default of six significant digits applies, so 1234567 is stored as "1.23457e+06".
  os << f;
  mValue = os.str();
}

void SubKey::Dump(std::ostream& os) const {
  os << "dumping IniFile::SubKey\n";
  os << "mValue=\"" << mValue << "\"\n";
  os << "mLineNo=" << mLineNo << '\n';
}

// ---- Key ----

SubKey* Key::NewSubKey(const std::string& value, int lineNo) { return mSubKeys.Append(new SubKey(value, lineNo)); }

void Key::CheckEmpty() {
  // Afterwards First() and Last() are not null, and line -1 tells the made-up value from one that
  // was read.
  if (mSubKeys.Count() == 0) NewSubKey("", -1);
}

void Key::Dump(std::ostream& os) const {
  os << "dumping IniFile::Key\n";
  os << "mName=\"" << mName << "\"\n";
  os << "mSubKeyCount=" << mSubKeys.Count() << '\n';
  for (const SubKey& sk : *this) sk.Dump(os);
}

// ---- SubSection ----

Key& SubSection::operator[](const std::string& name) {
  auto it = mKeyMap.find(name);
  if (it != mKeyMap.end()) return *it->second;
  Key* k = mKeys.Append(new Key(name));
  // The list keeps the order of creation and the map finds by name; a key missing from either
  // would be lost to iteration or to lookup.
  mKeyMap.emplace(name, k);
  return *k;
}

const Key* SubSection::Find(const std::string& name) const {
  auto it = mKeyMap.find(name);
  return it == mKeyMap.end() ? nullptr : it->second;
}

SubKey* SubSection::NewSubKey(const std::string& name, const std::string& value, int lineNo) {
  // A repeated name adds another value to the same Key and replaces nothing.
  return (*this)[name].NewSubKey(value, lineNo);
}

void SubSection::Dump(std::ostream& os) const {
  os << "dumping IniFile::SubSection\n";
  os << "mLineNo=\"" << mLineNo << "\"\n";
  os << "mKeyCount=" << mKeys.Count() << '\n';
  for (const Key& k : *this) k.Dump(os);
}

// ---- Section ----

SubSection* Section::NewSubSection(int lineNo) { return mSubSections.Append(new SubSection(lineNo)); }

void Section::CheckEmpty() {
  if (mSubSections.Count() == 0) NewSubSection(-1);
}

void Section::Dump(std::ostream& os) const {
  os << "dumping IniFile::Section\n";
  os << "mName=\"" << mName << "\"\n";
  os << "mSubSectionCount=" << mSubSections.Count() << '\n';
  for (const SubSection& ss : *this) ss.Dump(os);
}

// ---- File ----

File::File(const std::string& path) { Open(path); }

File::~File() {
  mSectionMap.clear();
  mSections.Clear();
}

bool File::Open(const std::string& path) {
  Close();
  // Close() returns early on a File that was never opened, yet operator[] may have filled its
  // tree, so the tree is cleared here as well.
  mSectionMap.clear();
  mSections.Clear();
  mFileName = path;
  // Anything but a regular file (a folder, a FIFO, a device) is refused and
  // treated as missing.
  std::string text;
  // On failure the tree is empty and IsOpen() is false, but FileName() already gives the path that
  // was tried.
  if (!RegularFile::ReadAll(RegularFile::Open(path, O_RDONLY), text)) return false;
  std::istringstream in(text);
  Parse(in);
  return mOpened;
}

void File::Close() {
  if (!mOpened) return;
  mSectionMap.clear();
  mSections.Clear();
  mOpened = false;
}

Section& File::operator[](const std::string& name) {
  auto it = mSectionMap.find(name);
  if (it != mSectionMap.end()) return *it->second;
  Section* s = mSections.Append(new Section(name));
  mSectionMap.emplace(name, s);
  return *s;
}

const Section* File::Find(const std::string& name) const {
  auto it = mSectionMap.find(name);
  return it == mSectionMap.end() ? nullptr : it->second;
}

SubSection* File::NewSubSection(const std::string& name, int lineNo) { return (*this)[name].NewSubSection(lineNo); }

void File::Dump(std::ostream& os) const {
  os << "dumping IniFile::File\n";
  os << "mFileName=\"" << mFileName << "\"\n";
  os << '\n';
  os << "mSectionCount=" << mSections.Count() << '\n';
  for (const Section& s : *this) s.Dump(os);
}

namespace {

// The line parser: fed one byte at a time, builds the tree into a File.
class Parser {
 public:
  explicit Parser(File& file) : mFile(file) {}

  void Feed(char c) {
    // Carriage returns are dropped everywhere, so CR LF line ends read like LF.
    if (c == '\r') return;
    if (mComment) {
      if (c != '\n') return;
      // The line feed that ends a comment still goes to Handle, because it must also end the line:
      // "a = 5 # x" stores "5" at that point.
      mComment = false;
    }
    Handle(c);
    // Counted after Handle, so a key stored at its line feed gets the number of its own line.
    if (c == '\n') ++mLineNo;
  }

  // End of input: an open key line is stored as a line feed would store it.
  void Finish() {
    // A last line without a line feed keeps its value; a key still waiting for its "=" is dropped.
    if (mState == kValueStart || mState == kValue) StoreKey();
  }

 private:
  // The state says which part of a line is being read. Comments are tracked apart in mComment, so
  // the state survives them and the line feed is handled as if the comment were absent.
  enum State { kOutside, kSectionName, kSectionTail, kLineStart, kKey, kValueStart, kValue };

  void Handle(char c) {
    switch (mState) {
      // Text before the first section line is ignored, key lines included.
      case kOutside:
        if (c == '#') {
          mComment = true;
        } else if (c == '[') {
          mSectionName.clear();
          mState = kSectionName;
        }
        break;
      case kSectionName:
        if (c == '\n') {
          // A name not closed on its line is abandoned, and the key lines after it are ignored
          // until the next "[".
          mState = kOutside;
        } else if (c == ']') {
          // Each section line makes a new occurrence, even for a known name, and later keys go to
          // it.
          mCurrent = mFile.NewSubSection(mSectionName, mLineNo);
          mState = kSectionTail;
        } else {
          mSectionName += c;
        }
        break;
      case kSectionTail:
        if (c == '\n')
          mState = kLineStart;
        else if (c == '#')
          mComment = true;
        break;
      case kLineStart:
        if (c == '#') {
          mComment = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
        } else if (c == '[') {
          mSectionName.clear();
          mState = kSectionName;
        } else {
          mKey.assign(1, c);
          mSpaces = 0;
          mState = kKey;
        }
        break;
      case kKey:
        // Spaces are only counted until it is known what follows. In "max rate  = 5" the single
        // space is put back before "r", the two before "=" are dropped, and the key is "max rate".
        if (c == ' ') {
          ++mSpaces;
        } else if (c == '=') {
          mValue.clear();
          mSpaces = 0;
          mState = kValueStart;
        } else if (c == '\n') {
          // A line without "=" stores nothing.
          mKey.clear();
          mSpaces = 0;
          mState = kLineStart;
        } else {
          TakePendingSpaces(mKey);
          mKey += c;
        }
        break;
      case kValueStart:
        if (c == ' ') {
        } else if (c == '#') {
          // The state stays kValueStart, so "key = # note" stores an empty value at the line feed.
          mComment = true;
        } else if (c == '\n') {
          StoreKey();
        } else {
          mValue.assign(1, c);
          mSpaces = 0;
          mState = kValue;
        }
        break;
      case kValue:
        if (c == ' ') {
          ++mSpaces;
        } else if (c == '#' && mSpaces > 0) {
          // A "#" opens a comment only after a space: "a#b" is kept whole, while "a #b" gives "a".
          mSpaces = 0;
          mComment = true;
        } else if (c == '\n') {
          StoreKey();
        } else {
          TakePendingSpaces(mValue);
          mValue += c;
        }
        break;
    }
  }

  void TakePendingSpaces(std::string& s) {
    // Called before the next visible character is added, so inner spaces survive and trailing ones
    // never reach the text.
    s.append(mSpaces, ' ');
    mSpaces = 0;
  }

  void StoreKey() {
    // A key line is only reached after a section line, so mCurrent is set.
    if (mCurrent) mCurrent->NewSubKey(mKey, mValue, mLineNo);
    mKey.clear();
    mValue.clear();
    mSpaces = 0;
    mState = kLineStart;
  }

  File& mFile;
  State mState = kOutside;
  int mLineNo = 1;
  bool mComment = false;
  std::string::size_type mSpaces = 0;
  // The latest occurrence, owned by the tree in mFile; null until a section line was read.
  SubSection* mCurrent = nullptr;
  std::string mSectionName;
  std::string mKey;
  std::string mValue;
};

}  // namespace

void File::Parse(std::istream& is) {
  // Set before reading, so an empty stream also counts as open and a later Close() discards the
  // tree.
  mOpened = true;
  Parser parser(*this);
  std::streambuf* sb = is.rdbuf();
  if (sb) {
    char buf[4096];
    for (;;) {
      // Reading from the buffer directly keeps the white space and line feeds that the Parser
      // needs.
      std::streamsize n = sb->sgetn(buf, sizeof buf);
      if (n <= 0) break;
      for (std::streamsize i = 0; i < n; ++i) parser.Feed(buf[i]);
    }
  }
  parser.Finish();
  // sgetn leaves the stream state alone, so the end is marked here; failbit is not set, and a
  // stream that was good still tests true.
  is.setstate(std::ios::eofbit);
}

std::istream& operator>>(std::istream& is, File& file) {
  file.Close();
  file.mSectionMap.clear();
  file.mSections.Clear();
  file.mFileName.clear();
  file.Parse(is);
  return is;
}

}  // namespace IniFile
