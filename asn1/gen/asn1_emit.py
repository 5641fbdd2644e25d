"""Writer of the C++ typed classes and constant type descriptions of resolved
ASN.1 modules (see asn1_parser).

For each .asn file one header and one source: every module of the file
becomes a namespace holding
- a class per SEQUENCE, CHOICE and ENUMERATED type, derived from the runtime
  class, with no data and no virtual operation but the destructor, a static
  create() that makes an object of the class (so every value made from the
  description really is of the class), accessors per SEQUENCE field, an Id
  enumeration of the alternatives and accessors per alternative for a CHOICE,
  and a NamedNumber enumeration per ENUMERATED type;
- a class (derived from the runtime's view) for each SEQUENCE OF, SET OF and
  constrained string type, named types as themselves and anonymous ones as
  Parent::field::value_type;
- typedefs for types that the runtime classes describe already;
- the descriptions, defined constexpr so that they are constant-initialized;
- theModule, the module's type table for the coder environment's registry.
"""

import os
import re

from asn1_parser import (Asn1Error, STRING_KINDS, UNCONSTRAINED, PARTIALLY_CONSTRAINED,
                         FIXED_CONSTRAINT, EXTENDABLE_CONSTRAINT, UPPER_UNBOUNDED,
                         module_dependencies, real_type)

CPP_KEYWORDS = {
    'alignas', 'alignof', 'and', 'and_eq', 'asm', 'auto', 'bitand', 'bitor', 'bool',
    'break', 'case', 'catch', 'char', 'char16_t', 'char32_t', 'class', 'compl',
    'const', 'constexpr', 'const_cast', 'continue', 'decltype', 'default', 'delete',
    'do', 'double', 'dynamic_cast', 'else', 'enum', 'explicit', 'export', 'extern',
    'false', 'float', 'for', 'friend', 'goto', 'if', 'inline', 'int', 'long',
    'mutable', 'namespace', 'new', 'noexcept', 'not', 'not_eq', 'nullptr',
    'operator', 'or', 'or_eq', 'private', 'protected', 'public', 'register',
    'reinterpret_cast', 'return', 'short', 'signed', 'sizeof', 'static',
    'static_assert', 'static_cast', 'struct', 'switch', 'template', 'this',
    'thread_local', 'throw', 'true', 'try', 'typedef', 'typeid', 'typename',
    'union', 'unsigned', 'using', 'virtual', 'void', 'volatile', 'wchar_t',
    'while', 'xor', 'xor_eq', 'ASN1', 'std', 'boost',
}

# Members of the runtime classes that a generated name must not hide.
_SEQUENCE_MEMBERS = {
    'fields', 'optionalMap', 'extensionMap', 'info', 'baseInfo', 'create', 'theInfo',
    'fieldInfos', 'fieldIds', 'fieldNames', 'getField', 'fieldCount',
    'hasOptionalField', 'includeOptionalField', 'removeOptionalField', 'swap',
    'do_compare', 'do_clone', 'do_accept', 'asValueNotation', 'print_on',
    'setFromValueNotation', 'get_from', 'isValid', 'isStrictlyValid', 'BitMap',
    'FieldVector', 'InfoType', 'defaultTag', 'CreateFun',
}
_CHOICE_MEMBERS = {
    'choiceID', 'selection', 'getSelection', 'setSelection', 'createSelection', 'setID',
    'isSelected', 'selectionInfos', 'selectionNames', 'unselected_', 'unknownSelection_',
}
# Members the typed CHOICE classes add.
_CHOICE_VIEW_MEMBERS = {'Id', 'id', 'is'}
_ENUMERATED_MEMBERS = {
    'value', 'getValue', 'setValue', 'getMaximum', 'extendable', 'isStrictlyValid',
    'getName', 'setFromName', 'info', 'baseInfo', 'create', 'theInfo', 'InfoType',
    'NamedNumber', 'do_compare', 'do_clone', 'do_accept', 'asValueNotation',
    'print_on', 'setFromValueNotation', 'get_from', 'isValid', 'CreateFun',
}

_CONSTRAINT_NAMES = {
    UNCONSTRAINED: 'ASN1::Unconstrained',
    PARTIALLY_CONSTRAINED: 'ASN1::PartiallyConstrained',
    FIXED_CONSTRAINT: 'ASN1::FixedConstraint',
    EXTENDABLE_CONSTRAINT: 'ASN1::ExtendableConstraint',
}

# kind -> (tag, character set, set size, canonical, unaligned, aligned bits)
_STRING_INFO = {
    'NumericString': (18, 'ASN1::NumericStringSet', 11, 4, 4, 4),
    'PrintableString': (19, 'ASN1::PrintableStringSet', 74, 7, 7, 8),
    'VisibleString': (26, 'ASN1::VisibleStringSet', 95, 7, 7, 8),
    'IA5String': (22, 'ASN1::IA5StringSet', 128, 7, 7, 8),
    'GeneralString': (27, 'ASN1::GeneralStringSet', 256, 8, 8, 8),
}

# Kinds whose unconstrained description belongs to a runtime class.
_RUNTIME_CLASSES = {
    'INTEGER': 'ASN1::INTEGER',
    'BOOLEAN': 'ASN1::BOOLEAN',
    'NULL': 'ASN1::Null',
    'OCTET STRING': 'ASN1::OCTET_STRING',
    'BIT STRING': 'ASN1::BIT_STRING',
    'OBJECT IDENTIFIER': 'ASN1::OBJECT_IDENTIFIER',
    'GeneralizedTime': 'ASN1::GeneralizedTime',
    'IA5String': 'ASN1::IA5String',
    'BMPString': 'ASN1::BMPString',
}


def cpp_ident(name):
    s = name.replace('-', '_')
    if s in CPP_KEYWORDS:
        s += '_'
    return s


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def lower_literal(v):
    if v == -2147483648:
        return '(-2147483647 - 1)'
    return str(v)


def upper_literal(v):
    return '%du' % v


def constraint_fields(c):
    if c is None:
        return 'ASN1::Unconstrained, 0, %s' % upper_literal(UPPER_UNBOUNDED)
    return '%s, %s, %s' % (_CONSTRAINT_NAMES[c.ctype], lower_literal(c.lower),
                           upper_literal(c.upper))


def constrained_integer(c):
    return 'ASN1::Constrained_INTEGER<%s, %s, %s>' % (
        _CONSTRAINT_NAMES[c.ctype], lower_literal(c.lower), upper_literal(c.upper))


def _has_own_constraint(t):
    return t.constraint is not None and t.constraint.ctype != UNCONSTRAINED


class Use(object):
    """How one occurrence of a type is seen from C++: the class through
    which its values are read (cls), its description (info, an object
    name) and how a SEQUENCE field of it is set (setter)."""

    def __init__(self, cls, info, real, setter, param=None):
        self.cls = cls
        self.info = info
        self.real = real
        self.setter = setter    # 'int', 'unsigned', 'bool', 'string', 'wstring',
        self.param = param      # 'octets', 'enum', 'list', 'assign' or None


class GenClass(object):
    """A class that the generator writes for a SEQUENCE OF, SET OF or
    constrained string type (named or anonymous)."""

    def __init__(self, name, qname, type_, element=None, element_class=None):
        self.name = name          # simple name
        self.qname = qname        # name relative to the module namespace
        self.type = type_
        self.element = element    # Use of the element, for lists
        self.element_class = element_class  # GenClass of an anonymous element


class ModuleEmitter(object):
    def __init__(self, module, table):
        self.module = module
        self.table = table
        self.ns = cpp_ident(module.name)
        self._prepare()

    # -- naming

    def error(self, message, line):
        return Asn1Error(message, self.module.filename, line)

    def qualify(self, assignment):
        """Full C++ name of a named type."""
        return '::%s::%s' % (cpp_ident(assignment.module.name), cpp_ident(assignment.name))

    def full(self, relative):
        return '::%s::%s' % (self.ns, relative)

    def _prepare(self):
        self.reserved_names = set()
        seen = {}
        for a in self.module.assignments:
            name = cpp_ident(a.name)
            if name in seen:
                raise self.error('types "%s" and "%s" have the same C++ name %s'
                                 % (seen[name], a.name, name), a.line)
            seen[name] = a.name
            self.reserved_names.add(name)
            if name == self.ns:
                raise self.error('type "%s" has the name of its module' % a.name, a.line)

    # -- uses

    def use_of_named(self, a):
        """The Use of a reference to assignment a."""
        real = real_type(a.type)
        cls = self.qualify(a)
        info = cls + '::theInfo'
        use = Use(cls, info, real, *self._setter_for(real, cls))
        if use.setter == 'list':
            # The list class is written for the assignment that spells it out.
            while a.type.kind == 'REFERENCE':
                a = a.type.target
            owner = self if a.module is self.module else ModuleEmitter(a.module, self.table)
            use.param = owner.use_of(a.type, '', cpp_ident(a.name), a.line)[0].param
        return use

    def _setter_for(self, real, cls):
        k = real.kind
        if k == 'INTEGER':
            c = real.constraint
            if c is None or c.ctype == UNCONSTRAINED or c.lower < 0:
                return ('int', 'int')
            return ('unsigned', 'unsigned int')
        if k == 'BOOLEAN':
            return ('bool', 'bool')
        if k == 'NULL':
            return (None, None)
        if k in STRING_KINDS and k != 'BMPString':
            return ('string', 'const std::string&')
        if k == 'BMPString':
            return ('wstring', 'const std::wstring&')
        if k == 'OCTET STRING':
            return ('octets', 'const std::vector<char>&')
        if k == 'ENUMERATED':
            return ('enum', cls + '::NamedNumber')
        if k in ('SEQUENCE OF', 'SET OF'):
            return ('list', None)   # parameter filled in by the caller
        if k == 'BIT STRING':
            return ('assign', 'const ASN1::BIT_STRING&')
        return ('assign', 'const %s&' % cls)

    def use_of(self, t, scope, name, line):
        """The Use of an occurrence of type t.  An anonymous type that needs
        a class of its own gets one called name inside scope (a qualified
        prefix ending in '::', or '' for the namespace)."""
        if t.kind == 'REFERENCE':
            return self.use_of_named(t.target), []
        if t.kind in ('SEQUENCE', 'CHOICE', 'ENUMERATED'):
            raise self.error('an inline %s is not supported: give it a type name of its own'
                             % t.kind, t.line)
        if t.kind == 'INTEGER':
            if not _has_own_constraint(t):
                cls = 'ASN1::INTEGER'
            else:
                cls = constrained_integer(t.constraint)
            return Use(cls, cls + '::theInfo', t, *self._setter_for(t, cls)), []
        if t.kind in _RUNTIME_CLASSES and not _has_own_constraint(t):
            cls = _RUNTIME_CLASSES[t.kind]
            return Use(cls, cls + '::theInfo', t, *self._setter_for(t, cls)), []
        if t.kind in STRING_KINDS and not _has_own_constraint(t):
            info = 'ASN1::%s::theInfo' % t.kind
            return Use('ASN1::AbstractString', info, t, *self._setter_for(t, 'ASN1::AbstractString')), []
        gen = self.gen_class(t, scope, name, line)
        classes = self._flatten(gen)
        cls = self.full(scope + name)
        use = Use(cls, cls + '::theInfo', t, *self._setter_for(t, cls))
        if use.setter == 'list':
            use.param = 'const %s&' % self.list_view(t, gen.element)
        return use, classes

    def _flatten(self, gen):
        out = []
        if gen.element_class is not None:
            out.extend(self._flatten(gen.element_class))
        out.append(gen)
        return out

    def list_view(self, t, element):
        view = 'ASN1::SET_OF' if t.kind == 'SET OF' else 'ASN1::SEQUENCE_OF'
        return '%s<%s, ASN1::EmptyConstraint>' % (view, element.cls)

    def gen_class(self, t, scope, name, line):
        if t.kind in ('SEQUENCE OF', 'SET OF'):
            if name == 'value_type':
                ename = 'element_type'
            elif scope:
                ename = 'element_' + name
            else:
                ename = name + '_element'
                if ename in self.module.by_name or cpp_ident(ename) in self.reserved_names:
                    raise self.error('the element class %s of %s would take the name of a type'
                                     % (ename, name), line)
            element, eclasses = self.use_of(t.element, scope, ename, line)
            gen = GenClass(name, scope + name, t, element,
                           eclasses[-1] if eclasses else None)
            return gen
        if t.kind in STRING_KINDS or t.kind in ('OCTET STRING', 'BIT STRING'):
            return GenClass(name, scope + name, t)
        raise self.error('type %s is not supported here' % t.kind, line)

    # -- header text

    def class_base(self, gen):
        t = gen.type
        if t.kind in ('SEQUENCE OF', 'SET OF'):
            return self.list_view(t, gen.element)
        if t.kind == 'IA5String':
            return 'ASN1::IA5String'
        if t.kind == 'BMPString':
            return 'ASN1::BMPString'
        if t.kind in STRING_KINDS:
            return 'ASN1::AbstractString'
        return _RUNTIME_CLASSES[t.kind]

    def info_record(self, gen):
        k = gen.type.kind
        if k in ('SEQUENCE OF', 'SET OF'):
            return 'ASN1::SEQUENCE_OF_Base::InfoType'
        if k == 'BMPString':
            return 'ASN1::BMPString::InfoType'
        if k in STRING_KINDS:
            return 'ASN1::AbstractString::InfoType'
        return 'ASN1::ConstrainedObject::InfoType'

    def gen_class_text(self, gen, indent):
        p = ' ' * indent
        base = self.class_base(gen)
        n = gen.name
        lines = [
            '%sclass %s : public %s {' % (p, n, base),
            '%s public:' % p,
            '%s  %s() : %s(&theInfo) {}' % (p, n, base),
            '%s  explicit %s(const void* info) : %s(info) {}' % (p, n, base),
            '%s  %s(const %s&) = default;' % (p, n, n),
            '%s  ~%s() override {}' % (p, n),
            '%s  %s& operator=(const %s&) = default;' % (p, n, n),
            '%s  using %s::operator=;' % (p, base),
            '%s  static ASN1::AbstractData* create(const void* info) { return new %s(info); }'
            % (p, n),
            '%s  static const %s theInfo;' % (p, self.info_record(gen)),
            '%s};' % p,
        ]
        return lines

    def gen_class_definition(self, gen):
        t = gen.type
        k = t.kind
        q = gen.qname
        rec = self.info_record(gen)
        cons = constraint_fields(t.constraint)
        if k in ('SEQUENCE OF', 'SET OF'):
            tag = 17 if k == 'SET OF' else 16
            body = '{{{&%s::create, %d}, %s}, &%s}' % (q, tag, cons, gen.element.info)
        elif k == 'BMPString':
            body = '{{{&%s::create, 30}, %s}, 0, 65535, 16, 16}' % (q, cons)
        elif k in STRING_KINDS:
            tag, charset, size, canon, unal, al = _STRING_INFO[k]
            body = '{{{&%s::create, %d}, %s}, %s, %d, %d, %d, %d}' % (
                q, tag, cons, charset, size, canon, unal, al)
        else:
            tag = 4 if k == 'OCTET STRING' else 3
            body = '{{&%s::create, %d}, %s}' % (q, tag, cons)
        return ['static_assert(sizeof(%s) == sizeof(%s), "a typed class adds no data");'
                % (q, self.class_base(gen)),
                'constexpr %s %s::theInfo = %s;' % (rec, q, body)]

    # -- per named type

    def components_of(self, a):
        t = a.type
        out = []
        cpp_names = {}
        for c in t.components:
            base = cpp_ident(c.name)
            if base in cpp_names:
                raise self.error('"%s" and "%s" of %s have the same C++ name %s'
                                 % (cpp_names[base], c.name, a.name, base), c.line)
            cpp_names[base] = c.name
            scope_name = base
            reserved = _SEQUENCE_MEMBERS | _CHOICE_MEMBERS | {cpp_ident(a.name)}
            if t.kind == 'CHOICE':
                reserved = reserved | _CHOICE_VIEW_MEMBERS
            if scope_name in reserved:
                scope_name += '_'
            qscope = '%s::%s::' % (cpp_ident(a.name), scope_name)
            use, classes = self.use_of(c.type, qscope, 'value_type', c.line)
            out.append((c, base, scope_name, use, classes))
        return out

    def emit_header(self, out):
        m = self.module
        ns = self.ns
        w = out.append
        w('namespace %s {' % ns)
        w('')
        classes = []
        typedefs = []
        for a in m.assignments:
            t = a.type
            if t.kind in ('SEQUENCE', 'CHOICE', 'ENUMERATED'):
                classes.append(a)
            elif t.kind == 'REFERENCE':
                typedefs.append(a)
            elif t.kind == 'INTEGER' or (t.kind in _RUNTIME_CLASSES and not _has_own_constraint(t)):
                typedefs.append(a)
            else:
                classes.append(a)
        if classes:
            for a in classes:
                if a.type.kind not in ('SEQUENCE', 'CHOICE', 'ENUMERATED'):
                    for g in self.use_of(a.type, '', cpp_ident(a.name), a.line)[1][:-1]:
                        w('class %s;' % g.name)
                w('class %s;' % cpp_ident(a.name))
            w('')
        for a in self._ordered_typedefs(typedefs):
            t = a.type
            if t.kind == 'REFERENCE':
                target = self.use_of_named(t.target).cls
            else:
                target = self.use_of(t, '', cpp_ident(a.name), a.line)[0].cls
            w('typedef %s %s;' % (target, cpp_ident(a.name)))
        if typedefs:
            w('')
        for a in classes:
            if a.type.kind == 'ENUMERATED':
                w('extern const char* const %s_enum_names__[%d];'
                  % (cpp_ident(a.name), len(a.type.items)))
        if any(a.type.kind == 'ENUMERATED' for a in classes):
            w('')
        # Enumerations first: fields of the others name their NamedNumber.
        classes.sort(key=lambda a: a.type.kind != 'ENUMERATED')
        for a in classes:
            k = a.type.kind
            if k == 'SEQUENCE':
                self.emit_sequence_class(a, w)
            elif k == 'CHOICE':
                self.emit_choice_class(a, w)
            elif k == 'ENUMERATED':
                self.emit_enumerated_class(a, w)
            else:
                use, gens = self.use_of(a.type, '', cpp_ident(a.name), a.line)
                for g in gens:
                    for line in self.gen_class_text(g, 0):
                        w(line)
                    w('')
        for a in classes:
            if a.type.kind == 'SEQUENCE':
                self.emit_sequence_accessors(a, w)
            elif a.type.kind == 'CHOICE':
                self.emit_choice_accessors(a, w)
        w('// The module\'s types by name, for the coder environment\'s registry.')
        w('extern const ASN1::Module theModule;')
        w('')
        w('}  // namespace %s' % ns)

    def _ordered_typedefs(self, typedefs):
        ordered = []
        pending = list(typedefs)
        local = {id(a) for a in typedefs}
        while pending:
            progress = False
            for a in list(pending):
                t = a.type
                dep = t.target if t.kind == 'REFERENCE' else None
                if dep is not None and id(dep) in local and dep not in ordered:
                    continue
                ordered.append(a)
                pending.remove(a)
                progress = True
            if not progress:
                raise self.error('type aliases refer to each other in a circle', pending[0].line)
        return ordered

    def emit_nested(self, comps, w):
        for c, base, scope_name, use, classes in comps:
            if not classes:
                continue
            w('  // The type of %s.' % c.name)
            w('  struct %s {' % scope_name)
            for g in classes:
                for line in self.gen_class_text(g, 4):
                    w(line)
            w('  };')
            w('')

    def emit_sequence_class(self, a, w):
        n = cpp_ident(a.name)
        t = a.type
        comps = self.components_of(a)
        w('class %s : public ASN1::SEQUENCE {' % n)
        w(' public:')
        self.emit_nested(comps, w)
        w('  %s() : ASN1::SEQUENCE(&theInfo) {}' % n)
        w('  explicit %s(const void* info) : ASN1::SEQUENCE(info) {}' % n)
        w('  %s(const %s&) = default;' % (n, n))
        w('  ~%s() override {}' % n)
        w('  %s& operator=(const %s&) = default;' % (n, n))
        if any(base == 'from' for _, base, _, _, _ in comps):
            w('  using ASN1::AbstractData::get_from;')
        if comps:
            w('')
        for c, base, scope_name, use, classes in comps:
            w('  const %s& get_%s() const;' % (use.cls, base))
            w('  %s& get_%s();' % (use.cls, base))
            if use.setter is not None:
                w('  void set_%s(%s v);' % (base, use.param))
            if c.optional or c.extension:
                w('  bool has_%s() const;' % base)
                w('  void include_%s();' % base)
        if comps:
            w('')
        w('  static ASN1::AbstractData* create(const void* info) { return new %s(info); }' % n)
        w('  static const ASN1::SEQUENCE::InfoType theInfo;')
        if comps:
            w('  static const void* const fieldInfos[%d];' % len(comps))
            w('  static const int32_t fieldIds[%d];' % len(comps))
            w('  static const char* const fieldNames[%d];' % len(comps))
        w('};')
        w('')

    def _optional_ids(self, t):
        """fieldIds entries, and the presence id of every field that has one."""
        ids = []
        presence = []
        next_root = 0
        n_optional = len([c for c in t.root_components if c.optional])
        k = 0
        for c in t.components:
            if c.extension:
                ids.append(0)
                presence.append(n_optional + k)
                k += 1
            elif c.optional:
                ids.append(next_root)
                presence.append(next_root)
                next_root += 1
            else:
                ids.append(-1)
                presence.append(None)
        return ids, presence

    def emit_sequence_accessors(self, a, w):
        n = cpp_ident(a.name)
        t = a.type
        comps = self.components_of(a)
        if not comps:
            return
        ids, presence = self._optional_ids(t)
        for i, (c, base, scope_name, use, classes) in enumerate(comps):
            cls = use.cls
            w('inline const %s& %s::get_%s() const {' % (cls, n, base))
            w('  return *boost::polymorphic_downcast<const %s*>(fields[%d]);' % (cls, i))
            w('}')
            w('inline %s& %s::get_%s() {' % (cls, n, base))
            w('  return *boost::polymorphic_downcast<%s*>(fields[%d]);' % (cls, i))
            w('}')
            if use.setter is not None:
                w('inline void %s::set_%s(%s v) {' % (n, base, use.param))
                if presence[i] is not None:
                    w('  includeOptionalField(%d, %d);' % (presence[i], i))
                w('  ' + self._store(use, base) + ';')
                w('}')
            if presence[i] is not None:
                w('inline bool %s::has_%s() const { return hasOptionalField(%d); }'
                  % (n, base, presence[i]))
                w('inline void %s::include_%s() { includeOptionalField(%d, %d); }'
                  % (n, base, presence[i], i))
        w('')

    def emit_choice_accessors(self, a, w):
        n = cpp_ident(a.name)
        comps = self.components_of(a)
        if not comps:
            return
        for i, (c, base, scope_name, use, classes) in enumerate(comps):
            cls = use.cls
            w('inline const %s* %s::get_%s() const {' % (cls, n, base))
            w('  return choiceID == %d ? dynamic_cast<const %s*>(getSelection()) : nullptr;'
              % (i, cls))
            w('}')
            w('inline %s* %s::get_%s() {' % (cls, n, base))
            w('  return choiceID == %d ? dynamic_cast<%s*>(getSelection()) : nullptr;' % (i, cls))
            w('}')
            w('inline %s& %s::select_%s() {' % (cls, n, base))
            w('  choiceID = %d;' % i)
            w('  createSelection();')
            w('  return *boost::polymorphic_downcast<%s*>(getSelection());' % cls)
            w('}')
            if use.setter is not None:
                w('inline void %s::set_%s(%s v) { %s; }'
                  % (n, base, use.param, self._store(use, base, 'select_%s()' % base)))
        w('')

    def _store(self, use, base, get=None):
        s = use.setter
        if get is None:
            get = 'get_%s()' % base
        if s in ('int', 'bool', 'enum'):
            return '%s.setValue(v)' % get
        if s == 'unsigned':
            return '%s = v' % get
        if s in ('string', 'wstring'):
            return '%s.assign(v)' % get
        if s == 'octets':
            return '%s.assign(v.begin(), v.end())' % get
        if s == 'list':
            return 'static_cast<ASN1::SEQUENCE_OF_Base&>(%s) = v' % get
        return '%s = v' % get

    def emit_choice_class(self, a, w):
        n = cpp_ident(a.name)
        if n == 'Id':
            raise self.error('a CHOICE type may not be called Id, the name of its alternatives\' '
                             'enumeration', a.line)
        comps = self.components_of(a)
        w('class %s : public ASN1::CHOICE {' % n)
        w(' public:')
        self.emit_nested(comps, w)
        w('  // The alternatives, valued by their positions (choiceID).')
        w('  enum class Id : int {')
        for i, (c, base, scope_name, use, classes) in enumerate(comps):
            w('    %s = %d,' % (base, i))
        w('  };')
        w('')
        w('  %s() : ASN1::CHOICE(&theInfo) {}' % n)
        w('  explicit %s(const void* info) : ASN1::CHOICE(info) {}' % n)
        w('  // Selects alternative id with a fresh value.')
        w('  explicit %s(Id id) : ASN1::CHOICE(&theInfo, static_cast<int>(id)) { createSelection(); }'
          % n)
        w('  // Selects alternative id with the owned value selection, made from the')
        w('  // alternative\'s description (an object of its class).')
        w('  %s(Id id, ASN1::AbstractData* selection)' % n)
        w('      : ASN1::CHOICE(&theInfo, static_cast<int>(id), selection) {}')
        w('  %s(const %s&) = default;' % (n, n))
        w('  ~%s() override {}' % n)
        w('  %s& operator=(const %s&) = default;' % (n, n))
        w('')
        w('  // The selected alternative: a value outside Id when nothing is selected')
        w('  // (choiceID -1 or -2) or an unknown extension is.')
        w('  Id id() const { return static_cast<Id>(choiceID); }')
        w('  bool is(Id alternative) const {')
        w('    return choiceID == static_cast<int>(alternative) && getSelection() != nullptr;')
        w('  }')
        if comps:
            w('')
        for c, base, scope_name, use, classes in comps:
            w('  const %s* get_%s() const;' % (use.cls, base))
            w('  %s* get_%s();' % (use.cls, base))
            w('  %s& select_%s();' % (use.cls, base))
            if use.setter is not None:
                w('  void set_%s(%s v);' % (base, use.param))
        w('')
        w('  static ASN1::AbstractData* create(const void* info) { return new %s(info); }' % n)
        w('  static const ASN1::CHOICE::InfoType theInfo;')
        w('  static const void* const selectionInfos[%d];' % len(comps))
        w('  static const char* const selectionNames[%d];' % len(comps))
        w('};')
        w('')

    def enum_items(self, a):
        reserved = _ENUMERATED_MEMBERS | {cpp_ident(a.name)}
        out = []
        seen = {}
        for item in a.type.items:
            name = cpp_ident(item.name)
            if name in reserved:
                name += '_'
            if name in seen:
                raise self.error('items "%s" and "%s" of %s have the same C++ name %s'
                                 % (seen[name], item.name, a.name, name), item.line)
            seen[name] = item.name
            out.append((item, name))
        return out

    def emit_enumerated_class(self, a, w):
        n = cpp_ident(a.name)
        w('class %s : public ASN1::ENUMERATED {' % n)
        w(' public:')
        w('  enum NamedNumber {')
        for item, name in self.enum_items(a):
            w('    %s = %s,' % (name, lower_literal(item.number)))
        w('  };')
        w('')
        w('  %s() : ASN1::ENUMERATED(&theInfo) {}' % n)
        w('  explicit %s(const void* info) : ASN1::ENUMERATED(info) {}' % n)
        w('  explicit %s(NamedNumber v) : ASN1::ENUMERATED(&theInfo) { setValue(v); }' % n)
        w('  %s(const %s&) = default;' % (n, n))
        w('  ~%s() override {}' % n)
        w('  %s& operator=(const %s&) = default;' % (n, n))
        w('  %s& operator=(NamedNumber v) {' % n)
        w('    setValue(v);')
        w('    return *this;')
        w('  }')
        w('')
        w('  static ASN1::AbstractData* create(const void* info) { return new %s(info); }' % n)
        w('  static const ASN1::ENUMERATED::InfoType theInfo;')
        w('};')
        w('')

    # -- source text

    def emit_source(self, out):
        m = self.module
        w = out.append
        w('namespace %s {' % self.ns)
        w('')
        entries = []
        for a in m.assignments:
            t = a.type
            n = cpp_ident(a.name)
            entries.append((a.name, n))
            if t.kind == 'SEQUENCE':
                self.emit_sequence_info(a, w)
            elif t.kind == 'CHOICE':
                self.emit_choice_info(a, w)
            elif t.kind == 'ENUMERATED':
                self.emit_enumerated_info(a, w)
            elif t.kind == 'REFERENCE' or t.kind == 'INTEGER' or \
                    (t.kind in _RUNTIME_CLASSES and not _has_own_constraint(t)):
                pass
            else:
                use, gens = self.use_of(t, '', n, a.line)
                for g in gens:
                    for line in self.gen_class_definition(g):
                        w(line)
                w('')
        entries.sort(key=lambda e: e[0].encode('utf-8'))
        if entries:
            w('namespace {')
            w('constexpr ASN1::Module::TypeEntry moduleTypes[%d] = {' % len(entries))
            for name, n in entries:
                w('    {%s, &%s::theInfo},' % (c_string(name), n))
            w('};')
            w('}  // namespace')
            w('')
            w('constexpr ASN1::Module theModule = {%s, moduleTypes, %d};'
              % (c_string(m.name), len(entries)))
        else:
            w('constexpr ASN1::Module theModule = {%s, nullptr, 0};' % c_string(m.name))
        w('')
        w('}  // namespace %s' % self.ns)

    def emit_nested_infos(self, comps, w):
        for c, base, scope_name, use, classes in comps:
            for g in classes:
                for line in self.gen_class_definition(g):
                    w(line)

    def emit_sequence_info(self, a, w):
        n = cpp_ident(a.name)
        w('static_assert(sizeof(%s) == sizeof(ASN1::SEQUENCE), "a typed class adds no data");' % n)
        t = a.type
        comps = self.components_of(a)
        self.emit_nested_infos(comps, w)
        ids, _ = self._optional_ids(t)
        root = len(t.root_components)
        ext = len(t.extension_components)
        optional = len([c for c in t.root_components if c.optional])
        if comps:
            w('constexpr const void* const %s::fieldInfos[%d] = {' % (n, len(comps)))
            for c, base, scope_name, use, classes in comps:
                w('    &%s,' % use.info)
            w('};')
            w('constexpr int32_t %s::fieldIds[%d] = {%s};'
              % (n, len(comps), ', '.join(str(i) for i in ids)))
            w('constexpr const char* const %s::fieldNames[%d] = {' % (n, len(comps)))
            for c, base, scope_name, use, classes in comps:
                w('    %s,' % c_string(c.name))
            w('};')
            arrays = '%s::fieldInfos, %s::fieldIds' % (n, n)
            names = '%s::fieldNames' % n
        else:
            arrays = 'nullptr, nullptr'
            names = 'nullptr'
        w('constexpr ASN1::SEQUENCE::InfoType %s::theInfo = {' % n)
        w('    {&%s::create, 16}, %s, %s, %d, %d, %d, nullptr, nullptr, %s};'
          % (n, 'true' if t.extensible else 'false', arrays, root, ext, optional, names))
        w('')

    def emit_choice_info(self, a, w):
        n = cpp_ident(a.name)
        w('static_assert(sizeof(%s) == sizeof(ASN1::CHOICE), "a typed class adds no data");' % n)
        t = a.type
        comps = self.components_of(a)
        self.emit_nested_infos(comps, w)
        w('constexpr const void* const %s::selectionInfos[%d] = {' % (n, len(comps)))
        for c, base, scope_name, use, classes in comps:
            w('    &%s,' % use.info)
        w('};')
        w('constexpr const char* const %s::selectionNames[%d] = {' % (n, len(comps)))
        for c, base, scope_name, use, classes in comps:
            w('    %s,' % c_string(c.name))
        w('};')
        w('constexpr ASN1::CHOICE::InfoType %s::theInfo = {' % n)
        w('    {&%s::create, 0}, %s, %s::selectionInfos, %d, %d, nullptr, %s::selectionNames};'
          % (n, 'true' if t.extensible else 'false', n, len(t.root_components),
             len(comps), n))
        w('')

    def emit_enumerated_info(self, a, w):
        n = cpp_ident(a.name)
        w('static_assert(sizeof(%s) == sizeof(ASN1::ENUMERATED), "a typed class adds no data");' % n)
        t = a.type
        w('constexpr const char* const %s_enum_names__[%d] = {' % (n, len(t.items)))
        previous = -1
        for item in t.items:
            text = item.name
            if item.number != previous + 1:
                text += '=%d' % item.number
            previous = item.number
            w('    %s,' % c_string(text))
        w('};')
        max_value = max(item.number for item in t.items)
        w('constexpr ASN1::ENUMERATED::InfoType %s::theInfo = {' % n)
        w('    {&%s::create, 10}, %s, %s, %s_enum_names__, %d};'
          % (n, 'true' if t.extensible else 'false', lower_literal(max_value), n,
             len(t.items)))
        w('')


# ---------------------------------------------------------------- files

def output_stem(path, source_root):
    """The path of a file's outputs below the output folder, without
    extension: the file's path relative to source_root, or its name when it
    lies outside."""
    path = os.path.abspath(path)
    stem = os.path.splitext(path)[0]
    if source_root:
        root = os.path.abspath(source_root)
        rel = os.path.relpath(stem, root)
        if not rel.startswith('..') and not os.path.isabs(rel):
            return rel.replace(os.sep, '/')
    return os.path.basename(stem)


def _guard(stem):
    return 'MOLVANE_GENERATED_' + re.sub(r'[^A-Za-z0-9]', '_', stem).upper() + '_H'


def order_modules(modules):
    """Modules of one file in an order where each comes after those it uses."""
    names = {m.name for m in modules}
    ordered = []
    done = set()

    def visit(m):
        if m.name in done:
            return
        done.add(m.name)
        for dep in module_dependencies(m):
            if dep in names:
                visit(next(x for x in modules if x.name == dep))
        ordered.append(m)

    for m in modules:
        visit(m)
    return ordered


def generate(files, table, source_root, source_label=None):
    """files: list of (path, [Module]).  Returns {relative output path: text}."""
    module_file = {}
    stems = {}
    for path, modules in files:
        stem = output_stem(path, source_root)
        if stem in stems.values():
            raise Asn1Error('two files would generate %s.h' % stem, path)
        stems[path] = stem
        for m in modules:
            module_file[m.name] = path
    # Files that use each other in a circle cannot include each other.
    file_deps = {}
    for path, modules in files:
        deps = []
        for m in modules:
            for dep in module_dependencies(m):
                if dep not in module_file:
                    raise Asn1Error('module %s uses module %s, which is not among the files'
                                    % (m.name, dep), m.filename, m.line)
                f = module_file[dep]
                if f != path and f not in deps:
                    deps.append(f)
        file_deps[path] = deps
    _check_file_cycles(file_deps)

    outputs = {}
    for path, modules in files:
        stem = stems[path]
        label = source_label(path) if source_label else os.path.basename(path)
        emitters = [ModuleEmitter(m, table) for m in order_modules(modules)]
        header = [
            '// Typed classes and type descriptions of the ASN.1 module%s %s,'
            % ('s' if len(modules) > 1 else '', ', '.join(m.name for m in modules)),
            '// generated from %s by asn1/gen/asn1gen.py; do not edit.' % label,
            '//',
            '// Values made from these descriptions (decoded, cloned, included) are',
            '// objects of the typed classes, so they may be read through them.',
            '// A field\'s set_ accessor makes an OPTIONAL field present; its get_',
            '// accessors expect the field present (has_, include_).',
            '// A CHOICE names its alternatives in Id; get_ of an alternative is null',
            '// unless that one is selected, select_ and set_ select it.',
            '#ifndef ' + _guard(stem),
            '#define ' + _guard(stem),
            '',
            '#include <boost/polymorphic_cast.hpp>',
            '#include <cstdint>',
            '#include <string>',
            '#include <vector>',
            '',
            '#include "asn1/ASN1.h"',
            '#include "asn1/Module.h"',
        ]
        for dep in file_deps[path]:
            header.append('#include "%s.h"' % stems[dep])
        header.append('')
        for e in emitters:
            e.emit_header(header)
            header.append('')
        header.append('#endif')
        source = [
            '// Type descriptions of the ASN.1 module%s %s, generated from %s by'
            % ('s' if len(modules) > 1 else '', ', '.join(m.name for m in modules), label),
            '// asn1/gen/asn1gen.py; do not edit. All are constant-initialized.',
            '#include "%s.h"' % stem,
            '',
        ]
        for e in emitters:
            e.emit_source(source)
            source.append('')
        outputs[stem + '.h'] = '\n'.join(header) + '\n'
        outputs[stem + '.cpp'] = '\n'.join(source).rstrip('\n') + '\n'
    return outputs


def _check_file_cycles(file_deps):
    state = {}

    def visit(path, chain):
        if state.get(path) == 'done':
            return
        if state.get(path) == 'active':
            raise Asn1Error('the files use each other in a circle: %s'
                            % ' -> '.join(chain[chain.index(path):] + [path]), path)
        state[path] = 'active'
        for dep in file_deps[path]:
            visit(dep, chain + [path])
        state[path] = 'done'

    for path in file_deps:
        visit(path, [])
