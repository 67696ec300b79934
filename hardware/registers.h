// The hardware registers by name: console addresses 0x5f00-0x5f7f, in address order. A register
// of several bytes is named by its first. Which registers have a field in console_state and what
// a write sets off is decided by ruma7_peek and ruma7_poke (hardware/memory.cpp); the others are
// their RAM-image byte, read as pstate.ram[REG_...].
#pragma once

#include <cstdint>

constexpr uint32_t REG_DRAW_PAL = 0x5f00;        // 16 entries: draw palette, bit 4 transparent
constexpr uint32_t REG_DISPLAY_PAL = 0x5f10;     // 16 entries: display palette
constexpr uint32_t REG_CLIP = 0x5f20;            // 4 bytes: clip x0, y0, x1, y1 (x1, y1 exclusive)
constexpr uint32_t REG_PRINT_HOME_X = 0x5f24;    // left margin of print and tab stops
constexpr uint32_t REG_PEN_COLOUR = 0x5f25;      // pen: low nibble primary, high nibble secondary
constexpr uint32_t REG_CURSOR_X = 0x5f26;        // print cursor x
constexpr uint32_t REG_CURSOR_Y = 0x5f27;        // print cursor y
constexpr uint32_t REG_CAMERA_X = 0x5f28;        // 2 bytes: camera x, signed 16-bit, low byte first
constexpr uint32_t REG_CAMERA_Y = 0x5f2a;        // 2 bytes: camera y, as camera x
constexpr uint32_t REG_SCREEN_MODE = 0x5f2c;     // stretches and mirrors at presentation
constexpr uint32_t REG_DEVKIT = 0x5f2d;          // devkit input: see the DEVKIT_ bits
constexpr uint32_t REG_PERSIST = 0x5f2e;         // draw state kept when a program ends: bit k per part
constexpr uint32_t REG_PAUSE_AUDIO = 0x5f2f;     // 1: sound always suspended, 2: it plays on while paused
constexpr uint32_t REG_PAUSE_SWALLOW = 0x5f30;   // 1: the cart takes the next pause press (cleared then)
constexpr uint32_t REG_FILL_PATTERN = 0x5f31;    // 2 bytes: fill pattern bits 0-15
constexpr uint32_t REG_FILL_FLAGS = 0x5f33;      // fill pattern flags (FILLP_ bits >> 16, draw_state.h)
constexpr uint32_t REG_COLOUR_MODE = 0x5f34;     // colour arguments set: bit 0 fill pattern, 1 inverted fill
constexpr uint32_t REG_LINE_START = 0x5f35;      // nonzero: the next line() only records its end point
constexpr uint32_t REG_COMPAT = 0x5f36;          // compatibility switches: see the COMPAT_ bits
constexpr uint32_t REG_RESET_KEPT = 0x5f37;      // kept by the run-time reset
constexpr uint32_t REG_TLINE_MASK_W = 0x5f38;    // textured lines: cell x mask width (0 = 256)
constexpr uint32_t REG_TLINE_MASK_H = 0x5f39;    // textured lines: cell y mask height (0 = 256)
constexpr uint32_t REG_TLINE_OFFSET_X = 0x5f3a;  // textured lines: cell x offset after masking
constexpr uint32_t REG_TLINE_OFFSET_Y = 0x5f3b;  // textured lines: cell y offset after masking
constexpr uint32_t REG_LINE_X = 0x5f3c;          // 2 bytes: end point x of the last line, as the camera
constexpr uint32_t REG_LINE_Y = 0x5f3e;          // 2 bytes: end point y of the last line
constexpr uint32_t REG_AUDIO_SPEED = 0x5f40;     // audio: bit c half speed, bit c+4 an octave down
constexpr uint32_t REG_AUDIO_REVERB = 0x5f41;    // audio: bit c long, bit c+4 at least short reverb
constexpr uint32_t REG_AUDIO_DISTORT = 0x5f42;   // audio: bit c coarse, bit c+4 bit-mask distortion
constexpr uint32_t REG_AUDIO_DAMP = 0x5f43;      // audio: bit c strong, bit c+4 at least light damping
constexpr uint32_t REG_RAND_HIGH = 0x5f44;       // 4 bytes: random generator high word, little-endian
constexpr uint32_t REG_RAND_LOW = 0x5f48;        // 4 bytes: random generator low word
constexpr uint32_t REG_BUTTONS = 0x5f4c;         // 8 bytes: buttons of players 0-7, bit b button b
constexpr uint32_t REG_SPRITE_WINDOW = 0x5f54;   // which bitmap is the sprite source
constexpr uint32_t REG_SCREEN_WINDOW = 0x5f55;   // which bitmap is the draw target
constexpr uint32_t REG_MAP_ADDR = 0x5f56;        // map start address / 256
constexpr uint32_t REG_MAP_WIDTH = 0x5f57;       // map width in cells (0 = 256)
constexpr uint32_t REG_PRINT_ATTR = 0x5f58;      // print styles (bit 0 enables the others)
constexpr uint32_t REG_PRINT_SIZE = 0x5f59;      // print character width, height; sget outside the sheet
constexpr uint32_t REG_PRINT_TAB = 0x5f5a;       // print width 2, tab width; mget outside the map
constexpr uint32_t REG_PRINT_OFFSET = 0x5f5b;    // print x, y offset; pget outside the screen
constexpr uint32_t REG_REPEAT_DELAY = 0x5f5c;    // btnp's first repeat in frames at 30 fps; 0 = 15, 255 = off
constexpr uint32_t REG_REPEAT_INTERVAL = 0x5f5d; // btnp's repeat interval; 0 = 4
constexpr uint32_t REG_BITPLANE = 0x5f5e;        // write mask (low nibble), read mask (high nibble)
constexpr uint32_t REG_PALETTE_MODE = 0x5f5f;    // 0x10 rows, 0x20 half screen, 0x30-0x3f gradient
constexpr uint32_t REG_SECONDARY_PAL = 0x5f60;   // 16 entries: secondary palette, colour pairs
constexpr uint32_t REG_ROW_BITS = 0x5f70;        // 16 bytes: one bit per screen row for the palette mode

// Bits of REG_DEVKIT.
constexpr uint32_t DEVKIT_INPUT = 1;         // devkit keyboard and mouse queries answer
constexpr uint32_t DEVKIT_MOUSE_BUTTONS = 2; // with DEVKIT_INPUT: the mouse buttons press player 0's
constexpr uint32_t DEVKIT_MOUSE_LOCK = 4;    // with DEVKIT_INPUT: locked cursor, relative motion

// Bits of REG_COMPAT.
constexpr uint32_t COMPAT_MULTI_DISPLAY = 0x01;  // the displays 1-3 are shown beside display 0
constexpr uint32_t COMPAT_HALF_RADIUS = 0x02;    // a radius of n.5 gives circles an even diameter
constexpr uint32_t COMPAT_NO_NEWLINE = 0x04;     // print appends no newline
constexpr uint32_t COMPAT_MAP_ZERO = 0x08;       // map drawing and textured lines draw cell value 0
constexpr uint32_t COMPAT_OUTSIDE_VALUES = 0x10; // print ignores 0x5f59-0x5f5b; reads outside
                                                 // the sheet, map or screen return them
constexpr uint32_t COMPAT_NO_SMOOTHING = 0x20;   // serial sound bytes play unsmoothed
constexpr uint32_t COMPAT_NO_AUTOSCROLL = 0x40;  // a running program's console text never scrolls
constexpr uint32_t COMPAT_PRINT_WRAP = 0x80;     // print wraps at the right edge in every case
