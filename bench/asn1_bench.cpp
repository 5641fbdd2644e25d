// Aligned PER encode and decode rates of a few representative values: the
// controller link's shortest command and a response, a signal, a list of
// names, and a value with every construct.
#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "testing/HandTypes.h"
#include "testing/PerTypes.h"

namespace {

using ASN1::AbstractData;

// The smallest message here: a small sequence number, no slot, and a command whose chosen
// alternative is a Null and so carries no data.
std::unique_ptr<AbstractData> ping() {
  std::unique_ptr<Hand::Message> m(new Hand::Message);
  m->includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
  m->set_seq(5);
  m->get_pdu().setSelection(Hand::PDU::idCommand, new Hand::Command(Hand::Command::idPing, new ASN1::Null));
  return std::unique_ptr<AbstractData>(m.release());
}

// Unlike ping, this includes both optional header fields, seq and slot, and nests an error cause
// inside the response choice.
std::unique_ptr<AbstractData> errorResponse() {
  std::unique_ptr<Hand::Message> m(new Hand::Message);
  m->includeOptionalField(Hand::Message::seq_optionalId, Hand::Message::posSeq);
  m->set_seq(123456);
  m->includeOptionalField(Hand::Message::slot_optionalId, Hand::Message::posSlot);
  m->set_slot(17);
  m->get_pdu().setSelection(Hand::PDU::idResponse,
                            new Hand::Response(Hand::Response::idError, new Hand::ErrorCause(Hand::ErrorCause::internal)));
  return std::unique_ptr<AbstractData>(m.release());
}

// Neither seq nor slot is included, so the content is the event alone: a timestamp and a code
// whose alternative is a Null.
std::unique_ptr<AbstractData> tonecSignal() {
  Hand::TonecEvent* ev = new Hand::TonecEvent;
  ev->set_timestamp(987654321);
  ev->get_event().setSelection(Hand::TonecCode::idDtmfDone, new ASN1::Null);
  std::unique_ptr<Hand::Message> m(new Hand::Message);
  m->get_pdu().setSelection(Hand::PDU::idSignal, new Hand::Signal(Hand::Signal::idTonec, ev));
  return std::unique_ptr<AbstractData>(m.release());
}

std::unique_ptr<AbstractData> nameList() {
  std::unique_ptr<Hand::Names> list(new Hand::Names);
  // Names run from trap-receiver-0.example, 23 characters, to trap-receiver-19.example, 24
  // characters, which makes 10 x 23 + 10 x 24 = 470 characters in the list.
  for (int i = 0; i < 20; ++i) list->push_back(ASN1::IA5String("trap-receiver-" + std::to_string(i) + ".example"));
  return std::unique_ptr<AbstractData>(list.release());
}

std::unique_ptr<AbstractData> everything() {
  std::unique_ptr<PerTest::Everything> e(new PerTest::Everything);
  // Indexed by optional id, so the order matters: id 0 goes with posFlag and id 8 with posWider.
  // An added entry also needs the loop's limit of 9 raised.
  static const unsigned positions[] = {PerTest::Everything::posFlag,        PerTest::Everything::posCount,
                                       PerTest::Everything::posInts,        PerTest::Everything::posOid,
                                       PerTest::Everything::posTime,        PerTest::Everything::posRecordField,
                                       PerTest::Everything::posExtra,       PerTest::Everything::posMsg,
                                       PerTest::Everything::posWider};
  for (unsigned id = 0; id < 9; ++id) e->includeOptionalField(id, positions[id]);
  // Fields are reached by position and cast without a run-time check, so each position must match
  // the class it is cast to. Ints, Oid, RecordField and Msg are among the optional fields, which
  // is why the loop above includes them first.
  static_cast<ASN1::AbstractString&>(*e->fields[PerTest::Everything::posName]) = "gateway";
  static_cast<ASN1::INTEGER&>(*e->fields[PerTest::Everything::posSemi]).setValue(10);
  // Appends eight elements made from the element description and leaves them at the values they
  // were created with.
  static_cast<ASN1::SEQUENCE_OF_Base&>(*e->fields[PerTest::Everything::posInts]).resize(8);
  static_cast<ASN1::CHOICE&>(*e->fields[PerTest::Everything::posCode])
      .setSelection(Hand::TonecCode::idDtmf, new Hand::Int0to127);
  static_cast<ASN1::OBJECT_IDENTIFIER&>(*e->fields[PerTest::Everything::posOid]).arcs = {1, 3, 6, 1, 4, 1};
  // This open field is given four raw octets, while posRecord below is filled through the value
  // object that get_data() returns. The two cover both forms of open content.
  static_cast<ASN1::OpenData&>(*e->fields[PerTest::Everything::posOpen]).make_buf().assign(4, 'x');
  static_cast<Hand::Record&>(*e->fields[PerTest::Everything::posRecordField]).set_name("r");
  static_cast<ASN1::AbstractString&>(
      *static_cast<ASN1::SEQUENCE&>(*static_cast<ASN1::OpenData&>(*e->fields[PerTest::Everything::posRecord]).get_data())
           .fields[Hand::Record::posName]) = "open";
  // Index 2 is the PDU of the nested message, as the Hand::PDU alternative chosen for it shows.
  // The same is done for posMsg, the optional message with id 7.
  static_cast<ASN1::CHOICE&>(*static_cast<ASN1::SEQUENCE&>(*e->fields[PerTest::Everything::posMessage]).fields[2])
      .setSelection(Hand::PDU::idResponse, new Hand::Response(Hand::Response::idSuccess, new ASN1::Null));
  static_cast<ASN1::CHOICE&>(*static_cast<ASN1::SEQUENCE&>(*e->fields[PerTest::Everything::posMsg]).fields[2])
      .setSelection(Hand::PDU::idResponse, new Hand::Response(Hand::Response::idSuccess, new ASN1::Null));
  return std::unique_ptr<AbstractData>(e.release());
}

typedef std::unique_ptr<AbstractData> (*Maker)();

// The value is built once, before timing starts, so only encoding into the buffer is measured.
void BM_PerEncode(benchmark::State& state, Maker make) {
  std::unique_ptr<AbstractData> value = make();
  ASN1::CoderEnv env;
  std::vector<char> out;
  // Reserving here and clearing in the loop keeps the capacity from one round to the next, so an
  // encoding of up to 4096 bytes never makes the buffer grow while timed.
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    if (!ASN1::encode(*value, &env, std::back_inserter(out))) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Every round encodes the same value, so the size left by the last one stands for all: 1000
  // rounds of 12 bytes count as 12000.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// The input is encoded once, before timing. Each round then makes a new empty value, decodes into
// it and destroys it, so creation and destruction are part of the measured time.
void BM_PerDecode(benchmark::State& state, Maker make) {
  std::unique_ptr<AbstractData> value = make();
  ASN1::CoderEnv env;
  std::vector<char> in;
  if (!ASN1::encode(*value, &env, std::back_inserter(in))) state.SkipWithError("encode failed");
  // The description comes from the sample value, which lets one function decode every type; value
  // stays alive throughout the loop.
  const AbstractData::InfoType* type = value->baseInfo();
  // Stays valid during the loop because the input buffer is not changed after the encode above.
  const char* first = in.data();
  for (auto _ : state) {
    std::unique_ptr<AbstractData> decoded(type->create(type));
    if (!ASN1::decode(first, first + in.size(), &env, *decoded, true)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

// The second argument becomes part of the reported name, as in BM_PerEncode/ping. Each maker is
// registered for both directions, so a new value needs two lines.
BENCHMARK_CAPTURE(BM_PerEncode, ping, &ping);
BENCHMARK_CAPTURE(BM_PerDecode, ping, &ping);
BENCHMARK_CAPTURE(BM_PerEncode, errorResponse, &errorResponse);
BENCHMARK_CAPTURE(BM_PerDecode, errorResponse, &errorResponse);
BENCHMARK_CAPTURE(BM_PerEncode, tonecSignal, &tonecSignal);
BENCHMARK_CAPTURE(BM_PerDecode, tonecSignal, &tonecSignal);
BENCHMARK_CAPTURE(BM_PerEncode, nameList, &nameList);
BENCHMARK_CAPTURE(BM_PerDecode, nameList, &nameList);
BENCHMARK_CAPTURE(BM_PerEncode, everything, &everything);
BENCHMARK_CAPTURE(BM_PerDecode, everything, &everything);

}  // namespace
