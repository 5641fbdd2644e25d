// asn1tool over the message schema (see tools/Asn1Tool.h):
//
//   asn1tool decode LGCP.Message 80010518
//   echo '{ seq 5, pdu command : ping : NULL }' | asn1tool encode LGCP.Message
#include "asn1/Module.h"
#include "asn1/schema/ACP.h"
#include "asn1/schema/BASE.h"
#include "asn1/schema/CCP.h"
#include "asn1/schema/HSP.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MEDIA.h"
#include "asn1/schema/MON.h"
#include "asn1/schema/TERM.h"
#include "asn1/schema/VOZUZA.h"
#include "tools/Asn1Tool.h"

int main(int argc, char** argv) {
  return asn1toolMain(argc, argv,
                      {&BASE::theModule, &TERM::theModule, &ACP::theModule, &MON::theModule, &HSP::theModule,
                       &VOZUZA::theModule, &LGCP::theModule, &MEDIA::theModule, &CCP::theModule});
}
