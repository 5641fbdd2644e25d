/*
 * Implements the open type holder, which owns a decoded value and the raw octets through two
 * separate pointers. Copies are deep, and validity and ordering look at the decoded value first
 * and at the octets only without one.
 */
#include "asn1/OpenData.h"

#include "asn1/Clone.h"

namespace ASN1 {

const AbstractData::InfoType OpenData::theInfo = {&OpenData::create, 0};

AbstractData* OpenData::create(const void* info) { return new OpenData(info); }

OpenData::OpenData(AbstractData* d, const void* info) : AbstractData(info), data(d) {}

// Clones the value and copies the octets, so that the two holders never own the same object.
OpenData::OpenData(const OpenData& other)
    : AbstractData(other),
      data(other.data ? other.data->do_clone() : nullptr),
      buf(other.buf ? new std::vector<char>(*other.buf) : nullptr) {}

OpenData::~OpenData() {}

OpenData& OpenData::operator=(const OpenData& other) {
  // The copy is finished before anything is swapped, which makes self-assignment harmless; the old
  // contents go with the temporary. The description is not swapped.
  OpenData copy(other);
  swap(copy);
  return *this;
}

void OpenData::swap(OpenData& other) {
  data.swap(other.data);
  buf.swap(other.buf);
}

std::vector<char>& OpenData::make_buf() {
  if (!buf) buf.reset(new std::vector<char>);
  return *buf;
}

bool OpenData::isValid() const { return data ? data->isValid() : buf != nullptr; }
bool OpenData::isStrictlyValid() const { return data ? data->isStrictlyValid() : buf != nullptr; }

// Holders order by what they hold: nothing, then only octets, then a decoded
// value; two holders of the same rank compare their content.
int OpenData::do_compare(const AbstractData& other) const {
  const OpenData& o = static_cast<const OpenData&>(other);
  // With a value on both sides the octets are not consulted.
  if (data && o.data) return data->do_compare(*o.data);
  const int rank = data ? 2 : (buf ? 1 : 0);
  const int otherRank = o.data ? 2 : (o.buf ? 1 : 0);
  if (rank != otherRank) return rank < otherRank ? -1 : 1;
  // Equal ranks of 1 mean that both sides have octets, so both pointers can be followed.
  if (rank == 1) return lexicographic_compare_bytes(buf->begin(), buf->end(), o.buf->begin(), o.buf->end());
  return 0;
}

AbstractData* OpenData::do_clone() const { return detail::clone_via_create(*this); }
bool OpenData::do_accept(Visitor& v) { return v.do_visit(*this); }
bool OpenData::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

AbstractData* TypeConstrainedOpenData::create(const void* info) { return new TypeConstrainedOpenData(info); }

TypeConstrainedOpenData::TypeConstrainedOpenData(const void* info) : OpenData(info) {
  // Without a content description the holder starts empty, and the decoder then refuses to fill
  // it.
  const AbstractData::InfoType* c = static_cast<const AbstractData::InfoType*>(this->info()->contentInfo);
  if (c) set_data(c->create(c));
}

AbstractData* TypeConstrainedOpenData::do_clone() const { return detail::clone_via_create(*this); }
bool TypeConstrainedOpenData::do_accept(Visitor& v) { return v.do_visit(*this); }

}  // namespace ASN1
