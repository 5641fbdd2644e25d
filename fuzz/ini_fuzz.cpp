// Fuzzes the ini parser and the typed reader: the input is parsed as a
// configuration file from memory, then every occurrence of every section is
// read with a few required, optional, boolean and enumeration keys, and the
// tree is dumped.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "core/IniFile.h"
#include "core/IniReader.h"
#include "core/TraceCtl.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

enum Mode : int { off = 0, low = 1, high = 7 };
const IniFile::Symbol<Mode> modeNames[] = {{"off", off}, {"low", low}, {"high", high}, {nullptr, off}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullBuffer null;
  static std::ostream sink(&null);
  static bool silenced = [] {
    std::cerr.rdbuf(&null);
    return true;
  }();
  (void)silenced;

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  IniFile::File file;
  in >> file;

  for (IniFile::Section& section : file) {
    for (IniFile::SubSection& sub : section) {
      std::string host, name;
      Mode mode = off;
      int port = 0;
      unsigned count = 0;
      bool flag = false, other = true;
      IniFile::Reader reader("fuzz: ", sink);
      reader.required.add(&host, "host");
      reader.required.add(&name, "name");
      reader.required.add(&mode, "name", modeNames);
      reader.optional.add(&port, "port");
      reader.optional.add(&count, "count");
      reader.optional.add(&flag, "flag");
      reader.optional.add(&other, "=");
      reader.optional.add(&mode, "mode", modeNames);
      reader.parse(sub);
      for (const IniFile::Key& key : sub)
        for (const IniFile::SubKey& v : key) {
          (void)v.GetBool(false);
          (void)v.GetInt(0);
          (void)v.GetFloat(0.f);
        }
    }
  }
  TraceCtl t;
  t.Configure(file["traces"]);
  file.Dump(sink);
  return 0;
}
