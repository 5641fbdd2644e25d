/*
 * Walks a value by double dispatch and stops at the first part that breaks a constraint, leaving
 * the message in strm. List elements and SEQUENCE fields are each traced by a fresh InvalidTracer,
 * whose text is appended behind the index or field name on failure, so the path reads from the
 * outside in. A visit that returns true may still have left text behind, so strm counts only after
 * a false result.
 */
#include "asn1/InvalidTracer.h"

#include <cstring>
#include <ostream>

#include "asn1/ASN1.h"

namespace ASN1 {

InvalidTracer::InvalidTracer() : strm(std::ios_base::in | std::ios_base::out) {}

InvalidTracer::~InvalidTracer() {}

bool InvalidTracer::do_visit(const Null&) { return true; }
bool InvalidTracer::do_visit(const BOOLEAN&) { return true; }

// Bounds and value are compared as for INTEGER::isStrictValid; the value is
// written signed when the lower bound is negative.
bool InvalidTracer::do_visit(const INTEGER& value) {
  const ConstrainedObject::InfoType* d = value.info();
  if (d->constraint == Unconstrained) return true;
  const bool isSigned = d->lowerBound < 0;
  // 64 bits hold both readings, so one set of comparisons serves signed and unsigned ranges.
  const int64_t v = isSigned ? int64_t(value.getValue()) : int64_t(value.getUnsignedValue());
  const int64_t upper = isSigned ? int64_t(static_cast<int32_t>(d->upperBound)) : int64_t(d->upperBound);
  if (v < d->lowerBound) {
    strm << " The INTEGER value " << v << " is smaller than lower bound " << d->lowerBound;
    return false;
  }
  // An extendable range admits values above its upper bound, so just the lower bound is binding
  // there.
  if (d->constraint != PartiallyConstrained && d->constraint != ExtendableConstraint && v > upper) {
    strm << " The INTEGER value " << v << " is greater than upper bound " << d->upperBound;
    return false;
  }
  return true;
}

bool InvalidTracer::do_visit(const ENUMERATED& value) {
  if (value.isStrictlyValid()) return true;
  strm << " This ENUMERATED has invalid value " << value.getValue();
  return false;
}

bool InvalidTracer::do_visit(const OBJECT_IDENTIFIER& value) {
  if (value.levels() > 0) return true;
  strm << " This OBJECT IDENTIFIER is not assigned";
  return false;
}

bool InvalidTracer::traceSize(const char* what, const ConstrainedObject::InfoType& d, size_t size) {
  if (d.constraint == Unconstrained) return true;
  // The test for a positive bound comes first because a negative one would turn into a huge
  // size_t.
  if (d.lowerBound > 0 && size < size_t(d.lowerBound)) {
    strm << " This " << what << " has size " << size << " smaller than its lower bound " << d.lowerBound;
    return false;
  }
  // Sizes above the bound are reported for FixedConstraint alone; the other constraints that get
  // here check just the minimum.
  if (d.constraint == FixedConstraint && uint64_t(size) > d.upperBound) {
    strm << " This " << what << " has size " << size << " greater than its upper bound " << d.upperBound;
    return false;
  }
  return true;
}

bool InvalidTracer::do_visit(const BIT_STRING& value) { return traceSize("BIT STRING", *value.info(), value.size()); }

bool InvalidTracer::do_visit(const OCTET_STRING& value) {
  return traceSize("OCTET STRING", *value.info(), value.size());
}

bool InvalidTracer::do_visit(const AbstractString& value) {
  const AbstractString::InfoType* d = value.info();
  if (!traceSize("AbstractString", *d, value.size())) return false;
  // An empty character set stands for no restriction.
  if (d->charSetSize == 0) return true;
  for (char c : static_cast<const std::string&>(value)) {
    if (std::memchr(d->charSet, c, d->charSetSize) == nullptr) {
      strm << " The character '" << c << "' is not valid for the string";
      return false;
    }
  }
  return true;
}

bool InvalidTracer::do_visit(const BMPString& value) {
  if (!traceSize("BMPString", *value.info(), value.size())) return false;
  const BMPString::size_type at = value.first_illegal_at();
  if (at == value.size()) return true;
  strm << " The character '" << static_cast<long>(value[at]) << "' is not valid for the string";
  return false;
}

// The alternative's name goes into this tracer's own text before the
// selection is traced, so a failing selection's message follows it.
bool InvalidTracer::do_visit(const CHOICE& value) {
  const CHOICE::InfoType* d = value.info();
  // An id of 0 or more without a selection object counts as unselected too, which keeps the
  // do_accept call below off a null pointer.
  if (value.choiceID == CHOICE::unselected_ || (value.choiceID >= 0 && value.getSelection() == nullptr)) {
    strm << " This CHOICE is not selected";
    return false;
  }
  // Negative ids other than unselected_ and ids past the table end here, before selectionNames is
  // indexed: with a selectionCount of 3, ids 0 to 2 pass.
  if (value.choiceID < 0 || unsigned(value.choiceID) >= d->selectionCount) {
    strm << " This selection is not understood by this decoder";
    return false;
  }
  strm << '.' << d->selectionNames[value.choiceID];
  return value.getSelection()->do_accept(*this);
}

bool InvalidTracer::do_visit(const OpenData& value) {
  // When data is present it is traced and the buffer is not looked at; a buffer alone is accepted
  // as it stands.
  if (value.has_data()) return value.get_data()->do_accept(*this);
  if (value.has_buf()) return true;
  strm << " This Open Type does not contain any valid data";
  return false;
}

bool InvalidTracer::do_visit(const GeneralizedTime& value) {
  if (value.isStrictlyValid()) return true;
  strm << " This GeneralizedTime is not valid";
  return false;
}

bool InvalidTracer::do_visit(const SEQUENCE_OF_Base& value) {
  if (!traceSize("SEQUENCE OF", *value.info(), value.size())) return false;
  for (unsigned i = 0; i < value.size(); ++i) {
    // A valid CHOICE leaves its alternative's name in its tracer, so each element gets a new one
    // and that text is dropped on success.
    InvalidTracer element;
    if (!value[i].do_accept(element)) {
      strm << '[' << i << ']' << element.str();
      return false;
    }
  }
  return true;
}

bool InvalidTracer::preVisitExtensionRoots(const SEQUENCE&) { return true; }

bool InvalidTracer::traceField(const SEQUENCE& value, int fieldIndex) {
  InvalidTracer field;
  if (value.getField(unsigned(fieldIndex))->do_accept(field)) return true;
  // The name is written only once the field has failed, in front of the text its tracer collected.
  strm << '.' << value.info()->fieldNames[fieldIndex] << field.str();
  return false;
}

bool InvalidTracer::visitExtensionRoot(const SEQUENCE& value, int fieldIndex) { return traceField(value, fieldIndex); }

bool InvalidTracer::visitKnownExtension(const SEQUENCE& value, int fieldIndex) { return traceField(value, fieldIndex); }

bool trace_invalid(std::ostream& out, const char* prefix, const AbstractData& value) {
  InvalidTracer tracer;
  if (value.do_accept(tracer)) return true;
  // No separator is added after prefix: the messages and path parts written above start with a
  // blank, '.' or '['.
  out << prefix << tracer.str() << std::endl;
  return false;
}

}  // namespace ASN1
