// The ASN.1 CHOICE value: the selected alternative's value and its position
// (choiceID) in the description's alternatives, root ones first. choiceID is
// -1 when nothing was ever selected and -2 after a selection that failed;
// then there is no selection.
#ifndef MOLVANE_ASN1_CHOICE_H
#define MOLVANE_ASN1_CHOICE_H

#include "asn1/AbstractData.h"

namespace ASN1 {

class CHOICE : public AbstractData, public detail::Allocator<CHOICE> {
 public:
  enum { unselected_ = -1, unknownSelection_ = -2 };

  struct InfoType : AbstractData::InfoType {
    bool extendable;
    const void* const* selectionInfos;  // one description per alternative
    uint32_t rootSelectionCount;
    uint32_t selectionCount;             // root plus known extension alternatives
    const uint32_t* selectionTags;       // BER tags, ascending; may be null
    const char* const* selectionNames;
  };

  // Takes ownership of selection (may be null).
  explicit CHOICE(const void* info, int id = unselected_, AbstractData* selection = nullptr);
  CHOICE(const CHOICE& other);
  ~CHOICE() override;
  // Deep copy of the other's selection and choiceID; the description stays.
  CHOICE& operator=(const CHOICE& other);

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

  AbstractData* getSelection() { return selection; }
  const AbstractData* getSelection() const { return selection; }
  bool isSelected() const { return choiceID >= 0 && selection != nullptr; }

  // Deletes the current selection (unless it is object), takes object and
  // sets choiceID to id; returns object. id and object are not checked.
  AbstractData* setSelection(int id, AbstractData* object);
  // Makes a new value of alternative choiceID; false (choiceID -2, no
  // selection) when choiceID names no alternative with a description.
  bool createSelection();
  // Selects the alternative with a BER tag.
  bool setID(unsigned tag, unsigned tagClass);
  void swap(CHOICE& other);
  // Something is selected (an extension alternative only when the type is
  // extendable) and the selection is valid.
  bool isValid() const;
  // A root alternative is selected and the selection is strictly valid.
  bool isStrictlyValid() const;

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);

  // Read by users; a decoder sets it before createSelection().
  int choiceID;

 private:
  AbstractData* selection;
};

}  // namespace ASN1

#endif
