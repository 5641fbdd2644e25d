// Fuzzes the value-notation reader: the first byte picks a top type, the rest
// is read as value notation of it. Whatever reads is printed, and the print
// must read back into an equal value that prints the same text. A value that
// reads but cannot be printed (a mandatory CHOICE the text left unselected)
// ends the round.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "asn1/ASN1.h"
#include "testing/HandTypes.h"
#include "testing/NotationTypes.h"

namespace {

using ASN1::AbstractData;

const AbstractData::InfoType* const topTypes[] = {
    &Hand::Message::theInfo,          &Hand::PDU::theInfo,
    &Hand::Record::theInfo,           &Hand::Lists::theInfo,
    &Hand::TonecCode::theInfo,        &Hand::Names::theInfo,
    &Notation::AllKinds::theInfo,     &Notation::SnmpSetCommands::theInfo,
    &Notation::CfgMessage::theInfo,   &Notation::ClockCfg::theInfo,
    &Notation::Sparse::theInfo,       &Notation::Holder::theInfo,
    &Notation::Level::theInfo,        &ASN1::OBJECT_IDENTIFIER::theInfo,
    &ASN1::BIT_STRING::theInfo,       &ASN1::OCTET_STRING::theInfo,
    &ASN1::IA5String::theInfo,        &ASN1::BMPString::theInfo,
    &Hand::Int0to1023::theInfo,       &ASN1::INTEGER::theInfo,
};

std::unique_ptr<AbstractData> make(const AbstractData::InfoType* d) { return std::unique_ptr<AbstractData>(d->create(d)); }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const AbstractData::InfoType* d = topTypes[data[0] % (sizeof topTypes / sizeof topTypes[0])];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::unique_ptr<AbstractData> value = make(d);
  const bool read = value->setFromValueNotation(text);

  // The stream operator reads the same text the same way.
  std::unique_ptr<AbstractData> viaStream = make(d);
  std::istringstream is(text);
  is >> *viaStream;
  check(read == !is.fail());
  if (!read) return 0;
  check(viaStream->do_compare(*value) == 0);

  std::ostringstream os;
  if (value->print_on(os) != std::ios_base::goodbit) return 0;
  const std::string printed = os.str();
  check(printed.empty() || printed.back() != '\n');

  std::unique_ptr<AbstractData> again = make(d);
  check(again->setFromValueNotation(printed));
  check(again->do_compare(*value) == 0);
  check(again->asValueNotation() == printed);
  return 0;
}
