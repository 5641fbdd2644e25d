/*
 * Decodes each encoded message again into a fresh value and, if that fails or a string breaks its
 * alphabet, works out which part is to blame. checkSent returns at once while no reporter is
 * installed; otherwise sendCheckFailure builds the line and the reporter receives it. Both
 * searches walk the value through partsOf, which lists the direct parts of one value with their
 * path steps. The reporter pointer is the one piece of state kept between calls.
 */
#include "control/SendCheck.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"

namespace Control {

namespace {

SendCheckReport installed = nullptr;

// A part's pointer may be null, so both searches test it before going down. The pointers refer
// into the visited value, which must outlive the list.
typedef std::vector<std::pair<std::string, const ASN1::AbstractData*>> Parts;

// The parts of a value, each with its path step, in encoding order.
class PartsOf : public ASN1::ConstVisitor {
 public:
  explicit PartsOf(Parts& parts) : parts_(parts) {}

  using ASN1::ConstVisitor::do_visit;
  bool do_visit(const ASN1::CHOICE& v) override {
    // The cast to unsigned turns a negative choiceID into a huge number, so one comparison keeps
    // the index inside selectionNames at both ends.
    if (v.isSelected() && unsigned(v.choiceID) < v.info()->selectionCount)
      parts_.emplace_back(std::string(".") + v.info()->selectionNames[v.choiceID], v.getSelection());
    return true;
  }
  bool do_visit(const ASN1::SEQUENCE_OF_Base& v) override {
    for (unsigned i = 0; i < v.size(); ++i) parts_.emplace_back("[" + std::to_string(i) + "]", &v[i]);
    return true;
  }
  bool do_visit(const ASN1::OpenData& v) override {
    // The step is empty: open data adds nothing to the path, and the search goes straight on to
    // the value it holds.
    if (v.has_data()) parts_.emplace_back("", v.get_data());
    return true;
  }
  bool preVisitExtensionRoots(const ASN1::SEQUENCE&) override { return true; }
  bool visitExtensionRoot(const ASN1::SEQUENCE& v, int i) override { return field(v, i); }
  bool visitKnownExtension(const ASN1::SEQUENCE& v, int i) override { return field(v, i); }

 private:
  bool field(const ASN1::SEQUENCE& v, int i) {
    parts_.emplace_back(std::string(".") + v.info()->fieldNames[i], v.getField(unsigned(i)));
    return true;
  }
  Parts& parts_;
};

Parts partsOf(const ASN1::AbstractData& value) {
  Parts parts;
  PartsOf visitor(parts);
  value.do_accept(visitor);
  return parts;
}

// Passing the value's own info to create gives the new object the same constraints, so the decoder
// applies the bounds that belong to this field.
std::unique_ptr<ASN1::AbstractData> freshOf(const ASN1::AbstractData& value) {
  return std::unique_ptr<ASN1::AbstractData>(value.baseInfo()->create(value.info()));
}

bool decodes(const ASN1::AbstractData& value, const char* data, size_t size) {
  std::unique_ptr<ASN1::AbstractData> again = freshOf(value);
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  return ASN1::decode(data, data + size, &env, *again, true);
}

// Whether a part, encoded and decoded on its own, is refused (a part that
// cannot even be encoded on its own is not the one looked for).
bool refusedAlone(const ASN1::AbstractData& part) {
  std::vector<char> octets;
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (!ASN1::encode(part, &env, std::back_inserter(octets))) return false;
  return !decodes(part, octets.data(), octets.size());
}

// The sizes that the decoder bounds, for the report.
class SizeOf : public ASN1::ConstVisitor {
 public:
  using ASN1::ConstVisitor::do_visit;
  bool do_visit(const ASN1::SEQUENCE_OF_Base& v) override { return put(v.size(), " elements"); }
  bool do_visit(const ASN1::AbstractString& v) override { return put(v.size(), " characters"); }
  bool do_visit(const ASN1::OCTET_STRING& v) override { return put(v.size(), " octets"); }
  bool do_visit(const ASN1::BMPString& v) override { return put(v.size(), " characters"); }
  bool do_visit(const ASN1::BIT_STRING& v) override { return put(v.size(), " bits"); }
  // Stays empty for a value of a kind not handled here, and the report line then ends without a
  // size.
  std::string text;

 private:
  bool put(size_t n, const char* what) {
    text = " (" + std::to_string(n) + what + ")";
    return true;
  }
};

// The deepest part under value (path so far in path) that its decoder
// refuses on its own.
void findRefused(const ASN1::AbstractData& value, std::string& path, const ASN1::AbstractData*& culprit) {
  // Set before looking further down: if no part is refused alone, the value itself remains the
  // culprit. With a list of 200 elements that each decode alone, the search stops at the list, and
  // the report says "(200 elements)".
  culprit = &value;
  for (const auto& part : partsOf(value)) {
    if (part.second == nullptr || !refusedAlone(*part.second)) continue;
    // The path grows only for a part that is refused, and the search follows the first such part
    // without trying its siblings.
    path += part.first;
    findRefused(*part.second, path, culprit);
    return;
  }
}

// The first character string under value with a byte outside its alphabet;
// the byte in bad.
bool findOutsideAlphabet(const ASN1::AbstractData& value, std::string& path, unsigned char& bad) {
  if (const auto* s = dynamic_cast<const ASN1::AbstractString*>(&value)) {
    const ASN1::AbstractString::InfoType* d = s->info();
    // An empty character set means there is nothing to compare with, so the string passes.
    if (d->charSetSize == 0) return false;
    for (char c : static_cast<const std::string&>(*s))
      if (std::memchr(d->charSet, c, d->charSetSize) == nullptr) {
        bad = static_cast<unsigned char>(c);
        return true;
      }
    return false;
  }
  for (const auto& part : partsOf(value)) {
    if (part.second == nullptr) continue;
    // Each part is searched with its own copy of the path, so a branch without a bad byte leaves
    // the caller's path as it was.
    std::string below = path + part.first;
    if (findOutsideAlphabet(*part.second, below, bad)) {
      path = below;
      return true;
    }
  }
  return false;
}

}  // namespace

SendCheckReport setSendCheck(SendCheckReport report) {
  SendCheckReport before = installed;
  installed = report;
  return before;
}

SendCheckReport sendCheck() { return installed; }

void checkSent(const char* typeName, const ASN1::AbstractData& value, const char* data, size_t size) {
  if (installed == nullptr) return;
  const std::string line = sendCheckFailure(typeName, value, data, size);
  if (!line.empty()) installed(line);
}

std::string sendCheckFailure(const char* typeName, const ASN1::AbstractData& value, const char* data, size_t size) {
  std::unique_ptr<ASN1::AbstractData> again = freshOf(value);
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  std::string path = typeName;
  // The two checks depend on this order: the alphabet search reads the freshly decoded value,
  // which is complete only if decoding succeeded. The search for a refused part works on the
  // original value instead.
  if (!ASN1::decode(data, data + size, &env, *again, true)) {
    const ASN1::AbstractData* culprit = &value;
    findRefused(value, path, culprit);
    SizeOf sizes;
    culprit->do_accept(sizes);
    return kSendCheckMark + path + " refused by its own decoder" + sizes.text;
  }
  unsigned char bad = 0;
  if (!findOutsideAlphabet(*again, path, bad)) return "";
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", bad);
  return kSendCheckMark + path + " refused by a strict decoder (byte " + byte + " outside its alphabet)";
}

void reportToErrorStream(const std::string& line) { std::cerr << line << std::endl; }

}  // namespace Control
