/*
 * Picks the decoder for the environment's encoding rule and passes it to the value as a visitor;
 * an unknown rule returns false with the value untouched.
 */
#include "asn1/CoderEnv.h"

#include <sstream>
#include <string>

#include "asn1/AVNDecoder.h"
#include "asn1/BERDecoder.h"
#include "asn1/PERDecoder.h"

namespace ASN1 {

bool CoderEnv::decode(const char* begin, const char* end, AbstractData& value, bool noEnvironment) {
  switch (encodingRule) {
    case per_Aligned: {
      PERDecoder decoder(begin, end, noEnvironment ? nullptr : this);
      return value.do_accept(decoder);
    }
    case avn: {
      // A reversed range is read as empty text, since a string cannot be built from it.
      std::istringstream is(std::string(begin, end < begin ? begin : end));
      AVNDecoder decoder(is);
      return value.do_accept(decoder);
    }
    case ber: {
      BERDecoder decoder(begin, end, noEnvironment ? nullptr : this);
      return value.do_accept(decoder);
    }
    default:
      return false;
  }
}

}  // namespace ASN1
