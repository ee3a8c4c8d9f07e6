#ifndef QELVANTO_OUTSIDE_FT_ET99_API_H
#define QELVANTO_OUTSIDE_FT_ET99_API_H
/* The USB key's library (FT_ET99_API.so in the program folder, linked at load time), as the
 * plug-in calls it. Every function returns 0 on success. */

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ET_HANDLE;

/* Opens the index-th key (1 = the first found) whose product id (8 hex digits) matches. */
int et_OpenToken(ET_HANDLE* token, const char* productId, int index);
int et_GetSN(ET_HANDLE token, unsigned char sn[8]);
/* pinType 0: the user PIN (16 hex digits). */
int et_Verify(ET_HANDLE token, int pinType, const char* pin);
/* HMAC-MD5 of the text under the key stored in slot keyNo; needs a verified PIN. */
int et_HMAC_MD5(ET_HANDLE token, int keyNo, int textLen, const unsigned char* text, unsigned char digest[16]);
/* HMAC-MD5 in software; work is a 33-byte work area for the library. */
int MD5_HMAC(const unsigned char* text, int textLen, const unsigned char* key, int keyLen, unsigned char work[33],
             unsigned char digest[16]);

#ifdef __cplusplus
}
#endif

#endif
