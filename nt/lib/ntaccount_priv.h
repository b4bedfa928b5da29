// What the account lookups share with the token caches of ntsec.
#ifndef NT_LIB_NTACCOUNT_PRIV_H
#define NT_LIB_NTACCOUNT_PRIV_H

// Drops the account lookups' answers that depend on the current token (the user's domain and
// login name, the primary group, the ordered group list); nt_flush_token_caches calls it.
void nt_account_drop_token_caches();

#endif
