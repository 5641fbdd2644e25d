#!/usr/bin/env python3
"""Runs asn1tool (path in argv[1]) on values of the test modules: value
notation -> aligned PER hex -> value notation gives the same text, known
encodings decode to known text, and failures give one line and a non-zero
exit."""

import subprocess
import sys
import unittest

TOOL = None

TOP_PING = '''{
  seq 5,
  body ping : NULL
}'''

TOP_DONE = '''{
  seq 5,
  body done : NULL
}'''

TOP_CONFIG = '''{
  slot 1023,
  body config : {
    id -42,
    mode standby,
    enabled TRUE,
    label "gw-1",
    data '01 ff'H,
    offset -128,
    ssrc 4294967295,
    host {
      iaddr "10.0.0.1",
      port 5060
    },
    level high,
    values {
      7,
      255
    },
    oid { 1 2 840 113549 },
    time-stamp 0,
    extra-flag TRUE,
    note "x"
  }
}'''

BODY_NAMES = '''names : {
  "a",
  "b"
}'''

BODY_MASKS = '''masks : {
  dtmf : NULL,
  r1 : NULL
}'''

EXTRAS = '''{
  bits '101'B,
  flags ''B,
  octets '61 62'H,
  digits "12",
  printable "Hi",
  wide "w",
  when "20240102030405Z",
  big 5,
  more 11
}'''

REPORT = '''{
  cause far,
  count 7,
  aliases {
    "al"
  },
  peers {
    {
      iaddr "h",
      port 1
    }
  }
}'''


def run(args, stdin=''):
    p = subprocess.run([TOOL] + args, input=stdin, capture_output=True, text=True, timeout=30)
    return p.returncode, p.stdout, p.stderr


class RoundTrip(unittest.TestCase):
    CASES = [
        ('TESTMOD.Top', TOP_PING),
        ('TESTMOD.Top', TOP_DONE),
        ('TESTMOD.Top', TOP_CONFIG),
        ('TESTMOD.Body', BODY_NAMES),
        ('TESTMOD.Body', BODY_MASKS),
        ('TESTMOD.Report', REPORT),
        ('TESTMOD.Cause', 'far'),
        ('TESTMOD.Count', '7'),
        ('TESTBASE.Address', '{\n  iaddr "",\n  port 65535\n}'),
        ('TESTBASE.Extras', EXTRAS),
    ]

    def test_encode_then_decode_gives_the_text(self):
        for type_name, text in self.CASES:
            with self.subTest(type=type_name, text=text):
                rc, hexdigits, err = run(['encode', type_name], text)
                self.assertEqual((0, ''), (rc, err))
                hexdigits = hexdigits.strip()
                self.assertRegex(hexdigits, '^([0-9a-f]{2})+$')
                rc, out, err = run(['decode', type_name, hexdigits])
                self.assertEqual((0, ''), (rc, err))
                self.assertEqual(text + '\n', out)

    def test_known_encodings(self):
        # A Top with seq 5: the presence bits 10, the INTEGER's length and
        # octet, then the CHOICE; the extension alternative "done" is the
        # extension bit, the small number 0 and an open type holding 00.
        for hexdigits, text in (('80010500', TOP_PING), ('800105800100', TOP_DONE)):
            with self.subTest(hexdigits=hexdigits):
                self.assertEqual((0, text + '\n', ''), run(['decode', 'TESTMOD.Top', hexdigits]))
                self.assertEqual((0, hexdigits + '\n', ''), run(['encode', 'TESTMOD.Top'], text))
        # Spaces, colons and a 0x prefix between the digits are ignored.
        self.assertEqual((0, TOP_PING + '\n', ''),
                         run(['decode', 'TESTMOD.Top', '0x80', '01:05', '00']))

    def test_ber_rules(self):
        for type_name, text in self.CASES:
            with self.subTest(type=type_name, text=text):
                rc, hexdigits, err = run(['--rules', 'ber', 'encode', type_name], text)
                self.assertEqual((0, ''), (rc, err))
                rc, out, err = run(['--rules', 'ber', 'decode', type_name, hexdigits.strip()])
                self.assertEqual((0, text + '\n', ''), (rc, out, err))
        # Top with seq 5 and body ping: the SEQUENCE, seq under [0], body
        # under [2] wrapping ping under [0].
        self.assertEqual((0, '3007800105a2028000\n', ''),
                         run(['--rules', 'ber', 'encode', 'TESTMOD.Top'], TOP_PING))
        self.assertEqual((0, TOP_PING + '\n', ''), run(['--rules=ber', 'decode', 'TESTMOD.Top', '3007800105a2028000']))

    def test_text_rules(self):
        self.assertEqual((0, TOP_PING + '\n', ''),
                         run(['--rules', 'text', 'encode', 'TESTMOD.Top'],
                             '{ seq 5, body ping : NULL }'))
        self.assertEqual((0, TOP_PING + '\n', ''),
                         run(['--rules=text', 'decode', 'TESTMOD.Top', '{ seq 5, body ping : NULL }']))


class Failures(unittest.TestCase):
    def fails(self, args, stdin='', rc=1):
        code, out, err = run(args, stdin)
        self.assertEqual(rc, code, err)
        self.assertEqual('', out)
        self.assertTrue(err.startswith('asn1tool: '), err)
        return err

    def test_one_line_reasons(self):
        cases = [
            (['decode', 'TESTMOD.Nope', '00'], '', 'asn1tool: unknown type "Nope" in module TESTMOD\n'),
            (['decode', 'NOPE.Top', '00'], '', 'asn1tool: unknown module "NOPE"\n'),
            (['decode', 'Top', '00'], '', 'asn1tool: type "Top" is not of the form Module.Type\n'),
            (['decode', 'TESTMOD.Top', '80'], '',
             'asn1tool: decode error: the octet is not an aligned PER encoding of TESTMOD.Top\n'),
            (['decode', 'TESTMOD.Top', '8001'], '',
             'asn1tool: decode error: the 2 octets are not an aligned PER encoding of TESTMOD.Top\n'),
            (['decode', 'TESTMOD.Top', '800'], '', 'asn1tool: odd number of hex digits\n'),
            (['decode', 'TESTMOD.Top', '80zz'], '', 'asn1tool: "z" is not a hex digit\n'),
            (['encode', 'TESTMOD.Top'], '{ bogus 1 }',
             'asn1tool: the text on standard input is not a value of TESTMOD.Top\n'),
            # Reads (the mandatory body may be left out last) but has no
            # alternative selected, so it has no encoding.
            (['encode', 'TESTMOD.Top'], '{ seq 5 }',
             'asn1tool: encode error: the value cannot be encoded in aligned PER\n'),
            (['encode', 'TESTMOD.Top'], '{ seq 5, body ping : NULL } trailing',
             'asn1tool: the text on standard input is not a value of TESTMOD.Top\n'),
            # not-use (-1) is outside 0..101: no aligned PER encoding.
            (['encode', 'TESTMOD.Cause'], 'not-use',
             'asn1tool: encode error: the value cannot be encoded in aligned PER\n'),
            (['--rules', 'ber', 'decode', 'TESTMOD.Top', '3009800105'], '',
             'asn1tool: decode error: the 5 octets are not a BER encoding of TESTMOD.Top\n'),
            (['--rules', 'ber', 'encode', 'TESTMOD.Top'], '{ seq 5 }',
             'asn1tool: encode error: the value cannot be encoded in BER\n'),
        ]
        for args, stdin, want in cases:
            with self.subTest(args=args):
                self.assertEqual(want, self.fails(args, stdin))

    def test_command_line_errors(self):
        for args in (['decode'], ['frob', 'TESTMOD.Top'], ['--rules', 'xml', 'decode', 'TESTMOD.Top', '00'],
                     ['decode', 'TESTMOD.Top'], ['encode', 'TESTMOD.Top', '00']):
            with self.subTest(args=args):
                self.fails(args, rc=2)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit('usage: asn1tool_roundtrip.py PATH-TO-ASN1TOOL')
    TOOL = sys.argv.pop(1)
    unittest.main()
