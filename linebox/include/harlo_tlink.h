/* Public interface of the line-box library harlo_tlink.so: the codes it shares with its
 * caller and its 35 exported functions. Plain C so that any caller can bind it. */
#ifndef HARLO_TLINK_H
#define HARLO_TLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t TLINK_HANDLE;

/* Line states (tlink_get_line_state). */
enum {
    TLINK_LINE_NO_DEVICE = 0,
    TLINK_LINE_RESET = 1,
    TLINK_LINE_RINGING = 2,
    TLINK_LINE_HOOK_OFF = 3,
    TLINK_LINE_HANG = 4
};

/* Event codes (second argument of the event callback). */
enum {
    TLINK_EVENT_PLUG_IN = 1,
    TLINK_EVENT_PLUG_OUT = 2,
    TLINK_EVENT_ALARM = 3,
    TLINK_EVENT_LINE_RESET = 10,
    TLINK_EVENT_LINE_RINGING = 11,
    TLINK_EVENT_LINE_HOOK_OFF = 12,
    TLINK_EVENT_LING_HANG = 13,
    TLINK_EVENT_RING_CANCEL = 15,
    TLINK_EVENT_LINE_VOLTAGE = 16,
    TLINK_EVENT_VOICE_DATA = 20,
    TLINK_EVENT_CALLER_ID = 21,
    TLINK_EVENT_DTMF_DOWN = 22,
    TLINK_EVENT_DTMF_UP = 23,
    TLINK_EVENT_DEVICE_ERROR = 24,
    TLINK_EVENT_PLAY_COMPLETE = 25,
    TLINK_EVENT_PLAY_ERROR = 26,
    TLINK_EVENT_DEVICE_BUSY_TONE = 27,
    TLINK_EVENT_CALL_END = 28,
    TLINK_EVENT_LINE_IDLE = 30,
    TLINK_EVENT_RING_IDLE = 31
};

/* Result codes of the exported functions. */
enum {
    TLINK_OK = 0,
    TLINK_ERR_SYSTEM = -1,
    TLINK_ERR_NO_DEVICE = -2,
    TLINK_ERR_HANDLE = -3,
    TLINK_ERR_PARAM = -4,
    TLINK_ERR_EXCEPTION = -5,
    TLINK_ERR_WORK_MODE = -6,
    TLINK_ERR_NOT_OPEN = -7,
    TLINK_ERR_MKDIR = -10,
    TLINK_ERR_CREATE_FILE = -11,
    TLINK_ERR_CODER = -12,
    TLINK_ERR_BUSY = -13
};

/* Event callback: (handle, event code, p1, p2, p3, p4). The four event values are
 * pointer-wide so that text and data pointers fit; they are valid only during the call.
 * The result is ignored. */
typedef int32_t (*TLINK_EVENT_CALLBACK)(TLINK_HANDLE handle, int32_t code, intptr_t p1, intptr_t p2,
                                        intptr_t p3, intptr_t p4);

/* Busy-tone settings of one box, passed by value to tlink_set_busy_tone (36 bytes). */
typedef struct TLINK_BUSY_TONE {
    TLINK_HANDLE handle;
    int32_t dual;       /* 0: first frequency only; else the mean of both */
    int32_t freq1;      /* Hz */
    int32_t freq2;      /* Hz */
    int32_t on_blocks;  /* expected tone length in 81-sample blocks */
    int32_t off_blocks; /* expected silence length in blocks */
    int32_t tolerance;  /* blocks */
    int32_t level;      /* index 0-51 into the level table */
    int32_t cycles;     /* reported after 2 x cycles matching changes */
} TLINK_BUSY_TONE;

#define TLINK_API __attribute__((visibility("default")))

TLINK_API int32_t tlink_open(TLINK_EVENT_CALLBACK callback, int32_t work_mode);
TLINK_API void tlink_close(void);
TLINK_API int32_t tlink_get_work_mode(void);
TLINK_API int32_t tlink_check_coder(int32_t coder);
TLINK_API int32_t tlink_get_line_state(TLINK_HANDLE handle);
TLINK_API int32_t tlink_record_file(TLINK_HANDLE handle, const char* path, int32_t coder);
TLINK_API int32_t tlink_record_stream(TLINK_HANDLE handle, int32_t coder);
TLINK_API int32_t tlink_stop_record(TLINK_HANDLE handle);
TLINK_API int32_t tlink_set_volume(TLINK_HANDLE handle, int32_t volume);
TLINK_API int32_t tlink_set_Speakervolume(TLINK_HANDLE handle, int32_t volume);
TLINK_API int32_t tlink_get_hang_threshold(TLINK_HANDLE handle);
TLINK_API int32_t tlink_set_hang_threshold(TLINK_HANDLE handle, int32_t threshold);
TLINK_API int32_t tlink_get_hookoff_threshold(TLINK_HANDLE handle);
TLINK_API int32_t tlink_start_read_line_voltage(TLINK_HANDLE handle);
TLINK_API int32_t tlink_stop_read_line_voltage(TLINK_HANDLE handle);
TLINK_API int32_t tlink_get_device_versionnum(TLINK_HANDLE handle, float* version);
TLINK_API int32_t tlink_send_dtmf(TLINK_HANDLE handle, const char* digits);
TLINK_API int32_t tlink_play_file(TLINK_HANDLE handle, const char* path);
TLINK_API int32_t tlink_stop_play(TLINK_HANDLE handle);
TLINK_API int32_t tlink_play_pause(TLINK_HANDLE handle);
TLINK_API int32_t tlink_close_agc(TLINK_HANDLE handle, int32_t flag);
TLINK_API int32_t tlink_read_eeprom(TLINK_HANDLE handle, int32_t address, uint8_t* buffer, int32_t length);
TLINK_API int32_t tlink_write_eeprom(TLINK_HANDLE handle, int32_t address, const uint8_t* data, int32_t length);
TLINK_API int32_t tlink_read_eepromEx(TLINK_HANDLE handle, int32_t address, uint8_t* buffer, int32_t length);
TLINK_API int32_t tlink_soft_hook_off(TLINK_HANDLE handle);
TLINK_API int32_t tlink_soft_hook_on(TLINK_HANDLE handle);
TLINK_API int32_t tlink_set_hookoff_threshold(TLINK_HANDLE handle, int32_t threshold);
TLINK_API int32_t tlink_get_usernum(TLINK_HANDLE handle, uint8_t* buffer, int32_t length);
TLINK_API int32_t tlink_set_busy_tone(TLINK_BUSY_TONE settings);
TLINK_API int32_t tlink_get_product_name(TLINK_HANDLE handle, char* buffer);
TLINK_API int32_t tlink_set_message_param(int32_t value1, int32_t value2);
TLINK_API int32_t tlink_open_buzzer_switch(int32_t value1, int32_t value2);
TLINK_API int32_t tlink_get_product_ID(TLINK_HANDLE handle);
TLINK_API void tlink_open_logfile(int32_t mode);
TLINK_API int32_t tlink_close_logfile(void);

#ifdef __cplusplus
}
#endif

#endif /* HARLO_TLINK_H */
