// The value model: values made from descriptions, the two SEQUENCE walks,
// the runtime's own descriptions, the typed classes and the small helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "testing/HandTypes.h"

using namespace ASN1;

namespace {

// Returns a plain pointer that the caller owns; the tests wrap it in a unique_ptr at once. The
// pointer passed in must really lead to an InfoType, as the cast checks nothing.
AbstractData* make(const void* info) {
  const AbstractData::InfoType* d = static_cast<const AbstractData::InfoType*>(info);
  return d->create(d);
}

// ---- values made from descriptions ------------------------------------

TEST(ModelCreate, SequenceCreatesOnlyMandatoryRootFields) {
  std::unique_ptr<AbstractData> v(make(&Hand::Record::theInfo));
  // A cast to a reference throws if the class is wrong, so the test fails here instead of going on
  // with a bad object.
  SEQUENCE& s = dynamic_cast<SEQUENCE&>(*v);
  ASSERT_EQ(7u, s.fieldCount());
  EXPECT_EQ(nullptr, s.getField(0));
  EXPECT_EQ(nullptr, s.getField(1));
  ASSERT_NE(nullptr, s.getField(2));
  EXPECT_NE(nullptr, dynamic_cast<IA5String*>(s.getField(2)));
  // Positions 3 to 6 are the extension fields, which have slots from the start but no objects.
  for (unsigned i = 3; i < 7; ++i) EXPECT_EQ(nullptr, s.getField(i)) << i;
  EXPECT_FALSE(s.hasOptionalField(0));
  EXPECT_FALSE(s.hasOptionalField(1));
  // The map of optional root fields has its full size from the beginning, one bit for each of the
  // two. The extension map has no bits until an extension is included.
  EXPECT_EQ(2u, s.optionalMap.bitCount);
  EXPECT_EQ(0u, s.extensionMap.bitCount);
}

TEST(ModelCreate, ChoiceAndListStartEmpty) {
  std::unique_ptr<AbstractData> c(make(&Hand::PDU::theInfo));
  // A new choice has position -1 and no object, so a selection must be made before its content can
  // be used.
  EXPECT_EQ(-1, dynamic_cast<CHOICE&>(*c).choiceID);
  EXPECT_EQ(nullptr, dynamic_cast<CHOICE&>(*c).getSelection());
  std::unique_ptr<AbstractData> l(make(&Hand::Names::theInfo));
  EXPECT_EQ(0u, dynamic_cast<SEQUENCE_OF_Base&>(*l).size());
}

TEST(ModelCreate, PresetExtensionMapCreatesThoseExtensions) {
  // The arrays and the description are static because a value refers to its description by
  // pointer, so the description has to outlive the value.
  static const void* const infos[3] = {&INTEGER::theInfo, &BOOLEAN::theInfo, &Null::theInfo};
  static const int32_t ids[3] = {-1, 0, 0};
  // Bits count from the most significant one: 0x40 is 01000000, so bit 0 is clear and bit 1 is
  // set.
  static const unsigned char preset[1] = {0x40};  // second extension field
  static const SEQUENCE::InfoType info = {{&SEQUENCE::create, 16}, true, infos, ids, 1, 2, 0, preset, nullptr,
                                          nullptr};
  SEQUENCE s(&info);
  EXPECT_NE(nullptr, s.getField(0));
  EXPECT_EQ(nullptr, s.getField(1));
  // The second extension sits at position 1 + 1 = 2, after the single root field.
  EXPECT_NE(nullptr, dynamic_cast<Null*>(s.getField(2)));
  EXPECT_EQ(2u, s.extensionMap.bitCount);
  EXPECT_FALSE(s.hasOptionalField(0));
  // With no optional root fields the extension ids start at 0, so the second extension has id 1.
  EXPECT_TRUE(s.hasOptionalField(1));
}

// ---- the runtime's own descriptions --------------------------------------

struct RuntimeDescription {
  // One row per built-in type. The description is held untyped because the rows have different
  // InfoType classes, and isKind carries the class check as a plain function pointer.
  const char* name;
  const void* info;
  uint32_t tag;
  bool (*isKind)(const AbstractData*);
};

template <class T>
bool is(const AbstractData* v) {
  // Derived classes pass as well, which is why the same check for AbstractString can serve several
  // string types in the table.
  return dynamic_cast<const T*>(v) != nullptr;
}

TEST(ModelDescriptions, CreateFunctionsAndTags) {
  const RuntimeDescription table[] = {
      {"Null", &Null::theInfo, 5, is<Null>},
      {"BOOLEAN", &BOOLEAN::theInfo, 1, is<BOOLEAN>},
      {"OBJECT IDENTIFIER", &OBJECT_IDENTIFIER::theInfo, 6, is<OBJECT_IDENTIFIER>},
      {"GeneralizedTime", &GeneralizedTime::theInfo, 24, is<GeneralizedTime>},
      {"open type", &OpenData::theInfo, 0, is<OpenData>},
      {"INTEGER", &INTEGER::theInfo, 2, is<INTEGER>},
      {"INTEGER (0..1023)", &Hand::Int0to1023::theInfo, 2, is<Hand::Int0to1023>},
      {"BIT STRING", &BIT_STRING::theInfo, 3, is<BIT_STRING>},
      {"OCTET STRING", &OCTET_STRING::theInfo, 4, is<OCTET_STRING>},
      {"NumericString", &NumericString::theInfo, 18, is<AbstractString>},
      {"PrintableString", &PrintableString::theInfo, 19, is<AbstractString>},
      {"VisibleString", &VisibleString::theInfo, 26, is<AbstractString>},
      {"IA5String", &IA5String::theInfo, 22, is<IA5String>},
      {"GeneralString", &GeneralString::theInfo, 27, is<AbstractString>},
      {"BMPString", &BMPString::theInfo, 30, is<BMPString>},
  };
  for (const RuntimeDescription& row : table) {
    SCOPED_TRACE(row.name);
    const AbstractData::InfoType* d = static_cast<const AbstractData::InfoType*>(row.info);
    EXPECT_EQ(row.tag, d->tag);
    std::unique_ptr<AbstractData> v(d->create(d));
    EXPECT_TRUE(row.isKind(v.get()));
    // The description tells apart string types that share the class AbstractString, which the
    // class check before this line cannot do.
    EXPECT_EQ(row.info, v->info());
  }
}

TEST(ModelDescriptions, ConstraintsOfTheUnconstrainedKinds) {
  // The rows have different description types, so they are held through their common base, which
  // is where the constraint and the bounds are.
  const ConstrainedObject::InfoType* table[] = {&INTEGER::theInfo,         &BIT_STRING::theInfo,
                                                &OCTET_STRING::theInfo,    &NumericString::theInfo,
                                                &PrintableString::theInfo, &VisibleString::theInfo,
                                                &IA5String::theInfo,       &GeneralString::theInfo,
                                                &BMPString::theInfo};
  for (const ConstrainedObject::InfoType* d : table) {
    EXPECT_EQ(Unconstrained, d->constraint);
    EXPECT_EQ(0, d->lowerBound);
    // The bounds of an unconstrained type are the widest that fit: 0 and the largest unsigned
    // 32-bit value.
    EXPECT_EQ(4294967295u, d->upperBound);
  }
  EXPECT_EQ(FixedConstraint, Hand::Int0to1023::theInfo.constraint);
  EXPECT_EQ(0, Hand::Int0to1023::theInfo.lowerBound);
  EXPECT_EQ(1023u, Hand::Int0to1023::theInfo.upperBound);
  // The alias also keeps the commas of the template arguments out of the macro calls below.
  typedef Constrained_INTEGER<FixedConstraint, -128, 127> Signed8;
  EXPECT_EQ(-128, Signed8::theInfo.lowerBound);
  EXPECT_EQ(&Signed8::theInfo, Signed8().info());
}

struct CharSetRow {
  // The expected string lists the set in index order, so the comparison covers the position of
  // each character as well as its membership.
  const AbstractString::InfoType* info;
  unsigned size;
  unsigned canonical, unaligned, aligned;
  std::string expected;  // the whole set
};

std::string codes(int first, int last) {
  std::string s;
  // Both ends are included. The counter is an int because a char could not go past 255, or past
  // 127 where it is signed, and the loop would then not end.
  for (int c = first; c <= last; ++c) s += static_cast<char>(c);
  return s;
}

TEST(ModelDescriptions, CharacterSets) {
  // The widths follow from the set sizes: 11 characters need 4 bits, and 74, 95 and 128 need 7,
  // which the aligned variant rounds up to 8. A set of 256 needs exactly 8 in each variant.
  const CharSetRow table[] = {
      {&NumericString::theInfo, 11, 4, 4, 4, " 0123456789"},
      {&PrintableString::theInfo, 74, 7, 7, 8,
       " '()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {&VisibleString::theInfo, 95, 7, 7, 8, codes(32, 126)},
      {&IA5String::theInfo, 128, 7, 7, 8, codes(0, 127)},
      {&GeneralString::theInfo, 256, 8, 8, 8, codes(0, 255)},
  };
  for (const CharSetRow& row : table) {
    SCOPED_TRACE(row.size);
    EXPECT_EQ(row.size, row.info->charSetSize);
    // The length is passed explicitly because two of the sets contain the character with code 0,
    // which would end a C string.
    EXPECT_EQ(row.expected, std::string(row.info->charSet, row.info->charSetSize));
    EXPECT_EQ(row.canonical, row.info->canonicalBits);
    EXPECT_EQ(row.unaligned, row.info->unalignedBits);
    EXPECT_EQ(row.aligned, row.info->alignedBits);
  }
  // This type gives its characters as a range of codes instead of a list. From 0 to 65535 there
  // are 65536 codes, hence 16 bits in both variants.
  EXPECT_EQ(0, BMPString::theInfo.firstChar);
  EXPECT_EQ(65535, BMPString::theInfo.lastChar);
  EXPECT_EQ(16u, BMPString::theInfo.unalignedBits);
  EXPECT_EQ(16u, BMPString::theInfo.alignedBits);
}

TEST(ModelDescriptions, DecodingLimits) {
  EXPECT_EQ(128u, MaximumArraySize);
  EXPECT_EQ(16384u, MaximumStringSize);
}

// ---- the filling walk --------------------------------------------------

// Logs every SEQUENCE hook and answers from a script.
class ScriptedVisitor : public Visitor {
 public:
  // The defaults let the whole walk run, so a script only has to set the one answer under test.
  int roots = CONTINUE;       // preVisitExtensionRoots
  int rootAnswer = CONTINUE;  // visitExtensionRoot, except at rootStop
  // Positions start at 0, so -1 matches no root field and rootStopAnswer stays unused until a
  // script sets a position.
  int rootStop = -1;
  int rootStopAnswer = FAIL;
  int extensions = CONTINUE;  // preVisitExtensions
  int knownAnswer = CONTINUE;
  bool unknown = true;
  std::string log;

  // These value hooks only complete the interface. The sequence hooks below log and answer without
  // passing the field on to the visitor.
  bool do_visit(Null&) override { return true; }
  bool do_visit(BOOLEAN&) override { return true; }
  bool do_visit(INTEGER&) override { return true; }
  bool do_visit(ENUMERATED&) override { return true; }
  bool do_visit(OBJECT_IDENTIFIER&) override { return true; }
  bool do_visit(OCTET_STRING&) override { return true; }
  bool do_visit(BIT_STRING&) override { return true; }
  bool do_visit(AbstractString&) override { return true; }
  bool do_visit(BMPString&) override { return true; }
  bool do_visit(CHOICE&) override { return true; }
  bool do_visit(SEQUENCE_OF_Base&) override { return true; }
  bool do_visit(OpenData&) override { return true; }
  bool do_revisit(OpenData&) override { return true; }
  bool do_visit(TypeConstrainedOpenData&) override { return true; }
  bool do_visit(GeneralizedTime&) override { return true; }

  int preVisitExtensionRoots(SEQUENCE&) override {
    log += "R;";
    return roots;
  }
  int visitExtensionRoot(SEQUENCE&, int i, int id) override {
    // An entry reads position/optional id, so "r2/-1;" is the mandatory root field at position 2.
    log += "r" + std::to_string(i) + "/" + std::to_string(id) + ";";
    return i == rootStop ? rootStopAnswer : rootAnswer;
  }
  int preVisitExtensions(SEQUENCE&) override {
    log += "E;";
    return extensions;
  }
  int visitKnownExtension(SEQUENCE&, int i, int id) override {
    log += "k" + std::to_string(i) + "/" + std::to_string(id) + ";";
    return knownAnswer;
  }
  bool visitUnknownExtensions(SEQUENCE&) override {
    log += "U;";
    return unknown;
  }
};

// The script is a plain function pointer, which the lambdas convert to because they capture
// nothing. A null log stands for the log of the complete walk.
struct WalkRow {
  const char* what;
  void (*script)(ScriptedVisitor&);
  bool result;
  const char* log;
};

TEST(ModelVisitorWalk, StatusesOfTheSequenceHooks) {
  const char* allRoots = "R;r0/0;r1/1;r2/-1;";
  // The four extension fields are at positions 3 to 6. Their ids run from 2 to 5, since ids 0 and
  // 1 belong to the optional root fields.
  const std::string full = std::string(allRoots) + "E;k3/2;k4/3;k5/4;k6/5;U;";
  // STOP ends the walk with success and FAIL ends it with failure. NO_EXTENSIONS depends on the
  // hook: from the first hook it still allows the root fields but nothing after them, while from a
  // single root field it is no reason to stop.
  const WalkRow table[] = {
      {"go on everywhere", [](ScriptedVisitor&) {}, true, nullptr},
      {"roots only", [](ScriptedVisitor& v) { v.roots = Visitor::NO_EXTENSIONS; }, true, allRoots},
      {"complete at once", [](ScriptedVisitor& v) { v.roots = Visitor::STOP; }, true, "R;"},
      {"fail at once", [](ScriptedVisitor& v) { v.roots = Visitor::FAIL; }, false, "R;"},
      {"root field completes",
       [](ScriptedVisitor& v) {
         // The walk ends with success at position 1, so neither the root field at position 2 nor
         // the extensions are offered.
         v.rootStop = 1;
         v.rootStopAnswer = Visitor::STOP;
       },
       true, "R;r0/0;r1/1;"},
      {"root field fails", [](ScriptedVisitor& v) { v.rootStop = 0; }, false, "R;r0/0;"},
      {"root answers 2 and goes on", [](ScriptedVisitor& v) { v.rootAnswer = Visitor::NO_EXTENSIONS; }, true,
       nullptr},
      {"extensions stop", [](ScriptedVisitor& v) { v.extensions = Visitor::NO_EXTENSIONS; }, true, "R;r0/0;r1/1;r2/-1;E;"},
      {"extensions fail", [](ScriptedVisitor& v) { v.extensions = Visitor::FAIL; }, false, "R;r0/0;r1/1;r2/-1;E;"},
      {"known extension stops", [](ScriptedVisitor& v) { v.knownAnswer = Visitor::STOP; }, true,
       "R;r0/0;r1/1;r2/-1;E;k3/2;"},
      {"known extension fails", [](ScriptedVisitor& v) { v.knownAnswer = Visitor::FAIL; }, false,
       "R;r0/0;r1/1;r2/-1;E;k3/2;"},
      {"unknown extensions fail", [](ScriptedVisitor& v) { v.unknown = false; }, false, nullptr},
  };
  for (const WalkRow& row : table) {
    SCOPED_TRACE(row.what);
    // The record has no optional field included, yet the full log names them: the filling walk
    // offers absent fields too, as it is the visitor that decides about their presence.
    Hand::Record rec;
    ScriptedVisitor v;
    row.script(v);
    EXPECT_EQ(row.result, rec.do_accept(v));
    EXPECT_EQ(row.log ? std::string(row.log) : full, v.log);
  }
}

TEST(ModelVisitorWalk, KnownExtensionsFollowTheValuesSlots) {
  // No extension fields in the description: nothing between E and U.
  Hand::Message m;
  ScriptedVisitor v;
  EXPECT_TRUE(m.do_accept(v));
  // The hook for unknown extensions runs although the description lists no extension fields, so a
  // visitor can still deal with additions that the type does not know.
  EXPECT_EQ("R;r0/0;r1/1;r2/-1;E;U;", v.log);
}

// ---- the reading walk --------------------------------------------------

class LoggingConstVisitor : public ConstVisitor {
 public:
  // A field position, counted through root and extension fields together; -1 never matches, so the
  // walk runs to its end.
  int failAt = -1;
  std::string log;
  bool preVisitExtensionRoots(const SEQUENCE&) override {
    log += "R;";
    return true;
  }
  bool visitExtensionRoot(const SEQUENCE&, int i) override {
    log += "r" + std::to_string(i) + ";";
    return i != failAt;
  }
  bool preVisitExtensions(const SEQUENCE&) override {
    log += "E;";
    return true;
  }
  bool visitKnownExtension(const SEQUENCE&, int i) override {
    log += "k" + std::to_string(i) + ";";
    return i != failAt;
  }
  bool afterVisitSequence(const SEQUENCE&) override {
    // This entry appears only when the walk got through the fields, so its absence in a log shows
    // an early end.
    log += "A;";
    return true;
  }
};

TEST(ModelConstVisitorWalk, WithoutExtensionBitsEndsAfterTheRoots) {
  Hand::Record rec;
  rec.includeOptionalField(Hand::Record::a_optionalId, Hand::Record::posA);
  LoggingConstVisitor v;
  EXPECT_TRUE(rec.do_accept(v));
  // The absent field at position 1 is skipped, unlike in the filling walk. The extension map has
  // no bits, so the extension hook is not called, but the closing hook is.
  EXPECT_EQ("R;r0;r2;A;", v.log);
}

TEST(ModelConstVisitorWalk, VisitsOnlyPresentExtensionsInFieldOrder) {
  Hand::Record rec;
  // The fields are included in the order 6, 3, 1 on purpose; the log must come out in field order
  // all the same.
  rec.includeOptionalField(Hand::Record::w_optionalId, Hand::Record::posW);
  rec.includeOptionalField(Hand::Record::x_optionalId, Hand::Record::posX);
  rec.includeOptionalField(Hand::Record::b_optionalId, Hand::Record::posB);
  LoggingConstVisitor v;
  EXPECT_TRUE(rec.do_accept(v));
  EXPECT_EQ("R;r1;r2;E;k3;k6;A;", v.log);

  // An extension map whose bits are all clear still opens the extensions.
  rec.removeOptionalField(Hand::Record::w_optionalId);
  // Removing clears the bits but leaves the map at its size, which is what the next check depends
  // on.
  rec.removeOptionalField(Hand::Record::x_optionalId);
  v.log.clear();
  EXPECT_TRUE(rec.do_accept(v));
  EXPECT_EQ("R;r1;r2;E;A;", v.log);
}

TEST(ModelConstVisitorWalk, AFalseHookEndsTheWalk) {
  Hand::Record rec;
  rec.includeOptionalField(Hand::Record::x_optionalId, Hand::Record::posX);
  rec.includeOptionalField(Hand::Record::z_optionalId, Hand::Record::posZ);
  LoggingConstVisitor v;
  v.failAt = 2;
  EXPECT_FALSE(rec.do_accept(v));
  // The failing root field is the last entry: the present extensions are not reached, and the
  // closing hook is left out too.
  EXPECT_EQ("R;r2;", v.log);
  v.failAt = 3;
  v.log.clear();
  EXPECT_FALSE(rec.do_accept(v));
  // The failure at position 3 also hides the second extension that was included.
  EXPECT_EQ("R;r2;E;k3;", v.log);
}

// A present field without an object cannot be read: the walk fails instead
// of handing the visitor an empty slot.
TEST(ModelConstVisitorWalk, PresentFieldWithoutObjectFails) {
  // A null field description leaves nothing to create the object from, so including the field sets
  // its presence bit while the slot stays null.
  static const void* const infos[1] = {nullptr};
  static const int32_t ids[1] = {0};
  static const SEQUENCE::InfoType info = {{&SEQUENCE::create, 16}, false, infos, ids, 1, 0, 1, nullptr, nullptr,
                                          nullptr};
  SEQUENCE s(&info);
  s.includeOptionalField(0, 0);
  EXPECT_TRUE(s.hasOptionalField(0));
  EXPECT_EQ(nullptr, s.getField(0));
  LoggingConstVisitor v;
  EXPECT_FALSE(s.do_accept(v));
  // The walk fails before it calls the hook for position 0, so no visitor has to expect a missing
  // object.
  EXPECT_EQ("R;", v.log);
}

TEST(ModelConstVisitor, OverridingNothingAcceptsAllButSequencesWithFields) {
  ConstVisitor v;
  Hand::IpQoSDSCP e;
  // The description is declared before the vector of values, so it is destroyed after the object
  // that points to it.
  IntegerWithNamedNumber::InfoType namedInfo = {{{&IntegerWithNamedNumber::create, 2}, Unconstrained, 0, 0},
                                                nullptr, 0};
  Hand::Names names;
  names.resize(2);
  Hand::PDU unselected;
  std::vector<std::unique_ptr<AbstractData>> values;
  values.emplace_back(new Null);
  values.emplace_back(new BOOLEAN(true, &BOOLEAN::theInfo));
  values.emplace_back(new INTEGER(5, &INTEGER::theInfo));
  values.emplace_back(new IntegerWithNamedNumber(3, &namedInfo));
  // The vector deletes its elements, so it gets a clone here and not the address of a local
  // object.
  values.emplace_back(e.do_clone());
  values.emplace_back(new OBJECT_IDENTIFIER);
  values.emplace_back(new BIT_STRING);
  values.emplace_back(new OCTET_STRING(3, 'x'));
  values.emplace_back(new IA5String("abc"));
  values.emplace_back(new BMPString(L"abc", &BMPString::theInfo));
  values.emplace_back(new GeneralizedTime);
  values.emplace_back(new Hand::Response(0, new Null));
  values.emplace_back(unselected.do_clone());
  values.emplace_back(names.do_clone());
  values.emplace_back(new OpenData);
  values.emplace_back(new TypeConstrainedOpenData(&Hand::OpenRecord::theInfo));
  for (size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(values[i]->do_accept(v)) << i;

  static const void* const infos[2] = {&INTEGER::theInfo, &BOOLEAN::theInfo};
  static const int32_t ids[2] = {0, 1};
  static const SEQUENCE::InfoType allOptional = {{&SEQUENCE::create, 16}, true, infos, ids, 2, 0, 2, nullptr,
                                                 nullptr, nullptr};
  SEQUENCE s(&allOptional);
  // Both fields are optional and absent, so no field hook is called and the walk succeeds.
  EXPECT_TRUE(s.do_accept(v));
  s.includeOptionalField(1, 1);
  // One present field is enough to fail: the default hook for a field returns false, so a visitor
  // has to override it to read sequences that hold anything.
  EXPECT_FALSE(s.do_accept(v));
  Hand::Message m;  // pdu is mandatory, so always present
  EXPECT_FALSE(m.do_accept(v));
}

// Each value calls the operation of its own class in either interface.
class KindConstVisitor : public ConstVisitor {
 public:
  std::string kind;
  // Catches a class that falls back to the general operation; "base" matches no row of the table
  // in the dispatch test.
  bool do_visit(const AbstractData&) override { return note("base"); }
  bool do_visit(const Null&) override { return note("Null"); }
  bool do_visit(const BOOLEAN&) override { return note("BOOLEAN"); }
  bool do_visit(const INTEGER&) override { return note("INTEGER"); }
  bool do_visit(const ENUMERATED&) override { return note("ENUMERATED"); }
  bool do_visit(const OBJECT_IDENTIFIER&) override { return note("OBJECT_IDENTIFIER"); }
  bool do_visit(const BIT_STRING&) override { return note("BIT_STRING"); }
  bool do_visit(const OCTET_STRING&) override { return note("OCTET_STRING"); }
  bool do_visit(const AbstractString&) override { return note("AbstractString"); }
  bool do_visit(const BMPString&) override { return note("BMPString"); }
  bool do_visit(const CHOICE&) override { return note("CHOICE"); }
  bool do_visit(const OpenData&) override { return note("OpenData"); }
  bool do_visit(const GeneralizedTime&) override { return note("GeneralizedTime"); }
  bool do_visit(const SEQUENCE_OF_Base&) override { return note("SEQUENCE_OF"); }

 private:
  // Keeps only the name of the latest hook and returns true, so that do_accept reports success.
  bool note(const char* k) {
    kind = k;
    return true;
  }
};

// Builds on the scripted visitor to inherit the sequence hooks it needs to be a complete class,
// and replaces the value hooks with ones that note which was called.
class KindVisitor : public ScriptedVisitor {
 public:
  std::string kind;
  bool do_visit(Null&) override { return note("Null"); }
  bool do_visit(BOOLEAN&) override { return note("BOOLEAN"); }
  bool do_visit(INTEGER&) override { return note("INTEGER"); }
  bool do_visit(ENUMERATED&) override { return note("ENUMERATED"); }
  bool do_visit(OBJECT_IDENTIFIER&) override { return note("OBJECT_IDENTIFIER"); }
  bool do_visit(OCTET_STRING&) override { return note("OCTET_STRING"); }
  bool do_visit(BIT_STRING&) override { return note("BIT_STRING"); }
  bool do_visit(AbstractString&) override { return note("AbstractString"); }
  bool do_visit(BMPString&) override { return note("BMPString"); }
  bool do_visit(CHOICE&) override { return note("CHOICE"); }
  bool do_visit(SEQUENCE_OF_Base&) override { return note("SEQUENCE_OF"); }
  bool do_visit(OpenData&) override { return note("OpenData"); }
  bool do_visit(TypeConstrainedOpenData&) override { return note("TypeConstrainedOpenData"); }
  bool do_visit(GeneralizedTime&) override { return note("GeneralizedTime"); }

 private:
  bool note(const char* k) {
    kind = k;
    return true;
  }
};

TEST(ModelVisitor, DispatchByKind) {
  IntegerWithNamedNumber::InfoType namedInfo = {{{&IntegerWithNamedNumber::create, 2}, Unconstrained, 0, 0},
                                                nullptr, 0};
  // The two expected names differ in one row only: the filling interface has a separate operation
  // for TypeConstrainedOpenData, while the reading one treats it as OpenData.
  struct Row {
    AbstractData* value;
    const char* filling;
    const char* reading;
  } table[] = {
      {new Null, "Null", "Null"},
      {new BOOLEAN, "BOOLEAN", "BOOLEAN"},
      {new Hand::Int0to1023, "INTEGER", "INTEGER"},
      {new IntegerWithNamedNumber(&namedInfo), "INTEGER", "INTEGER"},
      {new Hand::Payload, "ENUMERATED", "ENUMERATED"},
      {new OBJECT_IDENTIFIER, "OBJECT_IDENTIFIER", "OBJECT_IDENTIFIER"},
      {new BIT_STRING, "BIT_STRING", "BIT_STRING"},
      {new OCTET_STRING, "OCTET_STRING", "OCTET_STRING"},
      {new AbstractString(&PrintableString::theInfo), "AbstractString", "AbstractString"},
      {new IA5String, "AbstractString", "AbstractString"},
      {new BMPString, "BMPString", "BMPString"},
      {new GeneralizedTime, "GeneralizedTime", "GeneralizedTime"},
      {new Hand::TonecCode, "CHOICE", "CHOICE"},
      {new Hand::Ints, "SEQUENCE_OF", "SEQUENCE_OF"},
      {new OpenData, "OpenData", "OpenData"},
      {new TypeConstrainedOpenData(&Hand::OpenRecord::theInfo), "TypeConstrainedOpenData", "OpenData"},
  };
  for (Row& row : table) {
    // Takes over the object made in the table, so it is freed at the end of its round.
    std::unique_ptr<AbstractData> v(row.value);
    KindVisitor fill;
    KindConstVisitor read;
    EXPECT_TRUE(v->do_accept(fill));
    // The const reference makes sure that the reading form of do_accept is the one that runs.
    EXPECT_TRUE(static_cast<const AbstractData&>(*v).do_accept(read));
    EXPECT_EQ(row.filling, fill.kind);
    EXPECT_EQ(row.reading, read.kind);
  }
}

// ---- typed classes -------------------------------------------------------

// Fills a Message the way a decoder does: only through descriptions.
std::unique_ptr<AbstractData> message_built_through_descriptions() {
  // From here on only base class operations and positions are used, so the typed classes that the
  // tests find must come from the descriptions.
  std::unique_ptr<AbstractData> v(make(&Hand::Message::theInfo));
  SEQUENCE& s = dynamic_cast<SEQUENCE&>(*v);
  s.includeOptionalField(0, 0);
  dynamic_cast<INTEGER&>(*s.getField(0)).setValue(12);
  s.includeOptionalField(1, 1);
  dynamic_cast<INTEGER&>(*s.getField(1)).setUnsignedValue(5);
  CHOICE& pdu = dynamic_cast<CHOICE&>(*s.getField(2));
  pdu.choiceID = 1;
  // A check inside a helper that returns a value has to be an EXPECT, because the ASSERT macros
  // need a function returning void.
  EXPECT_TRUE(pdu.createSelection());
  CHOICE& response = dynamic_cast<CHOICE&>(*pdu.getSelection());
  // The selected object is itself a choice, so setting the position and creating the selection is
  // repeated one level down.
  response.choiceID = 1;
  EXPECT_TRUE(response.createSelection());
  // 2 is the number whose name is read back later as "invalidSlot".
  dynamic_cast<ENUMERATED&>(*response.getSelection()).setValue(2);
  return v;
}

TEST(ModelTyped, ValuesMadeThroughDescriptionsAreOfTheTypedClasses) {
  std::unique_ptr<AbstractData> v = message_built_through_descriptions();
  ASSERT_NE(nullptr, dynamic_cast<Hand::Message*>(v.get()));
  // The static_cast relies on the ASSERT just before it, which has already checked the class.
  Hand::Message& m = static_cast<Hand::Message&>(*v);
  EXPECT_EQ(12, m.get_seq().getValue());
  EXPECT_EQ(5u, m.get_slot().getValue());
  ASSERT_NE(nullptr, dynamic_cast<Hand::Response*>(m.get_pdu().getSelection()));
  const Hand::Response& r = static_cast<const Hand::Response&>(*m.get_pdu().getSelection());
  ASSERT_NE(nullptr, dynamic_cast<const Hand::ErrorCause*>(r.getSelection()));
  EXPECT_EQ("invalidSlot", static_cast<const Hand::ErrorCause*>(r.getSelection())->getName());
}

TEST(ModelTyped, DecodedValueEqualsOneBuiltThroughTheTypedClasses) {
  Hand::Message built;
  // The optional field is included before its setter is called, as there is no object to hold the
  // value until then.
  built.includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
  built.set_seq(12);
  built.includeOptionalField(Hand::Message::slot_optionalId, Hand::Message::posSlot);
  built.set_slot(5);
  // The choices take over the objects passed with new, so the nested calls build one owned tree
  // without any delete here.
  built.set_pdu(Hand::PDU(Hand::PDU::idResponse,
                          new Hand::Response(Hand::Response::idError, new Hand::ErrorCause(Hand::ErrorCause::invalidSlot))));

  std::unique_ptr<AbstractData> decoded = message_built_through_descriptions();
  EXPECT_EQ(0, built.do_compare(*decoded));
  EXPECT_EQ(0, decoded->do_compare(built));

  // A difference deep inside is seen from either side.
  Hand::ErrorCause& cause =
      static_cast<Hand::ErrorCause&>(*static_cast<Hand::Response*>(built.get_pdu().getSelection())->getSelection());
  // The reference leads into the tree of built, so this changes only that side, and the two
  // comparisons must then have opposite signs.
  cause = Hand::ErrorCause::internal;
  EXPECT_GT(built.do_compare(*decoded), 0);
  EXPECT_LT(decoded->do_compare(built), 0);
}

TEST(ModelTyped, ClonesKeepTheTypedClassesDownTheTree) {
  std::unique_ptr<AbstractData> v = message_built_through_descriptions();
  std::unique_ptr<AbstractData> c(v->do_clone());
  ASSERT_NE(nullptr, dynamic_cast<Hand::Message*>(c.get()));
  Hand::Message& m = static_cast<Hand::Message&>(*c);
  EXPECT_NE(nullptr, dynamic_cast<Hand::Int0to1023*>(m.getField(1)));
  EXPECT_NE(nullptr, dynamic_cast<Hand::PDU*>(m.getField(2)));
  EXPECT_NE(nullptr, dynamic_cast<Hand::Response*>(m.get_pdu().getSelection()));
  EXPECT_EQ(0, c->do_compare(*v));
  // Without this check the next line would also pass if both values had no description.
  EXPECT_NE(v->info(), nullptr);
  // The clone shares the description of the original, so the same pointer is expected and not an
  // equal copy.
  EXPECT_EQ(v->info(), c->info());

  Hand::Lists lists;
  lists.get_names().resize(2);
  lists.get_names()[1] = "two";
  // The optional list has no object before it is included, so this must come before get_ints.
  lists.includeOptionalField(Hand::Lists::ints_optionalId, Hand::Lists::posInts);
  lists.get_ints().resize(1);
  lists.get_ints()[0] = 200u;
  std::unique_ptr<AbstractData> lc(lists.do_clone());
  Hand::Lists& l = dynamic_cast<Hand::Lists&>(*lc);
  EXPECT_NE(nullptr, dynamic_cast<Hand::Names*>(l.getField(0)));
  EXPECT_NE(nullptr, dynamic_cast<IA5String*>(&l.get_names()[1]));
  EXPECT_EQ("two", l.get_names()[1]);
  EXPECT_EQ(200u, l.get_ints()[0].getValue());
  // The open field holds a typed Record without any setup in this test, and cloning has to keep
  // that class.
  EXPECT_NE(nullptr, dynamic_cast<Hand::Record*>(l.get_open().get_data()));
}

// ---- helpers -------------------------------------------------------------

TEST(ModelHelpers, CountBits) {
  // The result is the number of bits that tell n values apart: 256 values fit in 8 bits, 257 need
  // 9, and a single value needs none. 0 gives 32, the answer for 2 to the power of 32, which wraps
  // to 0 in 32 bits.
  const struct {
    unsigned n, bits;
  } table[] = {{0, 32}, {1, 0},   {2, 1},   {3, 2},         {4, 2},          {255, 8},
               {256, 8}, {257, 9}, {1024, 10}, {0x80000000u, 31}, {0x80000001u, 32}, {0xFFFFFFFFu, 32}};
  for (const auto& row : table) EXPECT_EQ(row.bits, CountBits(row.n)) << row.n;
}

int compare_text(const std::string& a, const std::string& b) {
  // Passes the text as iterator ranges, so the lengths count and an empty string is a valid
  // argument.
  return lexicographic_compare_bytes(a.begin(), a.end(), b.begin(), b.end());
}

TEST(ModelHelpers, LexicographicCompareBytes) {
  // When one text is the start of the other, the shorter one comes first and the result is exactly
  // -1 or 1.
  EXPECT_EQ(-1, compare_text("ab", "abc"));
  EXPECT_EQ(1, compare_text("abc", "ab"));
  EXPECT_GT(compare_text("abd", "abc"), 0);
  EXPECT_LT(compare_text("abc", "abd"), 0);
  EXPECT_EQ(0, compare_text("", ""));
  EXPECT_EQ(0, compare_text("abc", "abc"));
  EXPECT_EQ(-1, compare_text("", "a"));
  // Bytes are taken as unsigned whatever the signedness of char.
  EXPECT_EQ(0x80 - 0x7F, compare_text("\x80", "\x7F"));
  // The result is the difference of the first unequal bytes, 255 - 1 = 254. Read as signed char,
  // 0xFF would be -1 and the result would have the wrong sign.
  EXPECT_EQ(0xFF - 0x01, compare_text("a\xFF", "a\x01"));
}

}  // namespace
