// Releasing what the stubs hand over: record frees on records decoded from bytes written by
// hand, the array forms in their argument orders, and the generic result rebuild, also when a
// cell cannot be allocated.  Each case runs in a child whose leak check sees what is left.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "db_failing_cell.h"
#include "db_hosts.h"
#include "db_words.h"
#include "dbrpc_frame.h"

namespace {

using dbtest::decode_words;

class DbFreeTest : public dbtest::DbHosts {};

bool_t event(XDR *x, vob_event_info_t *e) { return xdr_vob_event_info_t(x, e, 0); }
bool_t task(XDR *x, vob_task_info_t *t) { return xdr_vob_task_info_t(x, t, 0); }
bool_t oplog_record(XDR *x, db_oplog_entry_t *e) { return xdr_db_oplog_entry_t(x, e, 0); }

TEST_F(DbFreeTest, RecordsAndArrays) {
  const auto r = with_db([](testbed::Vobdb &) {
    // An event: area 0, kind 1, time 2.3, user "u", group "g", no full name, host "h",
    // comment "cc", dbid 5, operation 6.
    vob_event_info_t e{};
    DB_CHECK(decode_words(event,
                          "00000000 00000001 00000002 00000003 00000001 75000000 00000001 "
                          "67000000 FFFFFFFF 00000001 68000000 00000002 63630000 00000005 "
                          "00000006",
                          &e));
    DB_CHECK(e.user != nullptr && std::string(e.comment) == "cc" && e.op == 6);
    DB_CHECK_EQ(0, db_event_free(nullptr, &e));
    DB_CHECK(e.user == nullptr && e.comment == nullptr);

    // Operation-log entries, the array before its number.
    const char *entry =
        "00000001 00000002 00000003 00000000 00000001 00000001 00000007 00000003 00000003 "
        "61626300 00000004 00000005";
    db_oplog_entry_t entries[2] = {};
    DB_CHECK(decode_words(oplog_record, entry, &entries[0]));
    DB_CHECK(decode_words(oplog_record, entry, &entries[1]));
    DB_CHECK_EQ(0, db_oplog_free_entries(nullptr, entries, 2));

    // Tasks: the number before the array, for both routines.
    vob_task_info_t tasks[2] = {};
    for (int round = 0; round < 2; ++round) {
      DB_CHECK(decode_words(task, "00000007 00000001 00000003 74736B00", &tasks[0]));
      DB_CHECK(decode_words(task, "00000008 00000002 00000001 78000000", &tasks[1]));
      DB_CHECK(std::string(tasks[1].name) == "x");
      DB_CHECK_EQ(0, round == 0 ? db_obj_free_tasks(nullptr, 2, tasks)
                                : db_task_free_tasks(nullptr, 2, tasks));
    }
    // A policy's entries go with their record.
    db_policy_data_t policy{};
    policy.entry_count = 1;
    policy.entries.entries_len = 1;
    policy.entries.entries_val =
        static_cast<db_policy_entry_t *>(calloc(1, sizeof(db_policy_entry_t)));
    DB_CHECK_EQ(0, db_policy_free_data(nullptr, &policy));
    DB_CHECK_EQ(0, db_effective_acl_free_data(nullptr, nullptr));
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The cells of a rebuild of procedure 344's result: count, then the three arrays numbered by it.
const dbrpc_call_t kCrdes = {344, "db_ver_get_elems_crdes", "db_ver_get_elems_crdes_V3",
                             (xdrproc_t)xdr_db_ver_get_elems_crdes_V3_over,
                             (xdrproc_t)xdr_db_ver_get_elems_crdes_V3_back, nullptr};
int ez_count(XDR *x, void *p, ez_xdr_context_t) { return xdr_int(x, static_cast<int *>(p)); }
const dbrpc_cell_t kCells[] = {
    {offsetof(db_ver_get_elems_crdes_V3_back, count), sizeof(int32_t), DBRPC_CELL_NEW, -1, 0,
     ez_count},
    {offsetof(db_ver_get_elems_crdes_V3_back, elements.elements_val), sizeof(void *),
     DBRPC_CELL_ARRAY, 0, offsetof(db_ver_get_elems_crdes_V3_back, elements.elements_len),
     nullptr},
    {offsetof(db_ver_get_elems_crdes_V3_back, seconds.seconds_val), sizeof(void *),
     DBRPC_CELL_ARRAY, 0, offsetof(db_ver_get_elems_crdes_V3_back, seconds.seconds_len),
     nullptr},
    {offsetof(db_ver_get_elems_crdes_V3_back, thirds.thirds_val), sizeof(void *),
     DBRPC_CELL_ARRAY, 0, offsetof(db_ver_get_elems_crdes_V3_back, thirds.thirds_len), nullptr},
};

// A result of one optional text, to show a value whose cell fails freed by its own filter.
struct TextBack {
  db_status_t status;
  char **text;
};
int ez_text(XDR *x, void *p, ez_xdr_context_t) {
  return xdr_ez_string8(x, static_cast<char **>(p), -1);
}
bool_t text_back(XDR *x, TextBack *r) {
  return xdr_int(x, &r->status) &&
         xdr_ez_pointer(x, reinterpret_cast<char **>(&r->text), sizeof(char *), ez_text, 0);
}
const dbrpc_call_t kText = {0, "text", "text", (xdrproc_t)text_back, (xdrproc_t)text_back,
                            nullptr};
const dbrpc_cell_t kTextCell[] = {
    {offsetof(TextBack, text), sizeof(char *), DBRPC_CELL_NEW, -1, 0, ez_text}};

using dbtest::failing_cell;
using dbtest::g_cells_left;

TEST_F(DbFreeTest, ResultRebuild) {
  const auto r = with_db([](testbed::Vobdb &) {
    dbrpc::set_cell_alloc(failing_cell);
    for (int fail : {-1, 0}) {
      g_cells_left = fail;
      // Arrays as the decoder allocates them.
      int32_t count = 2;
      uint32_t *arrays[3];
      for (uint32_t *&a : arrays) a = static_cast<uint32_t *>(calloc(2, sizeof(uint32_t)));
      const void *values[] = {&count, &arrays[0], &arrays[1], &arrays[2]};
      db_ver_get_elems_crdes_V3_back back{};
      dbrpc_rebuild_free(&kCrdes, nullptr, &back, kCells, 4, values);

      char *text = strdup("handed over");
      const void *text_values[] = {&text};
      TextBack tb{};
      dbrpc_rebuild_free(&kText, nullptr, &tb, kTextCell, 1, text_values);
    }
    dbrpc::set_cell_alloc(nullptr);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
