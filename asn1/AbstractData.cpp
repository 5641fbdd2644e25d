/*
 * Walks a SEQUENCE for both visitor interfaces and routes kinds a visitor does not override to a
 * more general overload. Both walks take the root fields in description order, then the extension
 * fields, and carry lastId across so that extensions continue the numbering of the optional ids.
 * The filling walk offers fields to the visitor, whose status decides how far it goes; the reading
 * walk checks the presence bits itself and calls field hooks only for present fields.
 */
#include "asn1/AbstractData.h"

#include "asn1/ASN1.h"

namespace ASN1 {

unsigned MaximumArraySize = 128;
unsigned MaximumStringSize = 16384;

unsigned CountBits(unsigned n) {
  if (n == 0) return 32;
  // Finds the smallest width whose range holds n values: 1 gives 0, 5 gives 3 and 256 gives 8. The
  // limit of 32 ends the search for n above 2^31.
  unsigned bits = 0;
  while (bits < 32 && (uint64_t(1) << bits) < n) ++bits;
  return bits;
}

bool Visitor::do_visit(IntegerWithNamedNumber& value) { return do_visit(static_cast<INTEGER&>(value)); }

bool Visitor::visit(SEQUENCE& s) {
  const SEQUENCE::InfoType* info = s.info();
  const int status = preVisitExtensionRoots(s);
  // STOP means the value is complete and counts as success, as when the notation reader meets "}"
  // at once.
  if (status == FAIL || status == STOP) return status == STOP;

  int lastId = -1;
  for (unsigned i = 0; i < info->rootFieldCount; ++i) {
    const int id = info->fieldIds[i];
    const int r = visitExtensionRoot(s, static_cast<int>(i), id);
    if (r == FAIL || r == STOP) return r == STOP;
    // Mandatory fields have id -1 and leave the numbering alone: root ids -1, 0, 1 make 2 the id
    // of the first extension.
    if (id != -1) lastId = id;
  }
  // NO_EXTENSIONS from the first hook ends the walk successfully after the root fields.
  if (status != CONTINUE) return true;

  int r = preVisitExtensions(s);
  // From here on, anything but CONTINUE ends the walk, and only FAIL makes it unsuccessful.
  if (r != CONTINUE) return r != FAIL;
  for (unsigned i = info->rootFieldCount; i < s.fields.size(); ++i) {
    ++lastId;
    r = visitKnownExtension(s, static_cast<int>(i), lastId);
    if (r != CONTINUE) return r != FAIL;
  }
  return visitUnknownExtensions(s);
}

// The casts in these defaults pick the more general overload; without them each function would
// call itself. The AbstractData overload accepts by default, so a visitor need override only the
// kinds it cares about.
bool ConstVisitor::do_visit(const Null& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const BOOLEAN& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const INTEGER& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const IntegerWithNamedNumber& v) { return do_visit(static_cast<const INTEGER&>(v)); }
bool ConstVisitor::do_visit(const ENUMERATED& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const OBJECT_IDENTIFIER& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const BIT_STRING& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const OCTET_STRING& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const AbstractString& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const BMPString& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const CHOICE& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const OpenData& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const GeneralizedTime& v) { return do_visit(static_cast<const AbstractData&>(v)); }
bool ConstVisitor::do_visit(const SEQUENCE_OF_Base& v) { return do_visit(static_cast<const AbstractData&>(v)); }
// Accepting here only starts the walk: the default field hooks refuse, so a visitor that handles
// sequences must override those too.
bool ConstVisitor::preVisitExtensionRoots(const SEQUENCE& v) {
  return do_visit(static_cast<const AbstractData&>(v));
}

// A field that is present must have its object: a walk that met a present
// field without one would read or write nothing where the presence bits
// promise a value, so it fails instead.
bool ConstVisitor::visit(const SEQUENCE& s) {
  const SEQUENCE::InfoType* info = s.info();
  if (!preVisitExtensionRoots(s)) return false;

  int lastId = -1;
  for (unsigned i = 0; i < info->rootFieldCount; ++i) {
    const int id = info->fieldIds[i];
    if (id != -1 && !s.hasOptionalField(static_cast<unsigned>(id))) {
      // An absent field still uses up its id. With root ids 0 and 1 and the second field absent,
      // the first extension must still be looked up as 2.
      lastId = id;
      continue;
    }
    if (s.getField(i) == nullptr || !visitExtensionRoot(s, static_cast<int>(i))) return false;
    if (id != -1) lastId = id;
  }
  // An empty extension map means no extensions to walk, so the preVisitExtensions hook is skipped
  // but the closing hook still runs.
  if (s.extensionMap.bitCount == 0) return afterVisitSequence(s);

  if (!preVisitExtensions(s)) return false;
  for (unsigned i = info->rootFieldCount; i < s.fields.size(); ++i) {
    // Advanced before the presence test, so that absent extensions keep their place in the
    // numbering.
    ++lastId;
    if (!s.hasOptionalField(static_cast<unsigned>(lastId))) continue;
    if (s.getField(i) == nullptr || !visitKnownExtension(s, static_cast<int>(i))) return false;
  }
  return afterVisitSequence(s);
}

}  // namespace ASN1
