// The drawing bindings on a console with its surfaces and font: what they charge the virtual CPU,
// print's argument forms that carts cannot reach through the program header, and a drawn scene
// compared with a stored picture. The behaviour of each binding is checked end to end by the
// draw_*.lua carts.
#include <gtest/gtest.h>

#include <lodepng.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "framework/pod.h"
#include "hardware/draw_state.h"
#include "runtime/bindings.h"
#include "tests/runtime/api_fixture.h"
#include "tests/runtime/frame_fixture.h"
#include "script/auxlib.h"
#include "script/state.h"

namespace {

struct DrawApi : DataPodFixture, api_script {
    void SetUp() override {
        DataPodFixture::SetUp();
        load_data_pod();
        ruma7_reset_registers();
        open();
    }
    void TearDown() override {
        close();
        DataPodFixture::TearDown();
    }

    // Cycles that the API charged while text ran.
    int32_t charged(const std::string &text) {
        const int32_t before = pstate.api_cycles;
        EXPECT_EQ(run(text), "") << text;
        return pstate.api_cycles - before;
    }
};

// Each charge unit is two cycles: cls 1024 units; filled spans a sixteenth of their pixels;
// outlines and slanted lines half of them; palette tables 2 per pair.
TEST_F(DrawApi, ChargesFollowThePrimitivesCounts) {
    struct row {
        const char *text;
        int32_t cycles;
    };
    const row rows[] = {
        {"cls()", 2048},
        {"cls(3)", 2048},
        {"rectfill(0,0,127,127)", 2 * 128 * 128 / 16},
        {"rectfill(-50,-50,300,300)", 2 * 128 * 128 / 16}, // clipped first
        {"rectfill(200,200,300,300)", 0},                    // nothing left: no charge
        {"rectfill(0,0,7,5)", 2 * (48 / 16)},                // by columns
        {"rectfill(0,0,0,0)", 2},                            // a charge of 0 counts as 1
        {"rect(0,0,127,127)", 2 * ((128 + 128 + 126 + 126) / 16)},
        {"line(0,5,127,5)", 2 * (128 / 16)},
        {"line(5,0,5,127)", 2 * (128 / 16)},
        {"pset(1,1) pget(1,1) color(3) camera() clip() fillp() cursor()", 0},
        {"pal({1,2,3})", 3 * 2 * 2},
        {"pal({},1)", 0},
        {"palt(0x1234)", 4},
        {"palt() palt(3,true)", 0},
        {"rrectfill(0,0,128,128,0,7)", 2 * (128 * 128 / 16)},
        {"rrect(0,0,10,10,0,7)", 2 * (36 / 2)},
    };
    for (const row &r : rows)
        EXPECT_EQ(charged(r.text), r.cycles) << r.text;
    // The whole screen inverted: rectfill draws only outside, which is nothing visible.
    pstate.colour_mode = 2;
    EXPECT_EQ(charged("rectfill(0,0,127,127,0x1808)"), 2);
    pstate.colour_mode = 0;
    // A slanted line: half of its 128 pixels.
    EXPECT_EQ(charged("line(0,0,127,127,7)"), 2 * (128 / 2));
}

// Coordinates and sizes at the ends of the number range, with the camera pushing them further:
// everything is clipped to the screen (the sanitizer build checks that nothing is touched
// outside it).
TEST_F(DrawApi, ExtremeArgumentsStayOnTheScreen) {
    const char *calls[] = {
        "pset(-32768,32767,7) pget(32767,-32768) sset(-32768,0) sget(32767.99,0)",
        "rect(-32768,-32768,32767,32767,7) rectfill(-32768,-32768,32767,32767,8)",
        "rectfill(32767,32767,-32768,-32768,9) rect(32767,0,-32768,0)",
        "line(-32768,-32768,32767,32767,7) line(32767,-32768,-32768,32767) line(-32768,5,32767,5)",
        "line() line(32767,32767) line(-32768,-32768)",
        "circ(0,0,32767,7) circfill(64,64,32767,8) circ(-32768,-32768,32767) circfill(32767,32767,-32768)",
        "oval(-32768,-32768,32767,32767,7) ovalfill(-32768,-32768,32767,32767,8) ovalfill(0,0,32767,1)",
        "rrect(-32768,-32768,32767,32767,32767,7) rrectfill(-32768,-32768,32767,32767,32767,8)",
        "rrect(-100,-100,32767,200,5) rrectfill(120,120,32767,32767,-32768)",
        "poke(0x5f34,3) rectfill(-32768,-32768,32767,32767,0x1808) rrectfill(-32768,0,32767,3,0,0x1808)",
        "circfill(0,0,32767,0x1808) ovalfill(32767,32767,-32768,-32768,0x1808) rrectfill(0,0,0,0,0,0x1808)",
        "clip(-32768,-32768,32767,32767) clip(32767,32767,32767,32767,true) cls(7) clip()",
        "camera(32767,-32768) pset(0,0,7) rect(0,0,127,127) rectfill(0,0,127,127) circfill(0,0,100) camera()",
        "print('hello',32767,32767) print('hello',-32768,-32768,7) cursor(32767,32767) print('x')",
        "_map_display(32767) _map_display(-32768) pal(32767,-32768,1) palt(-32768,true) fillp(-32768)",
    };
    for (const char *text : calls)
        EXPECT_EQ(run(text), "") << text;
    EXPECT_EQ(run("camera() clip() pal() fillp() poke(0x5f34,0) cls(1) rectfill(-32768,-32768,32767,32767,2)"), "");
    EXPECT_EQ(vemo_row8(pstate.display[0], 127)[127], 2);
}

// A rounded rectangle thousands of rows tall visits only the rows inside the clip (the rest draw
// and charge nothing): the charge is that of the visible rows alone.
TEST_F(DrawApi, TallRoundedFillsVisitOnlyTheClippedRows) {
    EXPECT_EQ(charged("rrectfill(0,-32700,16,32767,0,7)"), 2 * (67 * 16 / 16)); // rows 0-66 show
    EXPECT_EQ(vemo_row8(pstate.display[0], 66)[15], 7);
    EXPECT_EQ(vemo_row8(pstate.display[0], 67)[15], 0);
    EXPECT_EQ(charged("rrectfill(0,200,16,32767,3,7)"), 2); // nothing shows: the least charge
}

// The argument forms of print that the program header turns into strings before they arrive,
// and the entry point that stop() prints through.
TEST_F(DrawApi, PrintArgumentsTextForms) {
    struct row {
        void (*push)(lua_State *);
        int max_x;
    };
    const row rows[] = {
        {[](lua_State *S) { lua_pushstring(S, "ab"); }, 8},
        {[](lua_State *S) { lua_pushboolean(S, 1); }, 16},
        {[](lua_State *S) { lua_pushboolean(S, 0); }, 20},
        {[](lua_State *S) { lua_newtable(S); }, 28},      // "[table]"
        {[](lua_State *S) { lua_pushnil(S); }, 20},       // "[nil]"
        {[](lua_State *S) { lua_pushnumber(S, fix16(-5 << 16)); }, 8},
    };
    for (const row &r : rows) {
        lua_settop(L, 0);
        r.push(L);
        lua_pushnumber(L, 0);
        lua_pushnumber(L, 0);
        ASSERT_EQ(print_arguments(L), 2);
        EXPECT_EQ(lua_tonumber(L, -2), fix16(r.max_x << 16));
        EXPECT_EQ(lua_tonumber(L, -1), fix16(6 << 16));
    }
    lua_settop(L, 0);
    EXPECT_EQ(print_arguments(L), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    // Embedded zero bytes end the text: only "a" is printed.
    lua_pushlstring(L, "a\0bcd", 5);
    lua_pushnumber(L, 0);
    lua_pushnumber(L, 0);
    ASSERT_EQ(print_arguments(L), 2);
    EXPECT_EQ(lua_tonumber(L, -2), fix16(4 << 16));
    lua_settop(L, 0);
}

// A scene drawn by a small program, written as a PNG in the console's colours and compared with
// the stored picture pixel by pixel.
const char scene[] = R"(
cls(1)
rectfill(4,4,40,30,12)
rect(4,4,40,30,7)
circfill(80,24,14,8)
circ(80,24,18,10)
oval(50,40,120,60,11)
ovalfill(60,45,110,55,3)
line(0,127,127,64,9)
line(10,70,60,70,14)
rrect(6,80,40,30,6,15)
rrectfill(10,84,32,22,4,13)
fillp(0x5a5a)
rectfill(70,70,120,100,0x2c)
fillp()
print("draw", 74, 104, 7)
camera(-2,-2)
pset(0,0,8) pset(2,0,8) pset(4,0,8)
camera()
pal(7,10)
circfill(110,10,4,7)
pal()
clip(100,110,20,10)
circfill(110,115,10,4)
clip()
)";

// The console's 16 colours from the resource pod as RGBA.
std::vector<uint8_t> screen_rgba(const vemo_bitmap *screen, const vemo_rgb_palette *pal) {
    std::vector<uint8_t> out(128 * 128 * 4);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const int c = vemo_row8(screen, y)[x] & 15;
            uint8_t *p = &out[size_t(y * 128 + x) * 4];
            p[0] = pal->rgb[c][0], p[1] = pal->rgb[c][1], p[2] = pal->rgb[c][2], p[3] = 255;
        }
    return out;
}

int colour_index(const vemo_rgb_palette *pal, const uint8_t *p) {
    for (int c = 0; c < 16; c++)
        if (pal->rgb[c][0] == p[0] && pal->rgb[c][1] == p[1] && pal->rgb[c][2] == p[2]) return c;
    return -1;
}

TEST_F(DrawApi, SceneMatchesTheStoredPicture) {
    ASSERT_EQ(run(scene), "");
    auto *pal = static_cast<vemo_rgb_palette *>(cpod_get_item(data_pod.resource_pod, 1, CPOD_PALETTE));
    ASSERT_NE(pal, nullptr);

    const std::vector<uint8_t> drawn = screen_rgba(pstate.display[0], pal);
    // Kept in the build tree for a look after a failure: a name shared in /tmp may belong to
    // another user.
    const std::string actual =
        (std::filesystem::path(RUMA7_DATA_POD).parent_path() / "draw_scene_actual.png").string();
    ASSERT_EQ(lodepng_encode32_file(actual.c_str(), drawn.data(), 128, 128), 0u);

    // Read back what was written, so the comparison goes through the decoder on both sides.
    unsigned char *got = nullptr, *want = nullptr;
    unsigned gw = 0, gh = 0, ww = 0, wh = 0;
    ASSERT_EQ(lodepng_decode32_file(&got, &gw, &gh, actual.c_str()), 0u);
    const std::string expected = std::string(RUMA7_SOURCE_DIR) + "/tests/carts/expected/draw_scene.png";
    const unsigned err = lodepng_decode32_file(&want, &ww, &wh, expected.c_str());
    if (err) std::free(got);
    ASSERT_EQ(err, 0u) << "no stored picture at " << expected << "; this run's picture: " << actual;
    ASSERT_EQ(gw, 128u);
    ASSERT_EQ(gh, 128u);
    ASSERT_EQ(ww, 128u);
    ASSERT_EQ(wh, 128u);
    int differences = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const uint8_t *g = got + (y * 128 + x) * 4, *w = want + (y * 128 + x) * 4;
            const int gc = colour_index(pal, g), wc = colour_index(pal, w);
            if (gc != wc || wc < 0) {
                if (++differences <= 10) ADD_FAILURE() << "pixel " << x << "," << y << ": colour " << gc << ", stored " << wc;
            }
        }
    EXPECT_EQ(differences, 0) << "this run's picture: " << actual;
    std::free(got);
    std::free(want);
}

} // namespace
