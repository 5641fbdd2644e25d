// Tests of the C++ that asn1/gen writes for tests/asn1/TestModule.asn and
// TestBase.asn: the descriptions' contents, the typed accessors, CHOICE
// construction and named alternatives, the module registry, and that values made through the
// descriptions (as decoders and cloning make them) are objects of the typed
// classes and read like values built with the typed constructors.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "asn1/CoderEnv.h"
#include "tests/asn1/TestBase.h"
#include "tests/asn1/TestModule.h"

// Several tests take the typeid of what an accessor or a factory returns,
// which runs the call on purpose.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpotentially-evaluated-expression"
#endif

namespace {

using ASN1::AbstractData;

// Hands the description to its own create function, so the new object can bind to the description
// it came from. The untyped pointer must be the address of an InfoType, because the cast checks
// nothing. The caller owns the result through the returned unique_ptr.
std::unique_ptr<AbstractData> make(const void* info) {
  const AbstractData::InfoType* d = static_cast<const AbstractData::InfoType*>(info);
  return std::unique_ptr<AbstractData>(d->create(d));
}

// Appends a new element made from the list's element description.
template <class List>
auto& add(List& list) {
  // The list makes the new element itself while growing, so the element gets the class that the
  // element description names, not one chosen by the test.
  list.resize(list.size() + 1);
  // The index is valid even for a list that was empty, since the resize has just made the size at
  // least 1. The reference lets callers assign or chain a setter, as in add(list) = 7u.
  return list[list.size() - 1];
}

// Copies n C strings so that name tables are compared by text and not by pointer. The array must
// hold at least n entries, none of them null, because each one is turned into a std::string.
std::vector<std::string> names(const char* const* list, unsigned n) {
  return std::vector<std::string>(list, list + n);
}

// ---- descriptions -----------------------------------------------------

TEST(GeneratedInfo, SequenceCountsIdsAndNames) {
  // Holds the expected contents of one description. The ids and names list the root fields first
  // and the extension fields after them, so both have root + extensions entries.
  struct Row {
    const char* type;
    const ASN1::SEQUENCE::InfoType& info;
    bool extendable;
    unsigned root, extensions, optional;
    std::vector<int32_t> ids;
    std::vector<std::string> names;
  };
  // An id of -1 marks a mandatory root field, and optional root fields count up from 0 in field
  // order: in Config, label, level, oid and time-stamp get 0 to 3. The two extension entries both
  // hold 0, so they are no index into the extension map; the accessors use ids 4 and 5 for these
  // fields.
  const Row rows[] = {
      {"Top", TESTMOD::Top::theInfo, false, 3, 0, 2, {0, 1, -1}, {"seq", "slot", "body"}},
      {"Config", TESTMOD::Config::theInfo, true, 12, 2, 4,
       {-1, -1, -1, 0, -1, -1, -1, -1, 1, -1, 2, 3, 0, 0},
       {"id", "mode", "enabled", "label", "data", "offset", "ssrc", "host", "level", "values",
        "oid", "time-stamp", "extra-flag", "note"}},
      {"Report", TESTMOD::Report::theInfo, false, 4, 0, 1, {-1, -1, 0, -1},
       {"cause", "count", "aliases", "peers"}},
      {"Address", TESTBASE::Address::theInfo, false, 2, 0, 0, {-1, -1}, {"iaddr", "port"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    // 16 is the universal tag number that ASN.1 gives to SEQUENCE.
    EXPECT_EQ(16u, r.info.tag);
    EXPECT_EQ(r.extendable, r.info.extendable);
    EXPECT_EQ(r.root, r.info.rootFieldCount);
    EXPECT_EQ(r.extensions, r.info.extensionFieldCount);
    EXPECT_EQ(r.optional, r.info.optionalFieldCount);
    // The per-field arrays cover root and extension fields alike, which makes 12 + 2 = 14 entries
    // for Config.
    unsigned n = r.root + r.extensions;
    EXPECT_EQ(r.ids, std::vector<int32_t>(r.info.fieldIds, r.info.fieldIds + n));
    EXPECT_EQ(r.names, names(r.info.fieldNames, n));
    // Without a preset map no extension field is made up front, so a new value starts with an
    // empty extension map.
    EXPECT_EQ(nullptr, r.info.presetExtensionMap);
    EXPECT_EQ(nullptr, r.info.fieldTags);
  }
}

TEST(GeneratedInfo, FieldDescriptionsAreTheFieldTypes) {
  // The array is indexed by field position, root fields first, so f[13] is note, the second
  // extension after 12 root fields. Comparing addresses shows that a field refers to the one
  // shared description of its type and not to an equal copy.
  const void* const* f = TESTMOD::Config::theInfo.fieldInfos;
  EXPECT_EQ(&ASN1::INTEGER::theInfo, f[0]);
  EXPECT_EQ(&TESTMOD::Mode::theInfo, f[1]);
  EXPECT_EQ(&ASN1::BOOLEAN::theInfo, f[2]);
  EXPECT_EQ(&TESTMOD::Config::label::value_type::theInfo, f[3]);
  EXPECT_EQ(&ASN1::OCTET_STRING::theInfo, f[4]);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the template argument list.
  EXPECT_EQ((&ASN1::Constrained_INTEGER<ASN1::FixedConstraint, -128, 127>::theInfo), f[5]);
  EXPECT_EQ((&ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 4294967295u>::theInfo), f[6]);
  EXPECT_EQ(&TESTBASE::Address::theInfo, f[7]);  // imported
  EXPECT_EQ(&TESTBASE::Level::theInfo, f[8]);
  EXPECT_EQ(&TESTMOD::Config::values::value_type::theInfo, f[9]);
  EXPECT_EQ(&ASN1::OBJECT_IDENTIFIER::theInfo, f[10]);
  EXPECT_EQ(&ASN1::IA5String::theInfo, f[13]);
  // A named alias of a range shares the runtime's description of it.
  EXPECT_EQ((&ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 7>::theInfo),
            TESTMOD::Report::theInfo.fieldInfos[1]);
}

TEST(GeneratedInfo, ConstrainedStringAndListDescriptions) {
  // Binding to the runtime's string InfoType lets the test read the generated description through
  // the same members that serve the built-in string types.
  const ASN1::AbstractString::InfoType& label = TESTMOD::Config::label::value_type::theInfo;
  EXPECT_EQ(22u, label.tag);
  EXPECT_EQ(ASN1::FixedConstraint, label.constraint);
  EXPECT_EQ(1, label.lowerBound);
  EXPECT_EQ(16u, label.upperBound);
  EXPECT_EQ(ASN1::IA5StringSet, label.charSet);
  EXPECT_EQ(128u, label.charSetSize);
  EXPECT_EQ(7u, label.canonicalBits);
  EXPECT_EQ(7u, label.unalignedBits);
  // A set of 128 characters needs 7 bits each. The aligned variant of PER rounds the width up to a
  // power of two, which makes it 8.
  EXPECT_EQ(8u, label.alignedBits);

  const ASN1::SEQUENCE_OF_Base::InfoType& values = TESTMOD::Config::values::value_type::theInfo;
  EXPECT_EQ(16u, values.tag);
  // A list without a SIZE constraint still carries bounds: 0 and the largest 32-bit value,
  // together with the Unconstrained kind.
  EXPECT_EQ(ASN1::Unconstrained, values.constraint);
  EXPECT_EQ(0, values.lowerBound);
  EXPECT_EQ(4294967295u, values.upperBound);
  EXPECT_EQ((&ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 255>::theInfo), values.elementInfo);

  EXPECT_EQ(17u, TESTMOD::Body::masks::value_type::theInfo.tag);  // SET OF
  EXPECT_EQ(&TESTMOD::Mask::theInfo, TESTMOD::Body::masks::value_type::theInfo.elementInfo);

  // Names ::= SEQUENCE OF IA5String (SIZE (1..8)): the element has its own bounds.
  const ASN1::AbstractString::InfoType& element = TESTMOD::Names_element::theInfo;
  // The list points at the element's own generated description, so elements made by the list carry
  // the 1..8 bounds checked next.
  EXPECT_EQ(&element, TESTMOD::Names::theInfo.elementInfo);
  EXPECT_EQ(1, element.lowerBound);
  EXPECT_EQ(8u, element.upperBound);
}

TEST(GeneratedInfo, OtherKindsOfTheRuntime) {
  const void* const* f = TESTBASE::Extras::theInfo.fieldInfos;
  EXPECT_EQ(&ASN1::BIT_STRING::theInfo, f[0]);
  const ASN1::ConstrainedObject::InfoType& flags = TESTBASE::Extras::flags::value_type::theInfo;
  EXPECT_EQ(3u, flags.tag);
  EXPECT_EQ(16u, flags.upperBound);
  const ASN1::ConstrainedObject::InfoType& octets = TESTBASE::Extras::octets::value_type::theInfo;
  EXPECT_EQ(4u, octets.tag);
  // A fixed size is written as equal bounds: SIZE (2) gives lower 2 and upper 2.
  EXPECT_EQ(2, octets.lowerBound);
  EXPECT_EQ(2u, octets.upperBound);
  const ASN1::AbstractString::InfoType& digits = TESTBASE::Extras::digits::value_type::theInfo;
  EXPECT_EQ(18u, digits.tag);
  EXPECT_EQ(ASN1::NumericStringSet, digits.charSet);
  // The set is the space and the ten digits, 11 characters. They need 4 bits, and 4 is already a
  // power of two, so the aligned width stays 4.
  EXPECT_EQ(11u, digits.charSetSize);
  EXPECT_EQ(4u, digits.alignedBits);
  EXPECT_EQ(&ASN1::PrintableString::theInfo, f[4]);
  EXPECT_EQ(&ASN1::BMPString::theInfo, f[5]);
  EXPECT_EQ(&ASN1::GeneralizedTime::theInfo, f[6]);
  // A range with only a lower bound has its own constraint kind; the upper bound is then filled
  // with the largest 32-bit value.
  EXPECT_EQ((&ASN1::Constrained_INTEGER<ASN1::PartiallyConstrained, 5, 4294967295u>::theInfo), f[7]);
  EXPECT_EQ((&ASN1::Constrained_INTEGER<ASN1::ExtendableConstraint, 0, 10>::theInfo), f[8]);

  TESTBASE::Extras e;
  ASN1::BIT_STRING bits;
  // Three bits with only bit 0 set: reading back a size of 3 further down shows that the trailing
  // clear bits are kept by the setter.
  bits.resize(3);
  bits.set(0);
  e.set_flags(bits);
  // Two octets match the fixed size of this field, just as 6 below lies above the lower bound of
  // 5.
  e.set_octets(std::vector<char>{'a', 'b'});
  e.set_digits("123");
  e.set_printable("Hi");
  e.set_wide(L"w");
  e.set_big(6);
  EXPECT_EQ(3u, e.get_flags().size());
  EXPECT_TRUE(e.get_flags()[0]);
  EXPECT_EQ(2u, e.get_octets().size());
  // The cast selects the std::string part of the value, so the comparison is on the text alone.
  EXPECT_EQ("123", static_cast<const std::string&>(e.get_digits()));
  // A string field without a constraint of its own gets no generated class. It is the runtime's
  // AbstractString, and only its description says which kind of string it is.
  EXPECT_EQ(typeid(ASN1::AbstractString), typeid(e.get_printable()));
  EXPECT_EQ(L"w", static_cast<const std::wstring&>(e.get_wide()));
  EXPECT_EQ(6u, e.get_big().getValue());
  EXPECT_FALSE(e.has_when());
}

TEST(GeneratedInfo, ChoiceDescription) {
  const ASN1::CHOICE::InfoType& b = TESTMOD::Body::theInfo;
  // A CHOICE has no universal tag of its own, since the tag on the wire would be that of the
  // selected alternative; the description holds 0.
  EXPECT_EQ(0u, b.tag);
  EXPECT_TRUE(b.extendable);
  EXPECT_EQ(5u, b.rootSelectionCount);
  EXPECT_EQ(6u, b.selectionCount);  // "done" is an extension alternative
  EXPECT_EQ(nullptr, b.selectionTags);
  EXPECT_EQ((std::vector<std::string>{"ping", "config", "names", "masks", "report", "done"}),
            names(b.selectionNames, b.selectionCount));
  // The first and the last alternative share the description of Null, so the position and not the
  // class tells ping from done.
  EXPECT_EQ(&ASN1::Null::theInfo, b.selectionInfos[0]);
  EXPECT_EQ(&TESTMOD::Config::theInfo, b.selectionInfos[1]);
  EXPECT_EQ(&TESTMOD::Body::names::value_type::theInfo, b.selectionInfos[2]);
  EXPECT_EQ(&ASN1::Null::theInfo, b.selectionInfos[5]);
  EXPECT_FALSE(TESTMOD::Mask::theInfo.extendable);
  EXPECT_EQ(2u, TESTMOD::Mask::theInfo.rootSelectionCount);
}

TEST(GeneratedInfo, EnumeratedDescriptionsAndNamedNumbers) {
  const ASN1::ENUMERATED::InfoType& mode = TESTMOD::Mode::theInfo;
  EXPECT_EQ(10u, mode.tag);
  EXPECT_FALSE(mode.extendable);
  // The maximum is the highest number and not the count of items: three items numbered from 0 give
  // 2, while the five items of Cause below give 101.
  EXPECT_EQ(2, mode.maxValue);
  EXPECT_EQ((std::vector<std::string>{"idle", "active", "standby"}),
            names(mode.valueNames, mode.valueNameCount));
  // The description refers to the generated name array itself, so the pointers are equal and not
  // just the texts.
  EXPECT_EQ(TESTMOD::Mode_enum_names__, mode.valueNames);

  // Items numbered out of order: the entries carry the numbers that do not
  // follow from the item before.
  const ASN1::ENUMERATED::InfoType& cause = TESTMOD::Cause::theInfo;
  EXPECT_TRUE(cause.extendable);
  EXPECT_EQ(101, cause.maxValue);
  // An entry without a number is one more than the entry before it: not-use is -1, so first is 0
  // and second is 1; far restarts at 100, so next is 101.
  EXPECT_EQ((std::vector<std::string>{"not-use=-1", "first", "second", "far=100", "next"}),
            names(cause.valueNames, cause.valueNameCount));
  EXPECT_EQ(-1, TESTMOD::Cause::not_use);
  EXPECT_EQ(0, TESTMOD::Cause::first);
  EXPECT_EQ(1, TESTMOD::Cause::second);
  EXPECT_EQ(100, TESTMOD::Cause::far);
  EXPECT_EQ(101, TESTMOD::Cause::next);
  EXPECT_EQ(2, TESTMOD::Mode::standby);
  EXPECT_TRUE(TESTBASE::Level::theInfo.extendable);
}

TEST(GeneratedInfo, ModuleRegistryFindsEveryType) {
  EXPECT_STREQ("TESTMOD", TESTMOD::theModule.name);
  EXPECT_EQ(&TESTMOD::Top::theInfo, TESTMOD::theModule.findType("Top"));
  EXPECT_EQ(&TESTMOD::Config::theInfo, TESTMOD::theModule.findType("Config"));
  // An alias of a range has no class of its own, so its registry entry leads to the runtime's
  // shared description for 0..7.
  EXPECT_EQ((&ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 7>::theInfo),
            TESTMOD::theModule.findType("Count"));
  EXPECT_EQ(&TESTMOD::Names::theInfo, TESTMOD::theModule.findType("Names"));
  EXPECT_EQ(nullptr, TESTMOD::theModule.findType("Address"));  // imported, not defined here
  // The lookup is case sensitive: "Top" is found above and "top" is not.
  EXPECT_EQ(nullptr, TESTMOD::theModule.findType("top"));
  EXPECT_EQ(nullptr, TESTMOD::theModule.findType(""));
  EXPECT_EQ(&TESTBASE::Address::theInfo, TESTBASE::theModule.findType("Address"));
  EXPECT_EQ(&TESTBASE::Extras::theInfo, TESTBASE::theModule.findType("Extras"));
  for (uint32_t i = 0; i < TESTMOD::theModule.typeCount; ++i) {
    const ASN1::Module::TypeEntry& e = TESTMOD::theModule.types[i];
    // Looking up the name of an entry must lead back to that entry's description, at the ends of
    // the table as well as in the middle.
    EXPECT_EQ(e.info, TESTMOD::theModule.findType(e.name)) << e.name;
    if (i > 0) {
      // Strict byte order between neighbours means that the table is sorted and that no name
      // occurs twice. The first entry has no neighbour before it, hence the guard on i.
      EXPECT_LT(std::strcmp(TESTMOD::theModule.types[i - 1].name, e.name), 0);
    }
  }
  EXPECT_EQ(9u, TESTMOD::theModule.typeCount);
}

// ---- values made through descriptions ----------------------------------

TEST(GeneratedCreate, DescriptionsMakeTheTypedClasses) {
  // Applied to a dereferenced polymorphic object, typeid gives the dynamic class, so the test sees
  // what create really built. The temporary object is freed at the end of the statement, but
  // type_info objects live as long as the program.
  EXPECT_EQ(typeid(TESTMOD::Top), typeid(*make(&TESTMOD::Top::theInfo)));
  EXPECT_EQ(typeid(TESTMOD::Body), typeid(*make(&TESTMOD::Body::theInfo)));
  EXPECT_EQ(typeid(TESTMOD::Cause), typeid(*make(&TESTMOD::Cause::theInfo)));
  EXPECT_EQ(typeid(TESTMOD::Names), typeid(*make(&TESTMOD::Names::theInfo)));
  EXPECT_EQ(typeid(TESTMOD::Names_element), typeid(*make(&TESTMOD::Names_element::theInfo)));
  EXPECT_EQ(typeid(TESTMOD::Config::label::value_type),
            typeid(*make(&TESTMOD::Config::label::value_type::theInfo)));
  EXPECT_EQ(typeid(TESTMOD::Body::masks::value_type),
            typeid(*make(&TESTMOD::Body::masks::value_type::theInfo)));
  std::unique_ptr<AbstractData> top = make(&TESTMOD::Top::theInfo);
  EXPECT_EQ(&TESTMOD::Top::theInfo, top->info());
}

TEST(GeneratedCreate, ConstructorsBindTheirDescriptionAndBuildMandatoryFields) {
  TESTMOD::Top top;
  EXPECT_EQ(&TESTMOD::Top::theInfo, top.info());
  // This has to be an ASSERT, because the lines after it index the field array up to position 2.
  ASSERT_EQ(3u, top.fieldCount());
  // Optional fields have no object until they are included. The mandatory body is built by the
  // constructor, which is why code may read it without asking for its presence.
  EXPECT_EQ(nullptr, top.fields[0]);
  EXPECT_EQ(nullptr, top.fields[1]);
  ASSERT_NE(nullptr, top.fields[2]);
  EXPECT_EQ(typeid(TESTMOD::Body), typeid(*top.fields[2]));
  EXPECT_FALSE(top.has_seq());
  EXPECT_FALSE(top.has_slot());
  // The body object exists but nothing is selected in it yet, which a choiceID of -1 stands for.
  EXPECT_EQ(-1, top.get_body().choiceID);

  TESTMOD::Config config;
  // Slots are reserved for extension fields too: 12 root fields and 2 extensions make 14, even
  // though the last two hold no object yet.
  EXPECT_EQ(14u, config.fieldCount());
  EXPECT_EQ(typeid(TESTMOD::Mode), typeid(config.get_mode()));
  EXPECT_EQ(typeid(TESTBASE::Address), typeid(config.get_host()));
  EXPECT_EQ(typeid(TESTMOD::Config::values::value_type), typeid(config.get_values()));
  EXPECT_EQ(nullptr, config.fields[12]);  // extension fields are made when included
  // The map has no bits at all, which differs from having bits that are all clear: the reading
  // walk opens the extensions as soon as the map has a size.
  EXPECT_EQ(0u, config.extensionMap.size());
}

// ---- accessors -----------------------------------------------------------

TEST(GeneratedAccessors, OptionalRootFields) {
  TESTMOD::Top top;
  // The setter of an optional field also includes it, so no include call is needed first.
  top.set_seq(-7);
  EXPECT_TRUE(top.has_seq());
  EXPECT_TRUE(top.hasOptionalField(0));
  EXPECT_FALSE(top.has_slot());
  EXPECT_EQ(-7, top.get_seq().getValue());

  top.set_slot(1023);
  // The argument is the optional id and not the field position. For slot both are 1, but in Config
  // label has id 0 at position 3.
  EXPECT_TRUE(top.hasOptionalField(1));
  EXPECT_EQ(1023u, top.get_slot().getValue());
  const TESTMOD::Top& ctop = top;
  EXPECT_EQ(1023u, ctop.get_slot().getValue());

  // Removing keeps the object; including again keeps its content.
  top.removeOptionalField(0);
  EXPECT_FALSE(top.has_seq());
  top.include_seq();
  EXPECT_TRUE(top.has_seq());
  EXPECT_EQ(-7, top.get_seq().getValue());
}

TEST(GeneratedAccessors, ScalarAndStringSetters) {
  TESTMOD::Config c;
  c.set_id(-42);
  c.set_mode(TESTMOD::Mode::standby);
  c.set_enabled(true);
  // The octet 0xFF checks that values above 0x7F come back unchanged whatever the signedness of
  // char.
  c.set_data(std::vector<char>{'\x01', '\xff'});
  c.set_offset(-128);
  c.set_ssrc(4294967295u);
  c.set_label("gateway");
  c.set_level(TESTBASE::Level::high);

  EXPECT_EQ(-42, c.get_id().getValue());
  EXPECT_EQ(2, c.get_mode().getValue());
  EXPECT_EQ("standby", c.get_mode().getName());
  EXPECT_TRUE(c.get_enabled().getValue());
  EXPECT_EQ((std::vector<char>{'\x01', '\xff'}), static_cast<const std::vector<char>&>(c.get_data()));
  // The value is read through the INTEGER base, whose getValue gives the signed number, so the
  // lower limit of the range comes back as -128.
  EXPECT_EQ(-128, static_cast<const ASN1::INTEGER&>(c.get_offset()).getValue());
  EXPECT_EQ(4294967295u, c.get_ssrc().getValue());
  EXPECT_EQ("gateway", static_cast<const std::string&>(c.get_label()));
  EXPECT_TRUE(c.has_label());
  EXPECT_TRUE(c.has_level());
  EXPECT_EQ(1, c.get_level().getValue());
  EXPECT_FALSE(c.has_oid());
  // The hyphen of the ASN.1 name time-stamp becomes an underscore in the C++ accessor, while the
  // description keeps the original spelling.
  EXPECT_FALSE(c.has_time_stamp());
}

TEST(GeneratedAccessors, ExtensionFieldsUseIdsAfterTheOptionalRootFields) {
  TESTMOD::Config c;
  c.set_note("n");  // second extension addition: id 4 + 1
  EXPECT_TRUE(c.has_note());
  EXPECT_TRUE(c.hasOptionalField(5));
  EXPECT_FALSE(c.has_extra_flag());
  // Including id 5 sizes the map for both extension fields of the type and sets bit 5 - 4 = 1. Bit
  // 0, for extra-flag, stays clear.
  EXPECT_EQ(2u, c.extensionMap.size());
  EXPECT_TRUE(c.extensionMap[1]);
  // Extension presence lives in a map of its own, so the bits of the optional root fields must
  // still be 0. A map without bytes counts as 0 as well, and the cast avoids sign extension.
  EXPECT_EQ(0u, c.optionalMap.bytes.empty() ? 0u : static_cast<unsigned char>(c.optionalMap.bytes[0]));
  c.set_extra_flag(true);
  EXPECT_TRUE(c.hasOptionalField(4));
  EXPECT_TRUE(c.get_extra_flag().getValue());
  // Including the first extension after the second must leave the content of the second alone.
  EXPECT_EQ("n", static_cast<const std::string&>(c.get_note()));
}

TEST(GeneratedAccessors, ConstructedFieldsAreDeepCopies) {
  TESTBASE::Address a;
  a.set_iaddr("10.0.0.1");
  a.set_port(5060);
  TESTMOD::Config c;
  c.set_host(a);
  // Changing the source after the call would show up in the config if the setter had kept a
  // reference; the port there must still be 5060.
  a.set_port(1);
  EXPECT_EQ("10.0.0.1", static_cast<const std::string&>(c.get_host().get_iaddr()));
  EXPECT_EQ(5060u, c.get_host().get_port().getValue());
  EXPECT_EQ(&TESTBASE::Address::theInfo, c.get_host().info());

  ASN1::OBJECT_IDENTIFIER oid;
  oid.arcs = {1, 2, 840, 113549};
  c.set_oid(oid);
  EXPECT_TRUE(c.has_oid());
  EXPECT_EQ(oid.arcs, c.get_oid().arcs);
}

TEST(GeneratedAccessors, ListFields) {
  TESTMOD::Config c;
  // The getter returns the list inside the config, so elements added through this reference belong
  // to the config directly.
  TESTMOD::Config::values::value_type& values = c.get_values();
  add(values) = 7u;
  add(values) = 255u;
  ASSERT_EQ(2u, values.size());
  EXPECT_EQ(255u, values[1].getValue());
  EXPECT_EQ(typeid(ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 255>), typeid(values[0]));

  // Set from a plain view of the same element type: a deep copy.
  TESTMOD::Config::values::value_type other;
  add(other) = 1u;
  c.set_values(other);
  other[0] = 2u;
  // The setter replaces the list and does not append: two elements were there before, and one is
  // left.
  ASSERT_EQ(1u, c.get_values().size());
  EXPECT_EQ(1u, c.get_values()[0].getValue());

  TESTMOD::Report r;
  // The new element is a typed Address, so its setter can be called straight on what add returns.
  add(r.get_peers()).set_port(80);
  EXPECT_EQ(80u, r.get_peers()[0].get_port().getValue());
  TESTMOD::Names aliases;
  add(aliases) = "a";
  add(aliases) = "bb";
  r.set_aliases(aliases);
  EXPECT_TRUE(r.has_aliases());
  ASSERT_EQ(2u, r.get_aliases().size());
  EXPECT_EQ("bb", static_cast<const std::string&>(r.get_aliases()[1]));
  EXPECT_EQ(typeid(TESTMOD::Names_element), typeid(r.get_aliases()[1]));
}

TEST(GeneratedAccessors, EnumeratedClass) {
  TESTMOD::Cause c(TESTMOD::Cause::far);
  EXPECT_EQ(100, c.getValue());
  EXPECT_EQ("far", c.getName());
  c = TESTMOD::Cause::not_use;
  EXPECT_EQ(-1, c.getValue());
  EXPECT_EQ("not-use", c.getName());
  // The entry "next" carries no number, so its value has to be worked out from "far=100" before
  // it, giving 101.
  EXPECT_TRUE(c.setFromName("next"));
  EXPECT_EQ(TESTMOD::Cause::next, c.getValue());
  TESTMOD::Report r;
  r.set_cause(TESTMOD::Cause::second);
  r.set_count(7);
  EXPECT_EQ(1, r.get_cause().getValue());
  EXPECT_EQ(7u, r.get_count().getValue());
}

// ---- CHOICE ----------------------------------------------------------------

TEST(GeneratedChoice, ConstructWithAlternativeAndObject) {
  TESTMOD::Config* config = new TESTMOD::Config;
  config->set_id(3);
  // The body takes over the object instead of copying it: getSelection returns the very same
  // pointer, and the test never deletes it.
  TESTMOD::Body body(TESTMOD::Body::Id::config, config);
  EXPECT_EQ(&TESTMOD::Body::theInfo, body.info());
  EXPECT_TRUE(body.is(TESTMOD::Body::Id::config));
  EXPECT_EQ(config, body.getSelection());
  EXPECT_EQ(config, body.get_config());
  EXPECT_EQ(3, body.get_config()->get_id().getValue());

  TESTMOD::Top top;
  // Unlike the constructor above, set_body copies the whole tree, so the selection in top is
  // another object of the same class.
  top.set_body(body);
  EXPECT_TRUE(top.get_body().is(TESTMOD::Body::Id::config));
  ASSERT_NE(config, top.get_body().getSelection());  // deep copy
  EXPECT_EQ(typeid(TESTMOD::Config), typeid(*top.get_body().getSelection()));
}

// Id, is, get_, select_ and set_: what reads as selected and what not.
TEST(GeneratedChoice, TypedAccessorsOfTheAlternatives) {
  using Id = TESTMOD::Body::Id;
  // Positions as in the module, the extension alternative after the root ones.
  const std::pair<Id, const char*> names[] = {{Id::ping, "ping"},   {Id::config, "config"}, {Id::names, "names"},
                                               {Id::masks, "masks"}, {Id::report, "report"}, {Id::done, "done"}};
  // Stops the test before the loop if the counts differ, since the loop indexes the names of the
  // description by position.
  ASSERT_EQ(TESTMOD::Body::theInfo.selectionCount, std::size(names));
  for (unsigned i = 0; i < std::size(names); ++i) {
    // The enumerators equal the positions in the description, so an Id can serve as choiceID and
    // as an index into selectionInfos by a plain cast.
    EXPECT_EQ(int(i), static_cast<int>(names[i].first));
    EXPECT_STREQ(names[i].second, TESTMOD::Body::theInfo.selectionNames[i]);
  }

  TESTMOD::Body body;
  EXPECT_FALSE(body.is(Id::ping));
  // Asking an unselected choice for an alternative gives null and is no error, so callers can test
  // the pointer in place of calling is first.
  EXPECT_EQ(nullptr, body.get_ping());
  EXPECT_EQ(nullptr, body.get_config());

  // Selecting makes a new Config inside the body and returns a reference to it, so the set_id that
  // follows changes the selected object itself.
  TESTMOD::Config& config = body.select_config();
  config.set_id(3);
  EXPECT_EQ(Id::config, body.id());
  EXPECT_TRUE(body.is(Id::config));
  EXPECT_FALSE(body.is(Id::report));
  EXPECT_EQ(&config, body.get_config());
  EXPECT_EQ(&config, static_cast<const TESTMOD::Body&>(body).get_config());
  EXPECT_EQ(nullptr, body.get_report());
  // Selecting the same alternative again also replaces the object, so the id of 3 is gone. The
  // config reference from before must not be used after this line.
  EXPECT_EQ(0, body.select_config().get_id().getValue());  // a fresh value

  TESTMOD::Body::names::value_type list;
  list.push_back(ASN1::IA5String("a"));
  // Setting an alternative selects it as well: the names become readable, and the config that was
  // selected before reads as null.
  body.set_names(list);
  ASSERT_NE(nullptr, body.get_names());
  EXPECT_EQ(1u, body.get_names()->size());
  EXPECT_EQ(nullptr, body.get_config());

  // A selection that failed reads as no alternative.
  body.choiceID = static_cast<int>(TESTMOD::Body::theInfo.selectionCount);
  // Valid positions are 0 to 5, so 6 is the first one without a description and no object can be
  // made.
  EXPECT_FALSE(body.createSelection());
  EXPECT_FALSE(body.is(Id::ping));
  EXPECT_EQ(nullptr, body.get_ping());

  // An object of another class under an alternative is not read as it.
  TESTMOD::Body mismatched(Id::config, new ASN1::Null);
  // The typed getter checks the class of the object as well as the position, so the Null stored
  // under config is not returned as a Config. On the next line get_ping is null although the
  // object is a Null, because the position is not that of ping.
  EXPECT_EQ(nullptr, mismatched.get_config());
  EXPECT_EQ(nullptr, mismatched.get_ping());
}

TEST(GeneratedChoice, SelectThroughTheAlternativeDescription) {
  using Id = TESTMOD::Body::Id;
  // The type is held by reference because std::type_info cannot be copied.
  struct Row {
    Id alternative;
    const std::type_info& type;
  };
  const Row rows[] = {
      {Id::ping, typeid(ASN1::Null)},
      {Id::config, typeid(TESTMOD::Config)},
      {Id::names, typeid(TESTMOD::Body::names::value_type)},
      {Id::masks, typeid(TESTMOD::Body::masks::value_type)},
      {Id::report, typeid(TESTMOD::Report)},
      {Id::done, typeid(ASN1::Null)},
  };
  // Three ways of selecting must agree on the class for each alternative: an object made from the
  // description, createSelection after setting choiceID, and the constructor that takes only an
  // Id.
  for (const Row& r : rows) {
    const int id = static_cast<int>(r.alternative);
    SCOPED_TRACE(id);
    TESTMOD::Body body;
    const AbstractData::InfoType* d =
        static_cast<const AbstractData::InfoType*>(TESTMOD::Body::theInfo.selectionInfos[id]);
    body.setSelection(id, d->create(d));
    EXPECT_EQ(r.alternative, body.id());
    EXPECT_EQ(r.type, typeid(*body.getSelection()));

    TESTMOD::Body decoded;  // as a decoder selects
    decoded.choiceID = id;
    ASSERT_TRUE(decoded.createSelection());
    EXPECT_EQ(r.type, typeid(*decoded.getSelection()));

    TESTMOD::Body named(r.alternative);  // through the generated name
    EXPECT_TRUE(named.is(r.alternative));
    EXPECT_EQ(r.type, typeid(*named.getSelection()));
  }
  TESTMOD::Body body;
  body.choiceID = static_cast<int>(TESTMOD::Body::theInfo.selectionCount);  // past the last alternative
  EXPECT_FALSE(body.createSelection());
  // A failed selection leaves -2, which keeps it apart from -1, the state of a choice in which
  // nothing was selected.
  EXPECT_EQ(-2, body.choiceID);
}

TEST(GeneratedChoice, AnonymousListAlternativesAreRuntimeViews) {
  TESTMOD::Body body;
  ASN1::SEQUENCE_OF<ASN1::IA5String>& list = body.select_names();
  // An unnamed list type gets no generated class, so the selected object can be used as the
  // runtime's template. Equal addresses show that the returned reference is the selection itself.
  ASSERT_EQ(&list, boost::polymorphic_downcast<ASN1::SEQUENCE_OF<ASN1::IA5String>*>(body.getSelection()));
  add(list) = "one";
  list.push_back(ASN1::IA5String("two"));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("two", static_cast<const std::string&>(list[1]));

  // This replaces the names list, so the reference to it is not used any more below.
  ASN1::SET_OF<TESTMOD::Mask>& masks = body.select_masks();
  ASSERT_EQ(&masks, boost::polymorphic_downcast<ASN1::SET_OF<TESTMOD::Mask>*>(body.getSelection()));
  masks.resize(2);
  // The resize made two masks with nothing selected. Only the second one gets an alternative here.
  masks[1].select_r1();
  ASSERT_TRUE(masks[1].is(TESTMOD::Mask::Id::r1));
  EXPECT_EQ(typeid(TESTMOD::Mask), typeid(masks[1]));
}

// ---- decoded values read like constructed ones -----------------------

// Builds the value of a Top the way a decoder does: from the descriptions
// only, through create, createSelection, includeOptionalField and resize.
std::unique_ptr<AbstractData> buildLikeADecoder() {
  // Only this first description is named by a typed class. The objects below it come from the
  // descriptions it refers to, so the typed classes found later must have been made by create.
  std::unique_ptr<AbstractData> v = make(&TESTMOD::Top::theInfo);
  ASN1::SEQUENCE& top = static_cast<ASN1::SEQUENCE&>(*v);
  // The first argument is the optional id and the second the field position; for slot both are 1.
  // The call has to come first, because fields[1] is null until then.
  top.includeOptionalField(1, 1);
  static_cast<ASN1::INTEGER*>(top.fields[1])->setUnsignedValue(17);
  ASN1::CHOICE& body = static_cast<ASN1::CHOICE&>(*top.fields[2]);
  // createSelection reads choiceID to find the description, so the position must be set before the
  // call.
  body.choiceID = static_cast<int>(TESTMOD::Body::Id::config);
  body.createSelection();
  ASN1::SEQUENCE& config = static_cast<ASN1::SEQUENCE&>(*body.getSelection());
  static_cast<ASN1::INTEGER*>(config.fields[0])->setValue(99);
  static_cast<ASN1::ENUMERATED*>(config.fields[1])->setValue(1);
  config.includeOptionalField(0, 3);
  // Two casts are needed: the first goes from the general object to the string class, the second
  // to its std::string base, which takes the text.
  static_cast<std::string&>(*static_cast<ASN1::AbstractString*>(config.fields[3])) = "lbl";
  ASN1::SEQUENCE_OF_Base& values = static_cast<ASN1::SEQUENCE_OF_Base&>(*config.fields[9]);
  values.resize(2);
  static_cast<ASN1::INTEGER&>(values[0]).setValue(10);
  static_cast<ASN1::INTEGER&>(values[1]).setValue(20);
  // Extension ids follow the optional root ids, so the first extension has id 4 + 0 = 4, and its
  // position is 12, right after the 12 root fields.
  config.includeOptionalField(TESTMOD::Config::theInfo.optionalFieldCount + 0, 12);
  static_cast<ASN1::BOOLEAN*>(config.fields[12])->setValue(true);
  return v;
}

TEST(GeneratedDecoded, ReadsLikeAConstructedValue) {
  std::unique_ptr<AbstractData> v = buildLikeADecoder();
  // The downcast is valid only because create built a typed Top. Boost checks this with
  // dynamic_cast in builds that have assertions enabled.
  const TESTMOD::Top& top = *boost::polymorphic_downcast<const TESTMOD::Top*>(v.get());
  EXPECT_FALSE(top.has_seq());
  ASSERT_TRUE(top.has_slot());
  EXPECT_EQ(17u, top.get_slot().getValue());
  ASSERT_TRUE(top.get_body().is(TESTMOD::Body::Id::config));
  const TESTMOD::Config& config = *top.get_body().get_config();
  EXPECT_EQ(99, config.get_id().getValue());
  EXPECT_EQ(TESTMOD::Mode::active, config.get_mode().getValue());
  EXPECT_EQ("lbl", static_cast<const std::string&>(config.get_label()));
  ASSERT_EQ(2u, config.get_values().size());
  EXPECT_EQ(20u, config.get_values()[1].getValue());
  EXPECT_TRUE(config.has_extra_flag());
  EXPECT_TRUE(config.get_extra_flag().getValue());

  TESTMOD::Top expected;
  expected.set_slot(17);
  TESTMOD::Config& built = expected.get_body().select_config();
  built.set_id(99);
  built.set_mode(TESTMOD::Mode::active);
  built.set_label("lbl");
  add(built.get_values()) = 10u;
  add(built.get_values()) = 20u;
  built.set_extra_flag(true);
  // The comparison is made from both sides, so that neither object's way of being built influences
  // the result.
  EXPECT_EQ(0, expected.do_compare(top));
  EXPECT_EQ(0, top.do_compare(expected));

  // A single changed value in an extension field, two levels down, must be enough to make the
  // trees unequal.
  built.set_extra_flag(false);
  EXPECT_NE(0, expected.do_compare(top));
}

TEST(GeneratedDecoded, ClonesKeepTheTypedClasses) {
  std::unique_ptr<AbstractData> v = buildLikeADecoder();
  // do_clone returns a plain pointer that the caller owns, so it goes into a unique_ptr at once.
  std::unique_ptr<AbstractData> copy(v->do_clone());
  EXPECT_EQ(typeid(TESTMOD::Top), typeid(*copy));
  EXPECT_EQ(0, copy->do_compare(*v));
  TESTMOD::Top& top = *boost::polymorphic_downcast<TESTMOD::Top*>(copy.get());
  EXPECT_EQ(typeid(TESTMOD::Config), typeid(*top.get_body().getSelection()));
  TESTMOD::Config& config = *boost::polymorphic_downcast<TESTMOD::Config*>(top.get_body().getSelection());
  EXPECT_EQ(typeid(TESTMOD::Config::label::value_type), typeid(config.get_label()));
  EXPECT_EQ(typeid(TESTMOD::Config::values::value_type), typeid(config.get_values()));

  TESTMOD::Top assigned;
  assigned = top;
  EXPECT_EQ(&TESTMOD::Top::theInfo, assigned.info());
  EXPECT_EQ(0, assigned.do_compare(top));
  TESTMOD::Top copied(top);
  EXPECT_EQ(0, copied.do_compare(top));
}

TEST(GeneratedDecoded, AlignedPerRoundTripReadsThroughTheTypedClasses) {
  TESTMOD::Config* config = new TESTMOD::Config;
  config->set_id(-3);
  config->set_mode(TESTMOD::Mode::active);
  config->set_label("lbl");
  config->set_offset(-1);
  // The value lies above the signed 32-bit range, so any step that treated it as signed would
  // bring back another number.
  config->set_ssrc(4000000000u);
  config->get_host().set_iaddr("h");
  config->get_host().set_port(8080);
  add(config->get_values()) = 9u;
  config->set_note("ext");
  TESTMOD::Top top;
  top.set_seq(12);
  // The temporary Body owns the config and set_body copies it, so the config pointer is dead after
  // this statement and must not be used below.
  top.set_body(TESTMOD::Body(TESTMOD::Body::Id::config, config));

  ASN1::CoderEnv env;
  std::vector<char> octets;
  ASSERT_TRUE(ASN1::encode(top, &env, std::back_inserter(octets)));
  TESTMOD::Top decoded;
  ASSERT_TRUE(ASN1::decode(octets.data(), octets.data() + octets.size(), &env, decoded, true));
  EXPECT_EQ(0, decoded.do_compare(top));

  EXPECT_EQ(12, decoded.get_seq().getValue());
  EXPECT_FALSE(decoded.has_slot());
  ASSERT_TRUE(decoded.get_body().is(TESTMOD::Body::Id::config));
  const TESTMOD::Config& c = *decoded.get_body().get_config();
  EXPECT_EQ(-3, c.get_id().getValue());
  EXPECT_EQ("active", c.get_mode().getName());
  EXPECT_EQ("lbl", static_cast<const std::string&>(c.get_label()));
  EXPECT_EQ(-1, static_cast<const ASN1::INTEGER&>(c.get_offset()).getValue());
  EXPECT_EQ(4000000000u, c.get_ssrc().getValue());
  EXPECT_EQ(8080u, c.get_host().get_port().getValue());
  ASSERT_EQ(1u, c.get_values().size());
  EXPECT_EQ(9u, c.get_values()[0].getValue());
  // Only the second extension was sent, so the decoder has to keep the first one absent and still
  // put the text into note.
  EXPECT_FALSE(c.has_extra_flag());
  ASSERT_TRUE(c.has_note());
  EXPECT_EQ("ext", static_cast<const std::string&>(c.get_note()));
  EXPECT_EQ(typeid(TESTMOD::Config::label::value_type), typeid(c.get_label()));
  EXPECT_EQ(typeid(TESTBASE::Address), typeid(c.get_host()));
}

TEST(GeneratedDecoded, KnownOctets) {
  TESTMOD::Top top;
  top.set_seq(5);
  top.get_body().select_ping();
  ASN1::CoderEnv env;
  std::vector<char> octets;
  ASSERT_TRUE(ASN1::encode(top, &env, std::back_inserter(octets)));
  // The first octet holds the presence bits 1 and 0 for seq and slot, then padding. The integer
  // follows as length 01 and value 05. The last octet is the extension bit 0 and the three-bit
  // index 000, padded; Null adds nothing.
  EXPECT_EQ((std::vector<char>{'\x80', '\x01', '\x05', '\x00'}), octets);

  // The extension alternative: extension bit, small number 0, open type 00.
  top.get_body().select_done();
  octets.clear();
  ASSERT_TRUE(ASN1::encode(top, &env, std::back_inserter(octets)));
  // The bit 1, then 0 and six zero bits for the small number, fill the octet 80 exactly. The open
  // type follows with length 01 and a single zero octet, because an empty encoding still takes up
  // one octet there.
  EXPECT_EQ((std::vector<char>{'\x80', '\x01', '\x05', '\x80', '\x01', '\x00'}), octets);
}

}  // namespace
