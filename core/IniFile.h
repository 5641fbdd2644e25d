// IniFile: the configuration file as a tree of text. A File holds Sections
// by name; every "[name]" line adds one SubSection (occurrence) to its
// Section; every "key = value" line adds one SubKey (value occurrence) to the
// Key of that name in the current occurrence. Each occurrence keeps the line
// it came from, so readers can tell a missing key from a repeated one.
//
// Values stay text; IniFile::Reader (core/IniReader.h) binds them to typed
// variables. Lookups by name always succeed: an absent name is created empty.
#ifndef MOLVANE_CORE_INIFILE_H
#define MOLVANE_CORE_INIFILE_H

#include <iosfwd>
#include <map>
#include <string>

namespace IniFile {

class File;
class Section;
class SubSection;
class Key;
class SubKey;

namespace Private {

template <class T>
class ChildList;

// Links of an element on its owner's list.
template <class T>
class Item {
 public:
  T* Next() const { return mNext; }
  T* Prev() const { return mPrev; }

 private:
  friend class ChildList<T>;
  T* mNext = nullptr;
  T* mPrev = nullptr;
};

// An owner's children in order of creation; deletes them when cleared.
template <class T>
class ChildList {
 public:
  ChildList() = default;
  ChildList(const ChildList&) = delete;
  ChildList& operator=(const ChildList&) = delete;
  ~ChildList() { Clear(); }

  T* Append(T* e) {
    e->mNext = nullptr;
    e->mPrev = mLast;
    if (mLast)
      mLast->mNext = e;
    else
      mFirst = e;
    mLast = e;
    ++mCount;
    return e;
  }

  void Clear() {
    T* p = mFirst;
    mFirst = mLast = nullptr;
    mCount = 0;
    while (p) {
      T* n = p->mNext;
      delete p;
      p = n;
    }
  }

  int Count() const { return mCount; }
  T* First() const { return mFirst; }
  T* Last() const { return mLast; }

 private:
  int mCount = 0;
  T* mFirst = nullptr;
  T* mLast = nullptr;
};

}  // namespace Private

// Walks one list of the tree; the end iterator holds null.
template <class T>
class GenericIterator {
 public:
  explicit GenericIterator(T* e = nullptr) : mCurrent(e) {}

  bool operator!=(const GenericIterator& o) const { return mCurrent != o.mCurrent; }
  bool operator==(const GenericIterator& o) const { return mCurrent == o.mCurrent; }
  GenericIterator& operator++() {
    if (mCurrent) mCurrent = mCurrent->Next();
    return *this;
  }
  GenericIterator operator++(int) {
    GenericIterator old(*this);
    ++*this;
    return old;
  }
  T& operator*() const { return *mCurrent; }
  T* operator->() const { return mCurrent; }

 private:
  T* mCurrent;
};

// One occurrence of a key's value.
class SubKey : public Private::Item<SubKey> {
 public:
  SubKey(const std::string& value, int lineNo) : mValue(value), mLineNo(lineNo) {}
  SubKey(const SubKey&) = delete;
  SubKey& operator=(const SubKey&) = delete;

  // "true"/"yes"/"1"/"on" and "false"/"no"/"0"/"off" exactly; else def.
  bool GetBool(bool def) const;
  void SetBool(bool b);
  // Leading decimal number ("12abc" gives 12); def when there is none.
  int GetInt(int def) const;
  void SetInt(int i);
  float GetFloat(float def) const;
  void SetFloat(float f);

  void Dump(std::ostream& os) const;

  std::string mValue;
  int mLineNo;  // -1 when made by Key::CheckEmpty
};

// A key of one section occurrence with all its values in file order.
class Key : public Private::Item<Key> {
 public:
  explicit Key(const std::string& name) : mName(name) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  SubKey* NewSubKey(const std::string& value, int lineNo);
  // Adds the value "" (line -1) when the key has none.
  void CheckEmpty();
  void Dump(std::ostream& os) const;

  const std::string& Name() const { return mName; }
  int SubKeyCount() const { return mSubKeys.Count(); }
  SubKey* First() const { return mSubKeys.First(); }
  SubKey* Last() const { return mSubKeys.Last(); }
  GenericIterator<SubKey> begin() const { return GenericIterator<SubKey>(mSubKeys.First()); }
  GenericIterator<SubKey> end() const { return GenericIterator<SubKey>(); }

 private:
  std::string mName;
  Private::ChildList<SubKey> mSubKeys;
};

// One "[name]" occurrence with its keys.
class SubSection : public Private::Item<SubSection> {
 public:
  explicit SubSection(int lineNo) : mLineNo(lineNo) {}
  SubSection(const SubSection&) = delete;
  SubSection& operator=(const SubSection&) = delete;

  // The key of that name; an absent one is created without values.
  Key& operator[](const std::string& name);
  // The key of that name or null; never grows the tree.
  const Key* Find(const std::string& name) const;
  SubKey* NewSubKey(const std::string& name, const std::string& value, int lineNo);
  void Dump(std::ostream& os) const;

  int LineNo() const { return mLineNo; }
  int KeyCount() const { return mKeys.Count(); }
  Key* First() const { return mKeys.First(); }
  Key* Last() const { return mKeys.Last(); }
  GenericIterator<Key> begin() const { return GenericIterator<Key>(mKeys.First()); }
  GenericIterator<Key> end() const { return GenericIterator<Key>(); }

 private:
  int mLineNo;  // -1 when made by Section::CheckEmpty
  Private::ChildList<Key> mKeys;
  std::map<std::string, Key*> mKeyMap;
};

// All occurrences of one section name, in file order.
class Section : public Private::Item<Section> {
 public:
  explicit Section(const std::string& name) : mName(name) {}
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  SubSection* NewSubSection(int lineNo);
  // Adds one occurrence (line -1) when the section has none.
  void CheckEmpty();
  void Dump(std::ostream& os) const;

  const std::string& Name() const { return mName; }
  int SubSectionCount() const { return mSubSections.Count(); }
  SubSection* First() const { return mSubSections.First(); }
  SubSection* Last() const { return mSubSections.Last(); }
  GenericIterator<SubSection> begin() const { return GenericIterator<SubSection>(mSubSections.First()); }
  GenericIterator<SubSection> end() const { return GenericIterator<SubSection>(); }

 private:
  std::string mName;
  Private::ChildList<SubSection> mSubSections;
};

class File {
 public:
  File() = default;
  explicit File(const std::string& path);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Discards the tree, then reads the file at path (RegularFile: never
  // waits, anything but a regular file is refused with one line). False,
  // with an empty tree, when it cannot be read.
  bool Open(const std::string& path);
  // Discards the tree of an opened file.
  void Close();
  void Sync() {}

  // The section of that name; an absent one is created without occurrences.
  Section& operator[](const std::string& name);
  // The section of that name or null; never grows the tree.
  const Section* Find(const std::string& name) const;
  SubSection* NewSubSection(const std::string& name, int lineNo);
  void Dump(std::ostream& os) const;

  const std::string& FileName() const { return mFileName; }
  bool IsOpen() const { return mOpened; }
  int SectionCount() const { return mSections.Count(); }
  Section* First() const { return mSections.First(); }
  Section* Last() const { return mSections.Last(); }
  GenericIterator<Section> begin() const { return GenericIterator<Section>(mSections.First()); }
  GenericIterator<Section> end() const { return GenericIterator<Section>(); }

 private:
  friend std::istream& operator>>(std::istream& is, File& file);
  void Parse(std::istream& is);

  std::string mFileName;
  bool mOpened = false;
  Private::ChildList<Section> mSections;
  std::map<std::string, Section*> mSectionMap;
};

// Discards the tree and parses the stream to its end; the file name becomes "".
std::istream& operator>>(std::istream& is, File& file);

}  // namespace IniFile

#endif
