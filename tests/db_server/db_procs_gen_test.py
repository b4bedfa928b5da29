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

    def test_handed_over_arrays_cells_and_walks(self):
        self.refused('5 | db_x | v: db_dbid_t<n>*; n: int | - | -\n', 'handed over')
        self.refused('5 | db_x | - | v: string* | walk\n', 'walk needs')
        self.refused('5 | db_x | - | n: int*; v: string<n>* | free=db_f:2\n', 'without its number')
        path = table('type tbs_byte_t tbs_byte_t xdr_tbs_byte_t flat\n'
                     'type db_rcursor_h_t db_rcursor_h_t xdr_db_rcursor_h_t word\n'
                     '294 | db_user_get_image | user: u_long | ^length: int*; kind: int*; '
                     'bytes: tbs_byte_t<length>* | local, free=db_user_free_image:1/2\n'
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
        self.assertIn('DBRPC_CELL_ARRAY_NEW, -1,', '\n'.join(out))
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
        # A local row's filters stay out of the public header and reach the testbed by table.
        self.assertNotIn('xdr_db_user_get_image_V3_back', gen.header(types, procs))
        self.assertIn('dbrpc_local_filters()[0].back(x, r)', gen.dispatch(types, procs))


if __name__ == '__main__':
    unittest.main()
