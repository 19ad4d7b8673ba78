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

// The BIOS code of a printable ASCII character, with its US-layout scan code
// ('+' and '-' give the keypad codes, as a terminal cannot tell them apart).
int kb_from_char(int ch);
