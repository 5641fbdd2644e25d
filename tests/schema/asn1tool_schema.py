#!/usr/bin/env python3
"""Runs asn1tool (path in argv[1]) on the message schema: captured frames of
both links decode to their value notation, value notation encodes to the
frames, and what cannot be written or read fails with one line."""

import subprocess
import sys
import unittest

TOOL = None

PING = '''{
  seq 5,
  pdu command : ping : NULL
}'''

SUCCESS = '''{
  seq 5,
  pdu response : success : NULL
}'''

INTERNAL = '''{
  seq 5,
  pdu response : error : internal
}'''

MON_PING = '''{
  pdu command : ping : NULL
}'''

TRUNK_STATUS = '''{
  slot 1,
  pdu signal : trunkStatus : {
    trunk 1,
    state lossCarrier,
    slips 0,
    lossBF 0,
    lossCarrier 0,
    lossAIS 0,
    lossRAI 0,
    name "E1",
    clockMaster TRUE,
    type bri
  }
}'''

CREATE_RTP = '''{
  seq 17,
  slot 40,
  pdu command : create : rtp : {
    codecRTP {
      payload ptR2S,
      dhost {
        iaddr "192.168.1.20",
        port 4000
      },
      dname "radio-1",
      ssrc 4294967295,
      ttl 64,
      qos-dscp ef
    },
    txPayload ptG729,
    rxPayload ptG711-Alaw
  }
}'''

DTMF_DONE = '''{
  slot 3,
  pdu signal : tonec : {
    timestamp 1000,
    event dtmfDone : NULL
  }
}'''


def run(args, stdin=''):
    p = subprocess.run([TOOL] + args, input=stdin, capture_output=True, text=True, timeout=30)
    return p.returncode, p.stdout, p.stderr


class Frames(unittest.TestCase):
    def test_ping_and_its_responses(self):
        for type_name, hexdigits, text in (('LGCP.Message', '80010518', PING),
                                           ('LGCP.Message', '80010540', SUCCESS),
                                           ('LGCP.Message', '80010565', INTERNAL),
                                           ('LGCP::Message', '80 01 05 18', PING),
                                           ('MON.Message', '18', MON_PING)):
            with self.subTest(type=type_name, hex=hexdigits):
                self.assertEqual((0, text + '\n', ''), run(['decode', type_name, hexdigits]))
                self.assertEqual((0, hexdigits.replace(' ', '') + '\n', ''),
                                 run(['encode', type_name], text))

    def test_known_frames(self):
        for hexdigits, text in (('4000018b0001014001000100010001000100024531a0', TRUNK_STATUS),):
            with self.subTest(hex=hexdigits):
                self.assertEqual((0, text + '\n', ''), run(['decode', 'LGCP.Message', hexdigits]))
                self.assertEqual((0, hexdigits + '\n', ''), run(['encode', 'LGCP.Message'], text))

    def test_text_to_frame_and_back(self):
        for text in (TRUNK_STATUS, CREATE_RTP, DTMF_DONE):
            with self.subTest(text=text):
                rc, hexdigits, err = run(['encode', 'LGCP.Message'], text)
                self.assertEqual((0, ''), (rc, err))
                self.assertRegex(hexdigits.strip(), '^([0-9a-f]{2})+$')
                self.assertEqual((0, text + '\n', ''), run(['decode', 'LGCP.Message', hexdigits.strip()]))

    def test_inner_types_by_name(self):
        self.assertEqual((0, 'ptR2S\n', ''), run(['decode', 'TERM.Payload', 'f6']))
        self.assertEqual((0, 'f6\n', ''), run(['encode', 'TERM.Payload'], 'ptR2S'))
        self.assertEqual((0, 'dtmfDone : NULL\n', ''), run(['decode', 'LGCP.TonecCode', '800100']))
        self.assertEqual((0, '{\n  oid "1",\n  name {\n    section "s",\n    name "n",\n    index 0\n  },\n'
                             '  value "v"\n}\n', ''),
                         run(['decode', 'MON.SnmpSetSignal', '00013100017301 6e01000176']))


class Failures(unittest.TestCase):
    def test_one_line_reasons(self):
        not_use = ('{ slot 1, pdu command : ioctl : rtpExt : razu : { addr { session-addr "x", '
                   'session-ssrc 1 }, params gw-set-standby : { state not-use } } }')
        cases = [
            (['decode', 'LGCP.Message', '8001'], '',
             'asn1tool: decode error: the 2 octets are not an aligned PER encoding of LGCP.Message\n'),
            (['decode', 'LGCP.HostAddress', '00'], '', 'asn1tool: unknown type "HostAddress" in module LGCP\n'),
            (['encode', 'LGCP.Message'], not_use,
             'asn1tool: encode error: the value cannot be encoded in aligned PER\n'),
            (['encode', 'MON.Message'], '{ pdu command : bogus : NULL }',
             'asn1tool: the text on standard input is not a value of MON.Message\n'),
        ]
        for args, stdin, want in cases:
            with self.subTest(args=args):
                self.assertEqual((1, '', want), run(args, stdin))


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit('usage: asn1tool_schema.py PATH-TO-ASN1TOOL')
    TOOL = sys.argv.pop(1)
    unittest.main()
