// The scheduler's records on the wire, their vocabularies and the text forms of job and task ids.
#include <stdio.h>
#include <stdlib.h>

#include "brokd/sched.h"
#include "ks/ks_xdr.h"
#include "sched_msgs.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"

namespace {

using ez = ez_xdrproc_t;

int sched_xdr_text(XDR *xdrs, char **s) { return xdr_ez_string8(xdrs, s, -1); }

int u32(XDR *xdrs, uint32_t *v) { return xdr_u_int(xdrs, v); }
int i32(XDR *xdrs, int32_t *v) { return xdr_int(xdrs, v); }
int time64(XDR *xdrs, int64_t *v) { return orvex_xdr_int64(xdrs, v); }
// Passes the value through a local enum_t, because xdr_enum wants that type while the records keep
// their enums as int32_t. The field is written back after success alone, so a failed decode leaves
// it as it was.
int enum32(XDR *xdrs, int32_t *v) {
  enum_t e = static_cast<enum_t>(*v);
  if (!xdr_enum(xdrs, &e)) return 0;
  *v = static_cast<int32_t>(e);
  return 1;
}

// Fits the text filter to the element signature that xdr_ez_array calls. The element handed in is
// the address of a char pointer, not the text itself.
int text_elem(XDR *xdrs, void *s, ez_xdr_context_t) {
  return sched_xdr_text(xdrs, static_cast<char **>(s));
}

// Releases a decoded array of n elements, for a record whose count field disagrees with it.
void drop(char **array, uint32_t n, uint32_t size, ez filter, ez_xdr_context_t ctx) {
  // A stream of its own is needed because the caller's is still set to decode. The n given must be
  // the number of elements the array really got, not the number its count field claimed.
  XDR x{};
  x.x_op = XDR_FREE;
  xdr_ez_array(&x, array, &n, ~0u, size, filter, ctx);
}

// A count field followed by a counted array that carries the count again.  The two must agree
// on decoding: a record whose field claimed more elements than its array holds would send its
// readers past the array's end.
int counted(XDR *xdrs, uint32_t *count, char **array, uint32_t size, ez filter,
            ez_xdr_context_t ctx) {
  if (!u32(xdrs, count)) return 0;
  // The array filter works on a copy, so the count field keeps what it said and the two can be
  // compared. If the field says 3 and the array brings 2 elements, n becomes 2, those 2 are
  // released and the record is refused.
  uint32_t n = *count;
  if (!xdr_ez_array(xdrs, array, &n, ~0u, size, filter, ctx)) return 0;
  if (xdrs->x_op == XDR_DECODE && n != *count) {
    drop(array, n, size, filter, ctx);
    return 0;
  }
  return 1;
}

// A handle: the cell's value on the wire, a zero value for a NULL handle; decoding allocates
// the cell, releasing frees it.
template <typename Cell, typename Code>
int handle_cell(XDR *xdrs, Cell **handle, Code code) {
  // Starts at zero so that a null handle has something to send. The receiver cannot tell that from
  // a cell holding zero: a null handle arrives as an allocated cell with a zero value.
  Cell value{};
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      if (*handle != nullptr) value = **handle;
      return code(xdrs, &value);
    case XDR_DECODE:
      // The value is read before anything is allocated, so a failed read leaves the handle
      // untouched. A handle that already has a cell is overwritten in place.
      if (!code(xdrs, &value)) return 0;
      if (*handle == nullptr) {
        *handle = static_cast<Cell *>(calloc(1, sizeof(Cell)));
        if (*handle == nullptr) return 0;
      }
      **handle = value;
      return 1;
    case XDR_FREE:
      // Releasing a null handle does nothing, and clearing the pointer makes a second release
      // harmless.
      free(*handle);
      *handle = nullptr;
      return 1;
  }
  return 0;
}

// The order of these calls is the wire layout, and the last start time comes before the restart
// frequency. Both ends must keep to it; swapping two fields of the same width would still decode,
// but into the wrong places.
int date_common(XDR *xdrs, sched_common_sched_t *c) {
  return time64(xdrs, &c->start_date) && time64(xdrs, &c->last_date) &&
         u32(xdrs, &c->first_start_time) && u32(xdrs, &c->last_start_time) &&
         u32(xdrs, &c->restart_frequency);
}

}  // namespace

extern "C" {

// The printers use the value as an index, so each entry must stand at the position of its own
// number, and the catch-all must stay last. The length 7 is also written out in the printer's
// call.
const strutl_flag_item_t sched_mds_ordinal_names[7] = {
    {"<uninitialized>", 0}, {"First", 1}, {"Second", 2},        {"Third", 3},
    {"Fourth", 4},          {"Last", 5},  {"<unrecognized>", 6}};
// Follows the same rule as the ordinals, with position equal to value: 8 must find "Weekday". A
// new kind goes in before the last entry, and the count 12 in the printer has to change with it.
const strutl_flag_item_t sched_mds_kind_names[12] = {{"<uninitialized>", 0},
                                                     {"Mon", 1},
                                                     {"Tue", 2},
                                                     {"Wed", 3},
                                                     {"Thu", 4},
                                                     {"Fri", 5},
                                                     {"Sat", 6},
                                                     {"Sun", 7},
                                                     {"Weekday", 8},
                                                     {"Weekendday", 9},
                                                     {"Day", 10},
                                                     {"<unrecognized>", 11}};
// These values are single bits for a mask, so they are matched against flags and not used as
// positions.
const strutl_flag_item_t sched_dow_mask_names[7] = {{"Mon", 0x1}, {"Tue", 0x2},  {"Wed", 0x4},
                                                    {"Thu", 0x8}, {"Fri", 0x10}, {"Sat", 0x20},
                                                    {"Sun", 0x40}};
const strutl_flag_item_t sched_notify_event_names[7] = {
    {"<none>", 0},        {"JobBegin", 0x2},    {"JobEndOK", 0x4},    {"JobEndOKWithMsgs", 0x8},
    {"JobEndFail", 0x10}, {"JobDeleted", 0x20}, {"JobModified", 0x40}};
const strutl_flag_item_t sched_notify_delivery_names[2] = {{"<none>", 0}, {"email", 0x1}};

// The reserved word is checked on decoding, before the identity is read, and a value other than
// zero refuses the request. Encoding sends the word as it stands, so a sender must have set it to
// zero.
int xdr_sched_hdr_req_t(XDR *xdrs, sched_hdr_req_t *hdr, ez_xdr_context_t) {
  if (!i32(xdrs, &hdr->reserved)) return 0;
  if (xdrs->x_op == XDR_DECODE && hdr->reserved != 0) return 0;
  return u32(xdrs, &hdr->id_reserved) && xdr_credutl_auth_quillon_t(xdrs, &hdr->identity);
}

// The handle is a pointer to a job id, and the id is what travels.
int xdr_sched_job_h_t(XDR *xdrs, sched_job_h_t *job, ez_xdr_context_t) {
  return handle_cell(xdrs, job, [](XDR *x, sched_job_id_t *id) { return u32(x, id); });
}

// A running job is named by its job id together with its start time, which tells two runs of the
// same job apart.
int xdr_sched_rjob_h_t(XDR *xdrs, sched_rjob_h_t *rjob, ez_xdr_context_t) {
  return handle_cell(xdrs, rjob, [](XDR *x, sched_rjob_t *r) {
    return u32(x, &r->job_id) && time64(x, &r->started);
  });
}

int xdr_sched_common_sched_t(XDR *xdrs, sched_common_sched_t *common, ez_xdr_context_t) {
  return date_common(xdrs, common);
}

int xdr_sched_schedule_t(XDR *xdrs, sched_schedule_t *s, ez_xdr_context_t ctx) {
  // Nothing in a schedule is allocated; releasing must not stop at a kind that would not
  // travel, or the fields after it in a record would be left behind.
  if (xdrs->x_op == XDR_FREE) return 1;
  // The kind travels first because it decides which member of the union follows. On decoding, the
  // switch below acts on the value just read.
  if (!enum32(xdrs, &s->kind)) return 0;
  switch (s->kind) {
    case SCHED_KIND_MONTHLY: {
      sched_monthly_sched_t *m = &s->u.monthly;
      if (!date_common(xdrs, &m->common) || !i32(xdrs, &m->frequency) ||
          !enum32(xdrs, &m->day_kind))
        return 0;
      if (m->day_kind == SCHED_MDS_DAY_NUMBER) {
        // The wire form of the day number is unsigned while the field is signed, so it goes
        // through a local of the right type and back.
        uint32_t day = static_cast<uint32_t>(m->day_number);
        if (!u32(xdrs, &day)) return 0;
        m->day_number = static_cast<int32_t>(day);
        return 1;
      }
      if (m->day_kind == SCHED_MDS_DAY_ORDINAL)
        return xdr_sched_mds_ord_kind_t(xdrs, &m->ord_kind, ctx);
      // A monthly schedule with any other day kind fails in both directions, so its day kind must
      // be set before it is sent.
      return 0;
    }
    case SCHED_KIND_WEEKLY:
      return date_common(xdrs, &s->u.weekly.common) && i32(xdrs, &s->u.weekly.frequency) &&
             u32(xdrs, &s->u.weekly.days);
    case SCHED_KIND_DAILY:
      return date_common(xdrs, &s->u.daily.common) && i32(xdrs, &s->u.daily.frequency);
    case SCHED_KIND_SEQUENTIAL:
      // A sequential schedule has no dates or times: the id of the job it follows is all that is
      // sent.
      return u32(xdrs, &s->u.follows_job_id);
    default:
      return 0;
  }
}

int xdr_sched_notify_info_t(XDR *xdrs, sched_notify_info_t *info, ez_xdr_context_t ctx) {
  if (!u32(xdrs, &info->events) || !xdr_tbs_notify_delivery_mask_t(xdrs, &info->delivery) ||
      !i32(xdrs, &info->recipient_count))
    return 0;
  // The count field is signed here, so the shared helper for unsigned counts does not fit and its
  // check is repeated. A count of -1 becomes 4294967295 and would have to match an array of that
  // length to be accepted.
  uint32_t n = static_cast<uint32_t>(info->recipient_count);
  if (!xdr_ez_array(xdrs, reinterpret_cast<char **>(&info->recipients), &n, ~0u, sizeof(char *),
                    text_elem, ctx))
    return 0;
  if (xdrs->x_op == XDR_DECODE && n != static_cast<uint32_t>(info->recipient_count)) {
    drop(reinterpret_cast<char **>(&info->recipients), n, sizeof(char *), text_elem, ctx);
    return 0;
  }
  return 1;
}

// The same chain encodes, decodes and releases, and it stops at the first filter that returns 0.
// When releasing, a filter that failed early would leave the arguments and notifications after it
// allocated.
int xdr_sched_job_rw_properties_t(XDR *xdrs, sched_job_rw_properties_t *p, ez_xdr_context_t ctx) {
  return sched_xdr_text(xdrs, &p->name) && sched_xdr_text(xdrs, &p->description) &&
         xdr_sched_schedule_t(xdrs, &p->schedule, ctx) && u32(xdrs, &p->task_id) &&
         counted(xdrs, &p->arg_count, reinterpret_cast<char **>(&p->args), sizeof(char *),
                 text_elem, ctx) &&
         u32(xdrs, &p->max_run_time) && i32(xdrs, &p->delete_when_completed) &&
         counted(xdrs, &p->notify_count, reinterpret_cast<char **>(&p->notify),
                 sizeof(sched_notify_info_t), ez_xdr_proc<xdr_sched_notify_info_t>, ctx);
}

int xdr_sched_www_t(XDR *xdrs, sched_www_t *w, ez_xdr_context_t) {
  return sched_xdr_text(xdrs, &w->user) && sched_xdr_text(xdrs, &w->identity) &&
         sched_xdr_text(xdrs, &w->host) && time64(xdrs, &w->time);
}

int xdr_sched_running_status_t(XDR *xdrs, sched_running_status_t *r, ez_xdr_context_t) {
  return sched_xdr_text(xdrs, &r->pid) && time64(xdrs, &r->started);
}

// The order on the wire is process id, start, end, exit status, messages. A run that has not ended
// still sends its last three fields.
int xdr_sched_job_completion_info_t(XDR *xdrs, sched_job_completion_info_t *c, ez_xdr_context_t) {
  return sched_xdr_text(xdrs, &c->pid) && time64(xdrs, &c->started) && time64(xdrs, &c->ended) &&
         u32(xdrs, &c->exit_status) && sched_xdr_text(xdrs, &c->messages);
}

int xdr_sched_job_ro_properties_t(XDR *xdrs, sched_job_ro_properties_t *p, ez_xdr_context_t ctx) {
  return i32(xdrs, &p->predefined) && u32(xdrs, &p->job_id) && time64(xdrs, &p->next_run_time) &&
         xdr_sched_www_t(xdrs, &p->created, ctx) && xdr_sched_www_t(xdrs, &p->last_modified, ctx) &&
         xdr_sched_running_status_t(xdrs, &p->running_status, ctx) &&
         xdr_sched_job_completion_info_t(xdrs, &p->last_completion, ctx);
}

int xdr_sched_job_properties_t(XDR *xdrs, sched_job_properties_t *p, ez_xdr_context_t ctx) {
  return xdr_sched_job_rw_properties_t(xdrs, &p->rw, ctx) &&
         xdr_sched_job_ro_properties_t(xdrs, &p->ro, ctx);
}

int xdr_sched_utc_hdr_t(XDR *xdrs, sched_utc_hdr_t *h, ez_xdr_context_t) {
  return time64(xdrs, &h->time) && i32(xdrs, &h->value) && u32(xdrs, &h->flags);
}

// The time header goes ahead of the properties, so a reader has it before it meets the dates in
// the schedule.
int xdr_sched_job_rw_properties_utc_t(XDR *xdrs, sched_job_rw_properties_utc_t *p,
                                      ez_xdr_context_t ctx) {
  return xdr_sched_utc_hdr_t(xdrs, &p->hdr, ctx) &&
         xdr_sched_job_rw_properties_t(xdrs, &p->props, ctx);
}

int xdr_sched_job_properties_utc_t(XDR *xdrs, sched_job_properties_utc_t *p, ez_xdr_context_t ctx) {
  return xdr_sched_utc_hdr_t(xdrs, &p->hdr, ctx) &&
         xdr_sched_job_properties_t(xdrs, &p->props, ctx);
}

// The interface text travels before the pathname, which is not the order in which the task printer
// shows them.
int xdr_sched_task_t(XDR *xdrs, sched_task_t *t, ez_xdr_context_t) {
  return u32(xdrs, &t->id) && sched_xdr_text(xdrs, &t->name) && sched_xdr_text(xdrs, &t->ui_info) &&
         sched_xdr_text(xdrs, &t->pathname) && xdr_credutl_credentials_t(xdrs, &t->run_as);
}

int xdr_sched_job_id_t(XDR *xdrs, sched_job_id_t *id, ez_xdr_context_t) { return u32(xdrs, id); }
int xdr_sched_task_id_t(XDR *xdrs, sched_task_id_t *id, ez_xdr_context_t) { return u32(xdrs, id); }

int xdr_sched_fixed_name_t(XDR *xdrs, sched_fixed_name_t *name, ez_xdr_context_t) {
  // The whole array is sent, one character at a time, with no length in front and no stop at a
  // terminator. XDR gives each character four bytes, so the wire size is four times the array's.
  for (char &c : *name)
    if (!xdr_char(xdrs, &c)) return 0;
  return 1;
}
int xdr_sched_fixed_text_t(XDR *xdrs, sched_fixed_text_t *t, ez_xdr_context_t ctx) {
  return xdr_sched_fixed_name_t(xdrs, t, ctx);
}

int xdr_sched_schedule_kind_t(XDR *xdrs, sched_schedule_kind_t *kind, ez_xdr_context_t) {
  return enum32(xdrs, kind);
}
int xdr_sched_mds_day_kind_t(XDR *xdrs, sched_mds_day_kind_t *kind, ez_xdr_context_t) {
  return enum32(xdrs, kind);
}
int xdr_sched_mds_ordinal_t(XDR *xdrs, sched_mds_ordinal_t *ordinal, ez_xdr_context_t) {
  return enum32(xdrs, ordinal);
}
int xdr_sched_mds_kind_t(XDR *xdrs, sched_mds_kind_t *kind, ez_xdr_context_t) {
  return enum32(xdrs, kind);
}
// The ordinal comes before the kind, as in "First Mon". Monthly schedules use this filter for
// their ordinal days, so a change here changes their wire form as well.
int xdr_sched_mds_ord_kind_t(XDR *xdrs, sched_mds_ord_kind_t *pair, ez_xdr_context_t) {
  return enum32(xdrs, &pair->ordinal) && enum32(xdrs, &pair->kind);
}
int xdr_sched_date_range_t(XDR *xdrs, sched_date_range_t *r, ez_xdr_context_t) {
  return time64(xdrs, &r->start_date) && time64(xdrs, &r->last_date);
}
int xdr_sched_time_range_t(XDR *xdrs, sched_time_range_t *r, ez_xdr_context_t) {
  return u32(xdrs, &r->first_start_time) && u32(xdrs, &r->last_start_time) &&
         u32(xdrs, &r->restart_frequency);
}
int xdr_sched_text_t(XDR *xdrs, char **t, ez_xdr_context_t) { return sched_xdr_text(xdrs, t); }
int xdr_sched_delivery_mask_t(XDR *xdrs, uint32_t *mask, ez_xdr_context_t) {
  return xdr_tbs_notify_delivery_mask_t(xdrs, mask);
}

/* --- Id text forms --- */

char *sched_job_id_to_str(sched_handle_t *, sched_job_id_t id, char *buffer) {
  snprintf(buffer, SCHED_ID_STR_SIZE, "%u", id);
  return buffer;
}

int sched_job_id_from_str(sched_handle_t *, const char *sched_xdr_text, sched_job_id_t *id) {
  unsigned v = 0;
  // The number is read into a local first, so *id keeps its old value when the text is refused.
  if (sscanf(sched_xdr_text, "%u", &v) != 1) {
    imsg_print(IMSG_KIND_ERROR, sched::table(), sched::SCHED_MSG_NOT_A_JOB_ID_STRING,
               sched_xdr_text);
    return TBS_ST_ERROR;
  }
  *id = v;
  return 0;
}

int sched_job_is_id_str(sched_handle_t *, const char *sched_xdr_text) {
  unsigned v = 0;
  // Uses the same conversion as sched_job_id_from_str, so text accepted here is also accepted
  // there. Unlike that function it prints no message, which suits a caller trying a name and an id
  // in turn.
  return sscanf(sched_xdr_text, "%u", &v) == 1 ? 1 : 0;
}

char *sched_task_id_to_str(sched_handle_t *, sched_task_id_t id, char *buffer) {
  // Task ids are written as signed numbers: 4294967295 comes out as -1, and sched_task_id_from_str
  // turns -1 back into the same value.
  snprintf(buffer, SCHED_ID_STR_SIZE, "%d", static_cast<int>(id));
  return buffer;
}

int sched_task_id_from_str(sched_handle_t *, const char *sched_xdr_text, sched_task_id_t *id) {
  int v = 0;
  if (sscanf(sched_xdr_text, "%d", &v) != 1) {
    imsg_print(IMSG_KIND_ERROR, sched::table(), sched::SCHED_MSG_NOT_A_TASK_ID_STRING,
               sched_xdr_text);
    return TBS_ST_ERROR;
  }
  *id = static_cast<sched_task_id_t>(v);
  return 0;
}

int sched_task_is_id_str(sched_handle_t *h, const char *sched_xdr_text) {
  // The job test will do for signed task ids too, because "%u" in sscanf accepts a leading minus
  // sign.
  return sched_job_is_id_str(h, sched_xdr_text);
}

// A null handle gives id 0, the same value a null handle has on the wire. The call does not fail,
// so a caller has to look at the id.
int sched_job_get_id(sched_handle_t *, sched_job_h_t job, sched_job_id_t *id) {
  *id = job != nullptr ? *job : 0;
  return 0;
}

// Returns a pointer into the schedule itself, so changes made through it change the schedule. A
// sequential or unknown kind has no such part and gives null, which callers must test for.
sched_common_sched_t *sched_utl_get_common_sched(sched_schedule_t *s) {
  switch (s->kind) {
    case SCHED_KIND_MONTHLY:
      return &s->u.monthly.common;
    case SCHED_KIND_WEEKLY:
      return &s->u.weekly.common;
    case SCHED_KIND_DAILY:
      return &s->u.daily.common;
    default:
      return nullptr;
  }
}

}  // extern "C"
