// Private to lib/cm: the config spec scanner as the parser calls it.
#ifndef CM_CFS_SCAN_PRIV_H
#define CM_CFS_SCAN_PRIV_H

namespace cm {

// Token numbers of the config spec language; the grammar declares the same numbers.
enum CfsToken {
  kTokEnd = 0,
  kTokElement = 257,
  kTokTime = 258,
  kTokMkbranch = 259,
  kTokEndKw = 260,
  kTokScope = 261,
  kTokIdentity = 262,
  kTokSfm = 263,
  kTokCheckedin = 264,   // -ci
  kTokCheckedout = 265,  // CHECKEDOUT
  kTokConfig = 266,
  kTokDirectory = 267,
  kTokError = 268,
  kTokFile = 269,
  kTokMkbranchOpt = 270,
  kTokNocheckout = 271,
  kTokNocopy = 272,
  kTokNone = 273,
  kTokOverride = 274,
  kTokRm = 275,
  kTokSelect = 276,
  kTokTimeOpt = 277,
  kTokType = 278,        // -eltype
  kTokSfmOpt = 279,
  kTokLbrace = 280,
  kTokNl = 281,
  kTokRbrace = 282,
  kTokSemi = 283,
  kTokText = 284
};

// Starts the scanner for a parse: nothing held, nothing failed.
void cfs_scan_reset();
// The next token; a TEXTX token's text (in the config spec's area) goes to *text, else NULL.
// Records the token's position in the parse context.  0 at the end of input.
int cfs_scan_next(char **text);
// True when the scanner ran out of storage (it printed why): the parse has failed.
bool cfs_scan_failed();

}  // namespace cm

#endif
