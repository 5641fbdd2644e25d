// Constructed values: CHOICE selection, SEQUENCE presence and ordering, list
// maintenance, open types, and deep copies.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "testing/HandTypes.h"

using namespace ASN1;

namespace {

// Counts live objects so tests can see what was deleted.
struct Counted : Null {
  // Both constructors add to it and the destructor subtracts, so copies count as well. The counter
  // is shared by the tests that use Counted, which is why they set it to 0 before building
  // anything.
  static int live;
  explicit Counted(const void* info) : Null(info) { ++live; }
  Counted(const Counted& o) : Null(o) { ++live; }
  ~Counted() override { --live; }
  // Has the signature a type description expects, so containers can build Counted objects without
  // knowing the type.
  static AbstractData* create(const void* info) { return new Counted(info); }
};
int Counted::live = 0;
const AbstractData::InfoType countedInfo = {&Counted::create, 5};

// ---- CHOICE --------------------------------------------------------------

TEST(ConstructedChoice, CreateSelectionInAndOutOfRange) {
  // Each row gives the id to select, whether createSelection accepts it, and the id left behind. A
  // refused id is replaced by -2, whatever it was.
  const struct {
    int id;
    bool ok;
    int after;
  } table[] = {
      {0, true, 0}, {5, true, 5}, {6, true, 6},  // 6: the extension alternative
      {7, false, -2},                           // selectionCount
      {-1, false, -2}, {-2, false, -2}, {1000, false, -2},
  };
  for (const auto& row : table) {
    Hand::TonecCode c;
    // Starting with a held object makes the refused rows meaningful: getSelection must come back
    // null, so a failed createSelection has to drop the old selection too.
    c.setSelection(0, new Hand::Int0to127);
    c.choiceID = row.id;
    EXPECT_EQ(row.ok, c.createSelection()) << row.id;
    EXPECT_EQ(row.after, c.choiceID) << row.id;
    EXPECT_EQ(row.ok, c.getSelection() != nullptr) << row.id;
  }
  Hand::TonecCode c;
  c.choiceID = Hand::TonecCode::idDtmf;
  ASSERT_TRUE(c.createSelection());
  EXPECT_NE(nullptr, dynamic_cast<Hand::Int0to127*>(c.getSelection()));
}

TEST(ConstructedChoice, AlternativeWithoutDescriptionFails) {
  // Id 1 lies inside the range of two alternatives, so the refusal below comes from the null
  // description and not from the range check.
  static const void* const infos[2] = {&Null::theInfo, nullptr};
  static const CHOICE::InfoType info = {{&CHOICE::create, 0}, false, infos, 2, 2, nullptr, nullptr};
  CHOICE c(&info);
  c.choiceID = 1;
  EXPECT_FALSE(c.createSelection());
  EXPECT_EQ(-2, c.choiceID);
  EXPECT_EQ(nullptr, c.getSelection());
}

TEST(ConstructedChoice, SetSelectionReplacesAndReturnsTheObject) {
  static const void* const infos[3] = {&countedInfo, &countedInfo, &countedInfo};
  static const CHOICE::InfoType info = {{&CHOICE::create, 0}, false, infos, 3, 3, nullptr, nullptr};
  Counted::live = 0;
  {
    // The inner scope destroys the choice before the last count, which therefore covers its
    // destructor as well.
    CHOICE c(&info);
    c.choiceID = 0;
    ASSERT_TRUE(c.createSelection());
    EXPECT_EQ(1, Counted::live);
    Counted* x = new Counted(&countedInfo);
    // The choice takes ownership of x. Two objects are alive just before this call, the created
    // one and x, and deleting the replaced one brings the count back to 1.
    EXPECT_EQ(x, c.setSelection(2, x));
    EXPECT_EQ(1, Counted::live);  // the old selection is gone
    EXPECT_EQ(2, c.choiceID);
    EXPECT_EQ(x, c.getSelection());
    // Handing back the object it already holds keeps it alive.
    EXPECT_EQ(x, c.setSelection(1, x));
    // Only the id changes here. Had setSelection deleted its old object without comparing
    // pointers, the count would be 0 and the choice would hold a dangling pointer.
    EXPECT_EQ(1, Counted::live);
    EXPECT_EQ(1, c.choiceID);
    // With three alternatives the valid ids are 0 to 2, so 3 is the first one refused, and the
    // refusal deletes x.
    c.choiceID = 3;
    EXPECT_FALSE(c.createSelection());
    EXPECT_EQ(0, Counted::live);
    // A choice in the failed state can be filled again, and its destructor then has an object to
    // delete.
    c.setSelection(0, new Counted(&countedInfo));
  }
  EXPECT_EQ(0, Counted::live);
}

TEST(ConstructedChoice, OrderingByIdThenSelection) {
  Hand::Command one(Hand::Command::idTestBpc, new Null);
  Hand::Command two(Hand::Command::idConnect, new Hand::Int0to1023);
  // Different ids settle the order by themselves, giving exactly -1 or 1. The held objects are of
  // unrelated types here and could not be compared in a useful way.
  EXPECT_EQ(-1, one.do_compare(two));
  EXPECT_EQ(1, two.do_compare(one));
  Hand::Command unselected, failed;
  // No alternative has id 99, so createSelection leaves -2 in failed, while unselected keeps the
  // -1 of a default-constructed choice.
  failed.choiceID = 99;
  failed.createSelection();
  EXPECT_LT(failed.do_compare(unselected), 0);  // -2 before -1
  EXPECT_EQ(0, unselected.do_compare(Hand::Command()));

  Hand::Command a(Hand::Command::idConnect, new Hand::Int0to1023);
  // With equal ids the comparison moves on to the held values, 7 against 9.
  static_cast<Hand::Int0to1023&>(*a.getSelection()) = 7u;
  static_cast<Hand::Int0to1023&>(*two.getSelection()) = 9u;
  EXPECT_LT(a.do_compare(two), 0);
  EXPECT_GT(two.do_compare(a), 0);
  // Same id with a missing object on one side does not crash.
  Hand::Command empty(Hand::Command::idConnect, nullptr);
  // With equal ids, a choice without an object sorts before one that has an object, and the answer
  // is mirrored when the operands are exchanged.
  EXPECT_LT(empty.do_compare(a), 0);
  EXPECT_GT(a.do_compare(empty), 0);
}

TEST(ConstructedChoice, CopyAssignSwap) {
  // Three nested levels, so an equal and independent copy requires cloning to recurse through each
  // of them.
  Hand::PDU pdu(Hand::PDU::idResponse, new Hand::Response(Hand::Response::idError,
                                                          new Hand::ErrorCause(Hand::ErrorCause::busError)));
  Hand::PDU copy(pdu);
  EXPECT_EQ(0, copy.do_compare(pdu));
  EXPECT_NE(copy.getSelection(), pdu.getSelection());
  ASSERT_NE(nullptr, dynamic_cast<Hand::Response*>(copy.getSelection()));

  Hand::PDU other(Hand::PDU::idCommand, new Hand::Command(Hand::Command::idPing, new Null));
  // The target holds a Command and the source a Response, so assignment has to replace the object
  // and the id together. Assigning into the existing object would mix two types.
  other = pdu;
  EXPECT_EQ(0, other.do_compare(pdu));
  Hand::PDU& alias = other;
  // An assignment that deleted the old selection before cloning the source would read freed memory
  // here, because both are the same object.
  other = alias;  // self-assignment keeps the value
  EXPECT_EQ(0, other.do_compare(pdu));
  EXPECT_EQ(&Hand::PDU::theInfo, other.info());

  Hand::PDU ping(Hand::PDU::idCommand, new Hand::Command(Hand::Command::idPing, new Null));
  // Ids and selections must travel together: ping ends up with the Response and other with the
  // Command.
  ping.swap(other);
  EXPECT_EQ(Hand::PDU::idCommand, other.choiceID);
  EXPECT_EQ(Hand::PDU::idResponse, ping.choiceID);
  EXPECT_EQ(0, ping.do_compare(pdu));
}

TEST(ConstructedChoice, SetIdWithoutTagTable) {
  Hand::Response r;
  // Without a tag table the tag number serves directly as the index of the alternative, so 1
  // selects the second one.
  EXPECT_TRUE(r.setID(1, 0x80));
  EXPECT_EQ(1, r.choiceID);
  EXPECT_NE(nullptr, dynamic_cast<Hand::ErrorCause*>(r.getSelection()));
  // Index 2 is refused, and as with createSelection the earlier selection is dropped and the id
  // becomes -2.
  EXPECT_FALSE(r.setID(2, 0x80));
  EXPECT_EQ(-2, r.choiceID);
  EXPECT_EQ(nullptr, r.getSelection());
}

TEST(ConstructedChoice, SetIdWithTagTable) {
  // inner ::= CHOICE { a [0] NULL, b [3] BOOLEAN }
  static const void* const innerInfos[2] = {&Null::theInfo, &BOOLEAN::theInfo};
  // An entry joins the class passed to setID with the tag number: class 0x80 shifted left by 16
  // bits, plus 3, gives 0x800003.
  static const uint32_t innerTags[2] = {0x800000, 0x800003};
  static const CHOICE::InfoType inner = {{&CHOICE::create, 0}, false, innerInfos, 2, 2, innerTags, nullptr};
  // outer ::= CHOICE { inner (untagged), x [1] INTEGER, y [5] NULL }
  static const void* const outerInfos[3] = {&inner, &INTEGER::theInfo, &Null::theInfo};
  // The leading 0 marks an alternative without a tag of its own, which setID tries only after the
  // other entries fail to match.
  static const uint32_t outerTags[3] = {0, 0x800001, 0x800005};
  static const CHOICE::InfoType outer = {{&CHOICE::create, 0}, false, outerInfos, 3, 3, outerTags, nullptr};

  CHOICE c(&outer);
  // Tag 5 matches the third entry, 0x800005, so the resulting id is the index 2 and not the tag
  // number.
  EXPECT_TRUE(c.setID(5, 0x80));
  EXPECT_EQ(2, c.choiceID);
  EXPECT_TRUE(c.setID(1, 0x80));
  EXPECT_EQ(1, c.choiceID);
  EXPECT_NE(nullptr, dynamic_cast<INTEGER*>(c.getSelection()));
  // Not in the table: the untagged first alternative gets to try it.
  EXPECT_TRUE(c.setID(3, 0x80));
  // The tag is handed down: outer settles on index 0, and the inner choice finds 0x800003 at its
  // own index 1, the BOOLEAN.
  EXPECT_EQ(0, c.choiceID);
  CHOICE& in = dynamic_cast<CHOICE&>(*c.getSelection());
  EXPECT_EQ(1, in.choiceID);
  EXPECT_NE(nullptr, dynamic_cast<BOOLEAN*>(in.getSelection()));
  // Tag 4 is in neither table. When the inner choice refuses it, the outer one must fail as well
  // and not keep a half-selected inner object.
  EXPECT_FALSE(c.setID(4, 0x80));
  EXPECT_EQ(-2, c.choiceID);
  EXPECT_EQ(nullptr, c.getSelection());

  CHOICE plain(&inner);  // first entry is not 0: no second try
  // 1 would be a valid index in this choice, but no entry equals 0x800001. Once a tag table
  // exists, it decides and the index does not.
  EXPECT_FALSE(plain.setID(1, 0x80));
  EXPECT_EQ(-2, plain.choiceID);
}

// ---- SEQUENCE ------------------------------------------------------------

TEST(ConstructedSequence, BitMapOperations) {
  SEQUENCE::BitMap m;
  EXPECT_FALSE(m[0]);
  m.set(0);  // beyond bitCount: ignored
  EXPECT_EQ(0u, m.bytes.size());
  // Bits are packed eight to a byte and rounded up, so 10 bits take 2 bytes.
  m.resize(10);
  EXPECT_EQ(2u, m.bytes.size());
  m.set(0);
  m.set(9);
  // The last valid bit is 9. Bit 10 would still fit in the second byte, so the limit checked must
  // be bitCount and not the byte count.
  m.set(10);
  EXPECT_TRUE(m[0]);
  EXPECT_TRUE(m[9]);
  EXPECT_FALSE(m[10]);
  // Bits are numbered from the most significant end. Bit 0 is 0x80 of byte 0, and bit 9 is bit 1
  // of byte 1, which is 0x80 shifted right once, or 0x40. The casts keep both sides char, which
  // may be signed.
  EXPECT_EQ(char(0x80), m.bytes[0]);
  EXPECT_EQ(char(0x40), m.bytes[1]);
  EXPECT_TRUE(m.any());
  m.clear(0);
  m.clear(9);
  EXPECT_FALSE(m.any());
  // Shrinking to 8 bits cuts this bit off, and growing back to 9 must show it clear. Otherwise a
  // field could appear present after a resize.
  m.set(8);
  m.resize(8);
  EXPECT_EQ(1u, m.bytes.size());
  EXPECT_FALSE(m[8]);
  m.resize(9);
  EXPECT_FALSE(m[8]);
}

TEST(ConstructedSequence, PresenceBeyondTheMaps) {
  Hand::Record r;
  // A new record has an empty extension map, so these ids must read as absent without touching
  // storage. 4000000000 does not fit a signed 32-bit integer and would turn negative in one.
  const unsigned ids[] = {2, 5, 6, 100, 4000000000u};
  for (unsigned id : ids) EXPECT_FALSE(r.hasOptionalField(id)) << id;
  r.removeOptionalField(100);  // nothing to clear
  EXPECT_EQ(0u, r.extensionMap.bitCount);
}

TEST(ConstructedSequence, IncludingAnExtensionGrowsTheMap) {
  Hand::Record r;
  // Extension ids continue after the root optional ids, so this one is extension bit 3. The map
  // grows to the 4 bits needed to reach it, and bits 0 to 2 stay clear.
  r.includeOptionalField(r.info()->optionalFieldCount + 3, Hand::Record::posW);
  EXPECT_EQ(4u, r.extensionMap.bitCount);
  for (unsigned k = 0; k < 3; ++k) EXPECT_FALSE(r.extensionMap[k]);
  EXPECT_TRUE(r.extensionMap[3]);
  EXPECT_TRUE(r.hasOptionalField(Hand::Record::w_optionalId));
  EXPECT_NE(nullptr, dynamic_cast<BOOLEAN*>(r.getField(Hand::Record::posW)));
  // Growing the map creates an object only for the included field. The extensions that were passed
  // over keep null slots.
  EXPECT_EQ(nullptr, r.getField(Hand::Record::posX));

  r.includeOptionalField(Hand::Record::y_optionalId, Hand::Record::posY);
  // The bit for y already lies within the 4 bits, and including a lower extension must not shrink
  // the map, which would lose w.
  EXPECT_EQ(4u, r.extensionMap.bitCount);
  EXPECT_TRUE(r.hasOptionalField(Hand::Record::y_optionalId));

  // A position outside the description changes nothing.
  r.includeOptionalField(Hand::Record::a_optionalId, 7);
  // The position has to be checked before the map is touched, as id 40 alone would stretch the map
  // well past 4 bits.
  r.includeOptionalField(40, 1000);
  EXPECT_FALSE(r.hasOptionalField(Hand::Record::a_optionalId));
  EXPECT_EQ(4u, r.extensionMap.bitCount);
}

TEST(ConstructedSequence, RemoveThenIncludeKeepsTheObject) {
  Hand::Record r;
  r.includeOptionalField(Hand::Record::a_optionalId, Hand::Record::posA);
  r.set_a(42);
  AbstractData* before = r.getField(Hand::Record::posA);
  r.removeOptionalField(Hand::Record::a_optionalId);
  EXPECT_FALSE(r.hasOptionalField(Hand::Record::a_optionalId));
  // Removal clears the presence bit only. The object stays in its slot, so a later include finds
  // it again with its value, 42, still set.
  EXPECT_EQ(before, r.getField(Hand::Record::posA));
  r.includeOptionalField(Hand::Record::a_optionalId, Hand::Record::posA);
  EXPECT_EQ(before, r.getField(Hand::Record::posA));
  EXPECT_EQ(42, r.get_a().getValue());

  r.includeOptionalField(Hand::Record::z_optionalId, Hand::Record::posZ);
  r.set_z(Hand::Payload::ptR2S);
  r.removeOptionalField(Hand::Record::z_optionalId);
  r.includeOptionalField(Hand::Record::z_optionalId, Hand::Record::posZ);
  // Extension fields behave the same way: the number set through ptR2S survives the removal.
  EXPECT_EQ(123, r.get_z().getValue());
}

// Builds messages that differ only in seq, so the comparisons below depend on nothing else. The
// seq argument is ignored when withSeq is false.
Hand::Message message(bool withSeq, int seq) {
  Hand::Message m;
  if (withSeq) {
    m.includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
    m.set_seq(seq);
  }
  m.set_pdu(Hand::PDU(Hand::PDU::idCommand, new Hand::Command(Hand::Command::idPing, new Null)));
  return m;
}

TEST(ConstructedSequence, OrderingByPresence) {
  Hand::Message with = message(true, 5), without = message(false, 0);
  // A present optional field sorts after an absent one, giving exactly 1 or -1 without looking at
  // the value.
  EXPECT_EQ(1, with.do_compare(without));
  EXPECT_EQ(-1, without.do_compare(with));
  // An absent field's leftover object takes no part.
  Hand::Message removed = message(true, 99);
  removed.removeOptionalField(Hand::Message::seq_optionalId);
  EXPECT_EQ(0, removed.do_compare(without));
  // When both sides have the field, its value decides, here 4 against 5.
  EXPECT_LT(message(true, 4).do_compare(with), 0);
  EXPECT_EQ(0, message(true, 5).do_compare(with));
}

TEST(ConstructedSequence, OrderingByTheFirstDifferingExtension) {
  Hand::Record a, b;
  for (Hand::Record* r : {&a, &b}) {
    r->includeOptionalField(Hand::Record::x_optionalId, Hand::Record::posX);
    r->includeOptionalField(Hand::Record::z_optionalId, Hand::Record::posZ);
  }
  a.set_x(1);
  b.set_x(2);
  a.set_z(Hand::Payload::ptR2S);  // differs the other way, later
  b.set_z(Hand::Payload::ptG723);
  // Extensions are compared in order, so x (1 against 2) settles the result and the opposite
  // difference in z is not reached.
  EXPECT_LT(a.do_compare(b), 0);
  EXPECT_GT(b.do_compare(a), 0);
  // With x now equal, z decides and the result turns round.
  b.set_x(1);
  EXPECT_GT(a.do_compare(b), 0);
  // Presence of an extension in one value only.
  a.includeOptionalField(Hand::Record::y_optionalId, Hand::Record::posY);
  // Making z equal leaves the presence of y as the only difference between the two records.
  b.set_z(Hand::Payload::ptR2S);
  EXPECT_EQ(1, a.do_compare(b));
  EXPECT_EQ(-1, b.do_compare(a));
  // An extension map with fewer bits reads the rest as absent.
  Hand::Record c, d;
  d.includeOptionalField(Hand::Record::w_optionalId, Hand::Record::posW);
  // Including and then removing w leaves d with a 4-bit map that is all clear, against an empty
  // map in c. Both mean that no extension is present, so they must compare equal.
  d.removeOptionalField(Hand::Record::w_optionalId);
  EXPECT_EQ(0, c.do_compare(d));
}

TEST(ConstructedSequence, CopyAssignSwapAreDeep) {
  Hand::Record r;
  r.set_name("alpha");
  r.includeOptionalField(Hand::Record::b_optionalId, Hand::Record::posB);
  r.set_b(true);
  r.includeOptionalField(Hand::Record::y_optionalId, Hand::Record::posY);
  r.get_y().assign(3, 'q');
  r.includeOptionalField(Hand::Record::a_optionalId, Hand::Record::posA);
  r.removeOptionalField(Hand::Record::a_optionalId);  // object kept, bit clear

  Hand::Record copy(r);
  EXPECT_EQ(0, copy.do_compare(r));
  // Copying follows the filled slots and not the presence bits, so a removed field's object is
  // cloned too, while a slot that was never filled stays null.
  EXPECT_NE(nullptr, copy.getField(Hand::Record::posA));  // filled slots are copied
  EXPECT_EQ(nullptr, copy.getField(Hand::Record::posX));
  EXPECT_NE(copy.getField(Hand::Record::posY), r.getField(Hand::Record::posY));
  // Changing the copy must leave the source at its 3 characters, which shows that the payload is
  // not shared.
  copy.get_y().push_back('!');
  EXPECT_EQ(3u, r.get_y().size());

  Hand::Record target;
  // Gives the target an extension that the source lacks. Assignment must clear that slot and take
  // over the source's map, and not merge the two.
  target.includeOptionalField(Hand::Record::w_optionalId, Hand::Record::posW);
  target = r;
  EXPECT_EQ(0, target.do_compare(r));
  EXPECT_EQ(r.extensionMap.bitCount, target.extensionMap.bitCount);
  EXPECT_EQ(nullptr, target.getField(Hand::Record::posW));
  Hand::Record& alias = target;
  target = alias;
  EXPECT_EQ(0, target.do_compare(r));

  Hand::Record empty;
  empty.swap(target);
  EXPECT_EQ(0, empty.do_compare(r));
  // The swap exchanges fields and maps together, so target is left with the empty name and empty
  // map of a new record.
  EXPECT_EQ("", target.get_name());
  EXPECT_EQ(0u, target.extensionMap.bitCount);
}

// ---- SEQUENCE OF ---------------------------------------------------------

TEST(ConstructedList, ResizeDeletesAndCreates) {
  static const SEQUENCE_OF_Base::InfoType info = {{{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 4294967295u},
                                                  &countedInfo};
  Counted::live = 0;
  {
    SEQUENCE_OF_Base l(&info);
    // Growing fills each new place through the create function of the element description, so
    // three objects come alive.
    l.resize(3);
    EXPECT_EQ(3u, l.size());
    EXPECT_EQ(3, Counted::live);
    l.resize(0);
    EXPECT_EQ(0u, l.size());
    EXPECT_EQ(0, Counted::live);
    // A list emptied by resize can be grown again, with fresh objects.
    l.resize(2);
    EXPECT_EQ(2, Counted::live);
    for (AbstractData* e : l) EXPECT_NE(nullptr, dynamic_cast<Counted*>(e));
    l.resize(1);
    EXPECT_EQ(1, Counted::live);
  }
  EXPECT_EQ(0, Counted::live);

  Hand::Ints ints;
  ints.resize(2);
  EXPECT_NE(nullptr, dynamic_cast<Hand::Int0to255*>(&ints[1]));
  EXPECT_EQ(0u, ints[1].getValue());

  static const SEQUENCE_OF_Base::InfoType noElement = {
      {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 4294967295u}, nullptr};
  SEQUENCE_OF_Base none(&noElement);
  // Without an element description there is nothing to build from, so resize leaves the list empty
  // and append returns null. Callers of append need to check for that.
  none.resize(3);
  EXPECT_EQ(0u, none.size());  // never a null element
  EXPECT_EQ(nullptr, none.append());
}

TEST(ConstructedList, EraseInsertAndTypedViews) {
  Hand::Names names;
  names.push_back(IA5String("a"));
  names.push_back(IA5String("b"));
  names.push_back(IA5String("c"));
  EXPECT_NE(nullptr, dynamic_cast<IA5String*>(&names[0]));

  std::string joined;
  for (const IA5String& s : static_cast<const Hand::Names&>(names)) joined += s;
  EXPECT_EQ("abc", joined);

  // As with standard containers, erase returns the position after the removed element: first c,
  // then the end once c is gone.
  Hand::Names::iterator it = names.erase(++names.begin());  // removes b
  EXPECT_EQ("c", *it);
  EXPECT_EQ(2u, names.size());
  it = names.erase(it);
  EXPECT_TRUE(it == names.end());

  // The qualified begin picks the base class iterator that insert takes, not the typed one of
  // Names. Two copies go in front of the remaining element, giving z, z, a.
  names.insert(names.SEQUENCE_OF_Base::begin(), 2u, IA5String("z"));
  EXPECT_EQ(3u, names.size());
  EXPECT_EQ("z", names[0]);
  EXPECT_EQ("z", names[1]);
  EXPECT_EQ("a", names[2]);

  // Inserting a range of the same list clones before it changes.
  const SEQUENCE_OF_Base& base = names;
  names.insert(names.SEQUENCE_OF_Base::end(), base.begin(), base.end());
  ASSERT_EQ(6u, names.size());
  joined.clear();
  for (IA5String& s : names) joined += s;
  // The original three elements come first and their clones follow in the same order.
  EXPECT_EQ("zzazza", joined);

  // The range is half open, so indexes 1 to 4 go and only the first z and the last a remain.
  names.erase(names.SEQUENCE_OF_Base::begin() + 1, names.SEQUENCE_OF_Base::begin() + 5);
  joined.clear();
  for (IA5String& s : names) joined += s;
  EXPECT_EQ("za", joined);
  names.clear();
  EXPECT_TRUE(names.empty());
}

TEST(ConstructedList, OrderingAndDeepCopies) {
  Hand::Ints a, b;
  a.resize(2);
  b.resize(3);
  a[0] = 1u;
  b[0] = 1u;
  // The lists are {1, 0} and {1, 0, 0}. The two shared places are equal, so the count decides.
  EXPECT_LT(a.do_compare(b), 0);  // shorter first
  EXPECT_GT(b.do_compare(a), 0);
  a[1] = 200u;  // an element difference decides before the counts
  EXPECT_GT(a.do_compare(b), 0);

  Hand::Ints copy(a);
  EXPECT_EQ(0, copy.do_compare(a));
  EXPECT_NE(&copy[0], &a[0]);
  copy[0] = 9u;
  EXPECT_EQ(1u, a[0].getValue());

  // The target shrinks from three elements to two, and it keeps its own type description.
  b = a;
  EXPECT_EQ(0, b.do_compare(a));
  EXPECT_EQ(&Hand::Ints::theInfo, b.info());
  Hand::Ints& alias = b;
  b = alias;
  EXPECT_EQ(2u, b.size());

  Hand::Names n;
  n.push_back(IA5String("x"));
  Hand::Names m;
  m.swap(n);
  EXPECT_EQ(0u, n.size());
  EXPECT_EQ("x", m[0]);
}

// ---- open types ----------------------------------------------------------

TEST(ConstructedOpen, HoldersOrderByWhatTheyHold) {
  OpenData empty1, empty2;
  // An OpenData can hold a decoded value, raw bytes, both or neither. The expectations below rank
  // a value above bytes and bytes above nothing.
  OpenData withValue(new INTEGER(3, &INTEGER::theInfo), &OpenData::theInfo);
  OpenData withBytes;
  withBytes.make_buf().assign({'a', 'b'});
  OpenData withMoreBytes;
  withMoreBytes.make_buf().assign({'a', 'b', 'c'});

  EXPECT_EQ(0, empty1.do_compare(empty2));
  EXPECT_EQ(1, withValue.do_compare(withBytes));
  EXPECT_EQ(-1, withBytes.do_compare(withValue));
  // Between two byte buffers, one that is a prefix of the other sorts first.
  EXPECT_EQ(-1, withBytes.do_compare(withMoreBytes));
  EXPECT_EQ(1, withMoreBytes.do_compare(withBytes));
  EXPECT_EQ(1, withValue.do_compare(empty1));
  EXPECT_EQ(-1, empty1.do_compare(withValue));
  // Bytes against nothing is ordered the same way from both sides.
  EXPECT_EQ(1, withBytes.do_compare(empty1));
  EXPECT_EQ(-1, empty1.do_compare(withBytes));

  OpenData otherValue(new INTEGER(4, &INTEGER::theInfo), &OpenData::theInfo);
  EXPECT_LT(withValue.do_compare(otherValue), 0);
  withValue.make_buf().push_back('x');  // a value decides before bytes
  // Here withValue has 3 and a byte, and otherValue has 4 and none. Comparing bytes first would
  // put withValue last, so this fixes that 3 against 4 is looked at first.
  EXPECT_LT(withValue.do_compare(otherValue), 0);
}

TEST(ConstructedOpen, CopiesSwapAndContainedType) {
  OpenData both(new IA5String("v"), &OpenData::theInfo);
  both.make_buf().assign({1, 2});
  EXPECT_TRUE(both.has_data());
  EXPECT_TRUE(both.has_buf());

  OpenData copy(both);
  EXPECT_EQ(0, copy.do_compare(both));
  EXPECT_NE(copy.get_buf(), both.get_buf());
  EXPECT_EQ(*copy.get_buf(), *both.get_buf());
  // The caller owns what do_clone returns, so the unique_ptr has to release it.
  std::unique_ptr<AbstractData> clone(both.do_clone());
  EXPECT_EQ(0, clone->do_compare(both));

  OpenData target;
  // Value and buffer both move to target, leaving copy with neither.
  target.swap(copy);
  EXPECT_FALSE(copy.has_data());
  EXPECT_FALSE(copy.has_buf());
  EXPECT_EQ("v", static_cast<IA5String&>(*target.get_data()));

  // The content is created at construction from the type named in the description, so the field
  // can be set straight away.
  TypeConstrainedOpenData open(&Hand::OpenRecord::theInfo);
  ASSERT_TRUE(open.has_data());
  EXPECT_FALSE(open.has_buf());
  ASSERT_NE(nullptr, dynamic_cast<Hand::Record*>(open.get_data()));
  static_cast<Hand::Record&>(*open.get_data()).set_name("inside");
  std::unique_ptr<AbstractData> oc(open.do_clone());
  // Cloning through the base pointer must keep the derived type as well as the content.
  ASSERT_NE(nullptr, dynamic_cast<TypeConstrainedOpenData*>(oc.get()));
  EXPECT_EQ("inside", dynamic_cast<Hand::Record&>(*static_cast<OpenData&>(*oc).get_data()).get_name());

  // A null content type is accepted and leaves the holder empty.
  static const TypeConstrainedOpenData::InfoType noContent = {{&TypeConstrainedOpenData::create, 0}, nullptr};
  TypeConstrainedOpenData bare(&noContent);
  EXPECT_FALSE(bare.has_data());
}

// ---- failure while copying ------------------------------------------------

// A create function that runs out of memory on its n-th call.
int allocationsLeft = 0;
AbstractData* failing_create(const void* info) {
  // With 2 set, the first two calls build and the third finds 0 and throws. The counter is then
  // -1, so further calls succeed until it is set again.
  if (allocationsLeft-- == 0) throw std::bad_alloc();
  return new Counted(info);
}
const AbstractData::InfoType failingInfo = {&failing_create, 5};

TEST(ConstructedFailure, HalfBuiltValuesReleaseWhatTheyBuilt) {
  static const void* const infos[3] = {&failingInfo, &failingInfo, &failingInfo};
  // The -1 entries mark fields that are not optional, so the constructor builds all three at once.
  static const int32_t ids[3] = {-1, -1, -1};
  static const SEQUENCE::InfoType seq = {{&SEQUENCE::create, 16}, false, infos, ids, 3, 0, 0, nullptr, nullptr,
                                         nullptr};
  Counted::live = 0;
  allocationsLeft = 2;
  // The third field throws after two were built. The destructor of an object does not run when its
  // own constructor throws, so the two fields must be released another way.
  EXPECT_THROW(SEQUENCE s(&seq), std::bad_alloc);
  EXPECT_EQ(0, Counted::live);

  allocationsLeft = 3;
  SEQUENCE s(&seq);
  EXPECT_EQ(3, Counted::live);
  // Copying goes through the same create function, so the counter limits copies as well.
  allocationsLeft = 3;
  SEQUENCE target(s);
  EXPECT_EQ(6, Counted::live);
  allocationsLeft = 1;  // the copy's second field fails
  // One clone exists when the second one throws. It has to be deleted and the target left
  // untouched, so the new fields must be complete before the old ones are released.
  EXPECT_THROW(target = s, std::bad_alloc);
  EXPECT_EQ(6, Counted::live);  // the target kept its fields

  static const SEQUENCE_OF_Base::InfoType list = {{{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 4294967295u},
                                                  &failingInfo};
  allocationsLeft = 2;
  SEQUENCE_OF_Base l(&list);
  l.resize(2);
  // Six fields from the two sequences plus two list elements.
  EXPECT_EQ(8, Counted::live);
  allocationsLeft = 1;
  EXPECT_THROW(SEQUENCE_OF_Base copy(l), std::bad_alloc);
  EXPECT_EQ(8, Counted::live);
  allocationsLeft = 1;
  // Three clones are requested and the second fails. All of them must be made before the list
  // changes, or it would be left with only part of the insertion.
  EXPECT_THROW(l.insert(l.begin(), 3u, l[0]), std::bad_alloc);
  EXPECT_EQ(2u, l.size());
  EXPECT_EQ(8, Counted::live);
}

}  // namespace
