// IniFile::Reader: binds the keys of one section occurrence to typed
// variables. Declare the required and optional keys, then parse() once:
//
//   IniFile::Reader reader("snmpagent: ", std::cerr);
//   reader.required.add(&host, "host", nullptr);
//   bool& hasPort = reader.optional.add(&port, "port", nullptr);
//   if (!reader.parse(sub)) return;  // a message was written
//
// Every problem is one message (each line starting with the prefix) on the
// reader's stream. A variable is only written when its value was accepted.
#ifndef MOLVANE_CORE_INIREADER_H
#define MOLVANE_CORE_INIREADER_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/IniFile.h"

namespace IniFile {

// One row of a name table; the table ends with a row whose name is null.
template <class T>
struct Symbol {
  const char* name;
  T value;
};

namespace Private {

// A key bound to a variable. do_parse sets the variable only when it
// accepts the text.
class KeyValue {
 public:
  KeyValue() = default;
  KeyValue(const KeyValue&) = delete;
  KeyValue& operator=(const KeyValue&) = delete;
  virtual ~KeyValue() = default;
  virtual const char* name() const = 0;
  virtual bool do_parse(const char* text) = 0;

  bool valid = false;  // set by Reader::parse
};

// Integer text with its base from its form (0x.. hex, 0.. octal, else
// decimal); the whole, non-empty text must be used and fit in T.
template <class T>
bool parse_integer(const char* text, T* out) {
  using V = typename std::conditional<std::is_enum<T>::value, std::underlying_type<T>, std::common_type<T>>::type::type;
  static_assert(std::is_integral<V>::value, "bindable types are integers and enumerations");
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  if (std::is_signed<V>::value) {
    long long v = std::strtoll(text, &end, 0);
    if (*end != '\0' || end == text || errno == ERANGE) return false;
    if (v < static_cast<long long>(std::numeric_limits<V>::min()) ||
        v > static_cast<long long>(std::numeric_limits<V>::max()))
      return false;
    *out = static_cast<T>(static_cast<V>(v));
  } else {
    // strtoull takes "-1" as its largest value; refuse signs here.
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    if (*p == '-') return false;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (*end != '\0' || end == text || errno == ERANGE) return false;
    if (v > static_cast<unsigned long long>(std::numeric_limits<V>::max())) return false;
    *out = static_cast<T>(static_cast<V>(v));
  }
  return true;
}

// General binding (integers and enumerations): a name from the table, else
// an integer.
template <class T>
class TKeyValue : public KeyValue {
 public:
  TKeyValue(T* var, const char* name, const Symbol<T>* symbols) : mVar(var), mName(name), mSymbols(symbols) {}
  const char* name() const override { return mName; }
  bool do_parse(const char* text) override {
    if (mSymbols) {
      for (const Symbol<T>* s = mSymbols; s->name; ++s) {
        if (std::strcmp(s->name, text) == 0) {
          *mVar = s->value;
          return true;
        }
      }
    }
    return parse_integer(text, mVar);
  }

 private:
  T* mVar;
  const char* mName;
  const Symbol<T>* mSymbols;
};

// "true"/"false", "yes"/"no", "enabled"/"disabled", "enable"/"disable",
// "1"/"0", exactly.
template <>
class TKeyValue<bool> : public KeyValue {
 public:
  TKeyValue(bool* var, const char* name, const Symbol<bool>* = nullptr) : mVar(var), mName(name) {}
  const char* name() const override { return mName; }
  bool do_parse(const char* text) override;

 private:
  bool* mVar;
  const char* mName;
};

// Any text, the empty one included.
template <>
class TKeyValue<std::string> : public KeyValue {
 public:
  TKeyValue(std::string* var, const char* name, const Symbol<std::string>* = nullptr) : mVar(var), mName(name) {}
  const char* name() const override { return mName; }
  bool do_parse(const char* text) override {
    *mVar = text;
    return true;
  }

 private:
  std::string* mVar;
  const char* mName;
};

}  // namespace Private

class Reader {
 public:
  // The bindings of one kind, in order of add; owns them.
  class Field {
   public:
    Field() = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;
    ~Field();

    // The name is not copied: it must outlive the reader. Returns the
    // binding's valid flag, which tells after parse() whether it was taken.
    template <class T>
    bool& add(T* var, const char* name, const Symbol<T>* symbols = nullptr) {
      return add(new Private::TKeyValue<T>(var, name, symbols));
    }
    // Takes ownership.
    bool& add(Private::KeyValue* kv);

    const std::vector<Private::KeyValue*>& bindings() const { return mList; }

   private:
    std::vector<Private::KeyValue*> mList;
  };

  Reader(const std::string& prefix, std::ostream& os) : mPrefix(prefix), mOs(&os) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // True when every required key is present once and accepted. The first
  // required problem ends it (the optional keys are then not read).
  bool parse(SubSection& sub);

  Field required;
  Field optional;

 private:
  bool parseRequired(SubSection& sub, Private::KeyValue& kv);
  void parseOptional(SubSection& sub, Private::KeyValue& kv);

  std::string mPrefix;
  std::ostream* mOs;
};

}  // namespace IniFile

#endif
