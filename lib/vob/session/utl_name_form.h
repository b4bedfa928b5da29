// Private to lib/vob: the checks of a name's form and of a name-conflict separator, which ask
// nothing of a VOB (the fuzz target of names compiles them in).
#ifndef VOB_SESSION_UTL_NAME_FORM_H
#define VOB_SESSION_UTL_NAME_FORM_H

namespace vob::utlname {

// The form checks of a new name without a source object (UTL_CHECK_NAME_CHARS in
// `check_flags` adds the character check): -1 when it passes, else the row of the vob/utl
// name block (UtlNameRow) that refuses it.  The length is checked by the caller.
int form_refusal(const char *name, int check_flags);

// Whether a QLASE_NAME_SEP value may join names: at most UTL_NAME_SEP_MAX characters that pass
// the name-character check with "@_-.,=" as the allowed punctuation.
bool separator_ok(const char *value);

}  // namespace vob::utlname

#endif
