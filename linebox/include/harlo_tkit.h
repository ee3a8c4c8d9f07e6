#pragma once
// The line-box tool object and the device interface it calls back through.
//
// Both classes are tables of operations shared by two separately built modules: the
// line-box library implements IBoxDevice, harlo_tkit.so implements IHarloTkit. The slot
// order below is the contract, so both are pure virtual with no virtual destructor (a
// virtual destructor would take slots of its own), and no C++ exception crosses either
// table in any direction.
#include <cstdint>

// The device as the tool object sees it. The device's own destructor comes after these
// seven slots.
class IBoxDevice {
public:
    virtual int32_t get_work_mode() = 0;                 // 0: work mode 0, 1 or 2
    virtual void set_work_mode(int32_t mode) = 0;        // 1
    virtual bool check_box(uint8_t value[8]) = 0;        // 2: box check; true when answered
    virtual void handld_dtmf_code(int16_t code) = 0;     // 3: 0-9 digits, 10-13 A-D, 14 '*', 15 '#'
    virtual void handld_cid_reset() = 0;                 // 4: a new caller-ID message may begin
    virtual void handld_cid_byte(uint8_t byte) = 0;      // 5: next caller-ID byte
    virtual void handld_crypt_error() = 0;               // 6: the box check failed

protected:
    ~IBoxDevice() = default;  // never deleted through this table
};

// DTMF key codes handed to IBoxDevice::handld_dtmf_code.
enum : int16_t {
    TKIT_KEY_A = 10, TKIT_KEY_B = 11, TKIT_KEY_C = 12, TKIT_KEY_D = 13,
    TKIT_KEY_STAR = 14, TKIT_KEY_HASH = 15,
};

// Line notices given to IHarloTkit::line_notice.
enum : int32_t {
    TKIT_NOTICE_PLUG_IN = 1,
    TKIT_NOTICE_PLUG_OUT = 2,
    TKIT_NOTICE_LINE_RESET = 3,   // line reset, soft hook-on
    TKIT_NOTICE_RINGING = 4,
    TKIT_NOTICE_HOOK_OFF = 5,     // off hook, soft hook-off
    TKIT_NOTICE_HANG = 6,
    TKIT_NOTICE_RING_CANCEL = 7,
};

// The tool object: one per device, created by create_harlo_tkit.
class IHarloTkit {
public:
    virtual int32_t add_ref() = 0;   // 0: returns the new reference count
    virtual int32_t release() = 0;   // 1: returns the new count; frees the object at 0
    virtual int32_t reset() = 0;     // 2: forgets any half-received key or message
    // 3: one captured frame of 8 kHz 16-bit mono samples, `length` in bytes (320 for 20 ms).
    // The samples may be changed in place. DTMF keys and caller-ID messages found in it are
    // handed to the device before the call returns, on the caller's thread. 0, or -1 for a
    // null frame.
    virtual int32_t process(int16_t* frame, int32_t length) = 0;
    virtual int32_t line_notice(int32_t code) = 0;  // 4: one of TKIT_NOTICE_*; 0, or -1 unknown

protected:
    ~IHarloTkit() = default;  // freed by release() only
};

// `device` must outlive the tool object; `flags` is 0. Null when the object cannot be made.
extern "C" IHarloTkit* create_harlo_tkit(IBoxDevice* device, int32_t flags);
using create_harlo_tkit_fn = IHarloTkit* (*)(IBoxDevice*, int32_t);
