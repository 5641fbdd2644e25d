// The stored SNMP set values of the monitoring data holder: a value replaces
// the first stored one of its identity (an oid, or section, name and index),
// any other is appended, so the list the full push sends keeps the order in
// which each identity was first stored, each with its last value. Held
// against a plain list searched one by one, over displays that repeat,
// update and mix identities, and over a list changed outside the merge.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "monitoring/MonitoringDataHolder.h"

namespace {

int removeEntry(char const* path, struct stat const*, int, FTW*) { return ::remove(path); }

// One stored value as the test compares it.
struct Value {
  bool byOid;
  std::string oidOrSection, name;
  int index;
  int uniq;
  std::string value;
  bool operator==(Value const& o) const {
    return byOid == o.byOid && oidOrSection == o.oidOrSection && name == o.name && index == o.index &&
           uniq == o.uniq && value == o.value;
  }
};

std::ostream& operator<<(std::ostream& os, Value const& v) {
  if (v.byOid) return os << "oid " << v.oidOrSection << " #" << v.uniq << "=" << v.value;
  return os << v.oidOrSection << "/" << v.index << "/" << v.name << " #" << v.uniq << "=" << v.value;
}

MON::SnmpSetCommand command(Value const& v) {
  MON::SnmpSetCommand c;
  c.set_uniq(v.uniq);
  if (v.byOid) {
    c.get_id().set_oid(v.oidOrSection);
  } else {
    MON::IniName& name = c.get_id().select_name();
    name.set_section(v.oidOrSection);
    name.set_name(v.name);
    name.set_index(v.index);
  }
  c.set_value(v.value);
  return c;
}

std::vector<Value> stored(MonitoringDataHolder const& h) {
  std::vector<Value> out;
  for (MON::SnmpSetCommand const& c : h.snmpCommands.get_commands()) {
    Value v{false, "", "", 0, c.get_uniq().getValue(), c.get_value()};
    if (auto const* oid = c.get_id().get_oid()) {
      v.byOid = true;
      v.oidOrSection = *oid;
    } else if (auto const* name = c.get_id().get_name()) {
      v.oidOrSection = name->get_section();
      v.name = name->get_name();
      v.index = name->get_index().getValue();
    }
    out.push_back(v);
  }
  return out;
}

// The merge as a search one by one: the first stored value of the same kind
// and identity takes the new value; the stored uniq stays.
void merge(std::vector<Value>& list, std::vector<Value> const& display) {
  for (Value const& v : display) {
    bool found = false;
    for (Value& s : list) {
      if (s.byOid == v.byOid && s.oidOrSection == v.oidOrSection &&
          (v.byOid || (s.name == v.name && s.index == v.index))) {
        s.value = v.value;
        found = true;
        break;
      }
    }
    if (!found) list.push_back(v);
  }
}

class SnmpSetStore : public ::testing::Test {
 protected:
  SnmpSetStore() {
    char dir[] = "/tmp/molvane-snmpset-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    root_ = dir;
    Paths::setRoot(root_);
    ::mkdir(Paths::resolve("/var").c_str(), 0755);
    holder_.reset(new MonitoringDataHolder);
  }
  ~SnmpSetStore() override {
    holder_.reset();
    Paths::setRoot("");
    ::nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  void display(std::vector<Value> const& values) {
    MON::SnmpSetCommands commands;
    for (Value const& v : values) commands.get_commands().push_back(command(v));
    holder_->setSnmpCommands(commands);
    merge(model_, values);
  }

  std::string root_;
  std::unique_ptr<MonitoringDataHolder> holder_;
  std::vector<Value> model_;
};

TEST_F(SnmpSetStore, DisplaysKeepTheOrderOfFirstStoringAndTheLastValues) {
  // Identities from small pools, so that displays repeat them: oids, names
  // that differ only in the index or the name, and an oid spelled like a
  // section (another kind, another identity).
  char const* const oids[] = {"1.3.6.1.4.1.9.1", "1.3.6.1.4.1.9.2", "1.3.6.1.4.1.9.10", "sip", ""};
  char const* const sections[] = {"sip", "rtp", "sip2"};
  char const* const names[] = {"proxy", "port", "proxy2"};
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int uniq = 1;
  for (int round = 0; round < 60; ++round) {
    std::vector<Value> values;
    unsigned const count = round % 10 == 9 ? 128 : 1 + next(24);
    for (unsigned i = 0; i < count; ++i) {
      Value v;
      v.byOid = next(2) == 0;
      if (v.byOid) {
        v.oidOrSection = oids[next(5)];
        if (next(4) == 0) v.oidOrSection += "." + std::to_string(next(40));
        v.index = 0;
      } else {
        v.oidOrSection = sections[next(3)];
        v.name = names[next(3)];
        v.index = static_cast<int>(next(7)) - 3;
      }
      v.uniq = uniq++;
      v.value = "v" + std::to_string(round) + "." + std::to_string(i);
      values.push_back(v);
    }
    display(values);
    ASSERT_EQ(model_, stored(*holder_)) << "after display " << round;
  }
  EXPECT_GT(model_.size(), 60u);
}

TEST_F(SnmpSetStore, AListChangedOutsideTheMergeIsStillFoundByIdentity) {
  display({{true, "1.1", "", 0, 1, "a"}, {false, "s", "n", 2, 2, "b"}});
  auto& list = holder_->snmpCommands.get_commands();

  // Appended directly: the next value of that identity replaces it.
  Value direct{true, "1.2", "", 0, 3, "c"};
  list.push_back(command(direct));
  model_.push_back(direct);
  display({{true, "1.2", "", 0, 4, "c2"}, {false, "s", "n", 2, 5, "b2"}});
  ASSERT_EQ(model_, stored(*holder_));

  // Two entries exchanged in place: each identity still finds its own.
  Value first = model_[0];
  Value second = model_[1];
  list[0] = command(second);
  list[1] = command(first);
  std::swap(model_[0], model_[1]);
  display({{true, "1.1", "", 0, 6, "a3"}, {false, "s", "n", 2, 7, "b3"}});
  ASSERT_EQ(model_, stored(*holder_));

  // Emptied: the values are stored again, once each.
  list.clear();
  model_.clear();
  display({{false, "s", "n", 2, 8, "b4"}, {true, "1.1", "", 0, 9, "a4"}, {false, "s", "n", 2, 10, "b5"}});
  ASSERT_EQ(model_, stored(*holder_));
  ASSERT_EQ(2u, model_.size());
  EXPECT_EQ("b5", model_[0].value);
}

}  // namespace
