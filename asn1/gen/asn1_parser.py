"""Reader of the ASN.1 subset that molvane's modules are written in.

Turns module text into a small model (Module, Type, Component, EnumItem)
and resolves the references between modules.  The subset: module headers
with tag defaults, IMPORTS/EXPORTS, type assignments of INTEGER (with value
range), BOOLEAN, NULL, OCTET STRING, BIT STRING, OBJECT IDENTIFIER, the
character-string kinds, GeneralizedTime, ENUMERATED, SEQUENCE, CHOICE,
SEQUENCE OF and SET OF, with SIZE constraints and extension markers.
Anything outside it is refused with a message naming file and line.
"""

import re

STRING_KINDS = ('IA5String', 'NumericString', 'PrintableString',
                'VisibleString', 'GeneralString', 'BMPString')

# Constraint kinds, numbered as the runtime's ASN1::ConstraintType.
UNCONSTRAINED = 0
PARTIALLY_CONSTRAINED = 1
FIXED_CONSTRAINT = 2
EXTENDABLE_CONSTRAINT = 3

UPPER_UNBOUNDED = 4294967295


class Asn1Error(Exception):
    def __init__(self, message, filename=None, line=None):
        self.message = message
        self.filename = filename
        self.line = line
        Exception.__init__(self, self.text())

    def text(self):
        where = ''
        if self.filename:
            where = self.filename + ':'
            if self.line:
                where += str(self.line) + ':'
            where += ' '
        return where + 'error: ' + self.message


# ---------------------------------------------------------------- lexer

class Token(object):
    __slots__ = ('kind', 'text', 'line')

    def __init__(self, kind, text, line):
        self.kind = kind      # 'word', 'number', 'punct', 'string', 'eof'
        self.text = text
        self.line = line

    def __repr__(self):
        return 'Token(%s, %r, %d)' % (self.kind, self.text, self.line)


_WORD = re.compile(r'[A-Za-z][A-Za-z0-9_]*(?:-[A-Za-z0-9_]+)*')
_NUMBER = re.compile(r'-?[0-9]+')
_PUNCTS = ('::=', '...', '..', '[[', ']]', '{', '}', '(', ')', ',', ';',
           '.', '[', ']', '|', '^', '<', '>', '@', '!', ':')


def tokenize(text, filename=None):
    tokens = []
    i = 0
    line = 1
    n = len(text)
    while i < n:
        c = text[i]
        if c == '\n':
            line += 1
            i += 1
            continue
        if c in ' \t\r\f\v':
            i += 1
            continue
        if text.startswith('--', i):
            # A comment runs to the next "--" or the end of the line.
            j = i + 2
            while j < n and text[j] != '\n':
                if text.startswith('--', j):
                    j += 2
                    break
                j += 1
            i = j
            continue
        if text.startswith('/*', i):
            depth = 0
            j = i
            start_line = line
            while j < n:
                if text.startswith('/*', j):
                    depth += 1
                    j += 2
                elif text.startswith('*/', j):
                    depth -= 1
                    j += 2
                    if depth == 0:
                        break
                else:
                    if text[j] == '\n':
                        line += 1
                    j += 1
            if depth != 0:
                raise Asn1Error('unterminated comment', filename, start_line)
            i = j
            continue
        if c == '"':
            j = i + 1
            parts = []
            while True:
                if j >= n:
                    raise Asn1Error('unterminated string', filename, line)
                if text[j] == '"':
                    if j + 1 < n and text[j + 1] == '"':
                        parts.append('"')
                        j += 2
                        continue
                    break
                if text[j] == '\n':
                    line += 1
                parts.append(text[j])
                j += 1
            tokens.append(Token('string', ''.join(parts), line))
            i = j + 1
            continue
        m = _NUMBER.match(text, i)
        if m and (c != '-' or not tokens or tokens[-1].kind == 'punct'):
            tokens.append(Token('number', m.group(0), line))
            i = m.end()
            continue
        m = _WORD.match(text, i)
        if m:
            tokens.append(Token('word', m.group(0), line))
            i = m.end()
            continue
        for p in _PUNCTS:
            if text.startswith(p, i):
                tokens.append(Token('punct', p, line))
                i += len(p)
                break
        else:
            raise Asn1Error('unexpected character %r' % c, filename, line)
    tokens.append(Token('eof', '', line))
    return tokens


# ---------------------------------------------------------------- model

class Constraint(object):
    """A value range (INTEGER) or a size range (strings, lists)."""

    def __init__(self, ctype, lower, upper):
        self.ctype = ctype
        self.lower = lower
        self.upper = upper

    def __eq__(self, other):
        return (isinstance(other, Constraint) and self.ctype == other.ctype
                and self.lower == other.lower and self.upper == other.upper)

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return 'Constraint(%d, %d, %d)' % (self.ctype, self.lower, self.upper)


class EnumItem(object):
    def __init__(self, name, number, explicit, line):
        self.name = name
        self.number = number
        self.explicit = explicit
        self.line = line


class Component(object):
    """A SEQUENCE field or a CHOICE alternative."""

    def __init__(self, name, type_, optional, extension, line):
        self.name = name
        self.type = type_
        self.optional = optional
        self.extension = extension
        self.line = line


class Type(object):
    """kind is one of INTEGER, BOOLEAN, NULL, OCTET STRING, BIT STRING,
    OBJECT IDENTIFIER, GeneralizedTime, a string kind, ENUMERATED, SEQUENCE,
    CHOICE, SEQUENCE OF, SET OF or REFERENCE."""

    def __init__(self, kind, line):
        self.kind = kind
        self.line = line
        self.constraint = None
        self.extensible = False
        self.items = []          # ENUMERATED
        self.components = []     # SEQUENCE, CHOICE (root, then additions)
        self.element = None      # SEQUENCE OF, SET OF
        self.ref_module = None   # REFERENCE
        self.ref_name = None
        self.target = None       # REFERENCE, after resolution: Assignment

    @property
    def root_components(self):
        return [c for c in self.components if not c.extension]

    @property
    def extension_components(self):
        return [c for c in self.components if c.extension]


class Assignment(object):
    def __init__(self, name, type_, module, line):
        self.name = name
        self.type = type_
        self.module = module
        self.line = line


class Module(object):
    def __init__(self, name, filename, line):
        self.name = name
        self.filename = filename
        self.line = line
        self.tag_default = 'EXPLICIT'
        self.extensibility_implied = False
        self.imports = {}        # symbol -> module name
        self.import_order = []   # module names in order of appearance
        self.assignments = []
        self.by_name = {}

    def error(self, message, line=None):
        return Asn1Error(message, self.filename, line)


# ---------------------------------------------------------------- parser

_RESERVED = {
    'ABSENT', 'ABSTRACT-SYNTAX', 'ALL', 'APPLICATION', 'AUTOMATIC', 'BEGIN',
    'BIT', 'BMPString', 'BOOLEAN', 'BY', 'CHARACTER', 'CHOICE', 'CLASS',
    'COMPONENT', 'COMPONENTS', 'CONSTRAINED', 'CONTAINING', 'DEFAULT',
    'DEFINITIONS', 'EMBEDDED', 'ENCODED', 'END', 'ENUMERATED', 'EXCEPT',
    'EXPLICIT', 'EXPORTS', 'EXTENSIBILITY', 'EXTERNAL', 'FALSE', 'FROM',
    'GeneralizedTime', 'GeneralString', 'GraphicString', 'IA5String',
    'IDENTIFIER', 'IMPLICIT', 'IMPLIED', 'IMPORTS', 'INCLUDES', 'INSTANCE',
    'INTEGER', 'INTERSECTION', 'ISO646String', 'MAX', 'MIN', 'MINUS-INFINITY',
    'NULL', 'NumericString', 'OBJECT', 'ObjectDescriptor', 'OCTET', 'OF',
    'OPTIONAL', 'PATTERN', 'PDV', 'PLUS-INFINITY', 'PRESENT',
    'PrintableString', 'PRIVATE', 'REAL', 'RELATIVE-OID', 'SEQUENCE', 'SET',
    'SIZE', 'STRING', 'SYNTAX', 'T61String', 'TAGS', 'TeletexString', 'TRUE',
    'TYPE-IDENTIFIER', 'UNION', 'UNIQUE', 'UNIVERSAL', 'UniversalString',
    'UTCTime', 'UTF8String', 'VideotexString', 'VisibleString', 'WITH',
}


def _is_typereference(word):
    return word[0].isupper() and word not in _RESERVED


def _is_identifier(word):
    return word[0].islower()


class Parser(object):
    def __init__(self, text, filename=None):
        self.filename = filename
        self.tokens = tokenize(text, filename)
        self.pos = 0

    # -- token helpers

    def peek(self, offset=0):
        i = min(self.pos + offset, len(self.tokens) - 1)
        return self.tokens[i]

    def next(self):
        tok = self.tokens[self.pos]
        if tok.kind != 'eof':
            self.pos += 1
        return tok

    def at(self, text, offset=0):
        tok = self.peek(offset)
        return tok.kind in ('word', 'punct') and tok.text == text

    def accept(self, text):
        if self.at(text):
            return self.next()
        return None

    def error(self, message, tok=None):
        tok = tok or self.peek()
        return Asn1Error(message, self.filename, tok.line)

    def describe(self, tok):
        if tok.kind == 'eof':
            return 'end of file'
        return '"%s"' % tok.text

    def expect(self, text):
        tok = self.peek()
        if not self.at(text):
            raise self.error('expected "%s", found %s' % (text, self.describe(tok)))
        return self.next()

    def expect_separator(self):
        if not self.at(','):
            raise self.error('expected "," or "}", found %s' % self.describe(self.peek()))
        self.next()

    def expect_word(self, what, check=None):
        tok = self.peek()
        if tok.kind != 'word' or (check and not check(tok.text)):
            raise self.error('expected %s, found %s' % (what, self.describe(tok)))
        return self.next()

    def expect_number(self):
        tok = self.peek()
        if tok.kind != 'number':
            raise self.error('expected a number, found %s' % self.describe(tok))
        self.next()
        return int(tok.text)

    # -- modules

    def parse_modules(self):
        modules = []
        while self.peek().kind != 'eof':
            modules.append(self.parse_module())
        if not modules:
            raise Asn1Error('no module found', self.filename, 1)
        return modules

    def parse_module(self):
        tok = self.expect_word('a module name', _is_typereference)
        module = Module(tok.text, self.filename, tok.line)
        if self.at('{'):
            self.skip_braces()
        self.expect('DEFINITIONS')
        if self.peek().text in ('AUTOMATIC', 'EXPLICIT', 'IMPLICIT') and self.at('TAGS', 1):
            module.tag_default = self.next().text
            self.next()
        if self.accept('EXTENSIBILITY'):
            self.expect('IMPLIED')
            module.extensibility_implied = True
        self.expect('::=')
        self.expect('BEGIN')
        if self.accept('EXPORTS'):
            while not self.accept(';'):
                if self.peek().kind == 'eof':
                    raise self.error('EXPORTS without ";"')
                self.next()
        if self.accept('IMPORTS'):
            self.parse_imports(module)
        while not self.at('END'):
            self.parse_assignment(module)
        self.expect('END')
        return module

    def skip_braces(self):
        self.expect('{')
        depth = 1
        while depth:
            tok = self.next()
            if tok.kind == 'eof':
                raise self.error('unbalanced "{"', tok)
            if tok.text == '{' and tok.kind == 'punct':
                depth += 1
            elif tok.text == '}' and tok.kind == 'punct':
                depth -= 1

    def parse_imports(self, module):
        while not self.accept(';'):
            symbols = []
            while True:
                tok = self.expect_word('an imported type name')
                if not _is_typereference(tok.text):
                    raise self.error('only types can be imported, not "%s"' % tok.text, tok)
                symbols.append(tok)
                if self.accept('{'):
                    self.expect('}')
                if not self.accept(','):
                    break
            self.expect('FROM')
            src = self.expect_word('a module name', _is_typereference)
            if self.at('{'):
                self.skip_braces()
            for sym in symbols:
                if sym.text in module.imports:
                    raise self.error('"%s" is imported twice' % sym.text, sym)
                module.imports[sym.text] = src.text
            if src.text not in module.import_order:
                module.import_order.append(src.text)

    def parse_assignment(self, module):
        tok = self.peek()
        if tok.kind != 'word':
            raise self.error('expected a type assignment, found %s' % self.describe(tok))
        if not _is_typereference(tok.text):
            if _is_identifier(tok.text):
                raise self.error('value assignments are not supported ("%s")' % tok.text)
            raise self.error('expected a type name, found %s' % self.describe(tok))
        self.next()
        if self.at('{'):
            raise self.error('parameterised types are not supported ("%s")' % tok.text)
        self.expect('::=')
        type_ = self.parse_type()
        if tok.text in module.by_name:
            raise self.error('type "%s" is defined twice' % tok.text, tok)
        if tok.text in module.imports:
            raise self.error('type "%s" is both imported and defined' % tok.text, tok)
        assignment = Assignment(tok.text, type_, module, tok.line)
        module.assignments.append(assignment)
        module.by_name[tok.text] = assignment

    # -- types

    def parse_type(self):
        tok = self.peek()
        if self.at('['):
            raise self.error('tagged types are not supported')
        if tok.kind != 'word':
            raise self.error('expected a type, found %s' % self.describe(tok))
        word = tok.text
        self.next()
        if word == 'INTEGER':
            t = Type('INTEGER', tok.line)
            if self.at('{'):
                raise self.error('INTEGER with named numbers is not supported')
            t.constraint = self.parse_opt_value_constraint()
            return t
        if word in ('BOOLEAN', 'NULL', 'GeneralizedTime'):
            t = Type(word, tok.line)
            self.refuse_constraint(word)
            return t
        if word == 'OBJECT':
            self.expect('IDENTIFIER')
            t = Type('OBJECT IDENTIFIER', tok.line)
            self.refuse_constraint('OBJECT IDENTIFIER')
            return t
        if word in ('OCTET', 'BIT'):
            self.expect('STRING')
            t = Type(word + ' STRING', tok.line)
            if word == 'BIT' and self.at('{'):
                raise self.error('BIT STRING with named bits is not supported')
            t.constraint = self.parse_opt_size_constraint(word + ' STRING')
            return t
        if word in STRING_KINDS:
            t = Type(word, tok.line)
            t.constraint = self.parse_opt_size_constraint(word)
            return t
        if word == 'ENUMERATED':
            return self.parse_enumerated(tok)
        if word in ('SEQUENCE', 'SET'):
            if self.at('{'):
                if word == 'SET':
                    raise self.error('SET types are not supported')
                return self.parse_sequence(tok)
            constraint = None
            if self.at('SIZE'):
                constraint = self.parse_size_body(word + ' OF')
            elif self.at('('):
                constraint = self.parse_opt_size_constraint(word + ' OF')
            self.expect('OF')
            t = Type(word + ' OF', tok.line)
            if self.peek().kind == 'word' and _is_identifier(self.peek().text) \
                    and not self.at('(', 1):
                self.next()   # a name for the element, as in SEQUENCE OF item Type
            t.element = self.parse_type()
            t.constraint = constraint
            return t
        if word == 'CHOICE':
            return self.parse_choice(tok)
        if word in _RESERVED:
            raise self.error('type "%s" is not supported' % word, tok)
        if not _is_typereference(word):
            raise self.error('expected a type, found "%s"' % word, tok)
        t = Type('REFERENCE', tok.line)
        if self.at('.') and self.peek(1).kind == 'word' and _is_typereference(self.peek(1).text):
            self.next()
            t.ref_module = word
            t.ref_name = self.next().text
        else:
            t.ref_name = word
        if self.at('('):
            raise self.error('constraints on a referenced type are not supported')
        return t

    def refuse_constraint(self, what):
        if self.at('('):
            raise self.error('constraints on %s are not supported' % what)

    def parse_bound(self, allowed):
        tok = self.peek()
        if tok.kind == 'number':
            return self.expect_number()
        if tok.kind == 'word' and tok.text in allowed:
            self.next()
            return tok.text
        raise self.error('expected a bound, found %s' % self.describe(tok))

    def parse_range(self, what):
        """Parses lo..hi, lo..MAX, MIN..hi or a single value, then an
        optional extension marker. Returns (lower, upper, extensible) with
        MIN and MAX kept as text."""
        lower = self.parse_bound(('MIN',))
        upper = lower
        if self.accept('..'):
            upper = self.parse_bound(('MAX',))
        elif lower == 'MIN':
            raise self.error('MIN needs an upper bound')
        extensible = False
        if self.accept(','):
            self.expect('...')
            extensible = True
            if self.accept(','):
                raise self.error('extension additions in a constraint of %s are not supported' % what)
        if self.at('|') or self.at('^'):
            raise self.error('constraint unions and intersections are not supported')
        return lower, upper, extensible

    def make_constraint(self, lower, upper, extensible, what, tok, is_size):
        if lower == 'MIN':
            # No lower bound: nothing narrows the encoding.
            return Constraint(UNCONSTRAINED, 0, UPPER_UNBOUNDED)
        if is_size and lower < 0:
            raise self.error('negative size in %s' % what, tok)
        if upper == 'MAX':
            return Constraint(PARTIALLY_CONSTRAINED, lower, UPPER_UNBOUNDED)
        if upper < lower:
            raise self.error('empty range %d..%d in %s' % (lower, upper, what), tok)
        if lower < -2147483648 or upper > UPPER_UNBOUNDED:
            raise self.error('range %d..%d of %s does not fit 32 bits' % (lower, upper, what), tok)
        if lower < 0 and upper > 2147483647:
            raise self.error('range %d..%d of %s does not fit 32 bits' % (lower, upper, what), tok)
        if lower > 2147483647 or upper < 0:
            # Lower bounds are signed and upper bounds unsigned 32-bit numbers.
            raise self.error('range %d..%d of %s is not supported' % (lower, upper, what), tok)
        ctype = EXTENDABLE_CONSTRAINT if extensible else FIXED_CONSTRAINT
        return Constraint(ctype, lower, upper)

    def parse_opt_value_constraint(self):
        if not self.at('('):
            return None
        tok = self.next()
        if self.at('SIZE'):
            raise self.error('SIZE constraint on INTEGER')
        lower, upper, ext = self.parse_range('INTEGER')
        self.expect(')')
        return self.make_constraint(lower, upper, ext, 'INTEGER', tok, False)

    def parse_size_body(self, what):
        tok = self.expect('SIZE')
        self.expect('(')
        lower, upper, ext = self.parse_range(what)
        self.expect(')')
        return self.make_constraint(lower, upper, ext, what, tok, True)

    def parse_opt_size_constraint(self, what):
        if not self.at('('):
            return None
        self.next()
        if self.at('FROM'):
            raise self.error('permitted-alphabet constraints are not supported')
        if not self.at('SIZE'):
            raise self.error('only SIZE constraints are supported on %s' % what)
        constraint = self.parse_size_body(what)
        if self.at(','):
            self.next()
            self.expect('...')
            constraint.ctype = EXTENDABLE_CONSTRAINT \
                if constraint.ctype == FIXED_CONSTRAINT else constraint.ctype
        self.expect(')')
        return constraint

    def parse_enumerated(self, start):
        t = Type('ENUMERATED', start.line)
        self.expect('{')
        names = set()
        previous = -1
        while True:
            if self.at('...'):
                if t.extensible:
                    raise self.error('two extension markers')
                self.next()
                t.extensible = True
                if self.at(',') and not self.at('}', 1):
                    raise self.error('ENUMERATED extension additions are not supported')
                self.accept(',')
                self.expect('}')
                break
            tok = self.expect_word('an enumeration item', _is_identifier)
            if tok.text in names:
                raise self.error('item "%s" appears twice' % tok.text, tok)
            names.add(tok.text)
            explicit = False
            if self.accept('('):
                number = self.expect_number()
                self.expect(')')
                explicit = True
            else:
                number = previous + 1
            if number < -2147483648 or number > 2147483647:
                raise self.error('item number %d does not fit 32 bits' % number, tok)
            t.items.append(EnumItem(tok.text, number, explicit, tok.line))
            previous = number
            if self.accept('}'):
                break
            self.expect_separator()
        if not t.items:
            raise self.error('ENUMERATED without items', start)
        self.refuse_constraint('ENUMERATED')
        return t

    def parse_component_list(self, t, what, allow_optional):
        """Fields of a SEQUENCE or alternatives of a CHOICE."""
        self.expect('{')
        names = set()
        in_extension = False
        in_group = False
        if self.accept('}'):
            return
        while True:
            tok = self.peek()
            if self.at('...'):
                self.next()
                if in_extension:
                    raise self.error('a second extension marker is not supported')
                in_extension = True
                t.extensible = True
            elif self.at('[['):
                if not in_extension:
                    raise self.error('version brackets outside the extension part')
                if in_group:
                    raise self.error('nested version brackets')
                self.next()
                if self.peek().kind == 'number' and self.at(':', 1):
                    self.next()
                    self.next()
                in_group = True
                continue
            elif self.at('COMPONENTS'):
                raise self.error('COMPONENTS OF is not supported')
            else:
                name = self.expect_word('a component name', _is_identifier)
                if name.text in names:
                    raise self.error('"%s" appears twice in %s' % (name.text, what), name)
                names.add(name.text)
                ctype = self.parse_type()
                optional = False
                if self.at('OPTIONAL'):
                    if not allow_optional:
                        raise self.error('OPTIONAL in a CHOICE')
                    self.next()
                    optional = True
                elif self.at('DEFAULT'):
                    raise self.error('DEFAULT values are not supported')
                t.components.append(Component(name.text, ctype, optional,
                                              in_extension, name.line))
            if in_group and self.accept(']]'):
                in_group = False
            if self.accept('}'):
                if in_group:
                    raise self.error('version brackets left open', tok)
                break
            self.expect_separator()

    def parse_sequence(self, start):
        t = Type('SEQUENCE', start.line)
        self.parse_component_list(t, 'SEQUENCE', True)
        self.refuse_constraint('SEQUENCE')
        return t

    def parse_choice(self, start):
        t = Type('CHOICE', start.line)
        self.parse_component_list(t, 'CHOICE', False)
        if not t.components:
            raise self.error('CHOICE without alternatives', start)
        self.refuse_constraint('CHOICE')
        return t


def parse_text(text, filename=None):
    return Parser(text, filename).parse_modules()


def parse_file(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    return parse_text(text, path)


# ---------------------------------------------------------------- resolution

def _walk(t):
    yield t
    for c in t.components:
        for x in _walk(c.type):
            yield x
    if t.element is not None:
        for x in _walk(t.element):
            yield x


def resolve(modules):
    """Binds every reference to its assignment, across modules.  Checks that
    module names are unique, imports exist and type aliases are not
    circular.  Returns a dict of module name -> Module."""
    table = {}
    for m in modules:
        if m.name in table:
            other = table[m.name]
            raise m.error('module "%s" is defined twice (also in %s)'
                          % (m.name, other.filename), m.line)
        table[m.name] = m
    for m in modules:
        for sym, src in m.imports.items():
            if src not in table:
                raise m.error('module "%s" imported by %s is not known' % (src, m.name), m.line)
            if sym not in table[src].by_name:
                raise m.error('module %s does not define "%s"' % (src, sym), m.line)
        if m.extensibility_implied:
            for a in m.assignments:
                for t in _walk(a.type):
                    if t.kind in ('SEQUENCE', 'CHOICE', 'ENUMERATED'):
                        t.extensible = True
        for a in m.assignments:
            for t in _walk(a.type):
                if t.kind != 'REFERENCE':
                    continue
                if t.ref_module is not None:
                    src = table.get(t.ref_module)
                    if src is None:
                        raise m.error('module "%s" is not known' % t.ref_module, t.line)
                    target = src.by_name.get(t.ref_name)
                    if target is None:
                        raise m.error('module %s does not define "%s"'
                                      % (t.ref_module, t.ref_name), t.line)
                elif t.ref_name in m.by_name:
                    target = m.by_name[t.ref_name]
                elif t.ref_name in m.imports:
                    target = table[m.imports[t.ref_name]].by_name[t.ref_name]
                else:
                    raise m.error('type "%s" is not defined' % t.ref_name, t.line)
                t.target = target
    for m in modules:
        for a in m.assignments:
            seen = [a]
            t = a.type
            while t.kind == 'REFERENCE':
                if t.target in seen:
                    raise m.error('type "%s" is defined in terms of itself' % a.name, a.line)
                seen.append(t.target)
                t = t.target.type
    _check_module_cycles(table)
    return table


def module_dependencies(module):
    """Names of the modules whose types this module uses, in order."""
    deps = []
    for a in module.assignments:
        for t in _walk(a.type):
            if t.kind == 'REFERENCE' and t.target.module is not module:
                if t.target.module.name not in deps:
                    deps.append(t.target.module.name)
    return deps


def _check_module_cycles(table):
    state = {}

    def visit(name, chain):
        if state.get(name) == 'done':
            return
        if state.get(name) == 'active':
            cycle = chain[chain.index(name):] + [name]
            m = table[name]
            raise m.error('modules use each other in a circle: %s' % ' -> '.join(cycle), m.line)
        state[name] = 'active'
        for dep in module_dependencies(table[name]):
            visit(dep, chain + [name])
        state[name] = 'done'

    for name in sorted(table):
        visit(name, [])


def real_type(t):
    """The type behind a chain of references."""
    while t.kind == 'REFERENCE':
        t = t.target.type
    return t
