// The GPIO pins and the serial channels. The 128 pins are the bytes at 0x5f80-0x5fff and drive
// nothing on the host. serial() moves blocks of console memory through numbered channels:
//   0-255       bit streams collected during a frame into packets and replayed onto the pins at
//               the frame's end (channel 255 carries a requested byte count instead of data);
//   256, 257    loopback: the block is written back to where it came from;
//   0x800       the bytes of the file last dropped on the window;
//   0x802       the picture last dropped on the window: width and height (16 bits each,
//               little-endian), then its pixels in console colours, row by row;
//   0x808       8-bit sound (128 = silence), 4 output samples a byte, mixed into the audio
//               output on the audio thread from a ring of 2048 bytes.
// Every channel keeps a set of transfer parameters that serial() can set until its first
// transfer; nothing on the host uses them.
//
// Threads: the sound ring has one writer, the transfer on the main thread, which holds the audio
// lock while it appends, and one reader, the post-mix function on the audio thread (whose
// callback runs under that lock). The queued count is atomic, so the main thread may read it at
// any time (stat). The mixer decides smoothing from sound_compat, a copy of 0x5f36 that the main
// thread refreshes (a relaxed store) when the register is poked, and at every transfer and frame
// end for the block writes that bypass the register, so a change of bit 5 reaches the bytes still
// queued. Everything else is main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct vemo_bitmap;

constexpr int SERIAL_CHANNELS = 4096;         // channels with a record: 0-4095
constexpr int GPIO_PINS = 128;
constexpr int SERIAL_COUNT_CHANNEL = 255;     // its packets hold a byte count, not data
constexpr int SERIAL_LOOPBACK_0 = 256;
constexpr int SERIAL_LOOPBACK_1 = 257;
constexpr int SERIAL_DROPPED_FILE = 0x800;
constexpr int SERIAL_DROPPED_IMAGE = 0x802;
constexpr int SERIAL_SOUND = 0x808;
constexpr int SERIAL_PACKET_BUFFER = 0x80000; // one frame's GPIO packets
constexpr int SERIAL_PACKET_LIMIT = 0x7fffa;  // a transfer that would pass it is refused
// A packet's bit count is 16 bits: a stream longer than this continues in a new packet of the
// same channel. A whole number of bytes, so the replayed bytes stay the same.
constexpr int SERIAL_PACKET_MAX_BITS = 0xfff8;
constexpr int SERIAL_LOOPBACK_MAX = 0x8000;   // bytes of one loopback transfer
constexpr int SERIAL_SOUND_RING = 2048;
constexpr int SERIAL_MIX_MAX = 65536;         // samples mixed in one call at most
constexpr int SERIAL_DROPPED_IMAGE_SIDE = 128;

// One channel's transfer parameters, in the order the hardware back end would take them.
struct serial_channel_record {
    int32_t channel;
    int32_t high_byte; // channel / 256
    int32_t low_byte;  // channel & 0xff
    int32_t dma;
    int32_t freq;
    int32_t type;
    int32_t brightness;
    int32_t invert;
    int32_t leds;
    int32_t used; // 1 after a transfer: parameters are no longer accepted
};

struct serial_state {
    bool inited; // the buffers and the record table exist (first transfer or parameter call)
    std::unique_ptr<serial_channel_record> channel[SERIAL_CHANNELS];

    // The frame's GPIO packets: channel (16 bits), bit count b (16 bits), (b + 7) / 8 data bytes.
    std::vector<uint8_t> gpio_out;
    int32_t gpio_pos0;         // where the open packet's data begins
    int32_t gpio_bpos;         // bits written into the open packet
    int32_t gpio_blen_pos;     // where the open packet's bit count goes
    int32_t last_gpio_channel; // channel of the open packet, -1 for none
    int32_t gpio_dirty;        // bytes from 0 that may hold packet data (cleared at frame end)
    std::vector<uint8_t> spi_temp_buffer; // created by the first loopback transfer

    // Dropped file and dropped picture: the copy, its length and the read position. The run-time
    // reset rewinds them to empty; the copies stay until the next drop.
    std::vector<uint8_t> file_buffer, image_buffer;
    int32_t file_len, file_pos, image_len, image_pos;

    // The sound ring: sound_pos is the next byte to play, sound_len the bytes queued (at most
    // the ring's size; a full ring drops its oldest byte for a new one).
    uint8_t sound_buffer[SERIAL_SOUND_RING];
    std::atomic<int32_t> sound_pos, sound_len;
    int32_t sound_compat; // 0x5f36 as the main thread last saw it: ruma7_shared_store/load
    // The audio thread's state: the byte playing, the sample within it, the last scaled sample.
    int32_t b4_val = 128, b4_pos, last_val;
};

extern serial_state serial_hw;

// Pin n is the byte at 0x5f80 + n; other pins read 0 and take no writes.
int gpio_read(int pin);
void gpio_write(int pin, int value);
// Do nothing and return x (no host pins to open or close).
int gpio_open(int x);
int gpio_close(int x);

// Transfers bits from console memory at address through the channel; returns the bits moved.
// A channel outside 0-4095 moves nothing.
int write_to_serial_channel(int channel, int address, int bits);
// Sets the channel's parameters from text ("freq:400000 leds:60", or digits alone for freq);
// ignored once the channel has had a transfer.
void set_serial_parameters(int channel, const char *text);
// The frame's end: replays the packets onto the pins and clears them.
void serial_end_frame();
// Clears the packet state (the last step of the frame end).
void serial_init_frame();
// The run-time reset: empty sound ring, every channel record cleared, packet state cleared.
void serial_init_runtime();
// Frees the buffers and records (the player's shutdown, after the audio device has closed).
void serial_destroy();

// A dropped file (at most 512 KB) or picture (8 bits, at most 128x128; others are ignored):
// replaces the previous copy and rewinds.
void serial_set_dropped_file(const uint8_t *bytes, int length);
void serial_set_dropped_image_file(vemo_bitmap *picture);
// Bytes not yet read from the dropped file and the dropped picture.
int get_serial_file_remaining();
int get_serial_image_file_remaining();
// Rewinds both to empty (the copies stay).
void reset_serial_file_buffers();

// Bytes queued in the sound ring (main thread or any).
int get_serial_sound_queued();
// The post-mix function: adds the sound ring to the samples (audio thread).
void mix_serial_sound_buffer(int16_t *buffer, int samples, int bytes);
