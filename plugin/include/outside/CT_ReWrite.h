#ifndef QELVANTO_OUTSIDE_CT_REWRITE_H
#define QELVANTO_OUTSIDE_CT_REWRITE_H
/* The rewritable card printer's library (CT_ReWrite.so in the program folder), as the plug-in
 * calls it. 0 is success for every function that reports a result. Texts are GBK; an image
 * path is a file name of this system (UTF-8). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t RwDev; /* a connected printer; 0 = none */

RwDev ReWriteConnect(const char* deviceName); /* the printer's serial number; 0 when not found */
int ReWriteStartUp(void);
int P_ReWriteClear(void);
int ReWriteSetPrintMode(RwDev dev, int a, int b, int c, int d, int* printPower, int* erasePower, int e, int f,
                        int g, int h);
/* Blocks until a card is in the slot or ReWriteCardCancel ends the wait (from another thread). */
int ReWriteWaitForCard(RwDev dev);
int ReWriteCardCancel(RwDev dev);
/* Reads the stripe of *track into buf: *length bytes of text, then a terminating zero. The
 * caller's buffer must hold what the track can carry. */
int ReWriteReadMagnetic(RwDev dev, int* track, int* length, char* buf);
int ReWriteWriteMagnetic(RwDev dev, int track, int length, const char* text);
int P_ReWriteImageOut(int startPoint, int endPoint, const char* imagePath);
int P_ReWritePrint(RwDev dev);
int ReWritePrint(RwDev dev);
int ReWriteCardOut(RwDev dev);
int ReWriteDisConnect(RwDev dev);

#ifdef __cplusplus
}
#endif

#endif
