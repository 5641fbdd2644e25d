// A schema module as the coder environment's registry sees it: the module's
// name and a table from each of its type names to the type's description.
//
// The generator writes one constant Module per schema module (M::theModule),
// its table sorted by name, so a tool can make a value of any schema type
// from the text "Module.Type":
//   const void* d = LGCP::theModule.findType("Message");
//   ASN1::AbstractData* v = static_cast<const ASN1::AbstractData::InfoType*>(d)->create(d);
#ifndef MOLVANE_ASN1_MODULE_H
#define MOLVANE_ASN1_MODULE_H

#include <cstdint>
#include <cstring>

namespace ASN1 {

struct Module {
  struct TypeEntry {
    const char* name;  // the type's name in the schema
    const void* info;  // its description
  };

  const char* name;
  const TypeEntry* types;  // sorted by name (strcmp order)
  uint32_t typeCount;

  // The description of the type so named, or null.
  const void* findType(const char* typeName) const {
    uint32_t lo = 0;
    uint32_t hi = typeCount;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::strcmp(types[mid].name, typeName);
      if (c == 0) return types[mid].info;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return nullptr;
  }
};

}  // namespace ASN1

#endif
