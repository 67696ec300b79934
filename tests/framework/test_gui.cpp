// The GUI element pool and the per-frame pass, driven with mouse snapshots and times.
#include <gtest/gtest.h>

#include <vector>

#include "framework/bitmap.h"
#include "framework/gui.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/pod.h"

namespace {

struct sent {
    int slot, message, a, b, c;
    bool operator==(const sent &) const = default;
};
std::ostream &operator<<(std::ostream &o, const sent &s) {
    return o << "{slot " << s.slot << ", msg " << s.message << ", " << s.a << ", " << s.b << ", " << s.c
             << "}";
}

std::vector<sent> log_;
int lock_depth_seen = -1;
void (*also)(vemo_guie *, int message) = nullptr; // extra work a test gives the handler

void record(vemo_guie *e, int a, int b, int c, int message) {
    log_.push_back({cpod_get_item_index(vemo_gui, e), message, a, b, c});
    lock_depth_seen = vemo_audio_is_locked;
    if (also) also(e, message);
}

// The messages alone, in the order sent.
std::vector<int> messages() {
    std::vector<int> m;
    for (const sent &s : log_)
        m.push_back(s.message);
    return m;
}
std::vector<int> messages_to(int slot) {
    std::vector<int> m;
    for (const sent &s : log_)
        if (s.slot == slot) m.push_back(s.message);
    return m;
}

struct GuiTest : ::testing::Test {
    vemo_bitmap *wide = vemo_create_bitmap(128, 128, 8);
    void SetUp() override {
        vemo_gui_init();
        log_.clear();
        also = nullptr;
        lock_depth_seen = -1;
        vemo_state.wheel_x = vemo_state.wheel_y = 0;
        vemo_state.click_button = vemo_state.click_time = 0;
    }
    void TearDown() override {
        vemo_gui_exit();
        vemo_destroy_bitmap(wide);
        also = nullptr;
    }
    int add(int x, int y, int w, int h, int type = 1, vemo_bitmap *target = nullptr) {
        return vemo_add_guie(target ? target : wide, x, y, w, h, type, record);
    }
    std::vector<int> pass(int mx, int my, int buttons, int now) {
        log_.clear();
        vemo_gui_pass(mx, my, buttons, now);
        return messages();
    }
};

TEST_F(GuiTest, PoolHandsOutSlotsUntilFullAndClearsRecords) {
    for (int i = 0; i < VEMO_GUI_POOL_SIZE; i++)
        ASSERT_EQ(add(0, 0, 1, 1), i);
    EXPECT_EQ(add(0, 0, 1, 1), -1); // full: nothing changes
    EXPECT_EQ(vemo_gui_num_elements(), VEMO_GUI_POOL_SIZE);

    vemo_guie *e = vemo_get_gui_element(7);
    e->flags = VEMO_GUIE_HOVER | VEMO_GUIE_FOCUS;
    e->data = e;
    vemo_delete_guie(7);
    EXPECT_EQ(vemo_gui_num_elements(), VEMO_GUI_POOL_SIZE - 1);
    EXPECT_EQ(vemo_add_guie(nullptr, 1, 2, 3, 4, VEMO_GUIE_ALL_KEYS, record), 7); // freed last, reused first
    EXPECT_EQ(e, vemo_get_gui_element(7));
    EXPECT_EQ(e->flags, 0);
    EXPECT_EQ(e->data, nullptr);
    EXPECT_EQ(e->target, nullptr);
    EXPECT_EQ(e->x + e->y + e->w + e->h, 10);
    EXPECT_EQ(e->type, VEMO_GUIE_ALL_KEYS);

    EXPECT_EQ(vemo_get_gui_element(-1), nullptr);
    EXPECT_EQ(vemo_get_gui_element(VEMO_GUI_POOL_SIZE), nullptr);
    vemo_gui_clear();
    EXPECT_EQ(vemo_gui_num_elements(), 0);
    EXPECT_EQ(add(0, 0, 1, 1), 0);

    vemo_gui_exit();
    EXPECT_EQ(add(0, 0, 1, 1), -1);
    EXPECT_EQ(vemo_gui_num_elements(), 0);
    EXPECT_EQ(vemo_get_gui_element(0), nullptr);
    vemo_gui_pass(0, 0, 1, 1000); // no pool: nothing
}

TEST_F(GuiTest, EmptyPassTouchesNothingAndAFullOneRunsUnderTheAudioLock) {
    vemo_state.click_button = 1;
    vemo_state.click_time = 1000;
    vemo_gui_pass(5, 5, 1, 1000);
    EXPECT_EQ(vemo_state.click_button, 1); // the pass returned before its end
    EXPECT_EQ(vemo_gui_click.lmb, 0);

    add(0, 0, 10, 10);
    const int before = vemo_audio_is_locked;
    pass(5, 5, 0, 1000);
    EXPECT_EQ(lock_depth_seen, before + 1);
    EXPECT_EQ(vemo_audio_is_locked, before);
    EXPECT_EQ(vemo_state.click_button, 0); // the quick click is used up
}

TEST_F(GuiTest, MouseEntersHoversAndLeaves) {
    add(10, 10, 20, 20);
    EXPECT_EQ(pass(9, 15, 0, 1000), std::vector<int>{}); // left of the element
    EXPECT_EQ(pass(10, 10, 0, 1010), (std::vector<int>{VEMO_GUI_HOVER, VEMO_GUI_ENTER}));
    EXPECT_EQ(log_[0], (sent{0, VEMO_GUI_HOVER, 10, 10, 0}));
    EXPECT_EQ(pass(29, 29, 0, 1020), std::vector<int>{VEMO_GUI_HOVER});
    EXPECT_EQ(vemo_gui_cursor_element(), 0);
    EXPECT_EQ(pass(30, 29, 4, 1030), std::vector<int>{VEMO_GUI_LEAVE}); // x + w is outside
    EXPECT_EQ(log_[0], (sent{0, VEMO_GUI_LEAVE, 30, 29, 4}));
    EXPECT_EQ(vemo_gui_cursor_element(), -1);
}

// Presses and releases at one point of a 128-wide target: the double-click radius is 128 / 64 = 2.
TEST_F(GuiTest, ClickTimeline) {
    struct step {
        int t, buttons;
        std::vector<int> wide, narrow; // on a 128-wide target, on a 63-wide one
    };
    const std::vector<int> release_click_drop = {VEMO_GUI_RELEASE, VEMO_GUI_CLICK, VEMO_GUI_DROP};
    const std::vector<step> steps = {
        {1000, 0, {3, 1}, {3, 1}},
        {1100, 1, {4, 5}, {4, 5}}, // the first press is far from the last (0, 0)
        {1200, 0, release_click_drop, release_click_drop},
        {1400, 1, {4, 11, 5}, {4, 5}},               // 300 ms after the last press: double click
        {1500, 0, {6, 12, 15, 17}, {6, 12, 15, 17}}, // 300 ms after the last release
        {1700, 1, {4, 18, 11, 5}, {4, 5}}, // 300 ms after the double click: triple, and double again
        {1800, 1, {5}, {5}},
        {2300, 0, {6, 17}, {6, 17}}, // 600 ms after the press: no click
        {2350, 0, {3}, {3}},
    };
    vemo_bitmap *narrow = vemo_create_bitmap(63, 8, 8);
    for (vemo_bitmap *target : {wide, narrow}) {
        SCOPED_TRACE(target->width);
        vemo_gui_init(); // fresh click state
        add(0, 0, 100, 100, 1, target);
        for (const step &s : steps) {
            SCOPED_TRACE(s.t);
            EXPECT_EQ(pass(10, 10, s.buttons, s.t), target == wide ? s.wide : s.narrow);
        }
    }
    vemo_destroy_bitmap(narrow);
}

TEST_F(GuiTest, ClickCarriesTheButtonsThatWereDown) {
    add(0, 0, 100, 100);
    pass(10, 10, 0, 1000);
    pass(10, 10, 2, 1100);
    pass(10, 10, 0, 1200);
    EXPECT_EQ(log_[1], (sent{0, VEMO_GUI_CLICK, 10, 10, 2}));
}

TEST_F(GuiTest, LaterElementWinsUnlessAnEarlierOneIsRaised) {
    add(0, 0, 50, 50);   // slot 0, first in order
    add(20, 20, 50, 50); // slot 1 overlaps it
    pass(30, 30, 0, 1000);
    EXPECT_EQ(messages_to(1), (std::vector<int>{VEMO_GUI_HOVER, VEMO_GUI_ENTER}));
    EXPECT_EQ(messages_to(0), std::vector<int>{});

    vemo_gui_elevate_element(vemo_get_gui_element(0));
    pass(30, 30, 0, 1010);
    EXPECT_EQ(messages_to(0), (std::vector<int>{VEMO_GUI_HOVER, VEMO_GUI_ENTER}));
    EXPECT_EQ(messages_to(1), std::vector<int>{VEMO_GUI_LEAVE});
    EXPECT_EQ(vemo_gui_cursor_element(), 0);

    pass(60, 60, 0, 1020); // only slot 1 is under the mouse: slot 0 loses the raise
    EXPECT_EQ(vemo_get_gui_element(0)->flags & VEMO_GUIE_RAISED, 0);
    pass(30, 30, 0, 1030);
    EXPECT_EQ(vemo_gui_cursor_element(), 1);
}

TEST_F(GuiTest, ReleaseOverAnotherElementDropsOnIt) {
    add(0, 0, 50, 50);  // A
    add(60, 0, 50, 50); // B
    pass(10, 10, 0, 1000);
    pass(10, 10, 1, 1100);
    EXPECT_EQ(messages_to(0), (std::vector<int>{VEMO_GUI_PRESS, VEMO_GUI_HELD}));
    pass(70, 10, 1, 1200); // dragged onto B
    EXPECT_EQ(messages_to(0), (std::vector<int>{VEMO_GUI_LEAVE, VEMO_GUI_HELD}));
    EXPECT_EQ(messages_to(1), std::vector<int>{VEMO_GUI_ENTER}); // no press: the button was down already
    pass(70, 10, 0, 1300);
    EXPECT_EQ(messages_to(0), std::vector<int>{VEMO_GUI_RELEASE}); // 60 pixels from the press: no click
    EXPECT_EQ(messages_to(1), (std::vector<int>{VEMO_GUI_HOVER, VEMO_GUI_DROP}));
}

TEST_F(GuiTest, ClearDuringAHeldButtonWaitsForTheNextPress) {
    add(0, 0, 50, 50);
    pass(10, 10, 1, 1000);
    vemo_gui_clear();
    add(0, 0, 50, 50);
    EXPECT_EQ(pass(10, 10, 1, 1100), std::vector<int>{VEMO_GUI_ENTER});
    EXPECT_EQ(pass(10, 10, 1, 1200), std::vector<int>{});
    EXPECT_EQ(pass(10, 10, 0, 1300), (std::vector<int>{VEMO_GUI_HOVER, VEMO_GUI_DROP}));
    EXPECT_EQ(pass(10, 10, 1, 1400).front(), VEMO_GUI_PRESS);
}

TEST_F(GuiTest, WheelGoesToTheElementUnderTheMouse) {
    add(0, 0, 50, 50);
    vemo_state.wheel_x = 0;
    vemo_state.wheel_y = -3;
    pass(80, 80, 0, 1000); // nothing under the mouse: the steps wait
    EXPECT_EQ(vemo_state.wheel_y, -3);
    pass(10, 10, 1, 1100);
    EXPECT_EQ(log_[2], (sent{0, VEMO_GUI_WHEEL, 0, -3, 1}));
    EXPECT_EQ(vemo_state.wheel_y, 0);
    EXPECT_EQ(pass(10, 10, 1, 1200), std::vector<int>{VEMO_GUI_HELD});
}

// A button pressed and released within one pump never shows in the snapshots; the input layer
// reports it as a quick click.
TEST_F(GuiTest, QuickClickFromTheInputLayer) {
    add(0, 0, 50, 50);
    pass(10, 10, 0, 1000);
    struct {
        int age;
        bool clicks;
    } cases[] = {{0, true}, {499, true}, {500, false}};
    int t = 2000;
    for (auto c : cases) {
        SCOPED_TRACE(c.age);
        t += 1000;
        vemo_state.click_button = 3;
        vemo_state.click_time = t - c.age;
        pass(10, 10, 0, t);
        EXPECT_EQ(messages() == (std::vector<int>{VEMO_GUI_HOVER, VEMO_GUI_CLICK}), c.clicks);
        if (c.clicks) {
            EXPECT_EQ(log_[1], (sent{0, VEMO_GUI_CLICK, 10, 10, 3}));
        }
        EXPECT_EQ(vemo_state.click_button, 0);
    }
    // Two quick clicks 300 ms apart also pair up as a double release.
    vemo_state.click_button = 1;
    vemo_state.click_time = t + 300;
    pass(10, 10, 0, t + 300);
    vemo_state.click_button = 1;
    vemo_state.click_time = t + 600;
    EXPECT_EQ(pass(10, 10, 0, t + 600),
              (std::vector<int>{VEMO_GUI_HOVER, VEMO_GUI_CLICK, VEMO_GUI_DOUBLE_RELEASE}));
}

TEST_F(GuiTest, KeysGoToTheFocusedFieldAndToEveryKeyElement) {
    const int field1 = add(0, 0, 1, 1, VEMO_GUIE_TEXT_FIELD);
    const int field2 = add(0, 0, 1, 1, VEMO_GUIE_TEXT_FIELD);
    const int all = add(0, 0, 1, 1, VEMO_GUIE_ALL_KEYS);
    add(0, 0, 1, 1, 1);
    EXPECT_EQ(vemo_gui_get_keyboard_focus(), nullptr);
    vemo_gui_key_event('a');
    EXPECT_EQ(log_, (std::vector<sent>{{all, VEMO_GUI_KEY, 'a', 0, 0}}));

    vemo_gui_set_keyboard_focus(vemo_get_gui_element(field1));
    vemo_gui_set_keyboard_focus(vemo_get_gui_element(field2)); // moves it
    EXPECT_EQ(vemo_gui_get_keyboard_focus(), vemo_get_gui_element(field2));
    log_.clear();
    vemo_gui_key_event(13);
    EXPECT_EQ(log_, (std::vector<sent>{{field2, VEMO_GUI_KEY, 13, 0, 0}, {all, VEMO_GUI_KEY, 13, 0, 0}}));
    vemo_gui_set_keyboard_focus(nullptr);
    EXPECT_EQ(vemo_gui_get_keyboard_focus(), nullptr);
}

TEST_F(GuiTest, BroadcastAndMessagesFollowTheOrderAndTheSlots) {
    add(0, 0, 1, 1, 4);
    add(0, 0, 1, 1, 5);
    add(0, 0, 1, 1, 4);
    vemo_gui_broadcast(VEMO_GUI_DRAW, 4);
    EXPECT_EQ(messages_to(1), std::vector<int>{});
    EXPECT_EQ(log_.size(), 2u);

    // A handler that adds an element: the broadcast reaches it too, since the count is re-read.
    log_.clear();
    also = [](vemo_guie *e, int message) {
        if (message == VEMO_GUI_DRAW && cpod_get_item_index(vemo_gui, e) == 2)
            vemo_add_guie(nullptr, 0, 0, 1, 1, 9, record);
    };
    vemo_gui_broadcast(VEMO_GUI_DRAW, 0);
    EXPECT_EQ(messages_to(3), std::vector<int>{VEMO_GUI_DRAW});
    EXPECT_EQ(log_.size(), 4u);
    also = nullptr;

    log_.clear();
    vemo_gui_message_ex(1, 40, 1, 2, 3);
    vemo_delete_guie(1);
    vemo_gui_message_ex(1, 40, 1, 2, 3); // a free slot: nothing
    vemo_gui_message(VEMO_GUI_POOL_SIZE, 40);
    EXPECT_EQ(log_, (std::vector<sent>{{1, 40, 1, 2, 3}}));
}

TEST_F(GuiTest, CursorElementFindsHoveredSlotsAboveTheCount) {
    add(0, 0, 10, 10);
    add(20, 0, 10, 10);
    add(40, 0, 10, 10);
    vemo_delete_guie(0); // slot 2 stays in use though the count is 2
    pass(45, 5, 0, 1000);
    EXPECT_EQ(vemo_gui_cursor_element(), 2);
}

TEST_F(GuiTest, HandlersMayRemoveElementsOrThePoolDuringAPass) {
    for (int i = 0; i < 4; i++)
        add(0, 0, 10, 10);
    also = [](vemo_guie *e, int message) {
        if (message == VEMO_GUI_ENTER) vemo_delete_guie(cpod_get_item_index(vemo_gui, e));
    };
    pass(5, 5, 0, 1000);
    EXPECT_EQ(vemo_gui_num_elements(), 3);

    also = [](vemo_guie *, int) { vemo_gui_exit(); };
    pass(5, 5, 1, 1100); // the sanitizer build checks that nothing touches the freed pool
    EXPECT_EQ(vemo_gui, nullptr);
    EXPECT_EQ(vemo_audio_is_locked, 0);
}

} // namespace
