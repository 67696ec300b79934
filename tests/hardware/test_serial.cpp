// The GPIO pins and serial channels: packets and their replay at the frame's end, loopback, the
// dropped file and picture, the sound ring's queue, the parameters and the run-time reset.
#include <algorithm>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "framework/config.h"
#include "hardware/registers.h"
#include "hardware/serial.h"

namespace {

struct SerialTest : ConsoleTest {
    static inline std::vector<std::string> messages;
    void SetUp() override {
        ConsoleTest::SetUp();
        serial_destroy();
        messages.clear();
        console_service.show_message = [](const char *text, int ms) {
            messages.push_back(std::string(text) + " " + std::to_string(ms));
        };
        cconfig.sound_volume = 256;
    }
    void TearDown() override {
        serial_destroy();
        ConsoleTest::TearDown();
    }
    static void put(int address, std::initializer_list<int> bytes) {
        for (int b : bytes)
            poke(address++, b);
    }
    static std::vector<uint8_t> packets() {
        return {serial_hw.gpio_out.begin(), serial_hw.gpio_out.begin() + serial_hw.gpio_pos0};
    }
    static const serial_channel_record &record(int channel) { return *serial_hw.channel[channel]; }
    // The data bytes of every packet of a channel, in order (the packets closed so far).
    static std::vector<uint8_t> stream(int channel) {
        std::vector<uint8_t> out;
        const std::vector<uint8_t> b = packets();
        for (size_t p = 0; p + 4 <= b.size();) {
            const int ch = b[p] | b[p + 1] << 8, bits = b[p + 2] | b[p + 3] << 8;
            p += 4;
            const size_t n = ch == SERIAL_COUNT_CHANNEL ? 2 : size_t(bits + 7) / 8;
            if (ch == channel) out.insert(out.end(), b.begin() + long(p), b.begin() + long(p + n));
            p += n;
        }
        return out;
    }
};

TEST_F(SerialTest, PacketsCollectAFramesStreamsAndReplayOntoThePins) {
    put(0x4300, {0x12, 0x34});
    put(0x4310, {0x56});
    put(0x4320, {0x9a});
    put(0x4330, {0xff});
    EXPECT_EQ(write_to_serial_channel(5, 0x4300, 16), 16);
    EXPECT_EQ(write_to_serial_channel(5, 0x4310, 8), 8); // the same packet
    EXPECT_EQ(write_to_serial_channel(6, 0x4320, 8), 8); // a new one
    EXPECT_EQ(write_to_serial_channel(5, 0x4330, 4), 4); // and channel 5 again: another
    EXPECT_EQ(packets(), (std::vector<uint8_t>{5, 0, 24, 0, 0x12, 0x34, 0x56, 6, 0, 8, 0, 0x9a, 5, 0, 0, 0}));
    EXPECT_EQ(serial_hw.gpio_bpos, 4);
    EXPECT_EQ(serial_hw.gpio_out[16], 0x0f);
    EXPECT_EQ(record(5).used, 1);

    // Channel 255 asks for a byte count: 16 bits of it, and every transfer is a packet.
    EXPECT_EQ(write_to_serial_channel(255, 0x4300, 80), 80);
    EXPECT_EQ(write_to_serial_channel(255, 0x4300, 24), 24);
    // A channel past the pins replays onto nothing.
    const uint8_t beyond = pstate.ram[RUMA7_ADDR_GPIO + 200];
    EXPECT_EQ(write_to_serial_channel(200, 0x4320, 8), 8);
    EXPECT_EQ(stream(255), (std::vector<uint8_t>{10, 0, 3, 0}));

    serial_end_frame();
    EXPECT_EQ(peek(0x5f85), 0x0f) << "the last data byte of channel 5's last packet";
    EXPECT_EQ(peek(0x5f86), 0x9a);
    EXPECT_EQ(gpio_read(5), 0x0f);
    EXPECT_EQ(pstate.ram[RUMA7_ADDR_GPIO + 200], beyond);
    EXPECT_EQ(peek(0x5fff), 0) << "channel 255 replays nothing";
    EXPECT_EQ(serial_hw.gpio_pos0, 0);
    EXPECT_EQ(serial_hw.last_gpio_channel, -1);
    for (size_t i = 0; i < 64; i++)
        ASSERT_EQ(serial_hw.gpio_out[i], 0) << i;

    // Bits pack from bit 0 across transfers: two nibbles make one byte.
    put(0x4300, {0x0a, 0x05});
    write_to_serial_channel(7, 0x4300, 4);
    write_to_serial_channel(7, 0x4301, 4);
    serial_end_frame();
    EXPECT_EQ(gpio_read(7), 0x5a);
    // A packet of several bytes replays them in order: the pin ends with the last one sent,
    // a part byte included.
    put(0x4300, {0x11, 0x22, 0x33, 0x44});
    write_to_serial_channel(9, 0x4300, 32);
    write_to_serial_channel(10, 0x4300, 20);
    serial_end_frame();
    EXPECT_EQ(gpio_read(9), 0x44);
    EXPECT_EQ(gpio_read(10), 0x03);
    // Without a transfer the frame end changes nothing; a pin's own writes stay.
    gpio_write(7, 0x33);
    serial_end_frame();
    EXPECT_EQ(peek(0x5f87), 0x33);
    gpio_write(128, 1);
    gpio_write(-1, 1);
    EXPECT_EQ(gpio_read(128), 0);
}

TEST_F(SerialTest, LongStreamsSplitIntoPacketsAndAFullBufferRefusesTheTransfer) {
    for (int a = 0; a < 0x10000; a++)
        pstate.ram[a] = uint8_t(a * 7 + 3);
    // 15 transfers of 32767 bytes on channel 3 fill the buffer nearly to its limit, in packets of
    // at most 0xfff8 bits that carry the bytes in order.
    const int bits = 32767 * 8;
    std::vector<uint8_t> sent;
    for (int i = 0; i < 15; i++) {
        ASSERT_EQ(write_to_serial_channel(3, 0x4300, bits), bits) << i;
        for (int k = 0; k < 32767; k++)
            sent.push_back(uint8_t(peek(0x4300 + k)));
    }
    EXPECT_TRUE(messages.empty());
    // The next one passes the limit: refused, and the open packet is dropped.
    EXPECT_EQ(write_to_serial_channel(3, 0x4300, bits), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{"serial buffer overflow 1000"}));
    const int32_t pos0 = serial_hw.gpio_pos0;
    // What had been closed arrives whole.
    ASSERT_EQ(write_to_serial_channel(4, 0x4300, 8), 8);
    const std::vector<uint8_t> got = stream(3);
    ASSERT_LE(got.size(), sent.size());
    EXPECT_GT(got.size(), sent.size() - 8192);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
    EXPECT_GT(pos0, 0);

    // After the refusal the open packet starts clean: a later byte is not mixed with dropped bits.
    serial_end_frame();
    for (int i = 0; i < 15; i++)
        ASSERT_EQ(write_to_serial_channel(1, 0x4300, bits), bits);
    EXPECT_EQ(write_to_serial_channel(1, 0x4300, bits), 0);
    pstate.ram[0x4300] = 0x01;
    EXPECT_EQ(write_to_serial_channel(1, 0x4300, 8), 8);
    serial_end_frame();
    EXPECT_EQ(gpio_read(1), 0x01);
    EXPECT_LE(serial_hw.gpio_out.size(), size_t(SERIAL_PACKET_BUFFER + 1024));
}

TEST_F(SerialTest, LoopbackWritesTheBlockBackAndOtherChannelsMoveNothing) {
    put(0x4300, {1, 2, 3, 4, 5});
    EXPECT_EQ(write_to_serial_channel(256, 0x4300, 36), 36);
    EXPECT_EQ(peek(0x4304), 5);
    EXPECT_EQ(record(256).used, 1);
    // The block wraps at the top of memory and stops at 32 KB.
    EXPECT_EQ(write_to_serial_channel(257, 0xfff0, 0x7fffffff), 0x7fffffff);
    EXPECT_EQ(peek(0x4300), 1);

    EXPECT_EQ(write_to_serial_channel(0x804, 0x4300, 16), 0);
    EXPECT_EQ(record(0x804).used, 1);
    for (int channel : {-1, 4096, 0x7fffffff, int(0x80000000)}) {
        EXPECT_EQ(write_to_serial_channel(channel, 0x4300, 8), 0) << channel;
        set_serial_parameters(channel, "freq:1");
    }
    EXPECT_EQ(write_to_serial_channel(5, 0x4300, 0), 0);
    EXPECT_EQ(write_to_serial_channel(5, 0x4300, -8), 0);
    EXPECT_EQ(serial_hw.channel[5], nullptr);
}

TEST_F(SerialTest, DroppedFileAndPictureAreReadInChunks) {
    const std::vector<uint8_t> bytes = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    serial_set_dropped_file(bytes.data(), int(bytes.size()));
    EXPECT_EQ(get_serial_file_remaining(), 10);
    cycles = 0;
    EXPECT_EQ(write_to_serial_channel(SERIAL_DROPPED_FILE, 0x4300, 4), 4) << "under a byte moves nothing";
    EXPECT_EQ(cycles, 16);
    EXPECT_EQ(write_to_serial_channel(SERIAL_DROPPED_FILE, 0x4300, 32), 32);
    EXPECT_EQ(cycles, 16 + 128);
    EXPECT_EQ(peek(0x4303), 13);
    EXPECT_EQ(write_to_serial_channel(SERIAL_DROPPED_FILE, 0x4400, 800), 48) << "6 bytes were left";
    EXPECT_EQ(cycles, 16 + 128 + 6 * 32);
    EXPECT_EQ(peek(0x4400), 14);
    EXPECT_EQ(peek(0x4405), 19);
    EXPECT_EQ(peek(0x4406), 0);
    EXPECT_EQ(write_to_serial_channel(SERIAL_DROPPED_FILE, 0x4400, 800), 0);
    EXPECT_EQ(get_serial_file_remaining(), 0);
    // The file channel is not marked used: its parameters can still be set.
    set_serial_parameters(SERIAL_DROPPED_FILE, "freq:77");
    EXPECT_EQ(record(SERIAL_DROPPED_FILE).freq, 77);

    // A picture: width and height first, then its pixels row by row.
    vemo_bitmap_ptr picture(vemo_create_bitmap(3, 2, 8));
    for (int i = 0; i < 6; i++)
        picture->pixels[i] = uint8_t(i + 1);
    serial_set_dropped_image_file(picture.get());
    EXPECT_EQ(get_serial_image_file_remaining(), 10);
    EXPECT_EQ(write_to_serial_channel(SERIAL_DROPPED_IMAGE, 0x4500, 16), 16);
    EXPECT_EQ(peek(0x4500), 3);
    EXPECT_EQ(peek(0x4501), 0);
    EXPECT_EQ(write_to_serial_channel(SERIAL_DROPPED_IMAGE, 0x4502, 48), 48);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(peek(0x4500 + i), (std::vector<int>{3, 0, 2, 0, 1, 2, 3, 4})[size_t(i)]);
    EXPECT_EQ(get_serial_image_file_remaining(), 2);

    // Pictures the channel cannot hold leave the last one in place.
    vemo_bitmap_ptr wide(vemo_create_bitmap(129, 1, 8)), deep(vemo_create_bitmap(4, 4, 32));
    serial_set_dropped_image_file(wide.get());
    serial_set_dropped_image_file(deep.get());
    serial_set_dropped_image_file(nullptr);
    EXPECT_EQ(get_serial_image_file_remaining(), 2);
    // The run-time reset forgets both; a new drop replaces the copy and rewinds.
    reset_serial_file_buffers();
    EXPECT_EQ(get_serial_image_file_remaining(), 0);
    EXPECT_EQ(write_to_serial_channel(SERIAL_DROPPED_IMAGE, 0x4500, 8), 0);
    serial_set_dropped_file(bytes.data(), 3);
    EXPECT_EQ(write_to_serial_channel(SERIAL_DROPPED_FILE, 0x4300, 800), 24);
    serial_set_dropped_file(nullptr, 5);
    EXPECT_EQ(get_serial_file_remaining(), 0);
}

TEST_F(SerialTest, ParameterTexts) {
    const serial_channel_record d = {0, 0, 0, 10, 800000, 0x100800, 55, 0, 0, 0};
    struct {
        const char *text;
        int32_t dma, freq, type, brightness, invert, leds;
    } cases[] = {
        {"freq:1000", d.dma, 1000, d.type, d.brightness, d.invert, d.leds},
        {"9", d.dma, 9, d.type, d.brightness, d.invert, d.leds},
        {"400000", d.dma, 400000, d.type, d.brightness, d.invert, d.leds},
        {"type:0x2", d.dma, d.freq, 0, d.brightness, d.invert, d.leds},
        {"freq:400000 leds:60", d.dma, 400000, d.type, d.brightness, d.invert, 60},
        {"freq:400000,leds:60", d.dma, 400000, d.type, d.brightness, d.invert, 60},
        {"  dma:3 brightness:7 invert:1", 3, d.freq, d.type, 7, 1, d.leds},
        {"bogus:1 leds:-2", d.dma, d.freq, d.type, d.brightness, d.invert, -2},
        {"leds:5 bogus dma:4", d.dma, d.freq, d.type, d.brightness, d.invert, 5},
        {"freq: 5", d.dma, 0, d.type, d.brightness, d.invert, d.leds},
        {"4a", d.dma, d.freq, d.type, d.brightness, d.invert, d.leds},
        {"", d.dma, d.freq, d.type, d.brightness, d.invert, d.leds},
        {"dma", d.dma, d.freq, d.type, d.brightness, d.invert, d.leds},
        {"freq:99999999999", d.dma, int32_t(99999999999LL & 0xffffffff), d.type, d.brightness, d.invert, d.leds},
    };
    int channel = 10;
    for (const auto &c : cases) {
        set_serial_parameters(channel, c.text);
        const serial_channel_record &r = record(channel);
        EXPECT_EQ(r.channel, channel) << c.text;
        EXPECT_EQ(r.freq, c.freq) << c.text;
        EXPECT_EQ(r.dma, c.dma) << c.text;
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_EQ(r.brightness, c.brightness) << c.text;
        EXPECT_EQ(r.invert, c.invert) << c.text;
        EXPECT_EQ(r.leds, c.leds) << c.text;
        channel++;
    }
    // A channel that has had a transfer takes no more parameters.
    set_serial_parameters(0x234, "leds:1");
    EXPECT_EQ(record(0x234).high_byte, 2);
    EXPECT_EQ(record(0x234).low_byte, 0x34);
    write_to_serial_channel(0x234, 0x4300, 8);
    set_serial_parameters(0x234, "leds:9");
    EXPECT_EQ(record(0x234).leds, 1);
    // A long text is read in tokens of at most 1023 characters: the value wraps, nothing more.
    set_serial_parameters(3000, ("leds:12" + std::string(1100, '3') + " dma:2").c_str());
    EXPECT_NE(record(3000).leds, 12);
    EXPECT_EQ(record(3000).dma, 2);
}

TEST_F(SerialTest, SoundRingQueuesAndKeepsTheNewestWhenFull) {
    poke(REG_COMPAT, COMPAT_NO_SMOOTHING);
    for (int a = 0; a < 3000; a++)
        pstate.ram[0x8000 + a] = uint8_t(a * 13);
    EXPECT_EQ(write_to_serial_channel(SERIAL_SOUND, 0x8000, 80), 80);
    EXPECT_EQ(get_serial_sound_queued(), 10);
    // 3000 more: the ring keeps the last 2048 queued bytes, to be played in order.
    EXPECT_EQ(write_to_serial_channel(SERIAL_SOUND, 0x8000, 3000 * 8), 3000 * 8);
    EXPECT_EQ(get_serial_sound_queued(), SERIAL_SOUND_RING);
    std::vector<int16_t> out(SERIAL_SOUND_RING * 4 + 8, 0);
    mix_serial_sound_buffer(out.data(), int(out.size()), int(out.size() * 2));
    EXPECT_EQ(get_serial_sound_queued(), 0);
    for (int k = 0; k < SERIAL_SOUND_RING; k++) {
        const int expected = std::clamp((int(uint8_t((952 + k) * 13)) - 128) * 256, -0x7fff, 0x7fff);
        for (int j = 0; j < 4; j++)
            ASSERT_EQ(out[size_t(k * 4 + j)], expected) << k;
    }
    // An empty ring plays the middle value: silence.
    for (size_t i = SERIAL_SOUND_RING * 4; i < out.size(); i++)
        EXPECT_EQ(out[i], 0);
    // Queueing one byte at a time past a full ring also keeps the newest.
    for (int a = 0; a < SERIAL_SOUND_RING + 5; a++)
        write_to_serial_channel(SERIAL_SOUND, 0x8000 + a, 8);
    EXPECT_EQ(get_serial_sound_queued(), SERIAL_SOUND_RING);
    EXPECT_EQ(serial_hw.sound_buffer[serial_hw.sound_pos.load()], uint8_t(5 * 13));
}

TEST_F(SerialTest, RunTimeResetClearsRecordsRingAndPackets) {
    serial_init_runtime(); // before any use: only the ring
    EXPECT_FALSE(serial_hw.inited);
    set_serial_parameters(20, "leds:4");
    write_to_serial_channel(SERIAL_SOUND, 0x4300, 64);
    write_to_serial_channel(8, 0x4300, 12);
    serial_init_runtime();
    EXPECT_EQ(get_serial_sound_queued(), 0);
    EXPECT_EQ(serial_hw.b4_val, 128);
    EXPECT_EQ(serial_hw.gpio_pos0, 0);
    EXPECT_EQ(serial_hw.gpio_bpos, 0);
    EXPECT_EQ(serial_hw.last_gpio_channel, -1);
    // Records that existed are zero, defaults included; a new one gets the defaults.
    EXPECT_EQ(record(20).leds, 0);
    EXPECT_EQ(record(20).freq, 0);
    EXPECT_EQ(record(8).used, 0);
    set_serial_parameters(21, "leds:4");
    EXPECT_EQ(record(21).freq, 800000);
    EXPECT_EQ(gpio_open(3), 3);
    EXPECT_EQ(gpio_close(4), 4);
}

} // namespace
