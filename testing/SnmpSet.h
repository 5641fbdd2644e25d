// SnmpSet: the set command of an ini value (section, name, index) as the
// controller and the SNMP agent link carry it, for tests that build lists.
#ifndef MOLVANE_TESTING_SNMPSET_H
#define MOLVANE_TESTING_SNMPSET_H

#include <string>

#include "asn1/schema/MON.h"

namespace systest {

inline MON::SnmpSetCommand namedSet(int uniq, std::string const& section, std::string const& name, int index,
                                    std::string const& value) {
  MON::SnmpSetCommand set;
  set.set_uniq(uniq);
  MON::IniName& id = set.get_id().select_name();
  id.set_section(section);
  id.set_name(name);
  id.set_index(index);
  set.set_value(value);
  return set;
}

}  // namespace systest

#endif
