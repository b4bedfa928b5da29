#!/usr/bin/env python3
"""Turns db_procs.tbl (its head documents the format) into the database client's records,
filters and stubs, and the stand-in's dispatch and shapes table.

    db_procs_gen.py TABLE HEADER SOURCE DISPATCH [STAMP]

HEADER    db_server/db_procs.h: the records, filters and stubs, extern "C" (compiles as C11)
SOURCE    db_procs.cpp of storeclient: the filters and the stubs over the frame
DISPATCH  db_procs_dispatch.h of the testbed: the shapes row and per-procedure traits; beside
          it db_procs_shapes.h, the shapes table, for the few sources that walk it

Files whose text does not change are not rewritten, so nothing downstream rebuilds; STAMP is
always touched, so the build knows the table has been seen.
"""

import os
import re
import sys

PRIMS = {
    # name: (C type, filter expression on (x, p))
    'u_long': ('uint32_t', 'xdr_u_int(x, (u_int *)p)'),
    'u_int': ('uint32_t', 'xdr_u_int(x, (u_int *)p)'),
    'long': ('int32_t', 'xdr_int(x, (int *)p)'),
    'int': ('int32_t', 'xdr_int(x, (int *)p)'),
    'enum': ('int32_t', 'xdr_int(x, (int *)p)'),
    'bool': ('bool_t', 'xdr_bool(x, (bool_t *)p)'),
    'char': ('char', 'dbx_char(x, (char *)p)'),
    'hyper': ('int64_t', 'xdr_int64_t(x, (int64_t *)p)'),
    'u_hyper': ('uint64_t', 'xdr_uint64_t(x, (uint64_t *)p)'),
    'double': ('double', 'xdr_double(x, (double *)p)'),
    'string': ('char *', 'xdr_ez_string8(x, (char **)p, -1)'),
    # Only as an array: an XDR byte block (a count word, then the bytes padded to four).
    'opaque': ('char', None),
    'timeval': ('tbs_timeval_t',
                'xdr_int(x, &((tbs_timeval_t *)p)->tv_sec) && '
                'xdr_int(x, &((tbs_timeval_t *)p)->tv_usec)'),
}


# Types held in memory as one 32-bit integer and sent as one XDR word: their arrays and
# optional values go through the frame's word filters.
WORDS = {'u_long', 'u_int', 'long', 'int', 'enum', 'bool'}
# Record types whose values hold no memory: an array of them is released without its number.
FLAT = set()


class TableError(Exception):
    pass


class Field:
    def __init__(self, text, where):
        m = re.fullmatch(r'(\^?)([A-Za-z_][A-Za-z0-9_]*):\s*([A-Za-z_][A-Za-z0-9_]*)'
                         r'(\*\*|\*<[A-Za-z0-9_]*>|<[A-Za-z0-9_]*>\*|\*|<[A-Za-z0-9_]*>)?',
                         text.strip())
        if not m:
            raise TableError(f'{where}: bad field "{text}"')
        self.first = m.group(1) == '^'
        self.name = m.group(2)
        self.base = m.group(3)
        suffix = m.group(4) or ''
        # T** an optional reference to an optional T; T*<F> an array of optional elements;
        # T<F>* an optional array.
        self.optopt = suffix == '**'
        self.optelem = suffix.startswith('*<')
        self.optarray = suffix.startswith('<') and suffix.endswith('*')
        self.opt = suffix in ('*', '**')
        self.array = '<' in suffix
        self.bound = suffix[suffix.index('<') + 1:suffix.index('>')] if self.array else None


class Proc:
    def __init__(self, num, stub, over, back, notes, where):
        self.num = num
        self.stub = stub
        self.over = over
        self.back = back
        self.notes = {}
        for n in notes:
            k, _, v = n.partition('=')
            self.notes[k] = v or True
        known = {'nohandle', 'cursor', 'batch', 'list', 'array', 'remote', 'filter', 'stub',
                 'map', 'name', 'nozero', 'hide', 'buffer', 'free', 'fit', 'direct', 'order',
                 'rewrite', 'hidden', 'walk'}
        for k in self.notes:
            if k not in known:
                raise TableError(f'{where}: unknown note "{k}"')
        self.name = self.notes.get('name') or re.sub(r'_with_connect$', '', stub)
        self.where = where
        self.hidden = set(self.notes['hide'].split('/')) if self.has('hide') else set()
        self.buffers = []
        for note, strict in (('buffer', False), ('fit', True)):
            if self.has(note):
                words = str(self.notes[note]).split('/')
                if len(words) % 2:
                    raise TableError(f'{where}: {note}=TEXT/SIZE/... names pairs')
                self.buffers += [(words[i], words[i + 1], strict) for i in range(0, len(words), 2)]
        self.buffer = self.buffers[0][:2] if self.buffers else None
        self.order = str(self.notes['order']).split('/') if self.has('order') else None
        self.rewrites = set(str(self.notes['rewrite']).split('/')) if self.has('rewrite') else set()
        if self.has('cursor'):
            self.rewrites.add('cursor')
        self.direct = set(self.notes['direct'].split('/')) if self.has('direct') else set()
        # What the library keeps to itself: its filters (bare "hidden") and/or its stub.
        hidden = self.notes.get('hidden')
        self.local = set() if hidden is None else \
            {'filters'} if hidden is True else set(str(hidden).split('/'))
        if not self.local <= {'filters', 'stub'}:
            raise TableError(f'{where}: hidden= names filters and/or stub')
        self.free = None
        if self.has('free'):
            routine, _, nums = str(self.notes['free']).partition(':')
            try:
                self.free = (routine, [int(n) for n in nums.split('/')])
            except ValueError:
                raise TableError(f'{where}: free=ROUTINE:N/N/... names result fields by number')

    def has(self, note):
        return note in self.notes


def parse(path):
    types, procs = {}, []
    for lineno, line in enumerate(open(path, encoding='utf-8'), 1):
        where = f'{path}:{lineno}'
        line = line.rstrip('\n')
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        if line.startswith('type '):
            parts = line.split()
            flags = set(parts[4:])
            if len(parts) < 4 or not flags <= {'ctx', 'word', 'flat'}:
                raise TableError(f'{where}: bad type line')
            types[parts[1]] = (parts[2], parts[3], 'ctx' in flags)
            if 'word' in flags:
                WORDS.add(parts[1])
            if 'flat' in flags:
                FLAT.add(parts[1])
            continue
        cols = [c.strip() for c in line.split('|')]
        if len(cols) != 5:
            raise TableError(f'{where}: {len(cols)} columns, not 5')
        fields = lambda c: [] if c == '-' else [Field(t, where) for t in c.split(';')]
        notes = [] if cols[4] == '-' else [n.strip() for n in cols[4].split(',')]
        procs.append(Proc(int(cols[0]), cols[1], fields(cols[2]), fields(cols[3]), notes, where))
    nums = [p.num for p in procs]
    if len(set(nums)) != len(nums):
        raise TableError(f'{path}: a procedure number appears twice')
    for p in procs:
        for f in p.over + p.back:
            if f.base not in PRIMS and f.base not in types:
                raise TableError(f'{p.where}: unknown type "{f.base}"')
        for rec in (p.over, p.back):
            names = {f.name for f in rec}
            for f in rec:
                if f.array and f.bound and f.bound not in names:
                    raise TableError(f'{p.where}: "{f.name}" bounded by unknown "{f.bound}"')
        if p.has('batch') and not (p.back and p.back[0].first and batch_array(p)):
            raise TableError(f'{p.where}: a batch result starts with ^count and has an array')
        back = {f.name: f for f in p.back}
        over = {f.name: f for f in p.over}
        for h in p.hidden:
            if h not in back:
                raise TableError(f'{p.where}: hide names no result field "{h}"')
        for d in p.direct:
            if d not in back or not back[d].array or back[d].optarray or back[d].optelem or \
                    (back[d].base != 'opaque' and not p.has('filter')):
                raise TableError(f'{p.where}: direct names no opaque result array "{d}"')
        for f in p.over + p.back:
            if f.base == 'opaque' and (not f.array or f.optarray or f.optelem):
                raise TableError(f'{p.where}: opaque "{f.name}" is not an array')
        for text, size, _ in p.buffers:
            if back.get(text) is None or back[text].base != 'string' or back[text].opt or \
                    over.get(size) is None or over[size].base not in WORDS | {'size_t'}:
                raise TableError(f'{p.where}: buffer=TEXT/SIZE names a string result and a '
                                 'number argument')
        for r in p.rewrites:
            if r not in over or r not in back or not over[r].opt or not back[r].opt or \
                    over[r].base != back[r].base or over[r].array or back[r].array:
                raise TableError(f'{p.where}: rewrite names an optional argument and result '
                                 f'"{r}"')
        for f in p.over:
            if f.optarray:
                raise TableError(f'{p.where}: an optional array "{f.name}" is a result only')
        if p.has('walk') and not (p.has('cursor') and any(f.name == 'cursor' for f in p.back)):
            raise TableError(f'{p.where}: walk needs the cursor note and a cursor result')
        for f in p.back:
            if f.optarray and not f.bound:
                raise TableError(f'{p.where}: the optional array "{f.name}" is bounded by a '
                                 'count')
        if p.order is not None:
            want = sorted(n for n, _ in call_fields(types, p))
            if sorted(p.order) != want:
                raise TableError(f'{p.where}: order= names the call form\'s fields '
                                 f'{"/".join(want)}')
        if p.free:
            fields = memory_order(p.back)
            for n in p.free[1]:
                if not 1 <= n <= len(fields):
                    raise TableError(f'{p.where}: free names result field {n} of {len(fields)}')
            named = [fields[n - 1] for n in p.free[1]]
            for f in named:
                if f.array and f.base not in WORDS | FLAT and array_count(p, named, f) < 0:
                    raise TableError(f'{p.where}: free gives the array "{f.name}" without '
                                     f'its number "{f.bound}"')
    return types, procs


def batch_array(p):
    arrays = [f for f in p.back if f.array]
    return arrays[-1] if arrays else None


def batch_arrays(p):
    """A batch's result arrays in memory order: the call form takes one buffer for each."""
    return [f for f in memory_order(p.back) if f.array]


def ctype(types, base):
    if base in PRIMS:
        return PRIMS[base][0]
    t = types[base][0]
    return t[:-1].rstrip() + ' *' if t.endswith('*') else t


def is_pointer_type(types, base):
    return ctype(types, base).endswith('*')


def adapter(types, base):
    return f'ez_{base}'


def memory_order(rec):
    """Fields as they stand in memory and in the call form: a count sent first stands right
    after the array it counts (or after the last array when none names it)."""
    firsts = [f for f in rec if f.first]
    rest = [f for f in rec if not f.first]
    out = []
    for f in rest:
        out.append(f)
        if f.array:
            for c in list(firsts):
                if f.bound == c.name:
                    out.append(c)
                    firsts.remove(c)
    arrays = [i for i, f in enumerate(out) if f.array]
    at = arrays[-1] + 1 if arrays else len(out)
    return out[:at] + firsts + out[at:]


def member(types, f, direct=False):
    ct = ctype(types, f.base)
    sep = '' if ct.endswith('*') else ' '
    if f.optarray:
        # The optional cell that holds the array, and the array's own count.
        return f'  struct {{\n    uint32_t {f.name}_len;\n    {ct}{sep}**{f.name}_val;\n  }} {f.name};'
    if f.optelem:
        return f'  struct {{\n    uint32_t {f.name}_len;\n    {ct}{sep}**{f.name}_val;\n  }} {f.name};'
    if f.optopt:
        return f'  {ct}{sep}**{f.name};'
    if f.array:
        lent = f'\n    {ct}{sep}*{f.name}_lent;' if direct else ''
        return (f'  struct {{\n    uint32_t {f.name}_len;\n    {ct}{sep}*{f.name}_val;{lent}\n'
                f'  }} {f.name};')
    if f.opt:
        return f'  {ct}{sep}*{f.name};'
    return f'  {ct}{sep}{f.name};'


def leading_counts(rec):
    """Counts sent first that bound no array of their record: the number of entries of every
    array there (a batch's count beside arrays bounded by the maximum)."""
    return [f for f in rec if f.first and not any(g.array and g.bound == f.name for g in rec)]


def room_expr(p):
    """What the caller allowed the server to send in each result array: the maximum argument,
    else the number of a list sent; None when the arguments bound nothing."""
    mx = next((f for f in p.over if f.name == 'maximum' and not f.array and not f.opt), None)
    if mx is not None:
        return 'dbx_bound(over.maximum)'
    lst = next((f for f in p.over if not f.opt and not f.array and
                any(g.array and g.bound == f.name for g in p.over)), None)
    if lst is not None:
        return f'dbx_bound(over.{lst.name})'
    return None


def bound_expr(rec, f, r='r->'):
    if not f.bound:
        return '~0u'
    b = next(g for g in rec if g.name == f.bound)
    if b.opt:
        return f'dbx_bound({r}{b.name} ? *{r}{b.name} : 0)'
    return f'dbx_bound({r}{b.name})'


def field_code(types, rec, f, direct=False):
    a = adapter(types, f.base)
    if f.array and f.base == 'opaque':
        lent = f'r->{f.name}.{f.name}_lent' if direct else 'NULL'
        return (f'  if (!dbx_bytes(x, &r->{f.name}.{f.name}_val, &r->{f.name}.{f.name}_len, {lent}, '
                f'{bound_expr(rec, f)})) return FALSE;')
    if f.optarray:
        return (f'  if (!xdr_ez_p2array(x, (char ***)&r->{f.name}.{f.name}_val, &r->{f.name}.{f.name}_len, '
                f'{bound_expr(rec, f)}, sizeof **r->{f.name}.{f.name}_val, {a}, 0)) return FALSE;')
    if f.optelem:
        return (f'  if (!xdr_ez_parray(x, (char ***)&r->{f.name}.{f.name}_val, &r->{f.name}.{f.name}_len, '
                f'{bound_expr(rec, f)}, sizeof **r->{f.name}.{f.name}_val, {a}, 0)) return FALSE;')
    if f.optopt:
        return f'  if (!xdr_ez_ppointer(x, (char ***)&r->{f.name}, sizeof **r->{f.name}, {a}, 0)) return FALSE;'
    if f.array and f.base in WORDS:
        return (f'  if (!dbx_words(x, (uint32_t **)&r->{f.name}.{f.name}_val, &r->{f.name}.{f.name}_len, '
                f'{bound_expr(rec, f)})) return FALSE;')
    if f.opt and f.base in WORDS:
        return f'  if (!dbx_opt_word(x, (uint32_t **)&r->{f.name})) return FALSE;'
    if f.array:
        return (f'  if (!xdr_ez_array(x, (char **)&r->{f.name}.{f.name}_val, &r->{f.name}.{f.name}_len, '
                f'{bound_expr(rec, f)}, sizeof *r->{f.name}.{f.name}_val, {a}, 0)) return FALSE;')
    if f.opt:
        return f'  if (!xdr_ez_pointer(x, (char **)&r->{f.name}, sizeof *r->{f.name}, {a}, 0)) return FALSE;'
    return f'  if (!{a}(x, &r->{f.name}, 0)) return FALSE;'


def record_names(p):
    return f'db_{p.name[3:] if p.name.startswith("db_") else p.name}_V3'


def gen_records(types, p, out):
    base = record_names(p)
    out.append(f'/* {p.num} {p.stub} */')
    out.append(f'typedef struct {base}_over {{')
    out.append('  int32_t reserved;')
    if not p.has('nohandle'):
        out.append('  db_db_h_t handle;')
    for f in memory_order(p.over):
        out.append(member(types, f))
    out.append(f'}} {base}_over;')
    out.append(f'typedef struct {base}_back {{')
    out.append('  db_status_t status;')
    for f in memory_order(p.back):
        out.append(member(types, f, f.name in p.direct))
    out.append(f'}} {base}_back;')
    if 'filters' in p.local:
        out.append('/* Not exported: the stand-in and the tests reach them through the client. */')
    api = '' if 'filters' in p.local else 'QL_API '
    out.append(f'{api}bool_t xdr_{base}_over(XDR *xdrs, {base}_over *record);')
    out.append(f'{api}bool_t xdr_{base}_back(XDR *xdrs, {base}_back *record);')


def call_fields(types, p):
    """The call form after the handle, as (key, parameter) pairs in the general order: one
    parameter per argument field in memory order, then the out-pointers.  The key is the
    field's name, an out-pointer's its parameter name (NAME_out beside an argument NAME)."""
    params = []
    skip = set()
    for f in memory_order(p.over):
        ct = ctype(types, f.base)
        sep = '' if ct.endswith('*') else ' '
        if f.name in p.rewrites:
            params.append((f.name, f'{ct}{sep}*{f.name}'))
        elif f.optelem:
            params.append((f.name, f'{ct}{sep}const *const *{f.name}'))
        elif f.array:
            params.append((f.name, f'const {ct} *{f.name}' if not ct.endswith('*')
                           else f'{ct} const *{f.name}'))
        elif f.opt:
            params.append((f.name, f'{ct} *{f.name}' if ct.endswith('*') else f'const {ct} *{f.name}'))
        elif ct == 'char *':
            params.append((f.name, f'const char *{f.name}'))
        else:
            params.append((f.name, f'{ct} {f.name}'))
        skip.add(f.name)
    if p.has('batch'):
        for arr in batch_arrays(p):
            params.append((arr.name, f'{ctype(types, arr.base)} *{arr.name}'))
        params.append((p.back[0].name, f'{ctype(types, p.back[0].base)} *{p.back[0].name}'))
    else:
        texts = {t for t, _, _ in p.buffers}
        for f in memory_order(p.back):
            if f.name in p.rewrites or f.name in p.hidden:
                continue
            o = out_name(p, f)
            if f.name in texts:
                params.append((o, f'char *{o}'))
                continue
            ct = ctype(types, f.base)
            sep = '' if ct.endswith('*') else ' '
            if f.optarray or f.optopt:
                params.append((o, f'{ct}{sep}**{o}'))
            else:
                params.append((o, f'{ct}{sep}*{o}'))
    return params


def stub_params(types, p):
    params = [] if p.has('nohandle') else ['db_db_h_t handle']
    fields = call_fields(types, p)
    if p.order is not None:
        by_key = dict(fields)
        fields = [(k, by_key[k]) for k in p.order]
    params += [param for _, param in fields]
    if p.has('nohandle'):
        params.append('CLIENT *client')
    return params


def out_name(p, f):
    return f.name + ('_out' if any(g.name == f.name for g in p.over) and
                     f.name not in p.rewrites else '')


def gen_stub_decl(types, p, out):
    if p.has('stub'):
        return
    decl = f'int {p.stub}({", ".join(stub_params(types, p)) or "void"});'
    if 'stub' not in p.local:
        out.append(f'QL_API {decl}')
        return
    # Seen only by storeclient's own sources (DB_PROCS_LOCAL), hidden from every other module.
    out.append('#ifdef DB_PROCS_LOCAL')
    out.append(f'__attribute__((visibility("hidden"))) {decl}')
    out.append('#endif')


def gen_filters(types, p, out):
    base = record_names(p)
    for dir_, rec, lead in (('over', p.over, True), ('back', p.back, False)):
        if p.has('filter'):
            continue
        out.append(f'bool_t xdr_{base}_{dir_}(XDR *x, {base}_{dir_} *r) {{')
        for f in rec:
            if f.first:
                out.append(field_code(types, rec, f, not lead and f.name in p.direct))
        if lead:
            out.append('  if (!dbx_reserved(x, &r->reserved)) return FALSE;')
            if not p.has('nohandle'):
                out.append('  if (!xdr_db_db_h_t(x, &r->handle)) return FALSE;')
        else:
            out.append('  if (!xdr_int(x, &r->status)) return FALSE;')
        for f in rec:
            if not f.first:
                out.append(field_code(types, rec, f, not lead and f.name in p.direct))
        # An optional array holds exactly the number its count gives (an absent count or array
        # counting 0), since the caller takes both.
        for a in [g for g in rec if g.optarray and g.bound]:
            c = next(g for g in rec if g.name == a.bound)
            value = f'(r->{c.name} != NULL ? dbx_bound(*r->{c.name}) : 0u)' if c.opt else \
                f'dbx_bound(r->{c.name})'
            out.append(f'  if (x->x_op == XDR_DECODE &&')
            out.append(f'      {value} != (r->{a.name}.{a.name}_val != NULL ? r->{a.name}.{a.name}_len : 0u)) return FALSE;')
        # A count sent first is the number of entries of the arrays after it.
        for c in leading_counts(rec):
            value = f'*r->{c.name}' if c.opt else f'r->{c.name}'
            guard = f' && r->{c.name} != NULL' if c.opt else ''
            for a in [g for g in rec if g.array]:
                out.append(f'  if (x->x_op == XDR_DECODE{guard} &&')
                out.append(f'      dbx_bound({value}) != r->{a.name}.{a.name}_len) return FALSE;')
        out.append('  return TRUE;')
        out.append('}')
        out.append('')


def rewrite_back(out, r):
    # The reply's value replaces the caller's variable; what a record held becomes the
    # caller's, and what the caller's held stays its own.
    out.append(f'  if ({r} != NULL && back.{r} != NULL) {{')
    out.append(f'    *{r} = *back.{r};')
    out.append(f'    memset(back.{r}, 0, sizeof *back.{r});')
    out.append('  }')


def gen_stub(types, p, out):
    if p.has('stub'):
        return
    base = record_names(p)
    out.append(f'int {p.stub}({", ".join(stub_params(types, p)) or "void"}) {{')
    if p.has('nozero'):
        out.append('  if (cursor == NULL || *cursor == 0) return 0;')
    out.append(f'  {base}_over over;')
    out.append('  memset(&over, 0, sizeof over);')
    out.append(f'  {base}_back back;')
    out.append('  memset(&back, 0, sizeof back);')
    if not p.has('nohandle'):
        out.append('  over.handle = handle;')
    done = set()
    # Plain fields first: an array's own count comes from its bound field.
    for f in memory_order(p.over) + [g for g in memory_order(p.over) if g.array]:
        ct = ctype(types, f.base)
        sep = '' if ct.endswith('*') else ' '
        if f.array:
            if f.name in done:
                stars = '**' if f.optelem else '*'
                out.append(f'  over.{f.name}.{f.name}_val = ({ct}{sep}{stars}){f.name};')
                out.append(f'  over.{f.name}.{f.name}_len = {bound_expr(p.over, f, "over.")};')
            done.add(f.name)
        elif f.opt:
            out.append(f'  over.{f.name} = ({ct}{sep}*){f.name};')
        elif ct.endswith('*'):
            out.append(f'  over.{f.name} = ({ct}){f.name};')
        else:
            out.append(f'  over.{f.name} = {f.name};')
    for d in sorted(p.direct):
        # Decoded straight into the caller's buffer, which holds the maximum the call sent.
        out.append(f'  if ({d} != NULL) {{')
        out.append(f'    back.{d}.{d}_val = back.{d}.{d}_lent = {d};')
        out.append(f'    back.{d}.{d}_len = {room_expr(p) or "0"};')
        out.append('  }')
    out.append('  int status = 0;')
    client = 'client' if p.has('nohandle') else 'dbrpc_client_of(handle)'
    out.append(f'  CLIENT *clnt = {client};')
    out.append(f'  if (dbrpc_call(&kCall_{p.num}, clnt, &over, &back, &status) != 0) return status;')
    if p.has('batch'):
        c, arrays = p.back[0], batch_arrays(p)
        mx = next((f for f in p.over if f.name == 'maximum'), None)
        if mx is not None:
            test = ' ||\n      '.join(f'back.{a.name}.{a.name}_len > dbx_bound(over.maximum)'
                                      for a in arrays)
            out.append(f'  if ({test})')
            out.append(f'    return dbrpc_refuse(&kCall_{p.num}, clnt, &back);')
        if p.has('cursor'):
            out.append('  if (cursor != NULL) *cursor = back.cursor != NULL ? *back.cursor : 0;')
        for r in sorted(p.rewrites - {'cursor'}):
            rewrite_back(out, r)
        out.append(f'  const uint32_t n = back.{c.name} != NULL ? dbx_bound(*back.{c.name}) : 0;')
        for arr in arrays:
            if arr.name in p.direct:
                continue
            out.append(f'  if ({arr.name} != NULL && n != 0) {{')
            out.append(f'    memcpy({arr.name}, back.{arr.name}.{arr.name}_val, n * sizeof *{arr.name});')
            # The count equals the array's own: every element is the caller's now, and the
            # release frees the block alone.
            out.append(f'    back.{arr.name}.{arr.name}_len = 0;')
            out.append('  }')
        out.append(f'  if ({c.name} != NULL) *{c.name} = ({ctype(types, c.base)})n;')
    else:
        if p.has('walk'):
            # A cursor sent absent or 0 ends the walk: that reply hands nothing over.
            out.append('  if (back.cursor == NULL || *back.cursor == 0) {')
            out.append('    if (cursor != NULL) *cursor = 0;')
            out.append(f'    dbrpc_release(&kCall_{p.num}, clnt, &back);')
            out.append('    return status;')
            out.append('  }')
        room = room_expr(p)
        arrays = [f for f in p.back if f.array and not f.optarray]
        if room is not None and arrays:
            # More entries than the caller made room for: nothing is copied.
            test = ' ||\n      '.join(f'back.{f.name}.{f.name}_len > {room}' for f in arrays)
            out.append(f'  if ({test})')
            out.append(f'    return dbrpc_refuse(&kCall_{p.num}, clnt, &back);')
        texts = {t: (sz, strict) for t, sz, strict in p.buffers}
        fits = [(t, sz) for t, sz, strict in p.buffers if strict]
        if fits:
            # A text that does not fit its buffer is not cut: nothing is written.
            back_names = {f.name: f for f in p.back}
            test = ' ||\n      '.join(
                f'({out_name(p, back_names[t])} != NULL && back.{t} != NULL && '
                f'!dbx_fits(back.{t}, over.{sz}))' for t, sz in fits)
            out.append(f'  if ({test}) {{')
            out.append(f'    dbrpc_release(&kCall_{p.num}, clnt, &back);')
            out.append('    return DB_S_NAME_TOO_LONG;')
            out.append('  }')
        for f in memory_order(p.back):
            if f.name == 'cursor' and p.has('cursor'):
                out.append('  if (cursor != NULL && back.cursor != NULL) *cursor = *back.cursor;')
                continue
            if f.name in p.rewrites:
                rewrite_back(out, f.name)
                continue
            if f.name in p.hidden:
                continue
            o = out_name(p, f)
            if f.name in texts:
                size = f'over.{texts[f.name][0]}'
                out.append(f'  if ({o} != NULL && back.{f.name} != NULL && {size} > 0) {{')
                out.append(f'    dbx_copy_text({o}, back.{f.name}, (size_t){size});')
                out.append('  }')
                continue
            if f.optarray:
                # The array itself passes to the caller, NULL when it is absent beside a count
                # sent.
                b = next(g for g in p.back if g.name == f.bound)
                val = f'back.{f.name}.{f.name}_val'
                sent = f' && ({val} != NULL || back.{b.name} != NULL)' if b.opt else ''
                out.append(f'  if ({o} != NULL{sent}) {{')
                out.append(f'    *{o} = {val} != NULL ? *{val} : NULL;')
                out.append(f'    if ({val} != NULL) *{val} = NULL;')
                out.append(f'    back.{f.name}.{f.name}_len = 0;')
                out.append('  }')
            elif f.array:
                out.append(f'  if ({o} != NULL && back.{f.name}.{f.name}_len != 0) {{')
                out.append(f'    memcpy({o}, back.{f.name}.{f.name}_val, back.{f.name}.{f.name}_len * sizeof *{o});')
                out.append(f'    memset(back.{f.name}.{f.name}_val, 0, back.{f.name}.{f.name}_len * sizeof *{o});')
                out.append('  }')
            elif f.opt:
                out.append(f'  if ({o} != NULL && back.{f.name} != NULL) {{')
                out.append(f'    *{o} = *back.{f.name};')
                out.append(f'    memset(back.{f.name}, 0, sizeof *back.{f.name});')
                out.append('  }')
            else:
                out.append(f'  if ({o} != NULL) {{')
                out.append(f'    *{o} = back.{f.name};')
                out.append(f'    memset(&back.{f.name}, 0, sizeof back.{f.name});')
                out.append('  }')
    out.append(f'  dbrpc_release(&kCall_{p.num}, clnt, &back);')
    out.append('  return status;')
    out.append('}')
    out.append('')


def free_params(types, p):
    """The values a rebuild routine takes: per named result field, what the stub handed over
    (an optional field's value, a plain field, an array's elements)."""
    fields = memory_order(p.back)
    params = ['db_db_h_t handle']
    for n in p.free[1]:
        f = fields[n - 1]
        ct = ctype(types, f.base)
        sep = '' if ct.endswith('*') else ' '
        params.append(f'{ct}{sep}*{f.name}' if f.array or f.optopt else f'{ct}{sep}{f.name}')
    return params


def gen_free_decl(types, p, out):
    if p.free:
        out.append(f'QL_API int {p.free[0]}({", ".join(free_params(types, p))});')


def array_count(p, named, f):
    """Which of a rebuild routine's values is the number of the array f: its bound, else a
    count sent first; -1 for none."""
    counts = [f.bound] + [c.name for c in leading_counts(p.back)]
    for name in counts:
        for i, g in enumerate(named):
            if g.name == name:
                return i
    return -1


def gen_free(types, p, out):
    if not p.free:
        return
    base = record_names(p)
    fields = memory_order(p.back)
    named = [fields[n - 1] for n in p.free[1]]
    out.append(f'int {p.free[0]}({", ".join(free_params(types, p))}) {{')
    out.append(f'  static const dbrpc_cell_t cells[] = {{')
    for f in named:
        if f.optarray:
            count = array_count(p, named, f)
            out.append(f'      {{offsetof({base}_back, {f.name}.{f.name}_val), sizeof({ctype(types, f.base)}), '
                       f'DBRPC_CELL_OPT_ARRAY, {count}, offsetof({base}_back, {f.name}.{f.name}_len), '
                       f'ez_{f.base}}},')
        elif f.optopt:
            out.append(f'      {{offsetof({base}_back, {f.name}), sizeof {f.name}, DBRPC_CELL_NEW, '
                       f'-1, 0, ezp_{f.base}}},')
        elif f.array:
            count = array_count(p, named, f)
            out.append(f'      {{offsetof({base}_back, {f.name}.{f.name}_val), sizeof(void *), '
                       f'DBRPC_CELL_ARRAY, {count}, offsetof({base}_back, {f.name}.{f.name}_len), '
                       f'nullptr}},')
        elif f.opt:
            out.append(f'      {{offsetof({base}_back, {f.name}), sizeof {f.name}, DBRPC_CELL_NEW, '
                       f'-1, 0, ez_{f.base}}},')
        else:
            out.append(f'      {{offsetof({base}_back, {f.name}), sizeof {f.name}, '
                       f'DBRPC_CELL_PLACE, -1, 0, nullptr}},')
    out.append('  };')
    out.append(f'  const void *values[] = {{{", ".join("&" + f.name for f in named)}}};')
    out.append(f'  {base}_back back;')
    out.append('  memset(&back, 0, sizeof back);')
    out.append(f'  dbrpc_rebuild_free(&kCall_{p.num}, dbrpc_client_of(handle), &back, cells, '
               f'{len(named)}, values);')
    out.append('  return 0;')
    out.append('}')
    out.append('')


HEAD = '''/* Generated by db_procs_gen.py from db_procs.tbl: do not edit. */
'''


def header(types, procs):
    out = [HEAD.rstrip('\n'),
           '/*',
           ' * The procedures of the VOB database protocol: per procedure its argument record',
           ' * (db_<procedure>_V3_over: the reserved word, the database handle unless the procedure',
           ' * reaches a server host, the arguments), its result record (db_<procedure>_V3_back: the',
           ' * status, the results), their filters and its stub.  Stubs return a database status',
           ' * ("db_server/dbrpc.h"); out-pointers may be NULL, and an optional result sent absent',
           ' * leaves its out variable unchanged.  Server-host stubs take the RPC client last.',
           ' */',
           '#ifndef DB_SERVER_DB_PROCS_H',
           '#define DB_SERVER_DB_PROCS_H',
           '',
           '#include <stdint.h>',
           '',
           '#include <rpc/rpc.h>',
           '',
           '#include "db_server/db_proto.h"',
           '#include "ql/export.h"',
           '#include "tbs/tbs_cr.h"',
           '#include "tbs/vob_xdr_ckout.h"',
           '#include "tbs/vob_xdr_event.h"',
           '#include "tbs/vob_xdr_mastership.h"',
           '#include "tbs/vob_xdr_repl.h"',
           '',
           'QL_BEGIN_DECLS',
           '']
    for p in procs:
        gen_records(types, p, out)
        gen_stub_decl(types, p, out)
        gen_free_decl(types, p, out)
        out.append('')
    out += ['QL_END_DECLS', '', '#endif', '']
    return '\n'.join(out)


def source(types, procs):
    out = [HEAD.rstrip('\n'),
           '// The filters and stubs of every row; the frame they call is dbrpc_frame.cpp.',
           '#define DB_PROCS_LOCAL 1',
           '#include "db_server/db_procs.h"',
           '',
           '#include <stddef.h>',
           '#include <string.h>',
           '',
           '#include "dbrpc_frame.h"',
           '',
           'namespace {',
           '']
    body = []
    for p in procs:
        gen_filters(types, p, body)
    rebuild = []
    for p in procs:
        gen_free(types, p, rebuild)
    text = '\n'.join(body + rebuild)
    bases = {f.base for p in procs for f in p.over + p.back}
    refs = sorted(b for b in bases if re.search(rf'\bezp_{b}\b', text))
    used = sorted(b for b in bases if re.search(rf'\bez_{b}\b', text) or b in refs)
    for b in used:
        if b in PRIMS:
            expr = PRIMS[b][1]
        else:
            ct, flt, ctx = types[b]
            expr = f'{flt}(x, ({ct} *)p{", 0" if ctx else ""})'
        out.append(f'int ez_{b}(XDR *x, void *p, ez_xdr_context_t) {{ return {expr}; }}')
    for b in refs:
        out.append(f'// An optional {b} held by reference.')
        out.append(f'int ezp_{b}(XDR *x, void *p, ez_xdr_context_t) {{')
        out.append(f'  return xdr_ez_pointer(x, (char **)p, sizeof({ctype(types, b)}), ez_{b}, 0);')
        out.append('}')
    out.append('')
    for p in procs:
        if p.has('stub'):
            continue
        base = record_names(p)
        maps = p.notes.get('map')
        out.append(f'const dbrpc_call_t kCall_{p.num} = {{{p.num}, "{p.stub}", "{p.name}_V3", '
                   f'(xdrproc_t)xdr_{base}_over, (xdrproc_t)xdr_{base}_back, '
                   f'{maps if maps else "nullptr"}}};')
    out += ['', '}  // namespace', '', 'extern "C" {', '']
    out += body
    for p in procs:
        gen_stub(types, p, out)
    out += rebuild
    out.append('// The filters whose names are not exported, for the stand-in, the tests and the fuzz')
    out.append('// target of this tree (the shapes table reaches them here).')
    out.append('QL_API xdrproc_t dbrpc_unexported_filter(uint32_t proc, int back);')
    out.append('xdrproc_t dbrpc_unexported_filter(uint32_t proc, int back) {')
    out.append('  switch (proc) {')
    for p in procs:
        if 'filters' in p.local:
            base = record_names(p)
            out.append(f'    case {p.num}:')
            out.append(f'      return back ? (xdrproc_t)xdr_{base}_back : (xdrproc_t)xdr_{base}_over;')
    out.append('    default:')
    out.append('      return nullptr;')
    out.append('  }')
    out.append('}')
    out.append('')
    out += ['}  // extern "C"', '']
    # The mappings of results, by procedure, for dbrpc_c_stub_exit_after.
    out.append('const dbrpc_map_entry_t dbrpc_result_maps[] = {')
    for p in procs:
        if p.notes.get('map'):
            out.append(f'    {{{p.num}, {p.notes["map"]}}},')
    out.append('    {0, nullptr}};')
    out.append('')
    return '\n'.join(out)


def dispatch(types, procs):
    out = [HEAD.rstrip('\n'),
           '// The stand-in\'s view of the table: the row of its shapes table (db_procs_shapes.h)',
           '// and typed traits per procedure number.',
           '#ifndef TESTBED_VOBDB_DB_PROCS_DISPATCH_H',
           '#define TESTBED_VOBDB_DB_PROCS_DISPATCH_H',
           '',
           '#include <cstddef>',
           '#include <cstdint>',
           '',
           '#include "db_server/db_procs.h"',
           '',
           '// The filters of the rows whose encoders storeclient does not export.',
           'extern "C" xdrproc_t dbrpc_unexported_filter(uint32_t proc, int back);',
           '',
           'namespace dbgen {',
           '',
           'template <class R>',
           'inline bool_t unexported(uint32_t proc, int back, XDR *x, R *r) {',
           '  return reinterpret_cast<bool_t (*)(XDR *, R *)>(dbrpc_unexported_filter(proc, back))(x, r);',
           '}',
           '',
           'struct Shape {',
           '  uint32_t proc;',
           '  const char *procedure;',
           '  const char *stub;',
           '  xdrproc_t over;',
           '  size_t over_size;',
           '  xdrproc_t back;',
           '  size_t back_size;',
           '  bool nohandle;',
           '  // The filters called through their own types (a call through xdrproc_t is for the',
           '  // RPC library, which knows the record\'s type by the procedure).',
           '  bool_t (*over_filter)(XDR *, void *);',
           '  bool_t (*back_filter)(XDR *, void *);',
           '};',
           '']
    out.append('template <uint32_t P>')
    out.append('struct Proc;')
    for p in procs:
        base = record_names(p)
        out.append(f'template <>')
        out.append(f'struct Proc<{p.num}> {{')
        out.append(f'  using Over = {base}_over;')
        out.append(f'  using Back = {base}_back;')
        out.append(f'  static constexpr const char *name = "{p.name}";')
        if 'filters' in p.local:
            out.append(f'  static bool_t over(XDR *x, Over *r) {{ return unexported({p.num}, 0, x, r); }}')
            out.append(f'  static bool_t back(XDR *x, Back *r) {{ return unexported({p.num}, 1, x, r); }}')
        else:
            out.append(f'  static bool_t over(XDR *x, Over *r) {{ return xdr_{base}_over(x, r); }}')
            out.append(f'  static bool_t back(XDR *x, Back *r) {{ return xdr_{base}_back(x, r); }}')
        out.append('};')
    out += ['', '}  // namespace dbgen', '', '#endif', '']
    return '\n'.join(out)


def write_if_changed(path, text):
    try:
        if open(path, encoding='utf-8').read() == text:
            return
    except OSError:
        pass
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def shapes(types, procs):
    # Apart from the traits: its rows are initialised when the program starts, with a lambda
    # pair each, in every translation unit that includes them, and two sources read the table.
    out = [HEAD.rstrip('\n'),
           '// The stand-in\'s shapes table: a row per procedure, for the dispatch and the fuzz',
           '// target.',
           '#ifndef TESTBED_VOBDB_DB_PROCS_SHAPES_H',
           '#define TESTBED_VOBDB_DB_PROCS_SHAPES_H',
           '',
           '#include "testbed/vobdb/db_procs_dispatch.h"',
           '',
           'namespace dbgen {',
           '',
           'inline const Shape kShapes[] = {']
    for p in procs:
        base = record_names(p)
        if 'filters' in p.local:
            fo = f'dbrpc_unexported_filter({p.num}, 0)'
            fb = f'dbrpc_unexported_filter({p.num}, 1)'
            lo = f'unexported({p.num}, 0, x, static_cast<{base}_over *>(r))'
            lb = f'unexported({p.num}, 1, x, static_cast<{base}_back *>(r))'
        else:
            fo, fb = f'(xdrproc_t)xdr_{base}_over', f'(xdrproc_t)xdr_{base}_back'
            lo = f'xdr_{base}_over(x, static_cast<{base}_over *>(r))'
            lb = f'xdr_{base}_back(x, static_cast<{base}_back *>(r))'
        out.append(f'    {{{p.num}, "{p.name}", "{p.stub}", {fo}, '
                   f'sizeof({base}_over), {fb}, sizeof({base}_back), '
                   f'{"true" if p.has("nohandle") else "false"}, '
                   f'[](XDR *x, void *r) {{ return {lo}; }}, '
                   f'[](XDR *x, void *r) {{ return {lb}; }}}},')
    out.append('};')
    out.append('inline constexpr size_t kShapeCount = sizeof kShapes / sizeof kShapes[0];')
    out += ['', '}  // namespace dbgen', '', '#endif', '']
    return '\n'.join(out)


def main(argv):
    if len(argv) not in (5, 6):
        sys.stderr.write(__doc__)
        return 2
    try:
        types, procs = parse(argv[1])
    except TableError as e:
        sys.stderr.write(f'{e}\n')
        return 1
    write_if_changed(argv[2], header(types, procs))
    write_if_changed(argv[3], source(types, procs))
    write_if_changed(argv[4], dispatch(types, procs))
    write_if_changed(os.path.join(os.path.dirname(argv[4]), 'db_procs_shapes.h'),
                     shapes(types, procs))
    if len(argv) == 6:
        with open(argv[5], 'w', encoding='utf-8') as f:
            f.write('')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
