/*
 * Converts single ASN.1 values between an encoding in hex and value notation, with the value's
 * type chosen by name at run time. The entry point reads the options, registers the caller's
 * modules in a coder environment and asks it for an empty value of the named type. That value is
 * then filled from the arguments (decode) or from standard input (encode) and written out in the
 * opposite form. Results go to standard output and diagnostics to standard error. The exit status
 * is 0 on success, 1 when a type, value or encoding is rejected, and 2 when the command line
 * itself is wrong.
 */
#include "tools/Asn1Tool.h"

#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/AVNDecoder.h"
#include "asn1/CoderEnv.h"
#include "asn1/Module.h"
#include "core/Hex.h"

namespace {

const char usageText[] =
    "usage: asn1tool [--rules per|ber|text] decode Module.Type HEX...\n"
    "       asn1tool [--rules per|ber|text] encode Module.Type < value-notation\n"
    "  decode prints the value whose encoding the hex digits give (spaces and\n"
    "  colons between them are ignored; with --rules text the arguments are the\n"
    "  value notation itself); encode reads value notation on standard input and\n"
    "  prints the encoding in hex (the text itself with --rules text).\n";

int usage(const std::string& problem) {
  std::cerr << "asn1tool: " << problem << "\n" << usageText;
  return 2;
}

int failure(const std::string& reason) {
  std::cerr << "asn1tool: " << reason << "\n";
  return 1;
}

// Makes a value of the type named "Module.Type" (or "Module::Type").
std::unique_ptr<ASN1::AbstractData> makeValue(const ASN1::CoderEnv& env, const std::string& name,
                                              std::string& why) {
  // "::" is tried before ".", and skip holds the separator's length. "LGCP::Command" gives dot 4
  // and skip 2, so the type name starts at index 6; "LGCP.Command" gives skip 1 and starts at 5.
  std::string::size_type dot = name.find("::");
  std::string::size_type skip = 2;
  if (dot == std::string::npos) {
    dot = name.find('.');
    skip = 1;
  }
  // Refuses an empty half on either side: ".T" has dot 0, and "M." has dot + skip equal to its
  // size of 2.
  if (dot == std::string::npos || dot == 0 || dot + skip >= name.size()) {
    why = "type \"" + name + "\" is not of the form Module.Type";
    return nullptr;
  }
  const std::string moduleName = name.substr(0, dot);
  const std::string typeName = name.substr(dot + skip);
  const ASN1::Module* module = env.findModule(moduleName.c_str());
  if (module == nullptr) {
    why = "unknown module \"" + moduleName + "\"";
    return nullptr;
  }
  const void* info = module->findType(typeName.c_str());
  if (info == nullptr) {
    why = "unknown type \"" + typeName + "\" in module " + moduleName;
    return nullptr;
  }
  // findType hands back an untyped pointer, so this cast relies on it pointing at an InfoType. The
  // descriptor is passed to its own create function, and the caller owns the result.
  const ASN1::AbstractData::InfoType* d = static_cast<const ASN1::AbstractData::InfoType*>(info);
  return std::unique_ptr<ASN1::AbstractData>(d->create(d));
}

// Reads value notation into value; false when the text is not a value of
// its type or more than white space follows it.
bool readText(const std::string& text, ASN1::AbstractData& value) {
  std::istringstream is(text);
  ASN1::AVNDecoder decoder(is);
  if (!value.do_accept(decoder)) return false;
  is >> std::ws;
  // The decoder may stop before the end of the text, so what is left decides: "5 " passes, while
  // "5 x" leaves the x and fails.
  return is.eof() || is.peek() == std::char_traits<char>::eof();
}

// Puts back together what the shell split, with one space between arguments, so value notation can
// be given unquoted.
std::string joinArgs(int argc, char** argv, int from) {
  std::string out;
  for (int i = from; i < argc; ++i) {
    if (i > from) out += ' ';
    out += argv[i];
  }
  return out;
}

}  // namespace

int asn1toolMain(int argc, char** argv, const std::vector<const ASN1::Module*>& modules) {
  int rule = ASN1::CoderEnv::per_Aligned;
  std::string ruleName = "aligned PER";
  int i = 1;
  // Options must come before the command, and a repeated --rules overrides the earlier one. A
  // final "--rules" without a value matches neither form below and is reported as an unknown
  // option.
  while (i < argc && std::strncmp(argv[i], "--", 2) == 0) {
    std::string opt = argv[i];
    if (opt == "--help") {
      std::cout << usageText;
      return 0;
    }
    std::string value;
    if (opt == "--rules" && i + 1 < argc) {
      value = argv[i + 1];
      i += 2;
    } else if (opt.compare(0, 8, "--rules=") == 0) {
      value = opt.substr(8);
      i += 1;
    } else {
      return usage("unknown option " + opt);
    }
    if (value == "per") {
      rule = ASN1::CoderEnv::per_Aligned;
    } else if (value == "text") {
      rule = ASN1::CoderEnv::avn;
    } else if (value == "ber") {
      rule = ASN1::CoderEnv::ber;
    } else {
      return usage("unknown rules \"" + value + "\" (per, ber or text)");
    }
    ruleName = rule == ASN1::CoderEnv::avn ? "value notation" : rule == ASN1::CoderEnv::ber ? "BER" : "aligned PER";
  }
  if (i + 1 >= argc) return usage("missing command or type");
  const std::string command = argv[i];
  const std::string typeName = argv[i + 1];
  if (command != "decode" && command != "encode") return usage("unknown command \"" + command + "\"");

  ASN1::CoderEnv env(rule);
  for (const ASN1::Module* m : modules) env.modules.insert(std::make_pair(m->name, m));
  std::string why;
  std::unique_ptr<ASN1::AbstractData> value = makeValue(env, typeName, why);
  if (!value) return failure(why);

  if (command == "decode") {
    if (i + 2 >= argc) return usage("decode needs the encoding");
    const std::string input = joinArgs(argc, argv, i + 2);
    if (rule == ASN1::CoderEnv::avn) {
      if (!readText(input, *value)) return failure("the text is not a value of " + typeName);
    } else {
      std::vector<char> octets;
      if (!ext::parseHex(input, octets, &why)) return failure(why);
      const char* begin = octets.data();
      if (!ASN1::decode(begin, begin + octets.size(), &env, *value, true)) {
        const std::string count = octets.size() == 1 ? "the octet is" : "the " + std::to_string(octets.size()) + " octets are";
        const std::string article = rule == ASN1::CoderEnv::ber ? " not a " : " not an ";
        return failure("decode error: " + count + article + ruleName + " encoding of " + typeName);
      }
    }
    // print_on, not operator<<: a value holding an alternative unknown here
    // is refused rather than written with a marker.
    std::ostringstream text;
    // Printed to a buffer first, so a value that fails halfway leaves nothing on standard output.
    if (value->print_on(text) != std::ios_base::goodbit)
      return failure("the decoded value cannot be written in value notation");
    std::cout << text.str() << "\n";
    return 0;
  }

  // Checked before standard input is read, so a value wrongly given as an argument is reported at
  // once instead of waiting for input.
  if (i + 2 < argc) return usage("encode reads the value from standard input");
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (!readText(input, *value)) {
    return failure("the text on standard input is not a value of " + typeName);
  }
  std::vector<char> out;
  // Text rules go through the same call; out then holds characters, which are printed as they are
  // and not as hex.
  if (!ASN1::encode(*value, &env, std::back_inserter(out))) {
    return failure("encode error: the value cannot be encoded in " + ruleName);
  }
  if (rule == ASN1::CoderEnv::avn) {
    std::cout << std::string(out.begin(), out.end()) << "\n";
  } else {
    std::cout << ext::hexOf(out) << "\n";
  }
  return 0;
}
