// The census of the generated modules: how many types each module's table
// holds and, among them, the SEQUENCE types with their fields, the CHOICE
// types with their alternatives and the ENUMERATED types with their items,
// found by making a value of each type from its description. The test
// modules check the counting itself; the message schema's numbers are
// those of its definition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "asn1/schema/ACP.h"
#include "asn1/schema/BASE.h"
#include "asn1/schema/CCP.h"
#include "asn1/schema/HSP.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MEDIA.h"
#include "asn1/schema/MON.h"
#include "asn1/schema/TERM.h"
#include "asn1/schema/VOZUZA.h"
#include "tests/asn1/TestBase.h"
#include "tests/asn1/TestModule.h"
#include "tests/schema/SchemaWalk.h"

namespace {

using namespace SchemaTest;

Census counts(unsigned types, unsigned sequences, unsigned fields, unsigned choices, unsigned alternatives,
              unsigned enumerations, unsigned items) {
  Census c;
  c.types = types;
  c.sequences = sequences;
  c.fields = fields;
  c.choices = choices;
  c.alternatives = alternatives;
  c.enumerations = enumerations;
  c.items = items;
  return c;
}

struct Row {
  const ASN1::Module& module;
  Census expected;
};

TEST(SchemaCensus, TestModulesAreCountedByTheirClasses) {
  // TESTMOD: Top(3) Config(14) Report(4); Body(6) Mask(2); Mode(3) Cause(5);
  // Count and Names are neither. TESTBASE: Address(2) Extras(9); Level(2).
  EXPECT_EQ(counts(9, 3, 21, 2, 8, 2, 8), census(TESTMOD::theModule));
  EXPECT_EQ(counts(3, 2, 11, 0, 0, 1, 2), census(TESTBASE::theModule));
}

// The schema's own counts, module by module. The definition counts 155 TERM
// types (504 in all): the 155th is TERM::RtpParams::dname::value_type, the
// size-constrained IA5String of the dname field, which is a class nested in
// TERM::RtpParams and not an entry of TERM's type table; it is checked below.
TEST(SchemaCensus, EveryModuleOfTheSchema) {
  const Row rows[] = {
      {LGCP::theModule, counts(106, 63, 194, 24, 156, 19, 67)},
      {TERM::theModule, counts(154, 84, 304, 39, 138, 31, 207)},
      {VOZUZA::theModule, counts(145, 92, 412, 20, 172, 33, 217)},
      {ACP::theModule, counts(42, 21, 105, 7, 45, 14, 48)},
      {HSP::theModule, counts(21, 11, 44, 4, 18, 6, 28)},
      {MON::theModule, counts(19, 11, 19, 7, 18, 1, 2)},
      {MEDIA::theModule, counts(11, 3, 11, 7, 18, 1, 5)},
      {BASE::theModule, counts(3, 1, 2, 0, 0, 2, 6)},
      {CCP::theModule, counts(2, 1, 3, 1, 3, 0, 0)},
  };
  Census all;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.module.name);
    Census c = census(r.module);
    EXPECT_EQ(r.expected, c);
    all += c;
  }
  EXPECT_EQ(counts(503, 287, 1094, 109, 568, 107, 580), all);
}

TEST(SchemaCensus, TheNestedStringTypeOfDname) {
  const ASN1::AbstractString::InfoType& d = TERM::RtpParams::dname::value_type::theInfo;
  EXPECT_EQ(&d, TERM::RtpParams::theInfo.fieldInfos[3]);
  EXPECT_STREQ("dname", TERM::RtpParams::theInfo.fieldNames[3]);
  EXPECT_EQ(22u, d.tag);
  EXPECT_EQ(ASN1::FixedConstraint, d.constraint);
  EXPECT_EQ(1, d.lowerBound);
  EXPECT_EQ(64u, d.upperBound);
  EXPECT_EQ(128u, d.charSetSize);
  Value made = make(&d);
  const AbstractData& value = *made;
  EXPECT_EQ(typeid(TERM::RtpParams::dname::value_type), typeid(value));
  EXPECT_EQ(nullptr, TERM::theModule.findType("dname"));
}

TEST(SchemaCensus, TablesAreSortedAndFindEveryType) {
  const ASN1::Module* modules[] = {&LGCP::theModule, &TERM::theModule,  &VOZUZA::theModule,
                                   &ACP::theModule,  &HSP::theModule,   &MON::theModule,
                                   &MEDIA::theModule, &BASE::theModule, &CCP::theModule};
  for (const ASN1::Module* m : modules) {
    SCOPED_TRACE(m->name);
    for (uint32_t i = 0; i < m->typeCount; ++i) {
      EXPECT_EQ(m->types[i].info, m->findType(m->types[i].name)) << m->types[i].name;
      if (i > 0) {
        EXPECT_LT(std::strcmp(m->types[i - 1].name, m->types[i].name), 0);
      }
    }
  }
  // Imported types belong to their own module's table only.
  EXPECT_EQ(nullptr, LGCP::theModule.findType("HostAddress"));
  EXPECT_EQ(&TERM::HostAddress::theInfo, TERM::theModule.findType("HostAddress"));
  EXPECT_EQ(&HSP::ControllerStatus::theInfo, HSP::theModule.findType("ControllerStatus"));
}

}  // namespace
