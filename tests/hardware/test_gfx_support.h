// Helpers of the drawing tests: pictures as text, one hex digit per pixel.
#pragma once

#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "hardware/draw_state.h"
#include "hardware/gfx.h"

struct GfxTest : ConsoleTest {
    static vemo_bitmap *screen() { return pstate.draw_target; }

    // Through the clip registers, as a program sets it (x1, y1 exclusive).
    static void clip(int x0, int y0, int x1, int y1) {
        poke(0x5f20, x0);
        poke(0x5f21, y0);
        poke(0x5f22, x1);
        poke(0x5f23, y1);
    }

    static vemo_bitmap_ptr bitmap(int w, int h, int fill = 0) {
        vemo_bitmap_ptr b(vemo_create_bitmap(w, h, 8));
        for (int i = 0; i < w * h; i++)
            b->pixels[i] = uint8_t(fill);
        return b;
    }

    static void fill(vemo_bitmap *b, int v) {
        for (int i = 0; i < b->width * b->height; i++)
            b->pixels[i] = uint8_t(v);
    }

    // Rows of the w x h area at (x0, y0), one hex digit a pixel, '+' for 16 and more.
    static std::string picture(const vemo_bitmap *b, int x0 = 0, int y0 = 0, int w = 16, int h = 16) {
        std::string s;
        for (int y = y0; y < y0 + h; y++) {
            for (int x = x0; x < x0 + w; x++) {
                const int v = b->rows[y][x];
                s += v < 16 ? "0123456789abcdef"[v] : '+';
            }
            s += '\n';
        }
        return s;
    }
    static std::string rows(std::initializer_list<const char *> r) {
        std::string s;
        for (const char *line : r)
            s += std::string(line) + '\n';
        return s;
    }
    // One row of the bitmap as a string (x from x0 for w pixels).
    static std::string row(const vemo_bitmap *b, int y, int x0 = 0, int w = 128) {
        return picture(b, x0, y, w, 1).substr(0, size_t(w));
    }

    static std::vector<uint8_t> pixels(const vemo_bitmap *b) {
        return std::vector<uint8_t>(b->pixels, b->pixels + b->width * b->height);
    }
};
