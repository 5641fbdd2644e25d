#!/usr/bin/env python3
"""Generates the C++ typed classes and type descriptions of ASN.1 modules.

    asn1gen.py --output-dir DIR [--source-root ROOT] FILE.asn...

All files are read together (a module may import from any of them); each
FILE.asn gives DIR/<path of FILE relative to ROOT>.h and .cpp (the file name
alone when FILE lies outside ROOT). Files are only rewritten when their text
changes. --check reads and resolves the modules without writing anything.
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from asn1_parser import Asn1Error, parse_file, resolve  # noqa: E402
from asn1_emit import generate, output_stem  # noqa: E402


def write_if_changed(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description='ASN.1 modules to C++ typed classes and descriptions')
    ap.add_argument('--output-dir', help='folder of the generated files')
    ap.add_argument('--source-root', help='outputs mirror the files\' paths below this folder')
    ap.add_argument('--check', action='store_true', help='only read and resolve the modules')
    ap.add_argument('--list-outputs', action='store_true',
                    help='print the files that would be written, one a line')
    ap.add_argument('files', nargs='+', metavar='FILE.asn')
    args = ap.parse_args(argv)
    if not args.check and not args.output_dir:
        ap.error('--output-dir is needed unless --check is given')

    if args.list_outputs:
        for path in args.files:
            stem = output_stem(path, args.source_root)
            print(os.path.join(args.output_dir, stem + '.h'))
            print(os.path.join(args.output_dir, stem + '.cpp'))
        return 0

    try:
        files = []
        all_modules = []
        for path in args.files:
            modules = parse_file(path)
            files.append((path, modules))
            all_modules.extend(modules)
        table = resolve(all_modules)
        root = args.source_root

        def label(path):
            return output_stem(path, root) + os.path.splitext(path)[1]

        outputs = generate(files, table, root, label)
    except Asn1Error as e:
        sys.stderr.write(e.text() + '\n')
        return 1
    except OSError as e:
        sys.stderr.write('asn1gen: %s\n' % e)
        return 1
    if args.check:
        return 0
    for rel, text in sorted(outputs.items()):
        write_if_changed(os.path.join(args.output_dir, rel), text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
