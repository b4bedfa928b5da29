// The object and VOB modules' message tables: texts and catalogue ids by index.
#include "vob/object/ob_msgs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vob/object/obj_msgs.h"

namespace {

struct TableCase {
  const imsg_msg_table_t *table;
  const char *subsystem;
  int set;
  int count;
  // Id at index count - 1. Ids have gaps, so it exceeds the count: 106 entries end at id 237.
  int last_id;
};

TEST(ObjectTables, HeadsAndIdsStandByIndex) {
  const TableCase cases[] = {
      {_obj_vob_msg_table_adr(), "vob/obj", 32, 106, 237},
      {_ob_vob_msg_table_adr(), "vob/ob", 25, 113, 178},
  };
  for (const TableCase &c : cases) {
    SCOPED_TRACE(c.subsystem);
    const imsg_msg_table_t *t = c.table;
    EXPECT_STREQ(t->library, "vob_lib");
    EXPECT_STREQ(t->subsystem, c.subsystem);
    EXPECT_EQ(t->set, c.set);
    // Fatal on mismatch, because the next line indexes ids with the expected count and could read
    // past a shorter table.
    ASSERT_EQ(t->count, c.count);
    EXPECT_EQ(t->ids[c.count - 1], c.last_id);
    // Strictly rising ids rule out duplicates as well as misplaced entries; the loop starts at 1
    // because each id is compared with its predecessor.
    for (int i = 1; i < t->count; ++i) EXPECT_LT(t->ids[i - 1], t->ids[i]) << i;
  }
  // Repeated calls must yield the same table address, not a fresh copy.
  EXPECT_EQ(_obj_vob_msg_table_adr(), _obj_vob_msg_table_adr());
}

TEST(ObjectTables, TextsTheReadsPrint) {
  struct Text {
    const imsg_msg_table_t *table;
    int index;
    int id;
    const char *text;
  };
  const imsg_msg_table_t *obj = _obj_vob_msg_table_adr();
  const imsg_msg_table_t *ob = _ob_vob_msg_table_adr();
  const Text texts[] = {
      {obj, 0, 21, "%s=\"%s:%s\" (%s)"},
      {obj, 90, 216, "Unknown mergetype - possibly set by newer client.\n"},
      {obj, 99, 231, "    obj_next_batch_hlinks: start trans for next %d db records.\n"},
      {obj, 100, 232,
       "    obj_next_batch_hlinks: server does not support new RPC, falling back to single "
       "transaction RPC.\n"},
      {ob, 84, 108, "Unable to scan VOB for sync-locked elements.\n"},
      {ob, 87, 111, "VOB creation is disallowed between client and heterogeneous server \"%s\".\n"},
      {ob, 99, 162,
       "Searching for evil twins not supported at feature level %d (requires feature level "
       "%d).\n"},
      {ob, 106, 170, "\"%s\" objects are not available at VOB feature level %d.\n"},
  };
  // The indices are used without a bounds check, so they must stay below the counts asserted
  // above: at most 100 of 106 for obj and 106 of 113 for ob.
  for (const Text &t : texts) {
    SCOPED_TRACE(t.index);
    EXPECT_EQ(t.table->ids[t.index], t.id);
    EXPECT_STREQ(t.table->texts[t.index], t.text);
  }
}

TEST(ObjectTables, ArgumentsFillTheTextInOrder) {
  char out[256];
  // The 10 is a table index, not a catalogue id. The three values differ, so arguments taken in
  // the wrong order would change the text.
  imsg_snprintf(out, sizeof out, _ob_vob_msg_table_adr(), 10, 3, 1, 2);
  EXPECT_STREQ(out,
               "Transaction on 3 VOB(s) was not completed consistently (1 VOB(s) committed, 2 "
               "VOB(s) aborted).\n");
}

}  // namespace
