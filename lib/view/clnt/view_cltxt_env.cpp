// The cleartext call's time-out from QUILLON_VIEW_CLTXT_TIMEOUT: decimal seconds from 1 to
// 1200; absent, not a number or below 1 gives 600, above 1200 gives 1200.
#include <cstdlib>

#include "ks/strutl_cvt.h"
#include "view/clnt/view_clnt.h"
#include "view_stub.h"

int view::cltxt_timeout() {
  const char *text = std::getenv("QUILLON_VIEW_CLTXT_TIMEOUT");
  int32_t seconds = 0;
  if (text == nullptr || strutl_strtol(text, 10, &seconds) != 0 || seconds < 1)
    return VIEW_CLTXT_TIMEOUT_DEFAULT;
  return seconds > VIEW_CLTXT_TIMEOUT_MAX ? VIEW_CLTXT_TIMEOUT_MAX : seconds;
}
