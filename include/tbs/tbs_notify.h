/*
 * Notices by electronic mail: a subject and a body sent to a list of recipients through the
 * SMTP server named by the product parameter SmtpServerHost (port 25), the body and the subject
 * MIME-encoded from their source character set; the delivery-kind mask and its text form; the
 * conversation trace switch.
 *
 * Defaults for this header: statuses are tbs_status_t (tbs/tbs_status.h): 0 or TBS_ST_ERROR
 * (1001), after the module's messages.  Pointer arguments are non-NULL unless a function says
 * otherwise; texts are NUL-terminated byte strings in the source character set.  The source
 * character-set setting and the trace switch are process-wide and unprotected: the module is
 * used from one thread.
 */
#ifndef TBS_TBS_NOTIFY_H
#define TBS_TBS_NOTIFY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ks/imsg.h"
#include "ql/export.h"
#include "tbs/tbs_status.h"

QL_BEGIN_DECLS

/* Delivery kinds of a notice, a bit mask; only electronic mail exists.  Text names: "<none>" (0)
 * and "email" (1), joined with ",". */
typedef uint32_t tbs_notify_delivery_mask_t;

#define TBS_NOTIFY_DELIVERY_NONE 0x0u
#define TBS_NOTIFY_DELIVERY_EMAIL 0x1u

/* The module's table: "tbs_lib", "tbs_notify", set 5, 20 messages. */
QL_API const imsg_msg_table_t *_tbs_notify_tbs_msg_table_adr(void);

/* --- Sending a notice --- */

/*
 * Sends the notice `body` with `subject` (NULL or empty: no Subject line) to the `count`
 * recipients by every kind in `mask`.  Subject and body are taken to be in the source character
 * set most recently given to tbs_notify_pname or tbs_notify_fp in this process (the platform's
 * default before either).
 * A recipient holding CR, LF, "<", ">" or another control character is refused before anything
 * is sent for it (warning "Recipient ... not accepted") and left out of the To line; control
 * characters of the subject are sent as blanks.  Every receive and send of the conversation
 * waits at most 60 seconds.
 * Returns 0 when the mail was delivered (or not asked for); 1001 when the delivery failed,
 * after its message and "Unable to deliver notification via email.", or when `mask` holds a kind
 * other than email, after "Unrecognized notification delivery kind mask ...".  A fault raised
 * during the conversation ends it (RSET, QUIT) and is passed on.
 */
QL_API tbs_status_t tbs_notify(tbs_notify_delivery_mask_t mask, int count,
                               const char *const *recipients, const char *subject,
                               const char *body);
/*
 * tbs_notify with the body read whole from the file at Windows path `path`; `charset` (NULL: the
 * platform's default) becomes the process's source character set.  1001 after "Problem reading
 * notify message from file ..." when the file cannot be read.
 */
QL_API tbs_status_t tbs_notify_pname(tbs_notify_delivery_mask_t mask, int count,
                                     const char *const *recipients, const char *subject,
                                     const char *path, const char *charset);
/*
 * tbs_notify with the body read from `stream` to its end; `charset` as for tbs_notify_pname.
 * 1001 after "Problem reading notify message from stream." when the stream cannot be read.
 */
QL_API tbs_status_t tbs_notify_fp(tbs_notify_delivery_mask_t mask, int count,
                                  const char *const *recipients, const char *subject,
                                  FILE *stream, const char *charset);

/* Sets the trace switch: while it is non-zero every line sent and received is traced whatever
 * the trace settings (else subsystem "tbs_notify" at level 2 with a verbosity of 2 or more).
 * Returns value. */
QL_API int tbs_notify_trace(int value);

/* --- Mask texts and the mail domain --- */

/* The names of the set bits joined with ",", unknown bits as " UNKNOWN(0x<bits>)"; 0 gives "".
 * A static buffer of the kernel services that their next flag text overwrites. */
QL_API const char *tbs_notify_utl_delivery_mask_to_str(tbs_notify_delivery_mask_t mask);
/* The union of the ","-separated names (any case), or 0 when a name is unknown. */
QL_API tbs_notify_delivery_mask_t tbs_notify_utl_delivery_mask_from_str(const char *text);

/*
 * The sender's mail domain into buffer (size bytes, at least 2): "@" and the product parameter
 * MailDomainName; "@" and this host's name when the parameter cannot be read; "" when it is set
 * to the empty text.  The text is cut to fit.  Returns buffer.
 */
QL_API char *tbs_notify_my_mail_domain_name(char *buffer, size_t size);

QL_END_DECLS

#endif
