// BIOS key codes: scan code in the high byte, character in the low byte. Named KB_ so
// that they cannot clash with the curses KEY_ macros.
#pragma once

constexpr int KB_BREAK = 0; // Ctrl-Break (SIGINT)
constexpr int KB_F1 = 0x3B00;
constexpr int KB_F2 = 0x3C00;
constexpr int KB_F3 = 0x3D00;
constexpr int KB_F4 = 0x3E00;
constexpr int KB_F5 = 0x3F00;
constexpr int KB_F6 = 0x4000;
constexpr int KB_F7 = 0x4100;
constexpr int KB_F8 = 0x4200;
constexpr int KB_F9 = 0x4300;
constexpr int KB_F10 = 0x4400;
constexpr int KB_SHIFT_F1 = 0x5400; // Shift-F1 .. Shift-F10 are 0x5400 .. 0x5D00
constexpr int KB_HOME = 0x4700;
constexpr int KB_UP = 0x4800;
constexpr int KB_PGUP = 0x4900;
constexpr int KB_LEFT = 0x4B00;
constexpr int KB_RIGHT = 0x4D00;
constexpr int KB_END = 0x4F00;
constexpr int KB_DOWN = 0x5000;
constexpr int KB_PGDN = 0x5100;
constexpr int KB_INS = 0x5200;
constexpr int KB_DEL = 0x5300;
constexpr int KB_ENTER = 0x1C0D;
constexpr int KB_ESC = 0x011B;
constexpr int KB_BACKSPACE = 0x0E08;
constexpr int KB_TAB = 0x0F09;
constexpr int KB_SHIFT_TAB = 0x0F00;
constexpr int KB_SPACE = 0x3920;
constexpr int KB_PAD_PLUS = 0x4E2B;
constexpr int KB_PAD_MINUS = 0x4A2D;

// The numeric keypad with NumLock on: the key's scan code with its character, so the
// keys that are also cursor keys (4 Left, 6 Right, 8 Up, 2 Down ...) act as those
// wherever only the scan code is looked at, and type their digit in text entry.
constexpr int KB_PAD_0 = 0x5230;
constexpr int KB_PAD_1 = 0x4F31;
constexpr int KB_PAD_2 = 0x5032;
constexpr int KB_PAD_3 = 0x5133;
constexpr int KB_PAD_4 = 0x4B34;
constexpr int KB_PAD_5 = 0x4C35;
constexpr int KB_PAD_6 = 0x4D36;
constexpr int KB_PAD_7 = 0x4737;
constexpr int KB_PAD_8 = 0x4838;
constexpr int KB_PAD_9 = 0x4939;
constexpr int KB_PAD_POINT = 0x532E;
constexpr int KB_PAD_STAR = 0x372A;
constexpr int KB_PAD_SLASH = 0x352F;
constexpr int KB_PAD_CENTRE = 0x4C00; // keypad 5 with NumLock off

// Control keys a terminal sends as characters, with their US-layout scan codes.
constexpr int KB_CTRL_C = 0x2E03;         // the break key, except in line entry
constexpr int KB_CTRL_Z = 0x2C1A;         // suspends the calendar (terminal driver)
constexpr int KB_CTRL_BACKSLASH = 0x2B1C; // ends the calendar as a hangup does
constexpr int KB_NUL = 0x0300;            // Ctrl-Space or Ctrl-@: means nothing

// Codes of no keyboard key, which kbd_read never hands out.
constexpr int KB_ALT = 0xFE00;    // any key typed with Alt
constexpr int KB_NOCHAR = 0xFD00; // a typed character that code page 437 lacks
// In a headless script only: a second passes with no key (the idle step runs).
constexpr int KB_IDLE = 0xFC00;
// Flag on a key that came in a bracketed paste (only inside the kit and its drivers).
constexpr int KB_PASTED = 0x10000;

// Scan code of a key code.
constexpr int kb_scan(int key) {
    return (key >> 8) & 0xFF;
}

// Scan codes, for dispatching on the scan code alone.
constexpr int SC_ESC = kb_scan(KB_ESC);
constexpr int SC_BACKSPACE = kb_scan(KB_BACKSPACE);
constexpr int SC_TAB = kb_scan(KB_TAB);
constexpr int SC_ENTER = kb_scan(KB_ENTER);
constexpr int SC_SPACE = kb_scan(KB_SPACE);
constexpr int SC_F1 = kb_scan(KB_F1);
constexpr int SC_F2 = kb_scan(KB_F2);
constexpr int SC_F3 = kb_scan(KB_F3);
constexpr int SC_F4 = kb_scan(KB_F4);
constexpr int SC_F5 = kb_scan(KB_F5);
constexpr int SC_F6 = kb_scan(KB_F6);
constexpr int SC_F7 = kb_scan(KB_F7);
constexpr int SC_F8 = kb_scan(KB_F8);
constexpr int SC_F9 = kb_scan(KB_F9);
constexpr int SC_F10 = kb_scan(KB_F10);
constexpr int SC_HOME = kb_scan(KB_HOME);
constexpr int SC_UP = kb_scan(KB_UP);
constexpr int SC_PGUP = kb_scan(KB_PGUP);
constexpr int SC_PAD_MINUS = kb_scan(KB_PAD_MINUS);
constexpr int SC_LEFT = kb_scan(KB_LEFT);
constexpr int SC_RIGHT = kb_scan(KB_RIGHT);
constexpr int SC_PAD_PLUS = kb_scan(KB_PAD_PLUS);
constexpr int SC_END = kb_scan(KB_END);
constexpr int SC_DOWN = kb_scan(KB_DOWN);
constexpr int SC_PGDN = kb_scan(KB_PGDN);
constexpr int SC_INS = kb_scan(KB_INS);
constexpr int SC_DEL = kb_scan(KB_DEL);

// The BIOS code of a character: printable ASCII and the control characters with their
// US-layout scan codes ('+' and '-' give the keypad codes, as a terminal cannot tell
// them apart); a code page 437 character beyond ASCII with no scan code.
int kb_from_char(int ch);
