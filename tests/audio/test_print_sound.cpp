// The sound command of printed text: slot choice, the note parser and the default blip.
#include <string>

#include "audio_fixture.h"

#include "hardware/print_sound.h"

namespace {

struct PrintSoundTest : AudioTest {
    print_sound_command read(const std::string &text) {
        return print_sound_read(reinterpret_cast<const uint8_t *>(text.c_str()), cart, busy);
    }
    static bool busy(const sfx_record *s) {
        for (int i = 0; i < 4; i++)
            if (vemo_get_ruma7_channel_sfx(i) == s) return true;
        return false;
    }
    std::vector<int> pitches(int slot, int n) {
        std::vector<int> p;
        for (int i = 0; i < n; i++)
            p.push_back(cart->sfx[slot].notes[i].pitch);
        return p;
    }
};

TEST_F(PrintSoundTest, SlotChoice) {
    const struct {
        const char *text;
        int slot, built;
        int64_t length;
    } cases[] = {
        {"12 rest", 12, 0, 3},  // plays sfx 12 unchanged, the blank taken along
        {"12\nx", 12, 0, 2},    // a newline stays for the printer
        {"7", 7, 0, 1},
        {"99 ", 63, 0, 3},
        {"12ceg rest", 12, 1, 6},
        {"", 63, 1, 0},         // alone at the end: the blip in the first free of 63-60
        {"\n", 63, 1, 0},
        {" ", 63, 1, 1},
    };
    for (const auto &k : cases) {
        const print_sound_command c = read(k.text);
        EXPECT_EQ(c.slot, k.slot) << k.text;
        EXPECT_EQ(c.built, k.built) << k.text;
        EXPECT_EQ(c.length, k.length) << k.text;
    }
    // Busy console channels push the choice down to 62, 61, 60, then back to 63.
    for (int i = 0; i < 4; i++) {
        on(i, cart, cart->sfx[63 - i]);
        EXPECT_EQ(read("").slot, i < 3 ? 62 - i : 63) << i;
    }
}

TEST_F(PrintSoundTest, NotesPrefixesAndTheBlip) {
    read("");
    const sfx_record &blip = cart->sfx[63];
    EXPECT_EQ(blip.speed, 16);
    EXPECT_EQ(blip.notes[0].pitch, 46);
    EXPECT_EQ(blip.notes[0].volume, 5);
    EXPECT_EQ(blip.notes[1].volume, 0);

    EXPECT_EQ(read("c4e-g#").slot, 63);
    EXPECT_EQ(pitches(63, 3), (std::vector<int>{48, 51, 56}));
    read("[[[[[[c");
    EXPECT_EQ(cart->sfx[63].notes[0].pitch, 0);
    read("]]]]c");
    EXPECT_EQ(cart->sfx[63].notes[0].pitch, 60);
    read("h");
    EXPECT_EQ(cart->sfx[63].notes[0].pitch, 36); // not a note name: semitone 0

    // Prefixes: speed, loop, flags; instrument, volume and effect; rests; volume steps.
    read("s8l24z3i2v6x1c.<<d>>>>e");
    const sfx_record &s = cart->sfx[63];
    EXPECT_EQ(s.speed, 8);
    EXPECT_EQ(s.loop_start, 2);
    EXPECT_EQ(s.loop_end, 4);
    EXPECT_EQ(s.filters, 6);
    EXPECT_EQ(s.notes[0].waveform, 2);
    EXPECT_EQ(s.notes[0].volume, 6);
    EXPECT_EQ(s.notes[0].effect, 1);
    EXPECT_EQ(s.notes[1].volume, 0); // the rest
    EXPECT_EQ(s.notes[2].volume, 4);
    EXPECT_EQ(s.notes[2].pitch, 38);
    EXPECT_EQ(s.notes[3].volume, 7);
    EXPECT_EQ(s.notes[3].custom, 0);
    // A prefix without its parameter is a note: "s" at the end is semitone 0.
    read("s");
    EXPECT_EQ(cart->sfx[63].speed, 4);
    EXPECT_EQ(cart->sfx[63].notes[0].pitch, 36);
}

TEST_F(PrintSoundTest, ThirtyTwoNotesThenTheTextGoesOn) {
    const std::string notes(33, 'c');
    const print_sound_command c = read(notes + "xyz");
    EXPECT_EQ(c.length, 33); // 32 notes, the 33rd character skipped
    EXPECT_EQ(cart->sfx[63].notes[31].volume, 5);
}

TEST_F(PrintSoundTest, PlaysOnAConsoleChannel) {
    pstate.ram_cart = cart;
    const std::string text = "ceg\n";
    EXPECT_EQ(vemo_print_sound(reinterpret_cast<const uint8_t *>(text.c_str())), 3);
    EXPECT_EQ(ms0[0].sfx, &cart->sfx[63]);
    EXPECT_EQ(ms0[0].cart, cart);
    EXPECT_EQ(ms0[0].ticks_left, -4); // no length limit
    // At the prompt with output suspended, what a stopped program left is cleared first.
    pstate.program_running = 0;
    audio.audio_suspended = 1;
    on(1, cart, cart->sfx[5]);
    const std::string again = "5 ";
    vemo_print_sound(reinterpret_cast<const uint8_t *>(again.c_str()));
    EXPECT_EQ(audio.audio_suspended, 0);
    EXPECT_EQ(ms0[0].sfx, &cart->sfx[5]);
    EXPECT_FALSE(ms0[1].sfx);
    pstate.ram_cart = nullptr;
}

} // namespace
