/*
 * Builds, copies, compares and edits a record whose field objects sit in one owning vector, with
 * presence kept apart in two bit maps. Construction makes the mandatory and preset objects, and
 * includeOptionalField makes others on demand. Removal touches only the bit, so a slot may hold an
 * object that counts as absent. An id below optionalMap.bitCount selects a root bit; a larger one
 * selects an extension bit after that count is subtracted.
 */
#include "asn1/SEQUENCE.h"

#include <memory>
#include <utility>

#include "asn1/Clone.h"

namespace ASN1 {

AbstractData* SEQUENCE::create(const void* info) { return new SEQUENCE(info); }

void SEQUENCE::BitMap::resize(unsigned n) {
  // The 64-bit sum keeps n + 7 from wrapping for n near the top of its range; 9 bits take 2 bytes.
  bytes.resize((uint64_t(n) + 7) / 8, 0);
  // Bits dropped from a kept last byte are cleared, so growing again gives 0s.
  if (n % 8 != 0 && n < bitCount) bytes.back() = static_cast<char>(bytes.back() & (0xFF00 >> (n % 8)));
  bitCount = n;
}

bool SEQUENCE::BitMap::operator[](unsigned i) const {
  return i < bitCount && i / 8 < bytes.size() && (bytes[i / 8] & (0x80 >> (i % 8))) != 0;
}

void SEQUENCE::BitMap::set(unsigned i) {
  if (i < bitCount && i / 8 < bytes.size()) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
}

void SEQUENCE::BitMap::clear(unsigned i) {
  if (i < bitCount && i / 8 < bytes.size()) bytes[i / 8] = static_cast<char>(bytes[i / 8] & ~(0x80 >> (i % 8)));
}

bool SEQUENCE::BitMap::any() const {
  for (unsigned i = 0; i < bitCount; ++i)
    if ((*this)[i]) return true;
  return false;
}

void SEQUENCE::BitMap::swap(BitMap& other) {
  std::swap(bitCount, other.bitCount);
  bytes.swap(other.bytes);
}

namespace {

// The caller owns the result, which is null when the field has no description.
AbstractData* make_field(const SEQUENCE::InfoType* d, unsigned position) {
  const AbstractData::InfoType* f = static_cast<const AbstractData::InfoType*>(d->fieldInfos[position]);
  return f ? f->create(f) : nullptr;
}

void delete_all(SEQUENCE::FieldVector& fields) {
  for (AbstractData*& f : fields) {
    delete f;
    f = nullptr;
  }
}

}  // namespace

SEQUENCE::SEQUENCE(const void* info) : AbstractData(info) {
  const InfoType* d = this->info();
  // Slots start null so that delete_all can run on a half-built record.
  fields.assign(d->rootFieldCount + d->extensionFieldCount, nullptr);
  optionalMap.resize(d->optionalFieldCount);
  try {
    for (unsigned i = 0; i < d->rootFieldCount; ++i)
      if (d->fieldIds[i] == -1) fields[i] = make_field(d, i);
    // Without a preset map, extensionMap keeps zero bits until includeOptionalField grows it.
    if (d->presetExtensionMap != nullptr) {
      extensionMap.resize(d->extensionFieldCount);
      for (unsigned k = 0; k < d->extensionFieldCount; ++k) {
        if ((d->presetExtensionMap[k / 8] & (0x80 >> (k % 8))) == 0) continue;
        extensionMap.set(k);
        fields[d->rootFieldCount + k] = make_field(d, d->rootFieldCount + k);
      }
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the objects made so far are
    // freed here.
    delete_all(fields);
    throw;
  }
}

SEQUENCE::SEQUENCE(const SEQUENCE& other)
    : AbstractData(other), fields(other.fields.size(), nullptr), optionalMap(other.optionalMap),
      extensionMap(other.extensionMap) {
  try {
    // Objects whose presence bit is clear are cloned too.
    for (size_t i = 0; i < fields.size(); ++i)
      if (other.fields[i]) fields[i] = other.fields[i]->do_clone();
  } catch (...) {
    delete_all(fields);
    throw;
  }
}

SEQUENCE::~SEQUENCE() { delete_all(fields); }

SEQUENCE& SEQUENCE::operator=(const SEQUENCE& other) {
  SEQUENCE copy(other);
  swap(copy);
  return *this;
}

// With 3 optional root fields, id 4 reads extension bit 1. An id past both maps answers false.
bool SEQUENCE::hasOptionalField(unsigned id) const {
  if (id < optionalMap.bitCount) return optionalMap[id];
  return extensionMap[id - optionalMap.bitCount];
}

void SEQUENCE::includeOptionalField(unsigned id, unsigned position) {
  if (position >= fields.size()) return;
  // An object left by removeOptionalField is reused with its old contents. The caller must pass an
  // id and position of the same field; nothing here checks the pair.
  if (fields[position] == nullptr) fields[position] = make_field(info(), position);
  if (id < optionalMap.bitCount) {
    optionalMap.set(id);
  } else {
    const unsigned k = id - optionalMap.bitCount;
    // The map must grow first, because set ignores a bit at or beyond bitCount.
    if (k >= extensionMap.bitCount) extensionMap.resize(k + 1);
    extensionMap.set(k);
  }
}

void SEQUENCE::removeOptionalField(unsigned id) {
  if (id < optionalMap.bitCount)
    optionalMap.clear(id);
  else
    extensionMap.clear(id - optionalMap.bitCount);
}

// The descriptions are not exchanged, so both values need the same field layout.
void SEQUENCE::swap(SEQUENCE& other) {
  fields.swap(other.fields);
  optionalMap.swap(other.optionalMap);
  extensionMap.swap(other.extensionMap);
}

// The other value must be a SEQUENCE, as the cast is unchecked. The first differing field decides,
// and a present field ranks above an absent one.
int SEQUENCE::do_compare(const AbstractData& other) const {
  const SEQUENCE& o = static_cast<const SEQUENCE&>(other);
  const InfoType* d = info();
  const size_t count = fields.size() < o.fields.size() ? fields.size() : o.fields.size();
  // Extension ids continue from the last optional root id: root entries -1, 0, 1 leave lastId at
  // 1, so the extensions get 2 and 3. This relies on root ids ascending up to optionalFieldCount -
  // 1.
  int lastId = -1;
  for (size_t i = 0; i < count; ++i) {
    int id;
    if (i < d->rootFieldCount) {
      id = d->fieldIds[i];
      if (id != -1) lastId = id;
    } else {
      id = ++lastId;
    }
    if (id != -1) {
      const bool here = hasOptionalField(unsigned(id));
      const bool there = o.hasOptionalField(unsigned(id));
      if (here != there) return here ? 1 : -1;
      if (!here) continue;
    }
    const int r = detail::compare_values(fields[i], o.fields[i]);
    if (r != 0) return r;
  }
  return 0;
}

AbstractData* SEQUENCE::do_clone() const { return detail::clone_via_create(*this); }
bool SEQUENCE::do_accept(Visitor& v) { return v.visit(*this); }
bool SEQUENCE::do_accept(ConstVisitor& v) const { return v.visit(*this); }

}  // namespace ASN1
