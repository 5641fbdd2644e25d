#!/usr/bin/env python3
"""Tests of the ASN.1 reader of asn1/gen (and the emitter's refusals)."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(HERE, '..', '..', 'asn1', 'gen'))

from asn1_parser import (Asn1Error, parse_text, resolve, tokenize,  # noqa: E402
                         UNCONSTRAINED, PARTIALLY_CONSTRAINED, FIXED_CONSTRAINT,
                         EXTENDABLE_CONSTRAINT)
from asn1_emit import generate  # noqa: E402


def module(body, name='M', header=''):
    return '%s DEFINITIONS AUTOMATIC TAGS ::= BEGIN %s\n%s\nEND\n' % (name, header, body)


def parse_one(body, **kw):
    modules = parse_text(module(body, **kw), 'm.asn')
    resolve(modules)
    return modules[0]


def type_of(m, name):
    return m.by_name[name].type


class Tokens(unittest.TestCase):
    def test_comments_hyphens_and_negative_numbers(self):
        text = ('a-b -- comment -- c-d\n'
                'x(-1) -- to end of line\n'
                '/* block /* nested */ still */ y ..-5')
        toks = [(t.kind, t.text, t.line) for t in tokenize(text)]
        self.assertEqual([
            ('word', 'a-b', 1), ('word', 'c-d', 1),
            ('word', 'x', 2), ('punct', '(', 2), ('number', '-1', 2), ('punct', ')', 2),
            ('word', 'y', 3), ('punct', '..', 3), ('number', '-5', 3),
            ('eof', '', 3)], toks)

    def test_punctuation_longest_first(self):
        texts = [t.text for t in tokenize('::= ... .. [[ ]] {}')][:-1]
        self.assertEqual(['::=', '...', '..', '[[', ']]', '{', '}'], texts)

    def test_unterminated_comment(self):
        with self.assertRaises(Asn1Error) as cm:
            tokenize('a /* b\n c', 'f.asn')
        self.assertEqual('f.asn:1: error: unterminated comment', cm.exception.text())


class Types(unittest.TestCase):
    def test_integer_constraints(self):
        m = parse_one('''
            A ::= INTEGER
            B ::= INTEGER (0..1023)
            C ::= INTEGER (-128..127)
            D ::= INTEGER (0..4294967295)
            E ::= INTEGER (1..3, ...)
            F ::= INTEGER (5..MAX)
            G ::= INTEGER (7)
            H ::= INTEGER (MIN..10)''')
        cases = {
            'A': None,
            'B': (FIXED_CONSTRAINT, 0, 1023),
            'C': (FIXED_CONSTRAINT, -128, 127),
            'D': (FIXED_CONSTRAINT, 0, 4294967295),
            'E': (EXTENDABLE_CONSTRAINT, 1, 3),
            'F': (PARTIALLY_CONSTRAINED, 5, 4294967295),
            'G': (FIXED_CONSTRAINT, 7, 7),
            'H': (UNCONSTRAINED, 0, 4294967295),
        }
        for name, want in cases.items():
            c = type_of(m, name).constraint
            got = None if c is None else (c.ctype, c.lower, c.upper)
            self.assertEqual(want, got, name)

    def test_size_constraints(self):
        m = parse_one('''
            A ::= IA5String (SIZE (1..64))
            B ::= OCTET STRING (SIZE (4))
            C ::= SEQUENCE (SIZE (0..8)) OF INTEGER
            D ::= SEQUENCE SIZE (1..2, ...) OF BOOLEAN
            E ::= SET OF IA5String
            F ::= IA5String''')
        self.assertEqual((FIXED_CONSTRAINT, 1, 64), self.bounds(type_of(m, 'A')))
        self.assertEqual((FIXED_CONSTRAINT, 4, 4), self.bounds(type_of(m, 'B')))
        c = type_of(m, 'C')
        self.assertEqual('SEQUENCE OF', c.kind)
        self.assertEqual('INTEGER', c.element.kind)
        self.assertEqual((FIXED_CONSTRAINT, 0, 8), self.bounds(c))
        self.assertEqual((EXTENDABLE_CONSTRAINT, 1, 2), self.bounds(type_of(m, 'D')))
        self.assertEqual('SET OF', type_of(m, 'E').kind)
        self.assertIsNone(type_of(m, 'F').constraint)

    @staticmethod
    def bounds(t):
        c = t.constraint
        return (c.ctype, c.lower, c.upper)

    def test_enumerated_numbering(self):
        m = parse_one('''
            A ::= ENUMERATED { not-use(-1), active, standby }
            B ::= ENUMERATED { cs0, le, cs1(8), af11(10), count(23), ... }
            C ::= ENUMERATED { x(3), y(2), z(1), w, v }''')
        numbers = lambda n: [(i.name, i.number) for i in type_of(m, n).items]  # noqa: E731
        self.assertEqual([('not-use', -1), ('active', 0), ('standby', 1)], numbers('A'))
        self.assertFalse(type_of(m, 'A').extensible)
        self.assertEqual([('cs0', 0), ('le', 1), ('cs1', 8), ('af11', 10), ('count', 23)],
                         numbers('B'))
        self.assertTrue(type_of(m, 'B').extensible)
        # Unnumbered items follow the item before, even when that repeats a number.
        self.assertEqual([('x', 3), ('y', 2), ('z', 1), ('w', 2), ('v', 3)], numbers('C'))

    def test_sequence_optional_and_extensions(self):
        m = parse_one('''
            S ::= SEQUENCE {
                a INTEGER OPTIONAL,
                b-c BOOLEAN,
                ...,
                d NULL,
                [[ e IA5String, f INTEGER OPTIONAL ]],
                g OCTET STRING
            }''')
        s = type_of(m, 'S')
        self.assertTrue(s.extensible)
        self.assertEqual([('a', True, False), ('b-c', False, False), ('d', False, True),
                          ('e', False, True), ('f', True, True), ('g', False, True)],
                         [(c.name, c.optional, c.extension) for c in s.components])

    def test_choice_with_extension_alternatives(self):
        m = parse_one('C ::= CHOICE { a NULL, b INTEGER (0..7), ..., c NULL }')
        c = type_of(m, 'C')
        self.assertTrue(c.extensible)
        self.assertEqual(['a', 'b'], [x.name for x in c.root_components])
        self.assertEqual(['c'], [x.name for x in c.extension_components])

    def test_empty_sequence_and_marker_only(self):
        m = parse_one('A ::= SEQUENCE {}\nB ::= SEQUENCE { ... }')
        self.assertEqual([], type_of(m, 'A').components)
        self.assertFalse(type_of(m, 'A').extensible)
        self.assertTrue(type_of(m, 'B').extensible)

    def test_extensibility_implied(self):
        text = ('M DEFINITIONS AUTOMATIC TAGS EXTENSIBILITY IMPLIED ::= BEGIN\n'
                'S ::= SEQUENCE { a INTEGER }\nE ::= ENUMERATED { x }\nEND')
        modules = parse_text(text)
        resolve(modules)
        self.assertTrue(type_of(modules[0], 'S').extensible)
        self.assertTrue(type_of(modules[0], 'E').extensible)

    def test_object_identifier_and_strings(self):
        m = parse_one('''
            A ::= SEQUENCE { oid OBJECT IDENTIFIER, s NumericString, b BMPString, t GeneralizedTime }''')
        self.assertEqual(['OBJECT IDENTIFIER', 'NumericString', 'BMPString', 'GeneralizedTime'],
                         [c.type.kind for c in type_of(m, 'A').components])


class Modules(unittest.TestCase):
    def test_imports_resolve_across_modules(self):
        base = module('Addr ::= SEQUENCE { port INTEGER }\nLevel ::= ENUMERATED { low }',
                      name='BASE-MOD')
        user = module('Msg ::= SEQUENCE { a Addr, l Level, x BASE-MOD.Addr }', name='USER',
                      header='IMPORTS Addr, Level FROM BASE-MOD;')
        modules = parse_text(user + base, 'two.asn')
        table = resolve(modules)
        msg = table['USER'].by_name['Msg'].type
        targets = [c.type.target for c in msg.components]
        self.assertEqual(['Addr', 'Level', 'Addr'], [t.name for t in targets])
        self.assertTrue(all(t.module is table['BASE-MOD'] for t in targets))

    def test_header_forms(self):
        text = ('M { iso(1) 2 3 } DEFINITIONS ::= BEGIN\nEXPORTS A;\n'
                'IMPORTS X FROM N { 1 2 } Y FROM O;\nA ::= X\nB ::= Y\nEND\n'
                'N DEFINITIONS ::= BEGIN X ::= NULL END\n'
                'O DEFINITIONS ::= BEGIN Y ::= BOOLEAN END')
        modules = parse_text(text)
        table = resolve(modules)
        self.assertEqual({'X': 'N', 'Y': 'O'}, table['M'].imports)
        self.assertEqual('EXPLICIT', table['M'].tag_default)


class Errors(unittest.TestCase):
    def error(self, text, name='e.asn'):
        with self.assertRaises(Asn1Error) as cm:
            resolve(parse_text(text, name))
        return cm.exception.text()

    def test_messages_name_file_and_line(self):
        cases = [
            (module('A ::= SEQUENCE {\n a Missing }'), 'e.asn:3: error: type "Missing" is not defined'),
            (module('A ::= NULL\nA ::= BOOLEAN'), 'e.asn:3: error: type "A" is defined twice'),
            (module('A ::= ENUMERATED { a, b, a }'), 'e.asn:2: error: item "a" appears twice'),
            (module('A ::= ENUMERATED { a, ..., b }'),
             'e.asn:2: error: ENUMERATED extension additions are not supported'),
            (module('A ::= SEQUENCE { a INTEGER DEFAULT 5 }'),
             'e.asn:2: error: DEFAULT values are not supported'),
            (module('A ::= SEQUENCE { a [0] INTEGER }'),
             'e.asn:2: error: tagged types are not supported'),
            (module('A ::= CHOICE { a NULL OPTIONAL }'), 'e.asn:2: error: OPTIONAL in a CHOICE'),
            (module('A ::= INTEGER (5..1)'), 'e.asn:2: error: empty range 5..1 in INTEGER'),
            (module('A ::= INTEGER (0..4294967296)'),
             'e.asn:2: error: range 0..4294967296 of INTEGER does not fit 32 bits'),
            (module('A ::= INTEGER (-5..-1)'),
             'e.asn:2: error: range -5..-1 of INTEGER is not supported'),
            (module('a ::= 5'), 'e.asn:2: error: value assignments are not supported ("a")'),
            (module('A ::= REAL'), 'e.asn:2: error: type "REAL" is not supported'),
            (module('A ::= IA5String (FROM ("a"))'),
             'e.asn:2: error: permitted-alphabet constraints are not supported'),
            (module('A ::= B\nB ::= A'), 'e.asn:2: error: type "A" is defined in terms of itself'),
            (module('A ::= SEQUENCE { a INTEGER', ), 'e.asn:3: error: expected "," or "}", found "END"'),
            (module('A ::= NULL', header='IMPORTS X FROM NOWHERE;'),
             'e.asn:1: error: module "NOWHERE" imported by M is not known'),
        ]
        for text, want in cases:
            self.assertEqual(want, self.error(text))

    def test_module_cycle(self):
        a = module('A ::= SEQUENCE { b B }', name='MA', header='IMPORTS B FROM MB;')
        b = module('B ::= SEQUENCE { a A }', name='MB', header='IMPORTS A FROM MA;')
        self.assertIn('modules use each other in a circle: MA -> MB -> MA', self.error(a + b))


class EmitterRefusals(unittest.TestCase):
    def generate(self, body):
        modules = parse_text(module(body), 'e.asn')
        table = resolve(modules)
        return generate([('e.asn', modules)], table, None)

    def refusal(self, body):
        with self.assertRaises(Asn1Error) as cm:
            self.generate(body)
        return cm.exception.text()

    def test_inline_constructed_types_need_a_name(self):
        self.assertEqual('e.asn:2: error: an inline SEQUENCE is not supported: '
                         'give it a type name of its own',
                         self.refusal('A ::= SEQUENCE { b SEQUENCE { c NULL } }'))

    def test_names_that_meet_after_hyphens_become_underscores(self):
        self.assertIn('"a-b" and "a_b" of A have the same C++ name a_b',
                      self.refusal('A ::= SEQUENCE { a-b NULL, a_b NULL }'))
        self.assertIn('types "T-1" and "T_1" have the same C++ name T_1',
                      self.refusal('T-1 ::= NULL\nT_1 ::= NULL'))

    def test_generated_names(self):
        out = self.generate('E ::= ENUMERATED { not-use(-1), delete, value }\n'
                            'S ::= SEQUENCE { fields IA5String (SIZE (1..4)), from INTEGER }')
        header = out['e.h']
        source = out['e.cpp']
        self.assertIn('not_use = -1,', header)
        self.assertIn('delete_ = 0,', header)      # a C++ keyword
        self.assertIn('value_ = 1,', header)       # a member of ASN1::ENUMERATED
        self.assertIn('struct fields_ {', header)  # would hide ASN1::SEQUENCE::fields
        self.assertIn('get_fields()', header)
        self.assertIn('using ASN1::AbstractData::get_from;', header)
        self.assertIn('"not-use=-1",', source)
        self.assertIn('"delete",', source)

    def test_choice_alternatives_are_named_by_position(self):
        out = self.generate('C ::= CHOICE { create NULL, a-b INTEGER, delete NULL,\n'
                            '  id SEQUENCE OF INTEGER, ..., done NULL }')
        header = out['e.h']
        self.assertIn('enum class Id : int {', header)
        # Scoped, so members of the runtime classes keep their names.
        for line in ('create = 0,', 'a_b = 1,', 'delete_ = 2,', 'id = 3,', 'done = 4,'):
            self.assertIn('    ' + line, header)
        self.assertIn('struct id_ {', header)  # would hide C::id()
        self.assertIn('const ASN1::INTEGER* get_a_b() const;', header)
        self.assertIn('ASN1::Null& select_delete_();', header)
        self.assertIn('void set_a_b(int v);', header)
        self.assertNotIn('set_done', header)     # NULL has nothing to set
        self.assertIn('return choiceID == 4 ? dynamic_cast<const ASN1::Null*>(getSelection()) : nullptr;',
                      header)

    def test_a_choice_called_id(self):
        self.assertIn('a CHOICE type may not be called Id', self.refusal('Id ::= CHOICE { a NULL }'))


if __name__ == '__main__':
    unittest.main()
