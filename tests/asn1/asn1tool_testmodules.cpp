// asn1tool over the generator's test modules, for asn1tool_roundtrip.py.
#include "asn1/Module.h"
#include "tests/asn1/TestBase.h"
#include "tests/asn1/TestModule.h"
#include "tools/Asn1Tool.h"

int main(int argc, char** argv) { return asn1toolMain(argc, argv, {&TESTMOD::theModule, &TESTBASE::theModule}); }
