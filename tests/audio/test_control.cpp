// Stopping sound effects and music, and what a cart record's destruction stops.
#include <gtest/gtest.h>

#include "audio/audio.h"
#include "cart/cart.h"
#include "cart/services.h"
#include "framework/host.h"

namespace {

// Channels are filled in by hand, with no mixer running, and each test checks which of them a stop
// call clears and which it leaves. Two carts show whether a call keeps to the cart it was given.
// The set-up installs the service that lets a cart's destruction stop its channels, and the
// teardown puts the defaults back only after both carts are gone. It also requires the lock count
// to be 0, so a stop function that kept the lock fails whichever test called it.
struct ChannelTest : ::testing::Test {
    ruma7_cart *a = nullptr, *b = nullptr;
    void SetUp() override {
        for (mixer_channel &c : ms0)
            c = mixer_channel{};
        cart_install_services({.stop_sounds = ruma7_stop_cart_sounds});
        a = vemo_create_ruma7_cart();
        b = vemo_create_ruma7_cart();
        ASSERT_TRUE(a && b);
    }
    void TearDown() override {
        vemo_destroy_ruma7_cart(a);
        vemo_destroy_ruma7_cart(b);
        cart_install_services(cart_services_default);
        EXPECT_EQ(vemo_audio_is_locked, 0);
    }
    static void play(int channel, ruma7_cart *cart, int sfx, int music) {
        mixer_channel &c = ms0[channel];
        c.cart = cart;
        c.sfx = &cart->sfx[sfx];
        c.music = music;
        c.loop = 1;
        // Nonzero on purpose: a stop has to reset ticks_played but keep tick, and zeros would hide
        // the difference.
        c.ticks_played = 7;
        c.tick = 40;
    }
    // The cart pointer is not looked at, so a stopped channel counts as free even if it still
    // names its cart.
    static bool busy(int channel) { return ms0[channel].sfx || ms0[channel].music || ms0[channel].sound; }
};

TEST_F(ChannelTest, StopSfxClearsEveryChannelOfThatEffectMusicIncluded) {
    play(0, a, 3, 0);
    play(5, a, 3, 1);
    play(1, a, 4, 0);
    vemo_stop_sfx(&a->sfx[3]);
    EXPECT_FALSE(busy(0));
    EXPECT_FALSE(busy(5));
    EXPECT_TRUE(busy(1));
    // A cleared channel keeps its position so that its last note fades out.
    EXPECT_EQ(ms0[0].tick, 40);
    EXPECT_EQ(ms0[0].loop, 0);
    EXPECT_EQ(ms0[0].ticks_played, 0);
}

TEST_F(ChannelTest, StopSfxWithoutOneLeavesMusic) {
    play(0, a, 1, 0);
    play(9, b, 2, 0);
    play(4, a, 8, 1);
    // Null stands for any effect of any cart: channels 0 and 9 stop although their carts differ,
    // while channel 4 goes on because it is marked as music.
    vemo_stop_sfx(nullptr);
    EXPECT_FALSE(busy(0));
    EXPECT_FALSE(busy(9));
    EXPECT_TRUE(busy(4));
}

TEST_F(ChannelTest, StopSongClearsOnlyThatCartsMusic) {
    play(4, a, 1, 1);
    play(5, b, 1, 1);
    play(0, a, 2, 0);
    vemo_stop_ruma7_song(a);
    EXPECT_FALSE(busy(4));
    EXPECT_TRUE(busy(5));
    EXPECT_TRUE(busy(0)); // a sound effect, not music
    // With null the cart no longer matters, so the music of b stops too.
    vemo_stop_ruma7_song(nullptr);
    EXPECT_FALSE(busy(5));
    vemo_stop_all_sounds();
    EXPECT_FALSE(busy(0));
}

TEST_F(ChannelTest, DestroyingARecordStopsEverythingItPlays) {
    play(0, a, 0, 0);
    play(3, a, 63, 0);
    play(6, a, 10, 1);
    // Same effect index as channel 0 but in the other cart, so matching by index alone would fail
    // here.
    play(1, b, 0, 0);
    play(7, b, 5, 1);
    vemo_destroy_ruma7_cart(a);
    // TearDown destroys a as well, and must not be handed the freed record.
    a = nullptr;
    for (int ch : {0, 3, 6})
        EXPECT_FALSE(busy(ch)) << ch;
    for (int ch : {1, 7})
        EXPECT_TRUE(busy(ch)) << ch;
    // Idle channels count too: none may keep a pointer into the destroyed cart.
    for (const mixer_channel &c : ms0)
        EXPECT_TRUE(c.cart == nullptr || c.cart == b);
}

TEST_F(ChannelTest, TheLockNests) {
    vemo_lock_audio();
    vemo_lock_audio();
    EXPECT_EQ(vemo_audio_is_locked, 2);
    vemo_stop_all_sounds(); // takes and releases one more level
    EXPECT_EQ(vemo_audio_is_locked, 2);
    vemo_unlock_audio();
    vemo_unlock_audio();
    EXPECT_EQ(vemo_audio_is_locked, 0);
}

} // namespace
