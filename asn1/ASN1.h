// The ASN.1 runtime: value classes, type descriptions and visitors.
#ifndef MOLVANE_ASN1_ASN1_H
#define MOLVANE_ASN1_ASN1_H

#include "asn1/AbstractData.h"
#include "asn1/AbstractString.h"
#include "asn1/BIT_STRING.h"
#include "asn1/BMPString.h"
#include "asn1/BOOLEAN.h"
#include "asn1/CHOICE.h"
#include "asn1/ENUMERATED.h"
#include "asn1/GeneralizedTime.h"
#include "asn1/INTEGER.h"
#include "asn1/IntegerWithNamedNumber.h"
#include "asn1/Null.h"
#include "asn1/OBJECT_IDENTIFIER.h"
#include "asn1/OCTET_STRING.h"
#include "asn1/OpenData.h"
#include "asn1/SEQUENCE.h"
#include "asn1/SEQUENCE_OF.h"

// Validity checks: isValid, isStrictlyValid and trace_invalid.
#include "asn1/InvalidTracer.h"
#include "asn1/StrictlyValidChecker.h"
#include "asn1/ValidChecker.h"

// Value notation: operator<< and operator>> for AbstractData.
#include "asn1/AVNDecoder.h"
#include "asn1/AVNEncoder.h"

#endif
