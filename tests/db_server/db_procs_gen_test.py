"""The procedure table's generator: it refuses a malformed table with the line at fault, and
places a count sent first after its array in memory and in the call form."""

import importlib.util
import os
import sys
import tempfile
import unittest

spec = importlib.util.spec_from_file_location('gen', sys.argv.pop(1))
gen = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gen)

TYPES = 'type db_dbid_t db_dbid_t xdr_db_dbid_t word\n'


def table(text):
    f = tempfile.NamedTemporaryFile('w', suffix='.tbl', delete=False)
    f.write(TYPES + text)
    f.close()
    return f.name


class GenTest(unittest.TestCase):
    def refused(self, text, what):
        path = table(text)
        try:
            with self.assertRaises(gen.TableError) as e:
                gen.parse(path)
            self.assertIn(what, str(e.exception))
            self.assertIn(f'{path}:2', str(e.exception))
        finally:
            os.unlink(path)

    def test_refusals(self):
        self.refused('5 | db_x | a: nosuch | - | -\n', 'unknown type')
        self.refused('5 | db_x | a: int | - | sometimes\n', 'unknown note')
        self.refused('5 | db_x | a: int\n', 'columns')
        self.refused('5 | db_x | a: db_dbid_t<n> | - | -\n', 'bounded by unknown')
        self.refused('5 | db_x | - | c: int*; v: db_dbid_t<m>; m: int | batch\n', 'batch')
        self.refused('5 | db_x | - | n: int | hide=m\n', 'hide names no result')
        self.refused('5 | db_x | s: long | n: int | buffer=n/s\n', 'buffer=')
        self.refused('5 | db_x | - | n: int | free=db_f:2\n', 'field 2 of 1')
        self.refused('5 | db_x | - | n: int; v: string<n> | free=db_f:2\n', 'without its number')
        self.refused('5 | db_x | - | n: int; v: db_dbid_t<>* | -\n', 'bounded by a count')
        self.refused('5 | db_x | ^n: int; v: db_dbid_t<n>* | - | -\n', 'result only')
        self.refused('5 | db_x | t: int | t: int* | rewrite=t\n', 'rewrite')
        self.refused('5 | db_x | t: int* | t: u_int* | rewrite=t\n', 'rewrite')
        self.refused('5 | db_x | a: int; b: int | - | order=b\n', 'order=')
        self.refused('5 | db_x | - | - | hidden=everything\n', 'hidden=')

    def test_count_first_stands_after_its_array(self):
        path = table('240 | db_events_delete | ^number: int; events: db_dbid_t<number> | - | list\n')
        try:
            types, procs = gen.parse(path)
        finally:
            os.unlink(path)
        p = procs[0]
        self.assertEqual(['events', 'number'], [f.name for f in gen.memory_order(p.over)])
        self.assertEqual(['db_db_h_t handle', 'const db_dbid_t *events', 'int32_t number'],
                         gen.stub_params(types, p))
        self.assertEqual('db_events_delete', p.name)


    def test_hidden_buffer_and_rebuild(self):
        path = table('16 | db_obj_get_name | dbid: u_long; size: long | number: long; '
                     'name: string | hide=number, buffer=name/size\n'
                     '354 | db_ver_get_elems | ^number: int; versions: db_dbid_t<number> | '
                     '^count: int*; maximum: int; elements: db_dbid_t<maximum> | '
                     'array, hide=maximum, free=db_ver_free_elems:3/2\n')
        try:
            types, procs = gen.parse(path)
        finally:
            os.unlink(path)
        name, elems = procs
        self.assertEqual(['db_db_h_t handle', 'uint32_t dbid', 'int32_t size', 'char *name'],
                         gen.stub_params(types, name))
        self.assertEqual(['db_db_h_t handle', 'const db_dbid_t *versions', 'int32_t number',
                          'db_dbid_t *elements', 'int32_t *count'], gen.stub_params(types, elems))
        self.assertEqual(['db_db_h_t handle', 'int32_t count', 'db_dbid_t *elements'],
                         gen.free_params(types, elems))
        out = []
        gen.gen_free(types, elems, out)
        text = '\n'.join(out)
        # The count goes into a new cell; the elements with the count beside them (value 0).
        self.assertIn('offsetof(db_ver_get_elems_V3_back, count), sizeof count, DBRPC_CELL_NEW', text)
        self.assertIn('sizeof(void *), DBRPC_CELL_ARRAY, 0,', text)
        # A count sent first is the number of entries of the array beside it.
        filters = []
        gen.gen_filters(types, elems, filters)
        self.assertIn('dbx_bound(*r->count) != r->elements.elements_len', '\n'.join(filters))

    def test_opaque_direct_fit_and_two_array_batches(self):
        path = table('24 | db_slink_get_text | link: u_long; size: long | size: long; '
                     'text: string | hide=size, fit=text/size\n'
                     '119 | db_attr_next_bytes | value: u_long; maximum: int | ^count: int*; '
                     'maximum: int; bytes: opaque<maximum> | batch, direct=bytes\n'
                     '132 | db_obj_next_attrs | maximum: int | ^count: int*; maximum: int; '
                     'types: db_dbid_t<maximum>; more: db_dbid_t<maximum> | batch\n')
        try:
            types, procs = gen.parse(path)
        finally:
            os.unlink(path)
        text, value, attrs = procs
        out = []
        gen.gen_stub(types, text, out)
        # A text that does not fit is refused rather than cut.
        self.assertIn('!dbx_fits(back.text, over.size)', '\n'.join(out))
        self.assertIn('return DB_S_NAME_TOO_LONG;', '\n'.join(out))
        # The block is decoded into the caller's buffer, bounded by the maximum, never freed.
        self.assertEqual(['db_db_h_t handle', 'uint32_t value', 'int32_t maximum',
                          'char *bytes', 'int32_t *count'], gen.stub_params(types, value))
        records = []
        gen.gen_records(types, value, records)
        self.assertIn('char *bytes_lent;', '\n'.join(records))
        out = []
        gen.gen_filters(types, value, out)
        self.assertIn('dbx_bytes(x, &r->bytes.bytes_val, &r->bytes.bytes_len, '
                      'r->bytes.bytes_lent, dbx_bound(r->maximum))', '\n'.join(out))
        out = []
        gen.gen_stub(types, value, out)
        stub = '\n'.join(out)
        self.assertIn('back.bytes.bytes_val = back.bytes.bytes_lent = bytes;', stub)
        self.assertNotIn('memcpy(bytes', stub)
        # One buffer per array, each bounded by the maximum.
        self.assertEqual(['db_db_h_t handle', 'int32_t maximum', 'db_dbid_t *types',
                          'db_dbid_t *more', 'int32_t *count'], gen.stub_params(types, attrs))
        out = []
        gen.gen_stub(types, attrs, out)
        self.assertIn('back.more.more_len > dbx_bound(over.maximum)', '\n'.join(out))

    def test_new_note_refusals(self):
        # fit is no flag: it names its TEXT/SIZE pairs.
        self.refused('5 | db_x | s: long | n: string | fit\n', 'pairs')
        self.refused('5 | db_x | - | ^c: int*; m: int; v: db_dbid_t<m> | direct=v\n',
                     'direct names no opaque')
        self.refused('5 | db_x | b: opaque | - | -\n', 'not an array')
        self.refused('5 | db_x | ^n: int; b: opaque<n>* | - | list\n', 'not an array')

    def test_refusals_of_the_call_form_notes(self):
        self.refused('5 | db_x | a: int | b: int* | order=a\n', 'order=')
        self.refused('5 | db_x | a: int | a: int* | rewrite=a\n', 'rewrite')
        self.refused('5 | db_x | s: int | t: string | fit=t\n', 'pairs')
        self.refused('5 | db_x | s: string | t: string | fit=t/s\n', 'buffer=')

    def test_optional_forms_order_and_hidden_filters(self):
        path = table('type tbs_oid_t tbs_oid_t xdr_tbs_oid_t ctx\n'
                     'type db_dump_h_t db_dump_h_t xdr_db_dump_h_t word\n'
                     '86 | db_do_get_info_remote | derived: u_long; want: int | ^number: int*; '
                     'elements: db_dbid_t<number>*; data: tbs_oid_t** | remote, '
                     'order=derived/want/number/elements/data, free=db_f:1/2/3\n'
                     '336 | db_cr_lookup_by_dos | number: int; dos: tbs_oid_t*<number> | '
                     '^count: int*; bound: int; records: db_dbid_t<bound> | array, hide=bound, '
                     'hidden\n'
                     '151 | db_dump_more | dump: u_long; size: int | size: int; text: string | '
                     'hide=size, fit=text/size\n'
                     '152 | db_dump_close | dump: db_dump_h_t* | dump: db_dump_h_t* | '
                     'rewrite=dump\n'
                     '102 | db_two | cursor: db_rcursor_h_t*; maximum: int | ^count: int*; '
                     'cursor: db_rcursor_h_t*; maximum: int; a: tbs_oid_t<maximum>; '
                     'b: int<maximum> | cursor, batch\n'
                     'type db_rcursor_h_t db_rcursor_h_t xdr_db_rcursor_h_t word\n')
        try:
            types, procs = gen.parse(path)
        finally:
            os.unlink(path)
        info, lookup, more, close, two = procs
        # The call form in the order the note gives; optional arrays and references are
        # handed out whole.
        self.assertEqual(['db_db_h_t handle', 'uint32_t derived', 'int32_t want',
                          'int32_t *number', 'db_dbid_t **elements', 'tbs_oid_t **data'],
                         gen.stub_params(types, info))
        self.assertEqual(['db_db_h_t handle', 'int32_t number', 'tbs_oid_t const *const *dos',
                          'db_dbid_t *records', 'int32_t *count'], gen.stub_params(types, lookup))
        self.assertEqual(['db_db_h_t handle', 'db_dump_h_t *dump'], gen.stub_params(types, close))
        self.assertEqual(['db_db_h_t handle', 'db_rcursor_h_t *cursor', 'int32_t maximum',
                          'tbs_oid_t *a', 'int32_t *b', 'int32_t *count'],
                         gen.stub_params(types, two))
        filters = []
        gen.gen_filters(types, info, filters)
        text = '\n'.join(filters)
        self.assertIn('xdr_ez_p2array(x, (char ***)&r->elements.elements_val', text)
        self.assertIn('xdr_ez_ppointer(x, (char ***)&r->data', text)
        # An optional array bounded by a count sent first holds exactly that many.
        self.assertIn('(r->number != NULL ? dbx_bound(*r->number) : 0u) != '
                      '(r->elements.elements_val != NULL ? r->elements.elements_len : 0u)', text)
        filters = []
        gen.gen_filters(types, lookup, filters)
        self.assertIn('xdr_ez_parray(x, (char ***)&r->dos.dos_val', '\n'.join(filters))
        out = []
        gen.gen_free(types, info, out)
        self.assertIn('DBRPC_CELL_OPT_ARRAY, 1,', '\n'.join(out))
        self.assertIn('DBRPC_CELL_NEW, -1, 0, ezp_tbs_oid_t', '\n'.join(out))
        stubs = []
        gen.gen_stub(types, more, stubs)
        self.assertIn('!dbx_fits(back.text, over.size)', '\n'.join(stubs))
        self.assertIn('return DB_S_NAME_TOO_LONG;', '\n'.join(stubs))
        stubs = []
        gen.gen_stub(types, lookup, stubs)
        self.assertIn('back.records.records_len > dbx_bound(over.number)', '\n'.join(stubs))
        # Hidden rows: declared without the export marker, reached through the accessor.
        head = gen.header(types, procs)
        self.assertIn('\nbool_t xdr_db_cr_lookup_by_dos_V3_over(', head)
        self.assertIn('QL_API bool_t xdr_db_dump_more_V3_over(', head)
        self.assertIn('case 336:', gen.source(types, procs))
        self.assertIn('dbrpc_unexported_filter(336, 0)', gen.shapes(types, procs))


    def test_handed_over_copied_back_interleaved_and_local(self):
        path = table('227 | db_replica_get_epoch_row | replica: u_long | ^count: int*; '
                     'entries: db_dbid_t<count>* | free=db_replica_free_epoch_row:1/2, '
                     'hidden\n'
                     '461 | db_obj_tasks_associate | object: u_long; task: db_dbid_t* | '
                     'task: db_dbid_t* | rewrite=task, hidden=stub\n'
                     '362 | db_rolemap_get_info | rolemap: u_long; limit: int | data: db_dbid_t* | '
                     'order=rolemap/data/limit\n')
        try:
            types, procs = gen.parse(path)
        finally:
            os.unlink(path)
        row, task, interleaved = procs
        self.assertEqual(['db_db_h_t handle', 'uint32_t replica', 'db_dbid_t **entries',
                          'int32_t *count'], gen.stub_params(types, row))
        out = []
        gen.gen_filters(types, row, out)
        text = '\n'.join(out)
        self.assertIn('xdr_ez_p2array(x, (char ***)&r->entries.entries_val', text)
        # The count and the array's presence and length agree, or the decode fails.
        self.assertIn('(r->count != NULL ? dbx_bound(*r->count) : 0u) != '
                      '(r->entries.entries_val != NULL ? r->entries.entries_len : 0u)', text)
        out = []
        gen.gen_stub(types, row, out)
        self.assertIn('*entries = back.entries.entries_val != NULL ? *back.entries.entries_val : NULL;',
                      '\n'.join(out))
        out = []
        gen.gen_free(types, row, out)
        self.assertIn('DBRPC_CELL_OPT_ARRAY, 1,', '\n'.join(out))
        self.assertEqual(['db_db_h_t handle', 'uint32_t object', 'db_dbid_t *task'],
                         gen.stub_params(types, task))
        out = []
        gen.gen_stub(types, task, out)
        self.assertIn('*task = *back.task;', '\n'.join(out))
        self.assertEqual(['db_db_h_t handle', 'uint32_t rolemap', 'db_dbid_t *data',
                          'int32_t limit'], gen.stub_params(types, interleaved))
        # Hidden names: the filters unexported, reached through the accessor; the stub
        # declared for the library's own sources only.
        header = gen.header(types, procs)
        self.assertIn('\nbool_t xdr_db_replica_get_epoch_row_V3_over(', header)
        self.assertIn('#ifdef DB_PROCS_LOCAL\n__attribute__((visibility("hidden"))) int '
                      'db_obj_tasks_associate(', header)
        self.assertIn('QL_API bool_t xdr_db_obj_tasks_associate_V3_over', header)
        self.assertIn('dbrpc_unexported_filter(227, 0)', gen.shapes(types, procs))
        self.assertIn('return unexported(227, 0, x, r);', gen.dispatch(types, procs))


    def test_handed_over_arrays_cells_and_walks(self):
        self.refused('5 | db_x | v: db_dbid_t<n>*; n: int | - | -\n', 'a result only')
        self.refused('5 | db_x | - | v: string* | walk\n', 'walk needs')
        self.refused('5 | db_x | - | n: int*; v: string<n>* | free=db_f:2\n', 'without its number')
        path = table('type tbs_byte_t tbs_byte_t xdr_tbs_byte_t flat\n'
                     'type db_rcursor_h_t db_rcursor_h_t xdr_db_rcursor_h_t word\n'
                     '294 | db_user_get_image | user: u_long | ^length: int*; kind: int*; '
                     'bytes: tbs_byte_t<length>* | hidden, free=db_user_free_image:1/2\n'
                     '309 | db_g | - | version: db_dbid_t*; definition: string** | '
                     'free=db_free_g:2\n'
                     '301 | db_n | cursor: db_rcursor_h_t* | cursor: db_rcursor_h_t*; '
                     'name: string* | cursor, walk\n')
        try:
            types, procs = gen.parse(path)
        finally:
            os.unlink(path)
        image, procdef, walk = procs
        # The array is handed over whole: its cell's pointer goes out, its count after it.
        self.assertEqual(['db_db_h_t handle', 'uint32_t user', 'int32_t *kind',
                          'tbs_byte_t **bytes', 'int32_t *length'], gen.stub_params(types, image))
        # Bytes hold no memory: the free routine takes them without their number.
        self.assertEqual(['db_db_h_t handle', 'int32_t kind', 'tbs_byte_t *bytes'],
                         gen.free_params(types, image))
        out = []
        gen.gen_free(types, image, out)
        self.assertIn('DBRPC_CELL_OPT_ARRAY, -1,', '\n'.join(out))
        filters = []
        gen.gen_filters(types, image, filters)
        text = '\n'.join(filters)
        self.assertIn('xdr_ez_p2array(x, (char ***)&r->bytes.bytes_val', text)
        # The array holds exactly the number beside it.
        self.assertIn('(r->length != NULL ? dbx_bound(*r->length) : 0u) != '
                      '(r->bytes.bytes_val != NULL ? r->bytes.bytes_len : 0u)', text)
        self.assertEqual(['db_db_h_t handle', 'db_dbid_t *version', 'char ***definition'],
                         gen.stub_params(types, procdef))
        self.assertEqual(['db_db_h_t handle', 'char **definition'], gen.free_params(types, procdef))
        stub = []
        gen.gen_stub(types, walk, stub)
        self.assertIn('if (back.cursor == NULL || *back.cursor == 0) {', '\n'.join(stub))
        # A hidden row's filters are not exported and reach the testbed through the accessor.
        self.assertNotIn('QL_API bool_t xdr_db_user_get_image_V3_back', gen.header(types, procs))
        self.assertIn('dbrpc_unexported_filter(294, 1)', gen.shapes(types, procs))


if __name__ == '__main__':
    unittest.main()
