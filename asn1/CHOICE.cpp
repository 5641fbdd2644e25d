/*
 * Owns and switches the selected alternative of a CHOICE. The alternative is chosen by position
 * (set choiceID, then call createSelection) or by BER tag (setID, which works out the position and
 * then calls createSelection itself). Replacing a selection deletes the old object, because the
 * CHOICE owns it through a plain pointer. Copies are deep and go through the selection's do_clone.
 */
#include "asn1/CHOICE.h"

#include <algorithm>
#include <memory>

#include "asn1/Clone.h"

namespace ASN1 {

AbstractData* CHOICE::create(const void* info) { return new CHOICE(info); }

CHOICE::CHOICE(const void* info, int id, AbstractData* sel) : AbstractData(info), choiceID(id), selection(sel) {}

CHOICE::CHOICE(const CHOICE& other)
    : AbstractData(other),
      choiceID(other.choiceID),
      selection(other.selection ? other.selection->do_clone() : nullptr) {}

CHOICE::~CHOICE() { delete selection; }

CHOICE& CHOICE::operator=(const CHOICE& other) {
  // Cloned before the delete, so self-assignment still has a source to read and a clone that
  // throws leaves the target unchanged.
  AbstractData* copy = other.selection ? other.selection->do_clone() : nullptr;
  delete selection;
  selection = copy;
  choiceID = other.choiceID;
  return *this;
}

AbstractData* CHOICE::setSelection(int id, AbstractData* object) {
  if (object != selection) delete selection;
  selection = object;
  choiceID = id;
  return object;
}

bool CHOICE::createSelection() {
  const InfoType* d = info();
  if (choiceID >= 0 && unsigned(choiceID) < d->selectionCount && d->selectionInfos[choiceID] != nullptr) {
    const AbstractData::InfoType* alt = static_cast<const AbstractData::InfoType*>(d->selectionInfos[choiceID]);
    AbstractData* made = alt->create(alt);
    delete selection;
    selection = made;
    return true;
  }
  delete selection;
  selection = nullptr;
  choiceID = unknownSelection_;
  return false;
}

bool CHOICE::setID(unsigned tag, unsigned tagClass) {
  const InfoType* d = info();
  // Same layout as the tag table: class 0x80 with tag 1 gives 0x800001, which the binary search
  // finds at position 1 of {0x800000, 0x800001}.
  const uint32_t key = (tagClass << 16) | tag;
  bool matched;
  if (d->selectionTags == nullptr) {
    choiceID = static_cast<int>(tag);
    matched = true;
  } else {
    const uint32_t* end = d->selectionTags + d->rootSelectionCount;
    const uint32_t* pos = std::lower_bound(d->selectionTags, end, key);
    choiceID = static_cast<int>(pos - d->selectionTags);
    matched = pos != end && *pos == key;
  }
  if (matched) return createSelection();

  // The first alternative may be an untagged CHOICE that carries the tag.
  if (d->rootSelectionCount > 0 && d->selectionTags[0] == 0) {
    // An ascending table puts tag word 0 at the front. The inner CHOICE repeats the whole search
    // on its own table and may descend further; if it fails, the alternative made here is deleted
    // below.
    choiceID = 0;
    if (createSelection()) {
      CHOICE* inner = dynamic_cast<CHOICE*>(selection);
      if (inner != nullptr && inner->setID(tag, tagClass)) return true;
    }
  }
  delete selection;
  selection = nullptr;
  choiceID = unknownSelection_;
  return false;
}

void CHOICE::swap(CHOICE& other) {
  std::swap(selection, other.selection);
  std::swap(choiceID, other.choiceID);
}

bool CHOICE::isValid() const {
  const InfoType* d = info();
  if (choiceID < 0 || selection == nullptr || unsigned(choiceID) >= d->selectionCount) return false;
  if (unsigned(choiceID) >= d->rootSelectionCount && !d->extendable) return false;
  return selection->isValid();
}

bool CHOICE::isStrictlyValid() const {
  if (choiceID < 0 || selection == nullptr || unsigned(choiceID) >= info()->rootSelectionCount) return false;
  return selection->isStrictlyValid();
}

// Equal non-negative positions compare the held values. Otherwise the positions decide, so -2
// sorts before -1 and two CHOICEs that never had a selection are equal.
int CHOICE::do_compare(const AbstractData& other) const {
  const CHOICE& o = static_cast<const CHOICE&>(other);
  if (choiceID >= 0 && choiceID == o.choiceID) return detail::compare_values(selection, o.selection);
  return detail::sign_of_compare(choiceID, o.choiceID);
}

AbstractData* CHOICE::do_clone() const { return detail::clone_via_create(*this); }
bool CHOICE::do_accept(Visitor& v) { return v.do_visit(*this); }
bool CHOICE::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
