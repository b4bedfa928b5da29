// The account caches that the layer's initialisation opens, shared by the modules of winport.
#ifndef NT_LIB_NTCACHE_PRIV_H
#define NT_LIB_NTCACHE_PRIV_H

#include "nt/ntphash.h"

// Sizes of the account caches' keys and data.
constexpr int32_t kNtCacheNameKey = 322; // an account name text, zero-padded
constexpr int32_t kNtCacheSidBytes = NT_SECURITY_MAX_SID_SIZE;

// The four tables nt_init opens on the NT family; each is NULL when it could not be opened (or
// before nt_init), and its users then work without it.
struct NtAccountCaches {
  phash_t *global_names;  // "Account name->Sid", global: the product group's name -> SID
  phash_t *sid_to_uid;    // "Sid->Uid", global: SID -> numeric id
  phash_t *group_map;     // "Domain group SID map", private: domain group SID -> local SID
  phash_t *private_names; // "Account name->Sid", private: the environment's group names
};

const NtAccountCaches &nt_account_caches();

#endif
