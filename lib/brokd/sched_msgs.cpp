// The scheduler modules' message table: catalogue "brokd_lib", subsystem "scheduler", set 1.
#include "sched_msgs.h"

#include <stdint.h>

#include "brokd/sched.h"

namespace {

#define SCHED_MSG_TEXT(name, id, text) text,
#define SCHED_MSG_ID(name, id, text) id,
// Both arrays expand the same list, so equal positions describe the same message: position 0 pairs
// id 1 with the text about a task's id.
const char *const kSchedMsgsTexts[] = {SCHED_MSG_LIST(SCHED_MSG_TEXT)};
const uint16_t kSchedMsgsIds[] = {SCHED_MSG_LIST(SCHED_MSG_ID)};
#undef SCHED_MSG_TEXT
#undef SCHED_MSG_ID

// Keeps the id array's length equal to the count that the table below announces.
static_assert(sizeof kSchedMsgsIds / sizeof kSchedMsgsIds[0] == sched::SCHED_MSG_COUNT);

const imsg_msg_table_t kSchedMsgsTable = {
    "brokd_lib",     sched::kSubsystem, 1, uint16_t(sched::SCHED_MSG_COUNT),
    kSchedMsgsTexts, kSchedMsgsIds};

}  // namespace

const imsg_msg_table_t *sched::table() { return &kSchedMsgsTable; }

extern "C" const imsg_msg_table_t *_sched_brokd_msg_table_adr(void) { return &kSchedMsgsTable; }
