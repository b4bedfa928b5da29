/*
 * The vocabulary of the data model: meta-types, object-selector kinds, meta-type classes,
 * process-definition item selectors and operation kinds, each named in text and parsed back,
 * and the split and join of an object selector ("kind:name@vob").
 *
 * Defaults for this header: a text routine returns a static buffer of its own (1024 bytes)
 * that stays valid until the same routine is called again; its texts come from the vob/utl
 * message table (utl_msgs.h), so a catalogue can localise them, and an unknown value prints its
 * enumeration's unknown-value text with the value.  A parser compares the built-in words
 * exactly (case-sensitive) and gives 0 for a word it does not know, a NULL text included.
 * Threads: the bound thread (the static buffers are shared).
 */
#ifndef VOB_SESSION_UTL_H
#define VOB_SESSION_UTL_H

#include <stddef.h>
#include <stdint.h>

#include "ql/export.h"
#include "tbs/tbs_status.h"
#include "tbs/tbs_xdr.h"
#include "tbs/vob_xdr_event.h"
#include "tbs/vob_xdr_mastership.h"
#include "tbs/vob_xdr_procdef.h"
#include "vob/session/map.h"
#include "vob/session/utl_name.h"

QL_BEGIN_DECLS

/* Object-selector kind: the keyword before the colon of a selector, 0 to 45; 0 is the null
 * kind, 1, 15 and 16 have no keyword. */
typedef int32_t vob_objsel_kind_t;

/* Meta-type classes of process definitions (a mask). */
enum {
  VOB_MTYPE_CLASS_ANY = 0x1,
  VOB_MTYPE_CLASS_TYPE = 0x2,
  VOB_MTYPE_CLASS_VERSION = 0x4,
  VOB_MTYPE_CLASS_ELEMENT = 0x10,
  VOB_MTYPE_CLASS_TYPED_OBJ = 0x20,
  VOB_MTYPE_CLASS_PVOB_OBJ = 0x40
};

/* Item kinds of a process-definition item selector. */
enum {
  VOB_ITEM_SEL_NULL = 0,
  VOB_ITEM_SEL_CONTROL_OBJ = 1, /* meta-type and name */
  VOB_ITEM_SEL_PVAR = 2,
  VOB_ITEM_SEL_PROPERTY = 3,
  VOB_ITEM_SEL_FROM_STATE = 4,
  VOB_ITEM_SEL_TO_STATE = 5,
  VOB_ITEM_SEL_FROM_STTYPE = 6,
  VOB_ITEM_SEL_TO_STTYPE = 7,
  VOB_ITEM_SEL_MISC = 8
};

/* The longest keyword part of a selector that is looked up (longer words are no keyword). */
#define UTL_OBJSEL_KEYWORD_MAX 255

/* --- Meta-types and selector kinds --- */

/* The display text of a meta-type ("directory element", ...). */
QL_API const char *utl_mtype_to_str(vob_mtype_t mtype);
/* The meta-type a display text names; a text shared by several meta-types gives the first of
 * them, and "project", "stream" and "component" give the activity meta-type 28. */
QL_API vob_mtype_t utl_str_to_mtype(const char *text);
/* The fixed mappings between meta-types and selector kinds (0 where there is none). */
QL_API vob_objsel_kind_t utl_mtype_to_objsel_kind(vob_mtype_t mtype);
QL_API vob_mtype_t utl_objsel_kind_to_mtype(vob_objsel_kind_t kind);
/*
 * The meta-type of a selector kind as the VOB's feature level defines it: from feature level
 * 7 on the project-model kinds have meta-types of their own (activity 38, folder 36, project
 * 37, stream 39, component 35, checkpoint and baseline 41; anyactivity stays 28).  Reads the
 * level in a read transaction on the handle.  Returns 0, or the status of the failed
 * transaction start (then *mtype is 0).
 */
QL_API tbs_status_t utl_objsel_kind_to_mtype_in_vob(vobh_t vobh, vob_objsel_kind_t kind,
                                                    vob_mtype_t *mtype);
/* The keyword of a selector kind ("brtype", ...). */
QL_API const char *utl_objsel_kind_to_str(vob_objsel_kind_t kind);
/* The kind of a keyword; the null kind's text is no keyword. */
QL_API vob_objsel_kind_t utl_str_to_objsel_kind(const char *text);

/* --- Meta-type classes and item selectors --- */

/* "any", "type", ... for one class bit; "null" for 0. */
QL_API const char *utl_mtype_class_to_str(vob_mtype_class_t mtype_class);
/* The class bit a word names. */
QL_API vob_mtype_class_t utl_str_to_mtype_class(const char *text);
/* The text form of an item selector ("%control_object(brtype:main)", ...); a NULL name
 * counts as empty. */
QL_API const char *utl_item_sel_to_str(const vob_procdef_item_sel_t *item_sel);

/* --- Selectors --- */

/*
 * Splits a selector into its kind, name and VOB parts.  A keyword before the first ":"
 * (found over whole multibyte characters) sets the kind; otherwise the kind is default_kind
 * and the whole text is the name part.  Kinds 0, 1 and 4 ("vob") have no VOB part; for the
 * others the VOB part follows an "@" (for a hyperlink, kind 5, the second one: its name is
 * type@number@vob and stays whole).  Each part is written into its buffer (sizes count the
 * terminator) and terminated.
 * Returns 0, TBS_ST_ENAMETOOLONG (1084) when a part was cut to fit its buffer, or
 * TBS_ST_EINVAL (1072) after "Invalid input arguments" for a NULL argument.
 */
QL_API tbs_status_t utl_parse_objsel(const char *text, vob_objsel_kind_t default_kind,
                                     vob_objsel_kind_t *kind, size_t name_size, char *name,
                                     size_t vob_size, char *vob);
/*
 * Joins kind, name and VOB into a selector: the keyword and ":" (nothing for kind 0), the
 * name, then "@" and the VOB when vob is not NULL and the kind is not 4.  The result is
 * written into text (size counts the terminator) and terminated.  Returns 0, or
 * TBS_ST_ENAMETOOLONG (1084) when it was cut to fit.
 */
QL_API int utl_create_objsel(vob_objsel_kind_t kind, const char *name, const char *vob,
                             size_t size, char *text);

/* --- Operation kinds --- */

/* The short name of an operation kind ("checkout", ...), the word of definitions. */
QL_API const char *utl_op_to_str(vob_op_t op);
/* The long name of an operation kind ("make branch", ...), the phrase of sentences. */
QL_API const char *utl_op_to_long_str(vob_op_t op);
/* The kind of a short name; "modactivity" gives 63.  The names of 121, 122 and 132 to 134
 * are not accepted. */
QL_API vob_op_t utl_str_to_op(const char *text);
/* 1 when the first word of the operation set names a type operation (any of the bits 0x1 and
 * 0x10 to 0x100), else 0; a NULL set gives 0. */
QL_API int utl_is_type_op_type(const vob_opvec_t *opvec);

QL_END_DECLS

#endif
