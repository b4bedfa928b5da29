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
        self.refused('5 | db_x | - | n: int; v: db_dbid_t<n>* | -\n', 'count sent first')
        self.refused('5 | db_x | ^n: int; v: db_dbid_t<n>* | - | -\n', 'result only')
        self.refused('5 | db_x | t: int | t: int* | copyback=t\n', 'copyback=')
        self.refused('5 | db_x | a: int; b: int | - | call=b\n', 'call=')
        self.refused('5 | db_x | - | - | local=everything\n', 'local=')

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

    def test_handed_over_copied_back_interleaved_and_local(self):
        path = table('227 | db_replica_get_epoch_row | replica: u_long | ^count: int*; '
                     'entries: db_dbid_t<count>* | free=db_replica_free_epoch_row:1/2, '
                     'local=filters\n'
                     '461 | db_obj_tasks_associate | object: u_long; task: db_dbid_t* | '
                     'task: db_dbid_t* | copyback=task, local=stub\n'
                     '362 | db_rolemap_get_info | rolemap: u_long; limit: int | data: db_dbid_t* | '
                     'call=rolemap/data/limit\n')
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
        self.assertIn('*entries = *back.entries.entries_val;', '\n'.join(out))
        out = []
        gen.gen_free(types, row, out)
        self.assertIn('DBRPC_CELL_PARRAY, 1,', '\n'.join(out))
        self.assertEqual(['db_db_h_t handle', 'uint32_t object', 'db_dbid_t *task'],
                         gen.stub_params(types, task))
        out = []
        gen.gen_stub(types, task, out)
        self.assertIn('*task = *back.task;', '\n'.join(out))
        self.assertEqual(['db_db_h_t handle', 'uint32_t rolemap', 'db_dbid_t *data',
                          'int32_t limit'], gen.stub_params(types, interleaved))
        # Local names: declared for the library's own sources only, hidden; the stand-in's
        # dispatch has the filters of its own.
        header = gen.header(types, procs)
        self.assertIn('#ifdef DB_PROCS_LOCAL\n__attribute__((visibility("hidden"))) bool_t '
                      'xdr_db_replica_get_epoch_row_V3_over', header)
        self.assertIn('__attribute__((visibility("hidden"))) int db_obj_tasks_associate(', header)
        self.assertIn('QL_API bool_t xdr_db_obj_tasks_associate_V3_over', header)
        dispatch = gen.dispatch(types, procs)
        self.assertIn('inline bool_t xdr_db_replica_get_epoch_row_V3_back', dispatch)
        self.assertIn('return local::xdr_db_replica_get_epoch_row_V3_over(x, r);', dispatch)


if __name__ == '__main__':
    unittest.main()
