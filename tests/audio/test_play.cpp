// Playing sound effects and music from the main thread: channel choice, offsets and lengths,
// song start and fades on a clock the test moves; the status queries and recording.
#include "audio_fixture.h"

#include "framework/file.h"
#include "framework/sound_item.h"

namespace {

using PlayTest = AudioTest;

TEST_F(PlayTest, ConsoleChannelChoice) {
    const std::array<int, 4> loud = {33, 0, 5, 0};
    for (int i = 0; i < 8; i++)
        sfx(i, 4, {loud});
    // All free: channel 0.
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), 0);
    vemo_stop_all_sounds();
    // Music with an sfx in every column, mask 0b0001: pass 3 skips channel 0 and takes 1.
    for (int i = 4; i < 8; i++) {
        on(i, cart, cart->sfx[2]).music = 1;
    }
    pstate.music_channel_mask = 1;
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), 1);
    // Pass 2: a music channel that holds no sfx (silent column) and no mask bit.
    vemo_stop_all_sounds();
    on(4, cart, cart->sfx[2]).music = 1;
    ms0[5].music = 1; // silent column
    pstate.music_channel_mask = 0;
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), 2); // pass 1 finds 2 first
    ms0[6].music = ms0[7].music = 1;
    ms0[6].sfx = ms0[7].sfx = &cart->sfx[2];
    ms0[2] = mixer_channel{};
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), 1); // pass 2: channel 5 has no sfx
    // All four busy with speeds 5, 3, 3, 8: the highest of the slowest-valued goes.
    vemo_stop_all_sounds();
    const int speeds[4] = {5, 3, 3, 8};
    for (int i = 0; i < 4; i++) {
        cart->sfx[i + 3].speed = speeds[i];
        on(i, cart, cart->sfx[i + 3]);
    }
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), 2);
    // A mask bit over a busy music column protects that channel from stealing.
    on(6, cart, cart->sfx[2]).music = 1;
    pstate.music_channel_mask = 4;
    ms0[2].sfx = &cart->sfx[5];
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), 1);
    // Explicit channels: 12 is accepted, 16 and -2 are not.
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, 12), 12);
    EXPECT_EQ(ms0[12].chan, 0);
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, 16), -1);
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -2), -1);
    // A null sfx on -1 clears the console channels only.
    vemo_play_sfx_ex(nullptr, 0, 0, cart, -1);
    for (int i = 0; i < 4; i++)
        EXPECT_FALSE(ms0[i].sfx) << i;
    EXPECT_TRUE(ms0[12].sfx);
}

TEST_F(PlayTest, ChannelChoiceOutsideConsoleMode) {
    audio.console_mode = 0;
    sfx(1, 4, {{33, 0, 5, 0}});
    for (int i = 8; i < 16; i++)
        EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), i);
    cart->sfx[2].speed = 2;
    ms0[11].sfx = ms0[13].sfx = &cart->sfx[2];
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), 11); // lowest among equals
    for (int i = 8; i < 16; i++)
        ms0[i].music = 1;
    EXPECT_EQ(vemo_play_sfx_ex(&cart->sfx[1], 0, 0, cart, -1), -1);
}

TEST_F(PlayTest, OffsetLengthAndWholePlays) {
    sfx_record &s = sfx(1, 4, {{33, 0, 5, 0}});
    const int ch = vemo_play_sfx_ex(&s, 8, 4, cart, -1);
    EXPECT_EQ(ms0[ch].tick, 32);
    EXPECT_EQ(ms0[ch].ticks_left, 16);
    EXPECT_EQ(vemo_play_sfx_ex(&s, 0, 0, cart, 3), 3);
    EXPECT_EQ(ms0[3].ticks_left, -4);
    EXPECT_EQ(vemo_get_sfx_playing_note(&s), 8);
    // Whole plays: loop start 8 and loop end 0 is 8 notes; a loop, no limit; else 32.
    const struct {
        int ls, le, ticks_left;
    } cases[] = {{8, 0, 32}, {2, 6, -4}, {0, 0, 128}, {6, 2, 128}, {0x80, 0, -4}};
    for (const auto &k : cases) {
        s.loop_start = k.ls;
        s.loop_end = k.le;
        const int c = vemo_play_sfx(&s, cart);
        ASSERT_GE(c, 0);
        EXPECT_EQ(ms0[c].ticks_left, k.ticks_left) << k.ls << " " << k.le;
        EXPECT_EQ(vemo_sfx_is_playing(&s), 1);
        int n = 0;
        for (const mixer_channel &m : ms0)
            n += m.sfx == &s;
        EXPECT_EQ(n, 1); // earlier plays were stopped
    }
    s.speed = 0;
    EXPECT_EQ(vemo_get_sfx_playing_note(&s), 0);
}

TEST_F(PlayTest, SongStartAndFades) {
    const std::array<int, 4> loud = {33, 0, 5, 0};
    sfx(3, 1, {loud}, 0, 4, 0);
    for (int p = 0; p < 64; p++)
        for (int i = 0; i < 4; i++)
            cart->music[p][i] = i == 2 ? 0x41 : 3;
    vemo_play_ruma7_song(cart, 5, 1000);
    for (int i = 4; i < 8; i++) {
        EXPECT_TRUE(ms0[i].music);
        EXPECT_EQ(ms0[i].pattern, 5);
        EXPECT_EQ(ms0[i].ticks_left, 4);
        EXPECT_EQ(ms0[i].chan, i - 4);
    }
    EXPECT_FALSE(ms0[6].sfx); // the silent column still sequences
    EXPECT_EQ(vemo_music_is_playing(), 1);
    EXPECT_EQ(audio.fade_vol, 0);
    EXPECT_EQ(vemo_music_get_fading_state(), 1);
    audio_test_time += 250;
    vemo_update_music_fading();
    EXPECT_EQ(audio.fade_vol, 0x4000);
    audio_test_time += 750;
    vemo_update_music_fading();
    EXPECT_EQ(audio.fade_vol, 0x10000);
    EXPECT_EQ(vemo_music_get_fading_state(), 0);
    // music(-1, 500): fades out, then clears the music channels.
    cmusic_stop(nullptr, 500);
    audio_test_time += 100;
    vemo_update_music_fading();
    EXPECT_EQ(audio.fade_vol, 0x10000 * 400 / 500);
    EXPECT_EQ(vemo_music_get_fading_state(), 2);
    EXPECT_TRUE(ms0[4].music);
    audio_test_time += 400;
    vemo_update_music_fading();
    EXPECT_EQ(audio.fade_vol, 0);
    for (int i = 4; i < 8; i++)
        EXPECT_FALSE(ms0[i].music);
    EXPECT_EQ(vemo_music_is_playing(), 0);
    // A start pattern whose columns are all empty does not start, and stops earlier music.
    vemo_play_ruma7_song(cart, 1, 0);
    EXPECT_EQ(audio.fade_vol, 0x10000);
    for (int i = 0; i < 4; i++)
        cart->music[2][i] = 0x40 | i;
    vemo_play_ruma7_song(cart, 2, 0);
    EXPECT_EQ(vemo_music_is_playing(), 0);
    EXPECT_EQ(vemo_ruma7_song_is_playing(nullptr), -1);
    // cmusic_stop with 0 stops at once.
    vemo_play_ruma7_song(cart, 1, 0);
    EXPECT_EQ(vemo_ruma7_song_is_playing(cart), 1);
    cmusic_stop(nullptr, 0);
    EXPECT_EQ(vemo_music_is_playing(), 0);
}

TEST_F(PlayTest, VolumesAndDetach) {
    vemo_set_music_volume(100);
    EXPECT_EQ(cconfig.music_volume, 100);
    vemo_set_sound_volume(100); // only while a device is open
    EXPECT_EQ(cconfig.sound_volume, 256);
    csound snd{};
    snd.channel = 3;
    ms0[3].sound = &snd;
    vemo_sound_detach(&snd, 3);
    EXPECT_FALSE(ms0[3].sound);
    EXPECT_EQ(snd.channel, -1);
}

using StatusTest = AudioTest;

TEST_F(StatusTest, HistoryRecordChoice) {
    // Without music, channel -1 leaves the record zero.
    const mixer_state_record *r = vemo_get_ruma7_mixer_state(-1, 0);
    EXPECT_FALSE(r->sfx);
    EXPECT_EQ(r->note, 0);
    EXPECT_EQ(r->pattern, 0);
    // Seven records over a callback of a second: half a callback later gives record 3.
    mixer_channel &c = ms0[5];
    c.hist_count = 7;
    for (int i = 0; i < 7; i++)
        c.hist[i].tick = 100 + i;
    c.hist_time = 5000;
    audio.last_callback_len = 2 * 22050;
    const struct {
        int time, tick;
    } cases[] = {{5500, 103}, {4000, 100}, {5000, 100}, {6000, 106}, {9000, 106}};
    for (const auto &k : cases)
        EXPECT_EQ(vemo_get_ruma7_mixer_state(5, k.time)->tick, k.tick) << k.time;
    EXPECT_EQ(vemo_get_ruma7_mixer_state(16, 5500)->tick, 0);
    // A callback too short for a millisecond gives the first record.
    audio.last_callback_len = 2;
    EXPECT_EQ(vemo_get_ruma7_mixer_state(5, 5500)->tick, 100);
    // Channel -1 takes the music channel that has played longest.
    sfx_record &s = sfx(1, 4, {{33, 0, 5, 0}});
    on(4, cart, s).music = 1;
    on(5, cart, s).music = 1;
    ms0[4].ticks_played = 9;
    ms0[5].ticks_played = 3;
    ms0[4].hist_count = 1;
    ms0[4].hist[0].tick = 77;
    EXPECT_EQ(vemo_get_ruma7_mixer_state(-1, 0)->tick, 77);
    ms0[4].tick = 12;
    EXPECT_EQ(vemo_get_ruma7_song_ticks(), 12);
    EXPECT_EQ(vemo_get_ruma7_channel_sfx(4), &s);
    EXPECT_EQ(vemo_get_ruma7_channel_sfx(-1), nullptr);
    EXPECT_EQ(vemo_any_sound_is_playing(), 1);
}

TEST_F(StatusTest, HistoryRecordsWhatTheListenerHears) {
    sfx_record &s = sfx(1, 2, {{33, 0, 5, 0}, {34, 0, 5, 0}, {35, 0, 5, 0}, {36, 0, 5, 0}, {37, 0, 5, 0}});
    mixer_channel &c = on(0, cart, s);
    c.buf_pos = TICK_SAMPLES;
    mix(1024);
    ASSERT_EQ(c.hist_count, 8);
    EXPECT_EQ(c.hist[0].tick, 0);
    EXPECT_EQ(c.hist[7].tick, 6);
    EXPECT_EQ(c.hist[7].note, 3);
    EXPECT_EQ(c.hist[7].sfx, &s);
    // The time stamp leans toward the clock and never lags it by more than 200 ms.
    EXPECT_EQ(c.hist_time, audio_test_time - 200);
    audio_test_time += 10;
    const int before = c.hist_time;
    mix(1024);
    EXPECT_EQ(c.hist_time, (3 * (before + 1024 * 1000 / 22050) + audio_test_time) / 4);
}

TEST_F(StatusTest, Recording) {
    EXPECT_EQ(vemo_audio_end(), nullptr); // none running
    sfx_record &s = sfx(1, 255, {{33, 0, 5, 0}});
    on(0, cart, s);
    vemo_audio_rec();
    const auto a = mix(1000);
    const auto b = mix(500);
    vemo_file *f = vemo_audio_end();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->size, 3000);
    const auto *rec = reinterpret_cast<const int16_t *>(f->data);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), rec));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), rec + 1000));
    mix(100); // not recorded
    EXPECT_EQ(f->size, 3000);
    EXPECT_EQ(vemo_audio_end(), nullptr);
    // A second recording starts empty; at the cap it keeps what fits and stops.
    vemo_audio_rec();
    EXPECT_EQ(f->size, 0);
    for (int i = 0; i < AUDIO_RECORD_MAX_BYTES / 8192 + 2; i++)
        mix(4096);
    EXPECT_EQ(f->size, AUDIO_RECORD_MAX_BYTES);
    EXPECT_EQ(f->capacity, AUDIO_RECORD_MAX_BYTES); // never grown on the audio thread
    EXPECT_EQ(vemo_audio_end(), f);
}

} // namespace
