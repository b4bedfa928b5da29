/*
 * Export marker of the system's libraries.
 *
 * Every library is built with hidden visibility, so the names a library exports are exactly
 * those declared with QL_API in the public headers.
 */
#ifndef QL_EXPORT_H
#define QL_EXPORT_H

#define QL_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define QL_BEGIN_DECLS extern "C" {
#define QL_END_DECLS }
#else
#define QL_BEGIN_DECLS
#define QL_END_DECLS
#endif

#endif
