// A sweep over every waveform, filter, pitch, volume and effect, and through custom instruments:
// run in the sanitizer build it finds any undefined arithmetic or stray access in the renderer.
#include "audio_fixture.h"

namespace {

using SweepTest = AudioTest;

TEST_F(SweepTest, EveryVoiceRendersWithinSixteenBits) {
    int64_t loud = 0;
    for (int w = 0; w < 8; w++)
        for (int detune = 0; detune < 3; detune++)
            for (int buzz = 0; buzz < 2; buzz++)
                for (int noiz = 0; noiz < 2; noiz++) {
                    // Bits 1 and 2 are the two switches; from bit 3 up come three base-3 digits.
                    // The digits reach at most 2 + 6 + 18 = 26, so the largest value is 26 << 3 |
                    // 6 = 214, which fits in a byte.
                    const int filters = noiz << 1 | buzz << 2 | (detune + 3 * (w % 3) + 9 * (detune % 3)) << 3;
                    sfx_record &s = sfx(1, 1, {}, filters);
                    // An even w gives the 32 even pitches and an odd w the 32 odd ones; the mask
                    // wraps 69 to 5.
                    for (int i = 0; i < 32; i++)
                        s.notes[i] = {(i * 2 + w) & 63, w, (i + detune) & 7, i & 7, 0};
                    for (int reg = 0; reg < 4; reg++)
                        pstate.audio_fx[reg] = (w * 37 + detune * 11 + buzz * 5 + noiz) & 0xff;
                    mixer_channel &c = on(0, cart, s);
                    c.buf_pos = TICK_SAMPLES;
                    for (int k = 0; k < 6; k++) {
                        const auto out = mix(1024);
                        for (int16_t x : out)
                            loud += x != 0;
                    }
                }
    // The count runs over all 96 combinations, so single silent ones are allowed.
    EXPECT_GT(loud, 0);
}

TEST_F(SweepTest, CustomInstrumentsAndExtremes) {
    // Every instrument kind: plain, looping, limited, wavetable (odd and even speed), nested.
    for (int i = 0; i < 8; i++) {
        sfx_record &in = sfx(i, i, {}, (i * 29) & 0xfe, i == 3 ? 0x80 : i == 4 ? 0x81 : i % 3, i == 5 ? 9 : 0);
        // Every fifth note carries the flag 128; note 0 of slot i has waveform i, the slot's own
        // number.
        for (int n = 0; n < 32; n++)
            in.notes[n] = {(n * 7 + i) & 63, (n + i) & 7, (n * 3) & 7, (n + i) & 7, (n % 5 == 0) ? 128 : 0};
    }
    // Slot 9 leaves the instruments in slots 0 to 7 intact.
    sfx_record &s = sfx(9, 2, {}, 0xfe);
    for (int n = 0; n < 32; n++)
        s.notes[n] = {(n * 5) & 63, n & 7, 7, (n * 3) & 7, 128};
    // Steps of 0x11 give 16 values and move on one channel each round, as 17 % 4 is 1.
    for (int fx = 0; fx < 256; fx += 17) {
        for (int reg = 0; reg < 4; reg++)
            pstate.audio_fx[reg] = fx ^ (reg * 0x55);
        mixer_channel &c = on(fx % 4, cart, s);
        c.music = fx & 1;
        audio.fade_vol = 0x10000;
        for (int k = 0; k < 8; k++)
            mix(4096);
    }
    // Phase steps over the whole pitch range, and oscillators at both clamps.
    for (int64_t p = INT32_MIN; p <= INT32_MAX; p += 0x10001 * 97) {
        // p has 64 bits so that the last step passes INT32_MAX and ends the loop without
        // overflowing.
        const int32_t dx = get_dx_for_note_fine(int32_t(p));
        ASSERT_GE(dx, 8);
        ASSERT_LE(dx, 0x8000);
    }
    for (int w = 0; w <= 8; w++)
        for (int32_t pitch : {INT32_MIN, -(100 << 16), 0, 100 << 16, INT32_MAX}) {
            osc_state o{};
            o.waveform = w;
            o.volume = 1792 * 5 / 4;
            o.pitch = pitch;
            o.pitch_int = pitch >> 16;
            o.dx = get_dx_for_note_fine(pitch);
            // At the upper clamp the product is 32768 * 508 = 16646144, well inside 32 bits, and
            // dx2 is 65024.
            o.dx2 = o.dx * 508 / 256;
            o.detune = 2;
            o.noiz = w == 6 ? 2 : 0;
            o.crackle = 1792;
            o.noiz_count = 70000;
            o.reverb = 2;
            int16_t buf[TICK_SAMPLES];
            ms0[0].reverb_level = 2;
            // The samples are not compared; the call is here for the arithmetic it runs at these
            // limits.
            mix_osc_tick_new(o, buf, TICK_SAMPLES, ms0[0]);
        }
}

} // namespace
