// The coder environment and the two entry points through which protocol
// values become octets and back: ASN1::encode and ASN1::decode.
//
// A CoderEnv selects the encoding rule (0 value notation, 1 BER, 2 aligned
// PER; both links use 2) and carries a registry of schema modules that the
// decoders only hand on. Callers build one on the stack for each call:
//   ASN1::CoderEnv env;                       // aligned PER, empty registry
//   std::vector<char> out;
//   if (!ASN1::encode(msg, &env, std::back_inserter(out))) ...
//   if (!ASN1::decode(p, p + n, &env, msg, true)) ...
// A failed encoding appends nothing; a failed decoding leaves the value
// partly filled and unusable.
#ifndef MOLVANE_ASN1_CODERENV_H
#define MOLVANE_ASN1_CODERENV_H

#include <loki/AssocVector.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/AVNEncoder.h"
#include "asn1/AbstractData.h"
#include "asn1/BEREncoder.h"
#include "asn1/Module.h"
#include "asn1/PEREncoder.h"

namespace ASN1 {

class CoderEnv {
 public:
  enum EncodingRules { avn = 0, ber = 1, per_Aligned = 2 };

  // Orders module names by their text.
  struct StringListeralCmp {
    typedef const char* first_argument_type;
    typedef const char* second_argument_type;
    typedef bool result_type;
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
  };
  typedef Loki::AssocVector<const char*, const Module*, StringListeralCmp> ModuleMap;

  explicit CoderEnv(int rule = per_Aligned) : encodingRule(rule) {}

  int get_encodingRule() const { return encodingRule; }
  void set_encodingRule(int rule) { encodingRule = rule; }

  // The module so named, or null.
  const Module* findModule(const char* name) const {
    ModuleMap::const_iterator it = modules.find(name);
    return it == modules.end() ? nullptr : it->second;
  }

  // Writes value by this environment's rule; nothing is written on failure.
  template <class OutputIterator>
  bool encode(const AbstractData& value, OutputIterator out) const {
    switch (encodingRule) {
      case per_Aligned:
        return encodePER(value, out);
      case ber:
        return encodeBER(value, out);
      case avn:
        return encodeAVN(value, out);
      default:
        return false;
    }
  }

  template <class OutputIterator>
  bool encodeBER(const AbstractData& value, OutputIterator out) const {
    std::vector<char> octets;
    octets.reserve(256);
    BEREncoder encoder(octets);
    if (!value.do_accept(encoder)) return false;
    std::copy(octets.begin(), octets.end(), out);
    return true;
  }

  template <class OutputIterator>
  bool encodePER(const AbstractData& value, OutputIterator out) const {
    std::vector<char> octets;
    if (!encodeAlignedPER(value, octets)) return false;
    std::copy(octets.begin(), octets.end(), out);
    return true;
  }

  template <class OutputIterator>
  bool encodeAVN(const AbstractData& value, OutputIterator out) const {
    std::ostringstream os;
    AVNEncoder encoder(os);
    if (!value.do_accept(encoder)) return false;
    const std::string text = os.str();
    std::copy(text.begin(), text.end(), out);
    return true;
  }

  // Fills value from [begin, end). The decoders get this environment unless
  // noEnvironment is true.
  bool decode(const char* begin, const char* end, AbstractData& value, bool noEnvironment);

  ModuleMap modules;  // not owned

 private:
  int encodingRule;
};

template <class OutputIterator>
bool encode(const AbstractData& value, CoderEnv* env, OutputIterator out) {
  return env != nullptr && env->encode(value, out);
}

template <class InputIterator>
bool decode(InputIterator begin, InputIterator end, CoderEnv* env, AbstractData& value, bool noEnvironment) {
  return env != nullptr && env->decode(begin, end, value, noEnvironment);
}

}  // namespace ASN1

#endif
