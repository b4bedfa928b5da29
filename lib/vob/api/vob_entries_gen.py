#!/usr/bin/env python3
"""Turns vob_entries.tbl (its head documents the format) into the public VOB entries.

    vob_entries_gen.py TABLE INCLUDE_DIR SOURCE_DIR [STAMP]

INCLUDE_DIR  receives vob/api/vob_<module>.h, the public header of each module (exported rows)
SOURCE_DIR   receives vob_<module>_hidden.h (the module's hidden rows and the sites of its own
             rows), vob_<section>_entries.cpp (one source per section) and
             vob_entries_shapes.h (every row: name, form, module, line, exported, uncalled)

Files whose text does not change are not rewritten, so nothing downstream rebuilds; STAMP is
always touched, so the build knows the table has been seen.
"""

import os
import re
import sys

FORMS = ('framed', 'nohandle', 'traced', 'plain', 'own')
FLAGS = ('hidden', 'uncalled')
IDENT = re.compile(r'[A-Za-z_][A-Za-z0-9_]*')


class TableError(Exception):
    pass


class Param:
    def __init__(self, text, where):
        self.text = text.strip()
        m = re.search(r'([A-Za-z_][A-Za-z0-9_]*)\s*(\[\s*\])?$', self.text)
        if not m or m.start(1) == 0:
            raise TableError(f'{where}: parameter "{self.text}" has no type and name')
        self.name = m.group(1)


class Handle:
    def __init__(self, name, count=None):
        self.name = name
        self.count = count


class Section:
    def __init__(self, words, where):
        keys = {}
        it = iter(words)
        for w in it:
            if w not in ('module', 'pos', 'include', 'with'):
                raise TableError(f'{where}: unknown section word "{w}"')
            v = next(it, None)
            if v is None:
                raise TableError(f'{where}: "{w}" needs a value')
            keys.setdefault(w, []).append(v)
        for need in ('module', 'pos'):
            if need not in keys:
                raise TableError(f'{where}: a section needs "{need}"')
        self.module = keys['module'][0]
        self.pos = keys['pos'][0]
        self.includes = [h for v in keys.get('include', []) for h in v.split(',')]
        self.withs = [h for v in keys.get('with', []) for h in v.split(',')]
        self.stem = os.path.basename(self.pos)
        self.rows = []


class Row:
    def __init__(self, cols, line, section, where):
        self.line = line
        self.section = section
        self.name, form, self.call, params, self.result, self.summary = cols
        if not IDENT.fullmatch(self.name):
            raise TableError(f'{where}: bad entry name "{self.name}"')
        words = form.split()
        if not words:
            raise TableError(f'{where}: no form')
        head = words[0]
        self.form, _, hlist = head.partition(':')
        if self.form not in FORMS:
            raise TableError(f'{where}: unknown form "{self.form}"')
        self.hidden = False
        self.uncalled = False
        self.facility = 'vob'
        for w in words[1:]:
            if w in FLAGS:
                setattr(self, w, True)
            elif w.startswith('fac='):
                self.facility = w[4:]
            else:
                raise TableError(f'{where}: unknown flag "{w}"')
        if self.uncalled:
            self.hidden = True
        self.params = [] if params.strip() in ('-', 'void') else [
            Param(p, where) for p in split_params(params)]
        names = [p.name for p in self.params]
        self.handles = []
        if hlist:
            if self.form != 'framed':
                raise TableError(f'{where}: only a framed entry names its handles')
            for h in hlist.split(','):
                m = re.fullmatch(r'([A-Za-z_]\w*)(?:\[([A-Za-z_]\w*)\])?', h)
                if not m:
                    raise TableError(f'{where}: bad handle "{h}"')
                for n in filter(None, m.groups()):
                    if n not in names:
                        raise TableError(f'{where}: handle "{n}" is not a parameter')
                self.handles.append(Handle(m.group(1), m.group(2)))
        elif self.form == 'framed':
            if not self.params:
                raise TableError(f'{where}: a framed entry needs its handle (or nohandle)')
            self.handles.append(Handle(self.params[0].name))
        self.call = self.call.strip()
        if self.form != 'own':
            if IDENT.fullmatch(self.call):
                self.op = self.call
                self.call = f'{self.op}({", ".join(names)})'
            else:
                self.op = None
                used = set(IDENT.findall(self.call))
                if names and not used & set(names):
                    raise TableError(f'{where}: the call names no parameter')

    @property
    def exported(self):
        return not self.hidden

    def decl(self):
        params = ', '.join(p.text for p in self.params) or 'void'
        return f'{self.result} {self.name}({params})'

    def site(self):
        return (f'{{"{self.name}", "{self.section.pos}", {self.line}, '
                f'"{self.facility}"}}')

    def shape_form(self):
        if self.form == 'framed' and (len(self.handles) > 1 or self.handles[0].count):
            return 'multi'
        return self.form


def split_params(text):
    out, depth, cur = [], 0, ''
    for ch in text:
        if ch == ',' and depth == 0:
            out.append(cur)
            cur = ''
            continue
        depth += ch in '(<'
        depth -= ch in ')>'
        cur += ch
    out.append(cur)
    return [p for p in (o.strip() for o in out) if p]


def parse(text):
    sections, seen, cur = [], {}, None
    for n, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        where = f'line {n}'
        if not line or line.startswith('#'):
            continue
        if line.startswith('module '):
            cur = Section(line.split(), where)
            sections.append(cur)
            continue
        if cur is None:
            raise TableError(f'{where}: a row before any section')
        cols = [c.strip() for c in line.split('|')]
        if len(cols) != 6:
            raise TableError(f'{where}: a row has 6 columns, not {len(cols)}')
        row = Row(cols, n, cur, where)
        if row.name in seen:
            raise TableError(f'{where}: entry "{row.name}" already at line {seen[row.name]}')
        seen[row.name] = n
        cur.rows.append(row)
    return sections


HEAD = '/* Generated by vob_entries_gen.py from vob_entries.tbl: edit the table, not this file. */\n'


def guard(rel):
    return re.sub(r'[^A-Za-z0-9]', '_', rel).upper()


def public_header(module, sections):
    rel = f'vob/api/{module}.h'
    g = guard(rel)
    withs = []
    for s in sections:
        withs += [w for w in s.withs if w not in withs]
    out = [HEAD, f'#ifndef {g}\n#define {g}\n\n#include "vob/api/vob_base.h"\n']
    out += [f'#include "{w}"\n' for w in withs]
    out.append('\nQL_BEGIN_DECLS\n')
    for s in sections:
        for r in s.rows:
            if r.exported:
                out.append(f'\n/* {r.summary} */\nQL_API {r.decl()};\n')
    out.append('\nQL_END_DECLS\n\n#endif\n')
    return rel, ''.join(out)


def private_header(module, sections):
    name = f'{module}_hidden.h'
    g = 'QL_GEN_' + guard(name)
    out = [HEAD, f'#ifndef {g}\n#define {g}\n\n#include "vob/api/{module}.h"\n',
           '#include "vob_frame.h"\n']
    includes = []
    for s in sections:
        includes += [h for h in s.includes if h not in includes]
    out += [f'#include "{h}"\n' for h in includes]
    out.append('\nextern "C" {\n')
    for s in sections:
        for r in s.rows:
            if r.hidden:
                out.append(f'\n/* {r.summary} */\n{r.decl()};\n')
    out.append('\n}  // extern "C"\n\n// Where each entry stands; hand-written entries frame themselves with these.\n'
               'namespace vob::api::sites {\n')
    for s in sections:
        for r in s.rows:
            out.append(f'inline constexpr Site {r.name}{r.site()};\n')
    out.append('}  // namespace vob::api::sites\n\n#endif\n')
    return name, ''.join(out)


def body(r):
    site = f'vob::api::sites::{r.name}'
    used = set(IDENT.findall(r.call))
    unused = ''.join(f'  (void){p.name};\n' for p in r.params if p.name not in used)
    return unused + frame_call(r, site)


def frame_call(r, site):
    lam = f'[&] {{ return {r.call}; }}'
    if r.form == 'framed' and r.shape_form() == 'multi':
        fs = []
        for h in r.handles:
            if h.count:
                fs.append(f'for (int64_t i_ = 0; {h.name} != nullptr && i_ < int64_t({h.count}); '
                          f'++i_) f_({h.name}[i_]);')
            else:
                fs.append(f'f_({h.name});')
        each = '[&](auto &&f_) { ' + ' '.join(fs) + ' }'
        return f'  return vob::api::multi({site}, {each},\n                         {lam});\n'
    if r.form == 'framed':
        return f'  return vob::api::framed({site}, {r.handles[0].name}, {lam});\n'
    return f'  return vob::api::{r.form}({site}, {lam});\n'


def source(stem, module, section_rows, includes):
    out = [HEAD, f'#include "{module}_hidden.h"\n']
    out += [f'#include "{h}"\n' for h in includes]
    out.append('\n#include <type_traits>\n\nextern "C" {\n')
    for r in section_rows:
        if r.form == 'own':
            continue
        out.append(f'\n{r.decl()} {{\n{body(r)}}}\n')
        if r.op:
            out.append(f'static_assert(std::is_same_v<decltype(&{r.name}), decltype(&{r.op})>,\n'
                       f'              "{r.name} passes its arguments to {r.op} as they are");\n')
    out.append('\n}  // extern "C"\n')
    return f'{stem}_entries.cpp', ''.join(out)


def shapes(sections):
    out = [HEAD, '#ifndef QL_GEN_VOB_ENTRIES_SHAPES_H\n#define QL_GEN_VOB_ENTRIES_SHAPES_H\n\n',
           'namespace vob::api {\n\nstruct EntryShape {\n  const char *name;\n  const char *form;\n'
           '  const char *module;\n  int line;\n  bool exported;\n  bool uncalled;\n};\n\n'
           'inline constexpr EntryShape kEntryShapes[] = {\n']
    for s in sections:
        for r in s.rows:
            out.append(f'    {{"{r.name}", "{r.shape_form()}", "{s.pos}", {r.line}, '
                       f'{str(r.exported).lower()}, {str(r.uncalled).lower()}}},\n')
    out.append('};\n\n}  // namespace vob::api\n\n#endif\n')
    return 'vob_entries_shapes.h', ''.join(out)


def generate(sections):
    """{relative path: text} for the include directory and the source directory."""
    inc, src = {}, {}
    modules = {}
    for s in sections:
        modules.setdefault(s.module, []).append(s)
    for module, secs in modules.items():
        rel, text = public_header(module, secs)
        inc[rel] = text
        name, text = private_header(module, secs)
        src[name] = text
    stems = {}
    for s in sections:
        e = stems.setdefault(s.stem, (s.module, [], []))
        if e[0] != s.module:
            raise TableError(f'position {s.pos} is given to two modules')
        e[1].extend(s.rows)
        e[2].extend(h for h in s.includes if h not in e[2])
    for stem, (module, rows, includes) in stems.items():
        name, text = source(stem, module, rows, includes)
        src[name] = text
    name, text = shapes(sections)
    src[name] = text
    return inc, src


def write(path, text):
    try:
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding='utf-8') as f:
        text = f.read()
    try:
        inc, src = generate(parse(text))
    except TableError as e:
        sys.stderr.write(f'{argv[1]}: {e}\n')
        return 1
    for rel, t in inc.items():
        write(os.path.join(argv[2], rel), t)
    for rel, t in src.items():
        write(os.path.join(argv[3], rel), t)
    # A module or section gone from the table takes its files with it.
    for d, keep in ((os.path.join(argv[2], 'vob', 'api'), {os.path.basename(r) for r in inc}),
                    (argv[3], set(src))):
        for name in os.listdir(d):
            if name not in keep and (name.endswith('.h') or name.endswith('_entries.cpp')):
                os.remove(os.path.join(d, name))
    if len(argv) == 5:
        with open(argv[4], 'w', encoding='utf-8') as f:
            f.write('')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
