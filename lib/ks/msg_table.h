// Private to lib/ks: message tables made from one list each.  A table's list is a macro that
// takes X and expands X(name, id, text) once per message, in index order: `name` is the index's
// name for the code that prints it, `id` the catalogue message number, `text` the built-in
// text.  The index enum, the texts and the ids all come from that one list, so an index, its
// text and its id cannot drift apart.  Indexes and ids are the documented ones: a message is
// never moved or renumbered.
#ifndef KS_MSG_TABLE_H
#define KS_MSG_TABLE_H

#include <stdint.h>

#include "ks/imsg.h"

// The three views of a list entry.
#define KS_MSG_NAME(name, id, text) name,
#define KS_MSG_ID(name, id, text) id,
#define KS_MSG_TEXT(name, id, text) text,

// Defines the table record `table` of a module from its list, with its texts and ids as
// `table`Texts and `table`Ids; the count is the list's length.  Used inside the module's
// anonymous namespace; each module names its table after itself, so that modules compiled in
// one batch keep their tables apart.
#define KS_MSG_TABLE(table, list, library, subsystem, set)                              \
  const char *const table##Texts[] = {list(KS_MSG_TEXT)};                               \
  const uint16_t table##Ids[] = {list(KS_MSG_ID)};                                      \
  const imsg_msg_table_t table = {                                                      \
      library,      subsystem, set, uint16_t(sizeof table##Ids / sizeof table##Ids[0]), \
      table##Texts, table##Ids}

#endif
