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


if __name__ == '__main__':
    unittest.main()
