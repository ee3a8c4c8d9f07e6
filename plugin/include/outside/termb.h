#ifndef QELVANTO_OUTSIDE_TERMB_H
#define QELVANTO_OUTSIDE_TERMB_H
/* The identity-card reader's library (termb.so in the program folder), as the plug-in calls it.
 * Every function returns a negative number on failure. The Get... functions copy at most
 * `size` bytes of the selected card's field into `buf` (no terminator is promised) and return
 * how many they copied, 0 when the card has none. Texts are GBK, as the reader gives them. */

#ifdef __cplusplus
extern "C" {
#endif

int InitComm(int port);    /* opens the reader on its port */
int CloseComm(void);
int Authenticate(void);    /* finds and selects a card; negative: no card yet */
int Read_Content(int active); /* reads the selected card into the library; called with 1 */

int GetPeopleIDCode(char* buf, int size);
int GetPeopleName(char* buf, int size);
int GetPeopleSex(char* buf, int size);      /* GBK "男" for a man */
int GetPeopleNation(char* buf, int size);
int GetPeopleBirthday(char* buf, int size); /* eight digits YYYYMMDD */
int GetPeopleAddress(char* buf, int size);
int GetPhotoBMP(char* buf, int size);       /* the photo as the bytes of a bitmap file */

#ifdef __cplusplus
}
#endif

#endif
