#!/usr/bin/env python3
"""Checks of the public entries' generator: one row of every form and flag against output
written out by hand, and the tables it refuses.

    vob_entries_gen_test.py GENERATOR
"""

import importlib.util
import sys
import unittest

GEN = None

TABLE = '''\
# a comment
module vob_kind pos lib/vob/vob_kind include vob/kind/kind.h with vob/kind/types.h
vob_kind_get | framed | kind_get | vob_ob_vobh_t vobh, tbs_dbid_t dbid, int *out | tbs_status_t | The kind.
vob_kind_two | framed:src,dst[n] | kind_two(src, dst, n) | vob_ob_vobh_t src, vob_ob_vobh_t *dst, int32_t n | tbs_status_t | Two.
vob_kind_none | nohandle | kind_none | - | tbs_status_t | None.
vob_kind_is | traced | kind_is(vobh, 1, write ? 2 : 1) | vob_ob_vobh_t vobh, int write | int | A predicate.
vob_kind_leaf | plain | kind_leaf | int item, const char **name | tbs_status_t | Plain.
vob_kind_own | own | - | vob_ob_vobh_t vobh | tbs_status_t | Own.
vob_kind_hid | framed hidden | kind_hid | vob_ob_vobh_t vobh | tbs_status_t | Hidden.
vob_kind_unc | traced uncalled | kind_unc | vob_ob_vobh_t vobh | tbs_status_t | Uncalled.
vob_kind_ck | framed fac=vob/ck_do | kind_ck | vob_ob_vobh_t vobh | tbs_status_t | Checker.
'''


def generate(text):
    return GEN.generate(GEN.parse(text))


class Output(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inc, cls.src = generate(TABLE)
        cls.public = cls.inc['vob/api/vob_kind.h']
        cls.private = cls.src['vob_kind_hidden.h']
        cls.source = cls.src['vob_kind_entries.cpp']
        cls.shapes = cls.src['vob_entries_shapes.h']

    def test_public_header_holds_the_exported_rows_with_their_contract(self):
        self.assertIn('#include "vob/api/vob_base.h"\n#include "vob/kind/types.h"\n', self.public)
        self.assertIn('\n/* The kind. */\nQL_API tbs_status_t vob_kind_get(vob_ob_vobh_t vobh, '
                      'tbs_dbid_t dbid, int *out);\n', self.public)
        self.assertIn('QL_API tbs_status_t vob_kind_none(void);\n', self.public)
        self.assertIn('QL_API tbs_status_t vob_kind_own(vob_ob_vobh_t vobh);\n', self.public)
        for hidden in ('vob_kind_hid', 'vob_kind_unc'):
            self.assertNotIn(hidden, self.public)
        self.assertTrue(self.public.startswith('/* Generated'))
        self.assertIn('#ifndef VOB_API_VOB_KIND_H\n#define VOB_API_VOB_KIND_H\n', self.public)

    def test_private_header_declares_hidden_rows_and_every_site(self):
        self.assertIn('\n/* Hidden. */\ntbs_status_t vob_kind_hid(vob_ob_vobh_t vobh);\n',
                      self.private)
        self.assertIn('tbs_status_t vob_kind_unc(vob_ob_vobh_t vobh);\n', self.private)
        self.assertIn('#include "vob/kind/kind.h"\n', self.private)
        self.assertIn('inline constexpr Site vob_kind_get{"vob_kind_get", "lib/vob/vob_kind", 3, '
                      '"vob"};\n', self.private)
        self.assertIn('inline constexpr Site vob_kind_ck{"vob_kind_ck", "lib/vob/vob_kind", 11, '
                      '"vob/ck_do"};\n', self.private)

    def test_framed_row_passes_its_arguments_and_asserts_the_type(self):
        self.assertIn(
            'tbs_status_t vob_kind_get(vob_ob_vobh_t vobh, tbs_dbid_t dbid, int *out) {\n'
            '  return vob::api::framed(vob::api::sites::vob_kind_get, vobh, '
            '[&] { return kind_get(vobh, dbid, out); });\n}\n'
            'static_assert(std::is_same_v<decltype(&vob_kind_get), decltype(&kind_get)>,\n'
            '              "vob_kind_get passes its arguments to kind_get as they are");\n',
            self.source)

    def test_multi_handle_row_walks_its_handles_in_order(self):
        self.assertIn(
            '  return vob::api::multi(vob::api::sites::vob_kind_two, [&](auto &&f_) { f_(src); '
            'for (int64_t i_ = 0; dst != nullptr && i_ < int64_t(n); ++i_) f_(dst[i_]); },\n'
            '                         [&] { return kind_two(src, dst, n); });\n', self.source)
        self.assertNotIn('decltype(&kind_two)', self.source)

    def test_other_forms(self):
        self.assertIn('tbs_status_t vob_kind_none(void) {\n  return vob::api::nohandle('
                      'vob::api::sites::vob_kind_none, [&] { return kind_none(); });\n}\n',
                      self.source)
        self.assertIn('int vob_kind_is(vob_ob_vobh_t vobh, int write) {\n  return '
                      'vob::api::traced(vob::api::sites::vob_kind_is, [&] { return '
                      'kind_is(vobh, 1, write ? 2 : 1); });\n}\n', self.source)
        self.assertIn('  return vob::api::plain(vob::api::sites::vob_kind_leaf, [&] { return '
                      'kind_leaf(item, name); });\n', self.source)
        self.assertIn('  return vob::api::framed(vob::api::sites::vob_kind_ck, vobh, [&] { '
                      'return kind_ck(vobh); });\n', self.source)
        self.assertNotIn('vob_kind_own(vob_ob_vobh_t vobh) {', self.source)

    def test_shapes_table(self):
        for row in ('{"vob_kind_get", "framed", "lib/vob/vob_kind", 3, true, false}',
                    '{"vob_kind_two", "multi", "lib/vob/vob_kind", 4, true, false}',
                    '{"vob_kind_none", "nohandle", "lib/vob/vob_kind", 5, true, false}',
                    '{"vob_kind_own", "own", "lib/vob/vob_kind", 8, true, false}',
                    '{"vob_kind_hid", "framed", "lib/vob/vob_kind", 9, false, false}',
                    '{"vob_kind_unc", "traced", "lib/vob/vob_kind", 10, false, true}'):
            self.assertIn(row, self.shapes)

    def test_an_unused_parameter_is_marked(self):
        inc, src = generate('module vob_k pos lib/vob/vob_k\n'
                            'vob_k_x | traced | k_x(a) | int a, const char *unused | int | X.\n')
        self.assertIn('  (void)unused;\n', src['vob_k_entries.cpp'])


class Refused(unittest.TestCase):
    def refused(self, rows, words):
        with self.assertRaises(GEN.TableError) as e:
            generate('module vob_k pos lib/vob/vob_k\n' + rows)
        self.assertIn(words, str(e.exception))

    def test_unknown_form(self):
        self.refused('vob_k_x | wrapped | k_x | int a | int | X.\n', 'unknown form "wrapped"')

    def test_unknown_flag(self):
        self.refused('vob_k_x | traced secret | k_x | int a | int | X.\n', 'unknown flag')

    def test_duplicate_entry(self):
        self.refused('vob_k_x | traced | k_x | int a | int | X.\n'
                     'vob_k_x | plain | k_x | int a | int | X.\n',
                     'entry "vob_k_x" already at line 2')

    def test_call_naming_no_parameter(self):
        self.refused('vob_k_x | traced | k_x(b, 1) | int a | int | X.\n',
                     'the call names no parameter')

    def test_handle_that_is_not_a_parameter(self):
        self.refused('vob_k_x | framed:vobh,other[n] | k_x | vob_ob_vobh_t vobh, int32_t n | '
                     'int | X.\n', 'handle "other" is not a parameter')

    def test_row_with_missing_column(self):
        self.refused('vob_k_x | traced | k_x | int a | int\n', 'a row has 6 columns')

    def test_row_before_any_section(self):
        with self.assertRaises(GEN.TableError):
            generate('vob_k_x | traced | k_x | int a | int | X.\n')


if __name__ == '__main__':
    spec = importlib.util.spec_from_file_location('vob_entries_gen', sys.argv.pop(1))
    GEN = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(GEN)
    unittest.main()
