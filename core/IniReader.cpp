/*
 * Fills bound variables from the keys of one section and writes a message for each key it can't
 * accept. parse() goes through the required bindings, then the optional ones; both helpers look
 * the key up, branch on how many values it holds and pass a single value to the binding's
 * do_parse. The result stays in the binding's valid flag, which add() returned by reference, so
 * bindings must be added before parse() runs.
 */
#include "core/IniReader.h"

namespace IniFile {

namespace Private {

namespace {
const Symbol<bool> boolWords[] = {
    {"true", true},   {"false", false},    {"yes", true},    {"no", false},      {"enabled", true},
    {"disabled", false}, {"enable", true}, {"disable", false}, {"1", true},      {"0", false},
    {nullptr, false},
};
}  // namespace

bool TKeyValue<bool>::do_parse(const char* text) {
  for (const Symbol<bool>* s = boolWords; s->name; ++s) {
    // The match is case-sensitive: "True" fits no row and is refused.
    if (std::strcmp(s->name, text) == 0) {
      *mVar = s->value;
      return true;
    }
  }
  return false;
}

}  // namespace Private

Reader::Field::~Field() {
  for (Private::KeyValue* kv : mList) delete kv;
}

bool& Reader::Field::add(Private::KeyValue* kv) {
  mList.push_back(kv);
  // The flag lives in the heap object, not in the vector, so this reference survives later adds.
  return kv->valid;
}

bool Reader::parse(SubSection& sub) {
  // On a failure, variables accepted earlier stay set and the flags of later bindings keep their
  // old state.
  for (Private::KeyValue* kv : required.bindings())
    if (!parseRequired(sub, *kv)) return false;
  for (Private::KeyValue* kv : optional.bindings()) parseOptional(sub, *kv);
  return true;
}

bool Reader::parseRequired(SubSection& sub, Private::KeyValue& kv) {
  Key& key = sub[kv.name()];
  std::ostream& os = *mOs;
  const int n = key.SubKeyCount();
  if (n == 1) {
    const SubKey& v = *key.First();
    kv.valid = kv.do_parse(v.mValue.c_str());
    if (kv.valid) return true;
    os << mPrefix << "required key \"" << kv.name() << "\" has invalid value=\"" << v.mValue << "\", line "
       << v.mLineNo << '\n';
    return false;
  }
  // With zero or several values do_parse isn't called, so the variable keeps its value.
  kv.valid = false;
  if (n == 0) {
    os << mPrefix << "required key \"" << kv.name() << "\" not present, line " << sub.LineNo() << '\n';
  } else if (n == 2) {
    os << mPrefix << "required key \"" << kv.name() << "\" is duplicated!\n";
    os << mPrefix << " first occurence at " << key.First()->mLineNo << " line.\n";
    os << mPrefix << " second occurence at " << key.Last()->mLineNo << " line.\n";
  } else {
    os << mPrefix << "required key \"" << kv.name() << "\" specified more than once:";
    for (const SubKey& v : key) os << ' ' << v.mLineNo;
    os << " lines\n";
  }
  return false;
}

void Reader::parseOptional(SubSection& sub, Private::KeyValue& kv) {
  // Cleared first, because an absent key returns silently and must read as not taken.
  kv.valid = false;
  Key& key = sub[kv.name()];
  std::ostream& os = *mOs;
  const int n = key.SubKeyCount();
  if (n == 0) return;
  if (n == 1) {
    const SubKey& v = *key.First();
    kv.valid = kv.do_parse(v.mValue.c_str());
    if (!kv.valid)
      os << mPrefix << "optional key \"" << kv.name() << "\" has invalid value=\"" << v.mValue << "\", line "
         << v.mLineNo << ". Key will be ignored.\n";
  } else if (n == 2) {
    os << mPrefix << "optional key \"" << kv.name() << "\" is duplicated!\n";
    os << mPrefix << " first occurence at " << key.First()->mLineNo << " line.\n";
    os << mPrefix << " second occurence at " << key.Last()->mLineNo << " line. Both keys will be ignored.\n";
  } else {
    os << mPrefix << "optional key \"" << kv.name() << "\" specified more than once:";
    for (const SubKey& v : key) os << ' ' << v.mLineNo;
    os << " lines. All keys will be ignored.\n";
  }
}

}  // namespace IniFile
