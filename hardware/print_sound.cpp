// Parsing the sound command of printed text into a sound-effect record.
#include "hardware/print_sound.h"

#include <algorithm>

#include "cart/cart.h"

namespace {

// A parameter character's value: "0"-"9" 0-9, "a" and every code above it c - 87, others 0.
int32_t param(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a') return c - 87;
    return 0;
}

bool ends(uint8_t c) { return c == ' ' || c == '\n' || c == 0; }
bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The semitone of a note letter; the blanks stand for sharps and never match.
int32_t semitone(uint8_t c) {
    static constexpr char table[] = "c d ef g a b";
    for (int i = 0; i < 12; i++)
        if (table[i] != ' ' && uint8_t(table[i]) == c) return i;
    return 0;
}

void store(int32_t &field, int32_t value) { ruma7_shared_store(field, value); }

} // namespace

print_sound_command print_sound_read(const uint8_t *text, ruma7_cart *cart, bool (*busy)(const sfx_record *)) {
    const uint8_t *q = text;
    print_sound_command r{63, 0, 0};
    if (digit(*q)) {
        r.slot = *q++ - '0';
        if (digit(*q)) r.slot = std::min(r.slot * 10 + (*q++ - '0'), 63);
        if (ends(*q)) {
            r.length = (q - text) + (*q == ' ');
            return r;
        }
    } else {
        r.slot = 63;
        for (int s = 63; s >= 60; s--)
            if (!cart || !busy || !busy(&cart->sfx[s])) {
                r.slot = s;
                break;
            }
    }
    sfx_record scratch{};
    sfx_record &s = cart ? cart->sfx[r.slot] : scratch;
    ruma7_clear_sfx_record(s, 4);
    r.built = cart != nullptr;
    for (;;) { // prefixes in any order; one without its parameter is read as a note
        if (*q == 's' && q[1]) {
            store(s.speed, param(q[1]));
            q += 2;
        } else if (*q == 'z' && q[1]) {
            store(s.filters, param(q[1]) * 2);
            q += 2;
        } else if (*q == 'l' && q[1] && q[2]) {
            store(s.loop_start, param(q[1]));
            store(s.loop_end, param(q[2]));
            q += 3;
        } else {
            break;
        }
    }
    if (ends(*q)) { // the default blip
        store(s.speed, 16);
        store(s.notes[0].pitch, 46);
        store(s.notes[0].volume, 5);
    } else {
        int32_t volume = 5, octave = 3, instrument = 5, effect = 0;
        int note = 0;
        while (!ends(*q) && note < 32) {
            const uint8_t c = *q++;
            if ((c == 'i' || c == 'v' || c == 'x') && *q) {
                const int32_t v = param(*q++);
                if (c == 'i') instrument = v & 15;
                if (c == 'v') volume = v & 7;
                if (c == 'x') effect = v & 7;
                continue;
            }
            if (c == '<' || c == '>') {
                volume = std::clamp(volume + (c == '>' ? 1 : -1), 0, 7);
                continue;
            }
            if (c == '[' || c == ']') {
                octave = std::clamp(octave + (c == ']' ? 1 : -1), 0, 5);
                continue;
            }
            if (c == '.') { // a rest
                note++;
                continue;
            }
            int32_t st = semitone(c);
            if (*q == '#') st++, q++;
            if (*q == '-') st--, q++;
            if (*q >= '0' && *q <= '5') octave = *q++ - '0';
            sfx_note &n = s.notes[note++];
            store(n.pitch, std::clamp(st + octave * 12, 0, 63));
            store(n.waveform, instrument & 7);
            store(n.volume, volume);
            store(n.effect, effect);
        }
    }
    // The character that ended the command is skipped, unless it is a newline or the end.
    if (*q != '\n' && *q != 0) q++;
    r.length = q - text;
    return r;
}
