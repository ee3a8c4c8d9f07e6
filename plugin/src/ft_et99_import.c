/* What the plug-in links against for the USB key's library: it names the library as
 * FT_ET99_API.so in the plug-in's own folder ($ORIGIN), so that the loader takes it from there
 * and from nowhere else. Never installed; at run time the key's real library (or the
 * simulator's stand-in) in the program folder is the one loaded. */
#include "outside/FT_ET99_API.h"

int et_OpenToken(ET_HANDLE* token, const char* productId, int index) {
    (void)token, (void)productId, (void)index;
    return -1;
}
int et_GetSN(ET_HANDLE token, unsigned char sn[8]) {
    (void)token, (void)sn;
    return -1;
}
int et_Verify(ET_HANDLE token, int pinType, const char* pin) {
    (void)token, (void)pinType, (void)pin;
    return -1;
}
int et_HMAC_MD5(ET_HANDLE token, int keyNo, int textLen, const unsigned char* text, unsigned char digest[16]) {
    (void)token, (void)keyNo, (void)textLen, (void)text, (void)digest;
    return -1;
}
int MD5_HMAC(const unsigned char* text, int textLen, const unsigned char* key, int keyLen, unsigned char work[33],
             unsigned char digest[16]) {
    (void)text, (void)textLen, (void)key, (void)keyLen, (void)work, (void)digest;
    return -1;
}
