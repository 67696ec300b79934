// Voice settings: pitch to phase step, the note effects, custom instruments and the filters.
#include <array>

#include "audio_fixture.h"

namespace {

TEST(PhaseStep, FineTable) {
    const struct {
        int32_t pitch;
        int32_t dx;
    } cases[] = {
        {33 << 16, 1307},                // 440 Hz
        {36 << 16, 1554},                // octave 3 unchanged
        {47 << 16, 2924},                // the twelfth entry is 984
        {48 << 16, 3108},                // octave 4 doubles
        {(33 << 16) + 0x8000, 1346},     // halfway to 34
        {-(12 << 16), 97},               // pitch 0 an octave down: octave 3 halved four times
        {-0x8000, 188},                  // -0.5 takes semitone 11 of octave -1
        {INT32_MIN, 8},                  // clamps low
        {-(200 << 16), 8},
        {200 << 16, 0x8000},             // clamps high
        {INT32_MAX, 0x8000},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_dx_for_note_fine(c.pitch), c.dx) << c.pitch;
    EXPECT_EQ(get_dx_for_note(33), 1307);
    EXPECT_EQ(get_dx_for_note(36), 1554);
    EXPECT_EQ(get_dx_for_note(48), 3108);
}

struct VoiceTest : AudioTest {
    osc_state &settings(mixer_channel &c) {
        calculate_osc_state(c, c.osc);
        return c.osc;
    }
};

TEST_F(VoiceTest, PlainNoteAndEffects) {
    sfx_record &s = sfx(1, 4, {{36, 0, 7, 0}, {40, 0, 4, 4}, {40, 0, 4, 5}, {36, 0, 7, 3}, {33, 0, 7, 2}});
    mixer_channel &c = on(0, cart, s);
    osc_state &o = settings(c);
    EXPECT_EQ(o.waveform, 0);
    EXPECT_EQ(o.volume, 1792);
    EXPECT_EQ(o.pitch, 36 << 16);
    EXPECT_EQ(o.dx, 1554);
    EXPECT_EQ(o.dx2, 1554);
    // Fade in at tick 1 of 4, fade out at tick 1 of 4.
    c.tick = 5;
    EXPECT_EQ(settings(c).volume, 1024 * 1 / 4);
    c.tick = 9;
    EXPECT_EQ(settings(c).volume, 3 * 1024 / 4);
    // Drop: dx scaled by r / d.
    c.tick = 14;
    EXPECT_EQ(settings(c).dx, 2 * 1554 / 4);
}

TEST_F(VoiceTest, VibratoFollowsTheTick) {
    sfx_record &s = sfx(1, 32, {{33, 0, 7, 2}});
    mixer_channel &c = on(0, cart, s);
    const struct {
        int tick, dx;
    } cases[] = {{0, 1307},  {2, 1307 * 129 >> 7},  {4, 1307 * 130 / 128}, {8, 1307},
                 {10, 1307 * 127 >> 7}, {12, 1307 * 126 / 128}, {14, 1307 * 127 >> 7}, {16, 1307}};
    for (const auto &v : cases) {
        c.tick = v.tick;
        EXPECT_EQ(settings(c).dx, v.dx) << v.tick;
    }
}

TEST_F(VoiceTest, SlideOnNoteZeroStartsFromPitch24) {
    sfx_record &s = sfx(1, 4, {{36, 0, 6, 1}, {48, 0, 2, 1}});
    mixer_channel &c = on(0, cart, s, 1);
    osc_state &o = settings(c);
    EXPECT_EQ(o.pitch, (36 * 1 + 24 * 3) * 65536 / 4);
    EXPECT_EQ(o.volume, 6 * 256);
    // Later notes slide from the previous note's stored values.
    c.prev_pitch = 36;
    c.prev_volume = 6;
    c.tick = 6; // note 1, l = 2, r = 2
    EXPECT_EQ(settings(c).pitch, (48 * 2 + 36 * 2) * 65536 / 4);
    EXPECT_EQ(c.osc.volume, (2 * 256 * 2 + 2 * 6 * 256) / 4);
}

TEST_F(VoiceTest, ArpeggioCyclesItsGroupOfFour) {
    sfx_record &s = sfx(1, 16, {{1, 0, 5, 0}, {2, 0, 5, 0}, {3, 0, 5, 0}, {4, 0, 5, 0}, {10, 0, 5, 0}, {20, 0, 5, 6},
                                {30, 0, 5, 0}, {40, 0, 5, 0}});
    mixer_channel &c = on(0, cart, s);
    for (int k = 0; k < 4; k++) {
        c.tick = 80 + 4 * k; // note 5, fast arpeggio at speed 16: q = tick / 4
        EXPECT_EQ(settings(c).pitch, (10 + 10 * k) << 16) << k;
    }
    s.notes[5].effect = 7; // slow: q = tick / 8
    c.tick = 80;
    EXPECT_EQ(settings(c).pitch, 30 << 16);
    s.speed = 8; // below 9: fast q = tick / 2
    s.notes[5].effect = 6;
    c.tick = 42;
    EXPECT_EQ(settings(c).pitch, 20 << 16); // q = 21: note 4 + (21 & 3)
}

TEST_F(VoiceTest, FiltersDetuneBuzzReverbAndRegisters) {
    // Detune digit 2 on a triangle: second oscillator a fifth up, volume up a quarter.
    sfx_record &s = sfx(1, 4, {{33, 0, 7, 0}, {33, 7, 7, 0}, {33, 3, 4, 0}}, 2 << 3);
    mixer_channel &c = on(0, cart, s);
    EXPECT_EQ(settings(c).dx2, 1307 * 384 / 256);
    EXPECT_EQ(c.osc.volume, 1792 * 5 / 4);
    EXPECT_EQ(c.osc.detune, 2);
    c.tick = 4; // phaser
    EXPECT_EQ(settings(c).dx2, 1307 * 508 / 256);
    EXPECT_EQ(c.osc.volume, 1792);
    c.tick = 8; // square
    EXPECT_EQ(settings(c).dx2, 1307 * 255 / 256);
    EXPECT_EQ(c.osc.volume, 1024 * 5 / 4);
    s.filters = 1 << 3; // detune 1
    c.tick = 0;
    EXPECT_EQ(settings(c).dx2, 1307 * 193 / 256);
    s.filters = 0;
    c.tick = 4; // phaser without detune
    EXPECT_EQ(settings(c).dx2, 1307 * 254 / 256);
    // Buzz bit 2, reverb digits and the registers.
    s.filters = 4 | (1 * 3) << 3;
    EXPECT_EQ(settings(c).buzz, 1);
    EXPECT_EQ(c.osc.reverb, 1);
    pstate.audio_fx[1] = 1 << 0; // long reverb on channel 0
    EXPECT_EQ(settings(c).reverb, 2);
    s.filters = 0;
    pstate.audio_fx[1] = 1 << 4;
    EXPECT_EQ(settings(c).reverb, 1);
    pstate.audio_fx[0] = 1 << 4; // octave down
    c.tick = 0;
    EXPECT_EQ(settings(c).dx, 1307 / 2);
    pstate.audio_fx[0] = 1 << 5; // another channel's bit
    EXPECT_EQ(settings(c).dx, 1307);
}

TEST_F(VoiceTest, MusicVolumeAndFade) {
    sfx_record &s = sfx(1, 4, {{33, 0, 7, 0}});
    mixer_channel &c = on(4, cart, s);
    c.music = 1;
    cconfig.music_volume = 128;
    audio.fade_vol = 0x8000;
    EXPECT_EQ(settings(c).volume, 128 * (1792 * 0x80 / 256) / 256);
}

TEST_F(VoiceTest, NoizNoiseWithStrongDampBecomesInterpolated) {
    // noiz bit and damp digit 2; a noise note.
    sfx_record &s = sfx(1, 4, {{30, 6, 5, 0}}, 2 | (2 * 9) << 3);
    mixer_channel &c = on(0, cart, s);
    c.buf_pos = TICK_SAMPLES;
    int16_t out[10];
    mix_sfx_channel(c, out, 10);
    EXPECT_EQ(c.osc.noiz, 2);
    EXPECT_EQ(c.damp_level, 0);
    // The same from register 0x5f43 with a light damp digit only.
    s.filters = 2 | (1 * 9) << 3;
    c.buf_pos = TICK_SAMPLES;
    mix_sfx_channel(c, out, 10);
    EXPECT_EQ(c.osc.noiz, 1);
    EXPECT_EQ(c.damp_level, 8);
    pstate.audio_fx[3] = 1;
    c.buf_pos = TICK_SAMPLES;
    mix_sfx_channel(c, out, 10);
    EXPECT_EQ(c.osc.noiz, 2);
    EXPECT_EQ(c.damp_level, 0);
}

TEST_F(VoiceTest, WavetableInstrumentWithOddSpeedIsAnOctaveLower) {
    sfx_record &inst = sfx(3, 1, {{0x3f, 1, 0, 0}, {0, 4, 7, 7}}, 0, 0x80, 0);
    inst.notes[1].custom = 128;
    sfx_record &s = sfx(1, 4, {{36, 3, 7, 0}});
    s.notes[0].custom = 128;
    mixer_channel &c = on(0, cart, s);
    osc_state &o = settings(c);
    EXPECT_EQ(o.waveform, 8);
    EXPECT_EQ(o.pitch, 24 << 16);
    EXPECT_EQ(o.dx, get_dx_for_note_fine(24 << 16));
    // Low byte: pitch 0x3f | waveform bits 0-1 (1) << 6 = 0x7f; high byte 0.
    EXPECT_EQ(o.wavetable[0], 0x7f * 128);
    EXPECT_EQ(o.wavetable[1], 0);
    // Note 1: low byte 0 | (4 & 3) << 6 = 0; high: bit0 = 1, volume 7 << 1, effect 7 << 4, custom.
    EXPECT_EQ(o.wavetable[2], 0);
    EXPECT_EQ(o.wavetable[3], int8_t(0x1 | 0xe | 0x70 | 0x80) * 128);
    inst.speed = 2;
    EXPECT_EQ(settings(c).pitch, 36 << 16);
}

TEST_F(VoiceTest, NestedInstrumentTransposesAndScales) {
    sfx_record &inst = sfx(2, 2, {{30, 3, 7, 0}, {31, 1, 4, 5}}, 1 << 3);
    sfx_record &s = sfx(1, 4, {{36, 2, 4, 0}});
    s.notes[0].custom = 128;
    mixer_channel &c = on(0, cart, s);
    osc_state &o = settings(c);
    EXPECT_EQ(o.waveform, 3);
    EXPECT_EQ(o.pitch, (30 + 36 - 24) << 16);
    EXPECT_EQ(o.pitch_int, 42);
    EXPECT_EQ(o.volume, 1792 * 1024 / 1792 * 5 / 4); // detune 1 on a square
    EXPECT_EQ(o.detune, 1); // from the instrument's flags
    EXPECT_EQ(o.inst_flags, 1 << 3);
    // Its note 1 at tick 1 of 2 fades out: vol = 1 x 1024 / 2.
    c.inst_tick = 3;
    c.tick = 1;
    EXPECT_EQ(settings(c).volume, 512 * 1024 / 1792 * 5 / 4);
    EXPECT_EQ(c.osc.crackle, 512 * 7 / 4);
    // A limited instrument (loop start 1, loop end 0) is silent past its length.
    inst.loop_start = 1;
    c.tick = 2;
    c.inst_tick = 2;
    EXPECT_EQ(settings(c).volume, 0);
}

TEST_F(VoiceTest, NoSfxOrPastNote31IsSilent) {
    sfx_record &s = sfx(1, 1, {{33, 0, 7, 0}});
    mixer_channel &c = on(0, cart, s, 32);
    c.osc.volume = 99;
    EXPECT_EQ(settings(c).volume, 0);
    EXPECT_EQ(c.osc.dx, 0);
    c.tick = -5;
    EXPECT_EQ(settings(c).volume, 0);
}

} // namespace
