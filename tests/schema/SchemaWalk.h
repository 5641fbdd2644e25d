// Generic walks over the constant type descriptions of generated modules,
// for the schema tests: what kind of value a description makes, the counts
// of a module's types, the types, alternatives, items and optional fields
// reachable from a top type, and a builder of sample values that together
// visit all of them (every CHOICE alternative, every ENUMERATED number,
// every OPTIONAL and extension field present and absent, lists of 0, 1 and
// 2 elements, numbers and sizes at the ends of their ranges).
//
// Nothing here knows a schema type by name: it reads what the generator
// wrote, so it serves the test modules and the message schema alike.
#ifndef MOLVANE_TESTS_SCHEMA_SCHEMAWALK_H
#define MOLVANE_TESTS_SCHEMA_SCHEMAWALK_H

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "asn1/Module.h"
#include "core/Hex.h"
#include "testing/Hex.h"

namespace SchemaTest {

using ASN1::AbstractData;
using Value = std::unique_ptr<AbstractData>;

enum class Kind {
  Null,
  Boolean,
  Integer,
  Enumerated,
  ObjectId,
  BitString,
  OctetString,
  String,
  BmpString,
  Time,
  Choice,
  Sequence,
  List,
  Open,
};

inline const AbstractData::InfoType* infoOf(const void* info) {
  return static_cast<const AbstractData::InfoType*>(info);
}

// A new value of the type that info describes, made as decoders make it.
inline Value make(const void* info) { return Value(infoOf(info)->create(info)); }

inline Kind kindOf(const AbstractData& v) {
  if (dynamic_cast<const ASN1::SEQUENCE*>(&v)) return Kind::Sequence;
  if (dynamic_cast<const ASN1::CHOICE*>(&v)) return Kind::Choice;
  if (dynamic_cast<const ASN1::ENUMERATED*>(&v)) return Kind::Enumerated;
  if (dynamic_cast<const ASN1::SEQUENCE_OF_Base*>(&v)) return Kind::List;
  if (dynamic_cast<const ASN1::INTEGER*>(&v)) return Kind::Integer;
  if (dynamic_cast<const ASN1::BOOLEAN*>(&v)) return Kind::Boolean;
  if (dynamic_cast<const ASN1::Null*>(&v)) return Kind::Null;
  if (dynamic_cast<const ASN1::OCTET_STRING*>(&v)) return Kind::OctetString;
  if (dynamic_cast<const ASN1::AbstractString*>(&v)) return Kind::String;
  if (dynamic_cast<const ASN1::BMPString*>(&v)) return Kind::BmpString;
  if (dynamic_cast<const ASN1::BIT_STRING*>(&v)) return Kind::BitString;
  if (dynamic_cast<const ASN1::OBJECT_IDENTIFIER*>(&v)) return Kind::ObjectId;
  if (dynamic_cast<const ASN1::GeneralizedTime*>(&v)) return Kind::Time;
  if (dynamic_cast<const ASN1::OpenData*>(&v)) return Kind::Open;
  throw std::logic_error(std::string("unknown value class ") + typeid(v).name());
}

inline Kind kindOf(const void* info) { return kindOf(*make(info)); }

// An ENUMERATED description's items as (name, number), schema order.
inline std::vector<std::pair<std::string, int>> enumItems(const ASN1::ENUMERATED::InfoType& d) {
  std::vector<std::pair<std::string, int>> out;
  int previous = -1;
  for (uint32_t i = 0; i < d.valueNameCount; ++i) {
    std::string entry = d.valueNames[i];
    std::string::size_type eq = entry.find('=');
    int number = previous + 1;
    if (eq != std::string::npos) {
      number = std::atoi(entry.c_str() + eq + 1);
      entry.erase(eq);
    }
    out.push_back(std::make_pair(entry, number));
    previous = number;
  }
  return out;
}

// The distinct item numbers that aligned PER can carry (0 to maxValue).
inline std::vector<int> encodableNumbers(const ASN1::ENUMERATED::InfoType& d) {
  std::set<int> numbers;
  for (const auto& item : enumItems(d))
    if (item.second >= 0 && item.second <= d.maxValue) numbers.insert(item.second);
  return std::vector<int>(numbers.begin(), numbers.end());
}

// ---- a module's census --------------------------------------------------

struct Census {
  unsigned types = 0;
  unsigned sequences = 0, fields = 0;
  unsigned choices = 0, alternatives = 0;
  unsigned enumerations = 0, items = 0;

  Census& operator+=(const Census& o) {
    types += o.types;
    sequences += o.sequences;
    fields += o.fields;
    choices += o.choices;
    alternatives += o.alternatives;
    enumerations += o.enumerations;
    items += o.items;
    return *this;
  }
  bool operator==(const Census& o) const {
    return types == o.types && sequences == o.sequences && fields == o.fields && choices == o.choices &&
           alternatives == o.alternatives && enumerations == o.enumerations && items == o.items;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Census& c) {
  return os << c.types << " types; " << c.sequences << " SEQUENCE with " << c.fields << " fields; "
            << c.choices << " CHOICE with " << c.alternatives << " alternatives; " << c.enumerations
            << " ENUMERATED with " << c.items << " items";
}

// Counts the module's types by making a value of each and looking at its class.
inline Census census(const ASN1::Module& m) {
  Census c;
  for (uint32_t i = 0; i < m.typeCount; ++i) {
    ++c.types;
    Value v = make(m.types[i].info);
    if (const auto* s = dynamic_cast<const ASN1::SEQUENCE*>(v.get())) {
      ++c.sequences;
      c.fields += s->info()->rootFieldCount + s->info()->extensionFieldCount;
    } else if (const auto* ch = dynamic_cast<const ASN1::CHOICE*>(v.get())) {
      ++c.choices;
      c.alternatives += ch->info()->selectionCount;
    } else if (const auto* e = dynamic_cast<const ASN1::ENUMERATED*>(v.get())) {
      ++c.enumerations;
      c.items += e->info()->valueNameCount;
    }
  }
  return c;
}

// ---- what a top type reaches --------------------------------------------

// (description, position): a CHOICE alternative, an OPTIONAL or extension
// field of a SEQUENCE, or an ENUMERATED number.
typedef std::set<std::pair<const void*, int>> Marks;

struct Reach {
  std::set<const void*> types;
  Marks alternatives;
  Marks optionalFields;
  Marks numbers;
};

namespace detail {

inline void reachInto(const void* info, Reach& r) {
  if (!r.types.insert(info).second) return;
  Value v = make(info);
  switch (kindOf(*v)) {
    case Kind::Sequence: {
      const ASN1::SEQUENCE::InfoType* d = static_cast<ASN1::SEQUENCE*>(v.get())->info();
      for (uint32_t i = 0; i < d->rootFieldCount + d->extensionFieldCount; ++i) {
        if (i >= d->rootFieldCount || d->fieldIds[i] >= 0) r.optionalFields.insert(std::make_pair(info, int(i)));
        reachInto(d->fieldInfos[i], r);
      }
      break;
    }
    case Kind::Choice: {
      const ASN1::CHOICE::InfoType* d = static_cast<ASN1::CHOICE*>(v.get())->info();
      for (uint32_t i = 0; i < d->selectionCount; ++i) {
        r.alternatives.insert(std::make_pair(info, int(i)));
        reachInto(d->selectionInfos[i], r);
      }
      break;
    }
    case Kind::Enumerated:
      for (int n : encodableNumbers(*static_cast<ASN1::ENUMERATED*>(v.get())->info()))
        r.numbers.insert(std::make_pair(info, n));
      break;
    case Kind::List:
      reachInto(static_cast<ASN1::SEQUENCE_OF_Base*>(v.get())->info()->elementInfo, r);
      break;
    default:
      break;
  }
}

}  // namespace detail

inline Reach reach(const void* top) {
  Reach r;
  detail::reachInto(top, r);
  return r;
}

// ---- sample values --------------------------------------------------------

// Builds sample k (0 <= k < variants(info)) of a type. A CHOICE's samples
// run through its alternatives, each with all the samples of the
// alternative's type; a SEQUENCE's sample k fills every field with the
// field's sample k (modulo its count), all OPTIONAL and extension fields
// present, and its last sample leaves them all out; a list's samples are
// empty, one element, then two elements for each sample of the element
// type. So the samples of a type together reach every alternative, number
// and optional field below it. Values stay within the constraints and
// avoid what value notation cannot carry (a double quote in a string).
class SampleBuilder {
 public:
  size_t variants(const void* info) {
    auto it = counts.find(info);
    if (it != counts.end()) {
      if (it->second == 0) throw std::logic_error("a type contains itself");
      return it->second;
    }
    counts[info] = 0;  // on the way
    size_t n = count(info);
    counts[info] = n;
    return n;
  }

  Value build(const void* info, size_t k) {
    Value v = make(info);
    fill(*v, k);
    return v;
  }

  // Fills a value fresh from its description as sample k.
  void fill(AbstractData& v, size_t k) {
    const void* info = v.info();
    k %= variants(info);
    switch (kind(v)) {
      case Kind::Null:
        break;
      case Kind::Boolean:
        static_cast<ASN1::BOOLEAN&>(v).setValue(k % 2 == 0);
        break;
      case Kind::Integer:
        fillInteger(static_cast<ASN1::INTEGER&>(v), k);
        break;
      case Kind::Enumerated: {
        ASN1::ENUMERATED& e = static_cast<ASN1::ENUMERATED&>(v);
        int number = numbers(*e.info())[k];
        e.setValue(number);
        visitedNumbers.insert(std::make_pair(info, number));
        break;
      }
      case Kind::OctetString: {
        ASN1::OCTET_STRING& o = static_cast<ASN1::OCTET_STRING&>(v);
        unsigned n = sizeFor(*o.info(), k);
        o.clear();
        for (unsigned i = 0; i < n; ++i) o.push_back(static_cast<char>((i * 37 + k * 11 + 0xF0) & 0xFF));
        break;
      }
      case Kind::String:
        fillString(static_cast<ASN1::AbstractString&>(v), k);
        break;
      case Kind::BmpString: {
        ASN1::BMPString& b = static_cast<ASN1::BMPString&>(v);
        unsigned n = sizeFor(*b.info(), k);
        b.clear();
        for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<wchar_t>('a' + (i + k) % 26));
        break;
      }
      case Kind::BitString: {
        ASN1::BIT_STRING& b = static_cast<ASN1::BIT_STRING&>(v);
        unsigned n = sizeFor(*b.info(), k);
        b.resize(n);
        for (unsigned i = 0; i < n; i += 2 + k % 2) b.set(i);
        break;
      }
      case Kind::ObjectId: {
        ASN1::OBJECT_IDENTIFIER& o = static_cast<ASN1::OBJECT_IDENTIFIER&>(v);
        if (k == 0)
          o.arcs = {1, 2, 840, 113549};
        else
          o.arcs = {2, 999, 0, 4294967295u};
        break;
      }
      case Kind::Time: {
        ASN1::GeneralizedTime& t = static_cast<ASN1::GeneralizedTime&>(v);
        t.set(k == 0 ? "20240102030405Z" : "19991231235959");
        break;
      }
      case Kind::Sequence:
        fillSequence(static_cast<ASN1::SEQUENCE&>(v), k);
        break;
      case Kind::Choice: {
        ASN1::CHOICE& c = static_cast<ASN1::CHOICE&>(v);
        const ASN1::CHOICE::InfoType* d = c.info();
        for (uint32_t i = 0; i < d->selectionCount; ++i) {
          size_t n = variants(d->selectionInfos[i]);
          if (k < n) {
            visitedAlternatives.insert(std::make_pair(info, int(i)));
            AbstractData* s = c.setSelection(int(i), make(d->selectionInfos[i]).release());
            fill(*s, k);
            break;
          }
          k -= n;
        }
        break;
      }
      case Kind::List: {
        ASN1::SEQUENCE_OF_Base& l = static_cast<ASN1::SEQUENCE_OF_Base&>(v);
        const void* element = l.info()->elementInfo;
        variants(element);
        unsigned n = k == 0 ? 0 : (k == 1 ? 1 : 2);
        unsigned lo = l.info()->constraint == ASN1::Unconstrained ? 0 : unsigned(l.info()->lowerBound);
        if (n < lo) n = lo;
        if (l.info()->constraint >= ASN1::FixedConstraint && n > l.info()->upperBound) n = l.info()->upperBound;
        l.resize(n);
        for (unsigned i = 0; i < n; ++i) fill(l[i], k < 2 ? i : k - 2 + i);
        break;
      }
      case Kind::Open:
        break;
    }
  }

  Marks visitedAlternatives;
  Marks visitedOptionalFields;
  Marks visitedNumbers;

 private:
  static const int32_t* signedSamples(size_t& n) {
    static const int32_t samples[] = {0, 5, -1, 127, 128, -129, 2147483647, -2147483647 - 1};
    n = sizeof samples / sizeof samples[0];
    return samples;
  }

  // Sizes: the bounds and one between (lists and strings of unbounded size
  // also get a length that needs the two-octet length form).
  static std::vector<unsigned> sizes(const ASN1::ConstrainedObject::InfoType& d) {
    if (d.constraint == ASN1::Unconstrained) return {0, 1, 3, 130};
    unsigned lo = unsigned(d.lowerBound);
    if (d.constraint == ASN1::PartiallyConstrained) return {lo, lo + 1, lo + 130};
    unsigned hi = d.upperBound;
    std::vector<unsigned> out{lo};
    if (hi != lo) out.push_back(hi);
    if (hi - lo > 1) out.push_back(lo + (hi - lo) / 2);
    return out;
  }

  static unsigned sizeFor(const ASN1::ConstrainedObject::InfoType& d, size_t k) {
    std::vector<unsigned> s = sizes(d);
    return s[k % s.size()];
  }

  static std::vector<int64_t> integerSamples(const ASN1::INTEGER& v) {
    const ASN1::ConstrainedObject::InfoType& d = *v.info();
    if (d.constraint == ASN1::Unconstrained) {
      size_t n;
      const int32_t* s = signedSamples(n);
      return std::vector<int64_t>(s, s + n);
    }
    int64_t lo = d.lowerBound;
    if (d.constraint == ASN1::PartiallyConstrained) return {lo, lo + 1, lo + 1000};
    int64_t hi = lo < 0 ? int64_t(int32_t(d.upperBound)) : int64_t(d.upperBound);
    std::vector<int64_t> out{lo};
    if (hi != lo) out.push_back(hi);
    if (hi - lo > 1) out.push_back(lo + (hi - lo) / 2);
    return out;
  }

  void fillInteger(ASN1::INTEGER& v, size_t k) {
    std::vector<int64_t> s = integerSamples(v);
    int64_t x = s[k % s.size()];
    if (v.isUnsigned())
      v.setUnsignedValue(static_cast<unsigned>(x));
    else
      v.setValue(static_cast<int>(x));
  }

  void fillString(ASN1::AbstractString& v, size_t k) {
    const ASN1::AbstractString::InfoType& d = *v.info();
    std::string alphabet;
    if (d.charSetSize == 0) {
      for (int c = 1; c < 256; ++c) alphabet += static_cast<char>(c);
    } else {
      alphabet.assign(d.charSet, d.charSetSize);
    }
    // No double quote: value notation has no way to write one.
    alphabet.erase(std::remove(alphabet.begin(), alphabet.end(), '"'), alphabet.end());
    unsigned n = sizeFor(d, k);
    std::string text;
    for (unsigned i = 0; i < n; ++i) text += alphabet[(i * 7 + k * 13 + alphabet.size() / 2) % alphabet.size()];
    v.assign(text);
  }

  void fillSequence(ASN1::SEQUENCE& s, size_t k) {
    const ASN1::SEQUENCE::InfoType* d = s.info();
    const void* info = s.info();
    const uint32_t n = d->rootFieldCount + d->extensionFieldCount;
    const bool bare = hasOptional(*d) && k + 1 == variants(info);
    for (uint32_t i = 0; i < n; ++i) {
      const bool optional = i >= d->rootFieldCount || d->fieldIds[i] >= 0;
      if (optional) {
        if (bare) continue;
        unsigned id = i >= d->rootFieldCount ? d->optionalFieldCount + (i - d->rootFieldCount) : unsigned(d->fieldIds[i]);
        s.includeOptionalField(id, i);
        visitedOptionalFields.insert(std::make_pair(info, int(i)));
      }
      fill(*s.fields[i], k);
    }
  }

  static bool hasOptional(const ASN1::SEQUENCE::InfoType& d) {
    if (d.extensionFieldCount > 0) return true;
    for (uint32_t i = 0; i < d.rootFieldCount; ++i)
      if (d.fieldIds[i] >= 0) return true;
    return false;
  }

  size_t count(const void* info) {
    Value v = make(info);
    switch (kindOf(*v)) {
      case Kind::Null:
      case Kind::Open:
        return 1;
      case Kind::Boolean:
      case Kind::ObjectId:
      case Kind::Time:
        return 2;
      case Kind::Integer:
        return integerSamples(static_cast<ASN1::INTEGER&>(*v)).size();
      case Kind::Enumerated: {
        size_t n = encodableNumbers(*static_cast<ASN1::ENUMERATED&>(*v).info()).size();
        if (n == 0) throw std::logic_error("an ENUMERATED without an encodable item");
        return n;
      }
      case Kind::OctetString:
      case Kind::String:
      case Kind::BmpString:
      case Kind::BitString:
        return sizes(*static_cast<ASN1::ConstrainedObject&>(*v).info()).size();
      case Kind::Sequence: {
        const ASN1::SEQUENCE::InfoType* d = static_cast<ASN1::SEQUENCE&>(*v).info();
        size_t most = 1;
        for (uint32_t i = 0; i < d->rootFieldCount + d->extensionFieldCount; ++i)
          most = std::max(most, variants(d->fieldInfos[i]));
        return most + (hasOptional(*d) ? 1 : 0);
      }
      case Kind::Choice: {
        const ASN1::CHOICE::InfoType* d = static_cast<ASN1::CHOICE&>(*v).info();
        size_t sum = 0;
        for (uint32_t i = 0; i < d->selectionCount; ++i) sum += variants(d->selectionInfos[i]);
        return sum;
      }
      case Kind::List:
        return variants(static_cast<ASN1::SEQUENCE_OF_Base&>(*v).info()->elementInfo) + 2;
    }
    return 1;
  }

  // kindOf and encodableNumbers of a description, worked out once: the
  // samples of a type visit its nodes many times.
  Kind kind(const AbstractData& v) {
    auto it = kinds.find(v.info());
    if (it == kinds.end()) it = kinds.emplace(v.info(), kindOf(v)).first;
    return it->second;
  }
  const std::vector<int>& numbers(const ASN1::ENUMERATED::InfoType& d) {
    auto it = encodable.find(&d);
    if (it == encodable.end()) it = encodable.emplace(&d, encodableNumbers(d)).first;
    return it->second;
  }

  std::map<const void*, size_t> counts;
  std::map<const void*, Kind> kinds;
  std::map<const void*, std::vector<int>> encodable;
};

// ---- comparing and coding -------------------------------------------------

inline bool equal(const AbstractData& a, const AbstractData& b) {
  return a.do_compare(b) == 0 && b.do_compare(a) == 0;
}

// Empty text when both values have the same description and class at every
// node (fields present in both, selections, elements); else where they part.
inline std::string shapeDifference(const AbstractData& a, const AbstractData& b, const std::string& path = "") {
  if (a.info() != b.info()) return path + ": other description";
  if (typeid(a) != typeid(b)) return path + ": " + typeid(a).name() + " against " + typeid(b).name();
  if (const auto* s = dynamic_cast<const ASN1::SEQUENCE*>(&a)) {
    const auto& t = static_cast<const ASN1::SEQUENCE&>(b);
    for (unsigned i = 0; i < s->fieldCount() && i < t.fieldCount(); ++i) {
      if (s->getField(i) == nullptr || t.getField(i) == nullptr) continue;
      std::string d = shapeDifference(*s->getField(i), *t.getField(i), path + "." + s->info()->fieldNames[i]);
      if (!d.empty()) return d;
    }
  } else if (const auto* c = dynamic_cast<const ASN1::CHOICE*>(&a)) {
    const auto& o = static_cast<const ASN1::CHOICE&>(b);
    if (c->getSelection() != nullptr && o.getSelection() != nullptr && c->choiceID == o.choiceID)
      return shapeDifference(*c->getSelection(), *o.getSelection(),
                             path + ":" + c->info()->selectionNames[c->choiceID]);
  } else if (const auto* l = dynamic_cast<const ASN1::SEQUENCE_OF_Base*>(&a)) {
    const auto& m = static_cast<const ASN1::SEQUENCE_OF_Base&>(b);
    for (unsigned i = 0; i < l->size() && i < m.size(); ++i) {
      std::string d = shapeDifference((*l)[i], m[i], path + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
  }
  return std::string();
}

inline bool encodePER(const AbstractData& value, std::vector<char>& out) {
  ASN1::CoderEnv env;
  return ASN1::encode(value, &env, std::back_inserter(out));
}

// Decodes from a heap copy of exactly the octets, so that a read past the
// end shows under AddressSanitizer.
inline bool decodePER(const std::vector<char>& octets, AbstractData& value) {
  std::unique_ptr<char[]> exact(new char[octets.size() + 1]);
  if (!octets.empty()) std::memcpy(exact.get(), octets.data(), octets.size());
  const char* first = exact.get();
  ASN1::CoderEnv env;
  return ASN1::decode(first, first + octets.size(), &env, value, true);
}

inline std::string text(const AbstractData& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// "Module.Type" of a description found in the modules' tables, else empty.
inline std::string nameOf(const void* info, const std::vector<const ASN1::Module*>& modules) {
  for (const ASN1::Module* m : modules)
    for (uint32_t i = 0; i < m->typeCount; ++i)
      if (m->types[i].info == info) return std::string(m->name) + "." + m->types[i].name;
  return std::string();
}

}  // namespace SchemaTest

#endif
