// Private to lib/cm: what the config spec scanner asks the input stack beyond its public calls.
#ifndef CM_MF_IO_PRIV_H
#define CM_MF_IO_PRIV_H

namespace cm {

// True once every source has ended (mf_io_input then gives 0 for good): a 0 from the stack
// before that is a NUL byte of the text.
bool mf_io_exhausted();
// The error flag of the stack, set on every failure it printed; cleared by mf_io_init.
bool mf_io_error_seen();
// True when the last mf_io_get_wc gave 0 for an invalid sequence (already printed).
bool mf_io_last_wc_invalid();
// The name of the source being read ("" when none).
const char *mf_io_current_file();

}  // namespace cm

#endif
