// The GPIO pins and serial channels: packets of the frame's bit streams replayed onto the pins,
// loopback, the dropped file and picture, the 8-bit sound stream and the channel parameters.
#include "hardware/serial.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "cart/cart.h"
#include "framework/bitmap.h"
#include "framework/config.h"
#include "framework/host.h"
#include "framework/services.h"
#include "hardware/console_state.h"
#include "hardware/memory.h"
#include "hardware/registers.h"
#include "hardware/services.h"

// Moves data between console memory and a set of numbered channels through
// write_to_serial_channel, which creates a channel's record on first use and picks a path by
// channel number. Transfers on channels up to SERIAL_COUNT_CHANNEL are queued as packets in
// gpio_out and reach the pins when serial_end_frame replays them, while the other paths finish
// within the call. Sound bytes pass through a ring that mix_serial_sound_buffer drains on the
// audio thread, so the ring, its counters and sound_compat are shared between threads. This one
// object holds the state for all of it, and parameters set by set_serial_parameters have to come
// before a channel's first use.
serial_state serial_hw;

namespace {

constexpr int OVERFLOW_MESSAGE_MS = 1000;
// Packets may run a few headers past the limit when a long stream is split (one more header per
// SERIAL_PACKET_MAX_BITS bits of the transfer that passed the limit check): the buffer has room.
constexpr int PACKET_SLACK = 4 * (SERIAL_PACKET_LIMIT * 8 / SERIAL_PACKET_MAX_BITS + 2) + 8;

// The parameter defaults of a new record.
serial_channel_record default_record(int channel) {
    return {.channel = channel,
            .high_byte = channel / 256,
            .low_byte = channel & 0xff,
            .dma = 10,
            .freq = 800000,
            .type = 0x100800,
            .brightness = 55,
            .invert = 0,
            .leds = 0,
            .used = 0};
}

// The argument is 64 bits wide because callers multiply a bit count by 4, which can pass the int
// range; the clamp then keeps the charge from wrapping to a negative one.
void charge(int64_t cycles) { vemo_spend_cpu(int(std::clamp<int64_t>(cycles, INT_MIN, INT_MAX))); }

// Addresses wrap at 64 KB, so a block that starts near 0xffff continues at 0x0000 instead of
// running outside console memory.
int peek(uint32_t address) { return ruma7_peek(&pstate, pstate.ram_cart, int(address & 0xffff)); }
void poke(uint32_t address, int value) { ruma7_poke(&pstate, pstate.ram_cart, int(address & 0xffff), value); }

// Hands 0x5f36 to the mixer, which decides smoothing from it while it mixes.
void publish_compat() { ruma7_shared_store(serial_hw.sound_compat, peek(REG_COMPAT)); }

void serial_init() {
    if (serial_hw.inited) return;
    serial_hw.gpio_out.assign(SERIAL_PACKET_BUFFER + PACKET_SLACK, 0);
    serial_hw.gpio_pos0 = serial_hw.gpio_bpos = serial_hw.gpio_blen_pos = serial_hw.gpio_dirty = 0;
    // No channel is -1, so the first transfer has to open a packet.
    serial_hw.last_gpio_channel = -1;
    serial_hw.inited = true;
}

// The caller must have checked the channel against SERIAL_CHANNELS, since the index is used
// unchecked. An existing record is returned as it stands, with the parameters set earlier.
serial_channel_record *allocate_channel(int channel) {
    auto &slot = serial_hw.channel[channel];
    if (!slot) slot = std::make_unique<serial_channel_record>(default_record(channel));
    return slot.get();
}

// Low byte first, the order in which serial_end_frame puts channel and bit count together again.
void put16(int32_t at, int value) {
    serial_hw.gpio_out[size_t(at)] = uint8_t(value & 0xff);
    serial_hw.gpio_out[size_t(at) + 1] = uint8_t((value >> 8) & 0xff);
}

// Stores the open packet's bit count and moves past its data.
void close_packet() {
    serial_state &s = serial_hw;
    // With no bits the header keeps the count of 0 it was cleared to, and the next header follows
    // it directly.
    if (s.gpio_bpos <= 0) return;
    put16(s.gpio_blen_pos, s.gpio_bpos);
    // A partly filled last byte counts as whole: 12 bits take 2 bytes, so the next header starts
    // on a byte boundary.
    s.gpio_pos0 += (s.gpio_bpos + 7) / 8;
    s.gpio_bpos = 0;
}

// Writes a four-byte header: the channel, then two bytes for the bit count. The count is unknown
// until the packet ends, so gpio_blen_pos remembers where close_packet must put it.
void open_packet(int channel) {
    serial_state &s = serial_hw;
    close_packet();
    put16(s.gpio_pos0, channel);
    s.gpio_blen_pos = s.gpio_pos0 + 2;
    s.gpio_pos0 += 4;
    s.gpio_bpos = 0;
    s.last_gpio_channel = channel;
    s.gpio_dirty = std::max(s.gpio_dirty, s.gpio_pos0);
}

// Appends bits to the open packet, or to a new one when the channel changes. Returns the bits
// accepted, which is all of them or 0 when the limit would be passed.
int gpio_transfer(serial_channel_record &record, int channel, int address, int bits) {
    serial_state &s = serial_hw;
    // Summed in 64 bits because bits may be close to INT_MAX. Headers this transfer will add are
    // not counted here; PACKET_SLACK makes room for them.
    if (int64_t(s.gpio_pos0) + (int64_t(s.gpio_bpos) + bits + 7) / 8 > SERIAL_PACKET_LIMIT) {
        console_service.show_message("serial buffer overflow", OVERFLOW_MESSAGE_MS);
        // The open packet's bits are dropped with its bit position, so that a later transfer
        // does not mix its bits into them.
        std::fill_n(s.gpio_out.begin() + s.gpio_pos0, (s.gpio_bpos + 7) / 8, 0);
        // The packet stays open with its header in place, so a later transfer on the same channel
        // refills it from bit 0.
        s.gpio_bpos = 0;
        return 0;
    }
    // The count channel gets a new packet for each transfer, because its payload is a single
    // 16-bit number and not a stream that can be continued.
    if (channel != s.last_gpio_channel || channel == SERIAL_COUNT_CHANNEL) open_packet(channel);
    record.used = 1;
    if (channel == SERIAL_COUNT_CHANNEL) {
        // No console memory is read on this path: the payload is the byte count alone, so 80 bits
        // store 10. Setting the bit position to 16 lets close_packet step over these two bytes.
        put16(s.gpio_pos0, bits / 8);
        s.gpio_bpos = 16;
        s.gpio_dirty = std::max(s.gpio_dirty, s.gpio_pos0 + 2);
        return bits;
    }
    int byte = 0;
    // Bits go lowest first and are packed without gaps across transfers. After a 4-bit transfer,
    // the low nibble of the next transfer's first byte lands in the high nibble of the same packet
    // byte. Bits are only ever ORed in, so the buffer must be zero beyond the write position.
    for (int i = 0; i < bits; i++) {
        if (s.gpio_bpos == SERIAL_PACKET_MAX_BITS) open_packet(channel);
        if ((i & 7) == 0) byte = peek(uint32_t(address) + uint32_t(i / 8));
        if ((byte >> (i & 7)) & 1) s.gpio_out[size_t(s.gpio_pos0 + s.gpio_bpos / 8)] |= uint8_t(1u << (s.gpio_bpos & 7));
        s.gpio_bpos++;
    }
    // gpio_dirty is the end of the bytes written this frame; serial_init_frame clears just that
    // far, so a write it missed would leave stale bits for the next frame.
    s.gpio_dirty = std::max(s.gpio_dirty, s.gpio_pos0 + (s.gpio_bpos + 7) / 8);
    return bits;
}

int loopback_transfer(serial_channel_record &record, int address, int bits) {
    serial_state &s = serial_hw;
    if (s.spi_temp_buffer.empty()) s.spi_temp_buffer.assign(SERIAL_LOOPBACK_MAX, 0);
    // Rounds up to whole bytes, so 9 bits move 2 bytes. Past SERIAL_LOOPBACK_MAX the rest is not
    // moved, though the full bit count is still returned.
    const int n = int(std::min<int64_t>((int64_t(bits) + 7) / 8, SERIAL_LOOPBACK_MAX));
    for (int i = 0; i < n; i++)
        s.spi_temp_buffer[size_t(i)] = uint8_t(peek(uint32_t(address) + uint32_t(i)));
    // A second pass, so that every byte is read before the first poke can change memory or set off
    // a register's effect.
    for (int i = 0; i < n; i++)
        poke(uint32_t(address) + uint32_t(i), s.spi_temp_buffer[size_t(i)]);
    record.used = 1;
    return bits;
}

// The dropped file or picture: the next bytes of the buffer into console memory.
int read_transfer(const std::vector<uint8_t> &buffer, int32_t len, int32_t &pos, int address, int bits) {
    // Only whole bytes are copied: 20 bits move 2 bytes, yet are charged and returned as 20. The
    // position carries over, so successive calls walk through the buffer.
    const int n = bits / 8;
    if (n == 0) {
        charge(int64_t(bits) * 4);
        return bits;
    }
    if (pos >= len) {
        charge(0);
        return 0;
    }
    int k = 0;
    while (k < n && pos < len) {
        poke(uint32_t(address) + uint32_t(k), buffer[size_t(pos)]);
        pos++;
        k++;
    }
    if (k == n) {
        charge(int64_t(bits) * 4);
        return bits;
    }
    // The buffer ran out part way. Asking for 80 bits with 3 bytes left stores 3 bytes, charges 96
    // cycles and returns 24, the same 4 cycles per bit as a full read.
    charge(int64_t(k) * 32);
    return 8 * k;
}

// Queues the block's bytes in the sound ring. A full ring drops its oldest byte for each new
// one, so a block longer than the ring leaves only its last 2048 bytes queued.
int sound_transfer(serial_channel_record &record, int address, int bits) {
    serial_state &s = serial_hw;
    const int n = bits / 8;
    // Bytes that later ones of the same block would push out are not even read: of 3000 bytes, the
    // first 952 are skipped.
    const int first = std::max(0, n - SERIAL_SOUND_RING);
    // Done before queueing, so that the mixer has the current smoothing switch when it meets these
    // bytes.
    publish_compat();
    vemo_audio_lock_scope lock; // the audio thread reads none of this meanwhile
    for (int k = first; k < n; k++) {
        const uint8_t value = uint8_t(peek(uint32_t(address) + uint32_t(k)));
        int32_t pos = s.sound_pos.load(std::memory_order_relaxed);
        if (s.sound_len.load(std::memory_order_relaxed) >= SERIAL_SOUND_RING) {
            pos = (pos + 1) & (SERIAL_SOUND_RING - 1);
            s.sound_pos.store(pos, std::memory_order_relaxed);
            s.sound_len.fetch_sub(1, std::memory_order_relaxed);
        }
        const int32_t len = s.sound_len.load(std::memory_order_relaxed);
        s.sound_buffer[(pos + len) & (SERIAL_SOUND_RING - 1)] = value;
        // The release pairs with the mixer's acquire load of sound_len: once it sees the new
        // count, the byte stored above is visible too.
        s.sound_len.fetch_add(1, std::memory_order_release);
    }
    record.used = 1;
    return bits;
}

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The decimal integer at the start of text, up to end (optional blanks and sign); 0 when none.
// Wraps rather than overflows.
int32_t leading_integer(const char *text, const char *end) {
    while (text < end && is_blank(*text))
        text++;
    bool negative = false;
    if (text < end && (*text == '-' || *text == '+')) negative = *text++ == '-';
    // Unsigned arithmetic makes the wrap well defined: 4294967297 gives 1.
    uint32_t v = 0;
    for (; text < end && *text >= '0' && *text <= '9'; text++)
        v = v * 10u + uint32_t(*text - '0');
    return int32_t(negative ? 0u - v : v);
}

void set_parameter(serial_channel_record &r, const char *key, size_t key_len, int32_t value) {
    // The key is a slice of the text without a terminator, so its length is compared first; a mere
    // prefix such as "fre" does not match. Unknown keys change nothing.
    const auto is = [&](const char *name) { return std::strlen(name) == key_len && std::memcmp(key, name, key_len) == 0; };
    if (is("freq"))
        r.freq = value;
    else if (is("dma"))
        r.dma = value;
    else if (is("type"))
        r.type = value;
    else if (is("brightness"))
        r.brightness = value;
    else if (is("invert"))
        r.invert = value;
    else if (is("leds"))
        r.leds = value;
}

} // namespace

// Goes straight to the RAM image, not through peek. A pin out of range reads as 0, and gpio_write
// ignores it.
int gpio_read(int pin) { return pin >= 0 && pin < GPIO_PINS ? pstate.ram[RUMA7_ADDR_GPIO + uint32_t(pin)] : 0; }

void gpio_write(int pin, int value) {
    if (pin >= 0 && pin < GPIO_PINS) pstate.ram[RUMA7_ADDR_GPIO + uint32_t(pin)] = uint8_t(value);
}

int gpio_open(int x) { return x; }
int gpio_close(int x) { return x; }

int write_to_serial_channel(int channel, int address, int bits) {
    if (bits < 1) return 0;
    // Must come before allocate_channel, which indexes the record array with the channel.
    if (channel < 0 || channel >= SERIAL_CHANNELS) return 0; // no record for it
    serial_init();
    serial_channel_record &record = *allocate_channel(channel);
    if (channel <= SERIAL_COUNT_CHANNEL) return gpio_transfer(record, channel, address, bits);
    if (channel == SERIAL_LOOPBACK_0 || channel == SERIAL_LOOPBACK_1) return loopback_transfer(record, address, bits);
    serial_state &s = serial_hw;
    // read_transfer does not mark the record used, so parameters for the dropped file and picture
    // channels can still be set after reads.
    if (channel == SERIAL_DROPPED_FILE) return read_transfer(s.file_buffer, s.file_len, s.file_pos, address, bits);
    if (channel == SERIAL_DROPPED_IMAGE) return read_transfer(s.image_buffer, s.image_len, s.image_pos, address, bits);
    if (channel == SERIAL_SOUND) return sound_transfer(record, address, bits);
    record.used = 1;
    return 0;
}

void set_serial_parameters(int channel, const char *text) {
    if (channel < 0 || channel >= SERIAL_CHANNELS || !text) return;
    serial_init();
    serial_channel_record &r = *allocate_channel(channel);
    // Parameters are frozen once the channel has carried data; serial_init_runtime lifts this by
    // clearing the record.
    if (r.used) return;
    // Characters compare as unsigned bytes, the same on every host.
    const auto at = [&](int i) { return static_cast<unsigned char>(text[i]); };
    // A first character of '0' or above means the text is not empty, so reading the second is
    // within bounds. "9600" sets the frequency, while "dma:5" fails on 'm', which sorts above '9'.
    if (at(0) >= '0' && at(1) <= '9') { // digits alone: the frequency
        r.freq = leading_integer(text, text + std::strlen(text));
        return;
    }
    if (at(0) < '0')
        while (*text == ' ')
            text++;
    while (*text) {
        // The next token of up to 1023 non-blank characters.
        while (is_blank(*text))
            text++;
        const char *token = text;
        size_t token_len = 0;
        while (token[token_len] && !is_blank(token[token_len]) && token_len < 1023)
            token_len++;
        if (token_len == 0) break;
        const char *colon = static_cast<const char *>(std::memchr(token, ':', token_len));
        // A token without a colon ends the parsing; pairs before it have already taken effect.
        if (!colon) break;
        const int32_t value = leading_integer(colon + 1, token + token_len);
        set_parameter(r, token, size_t(colon - token), value);
        // On to the next key: one character, the lowercase letters after it, then up to the
        // next lowercase letter.
        text++;
        while (is_lower(*text))
            text++;
        while (*text && !is_lower(*text))
            text++;
    }
}

// Makes the packet buffer ready for a new frame. The clearing is required because gpio_transfer
// only sets bits. Channel records and the sound ring are left alone.
void serial_init_frame() {
    serial_state &s = serial_hw;
    if (!s.inited) return;
    std::memset(s.gpio_out.data(), 0, size_t(std::min<int32_t>(s.gpio_dirty, int32_t(s.gpio_out.size()))));
    s.gpio_pos0 = s.gpio_bpos = s.gpio_blen_pos = s.gpio_dirty = 0;
    s.last_gpio_channel = -1;
    if (!s.spi_temp_buffer.empty()) std::fill(s.spi_temp_buffer.begin(), s.spi_temp_buffer.end(), 0);
}

void serial_end_frame() {
    serial_state &s = serial_hw;
    publish_compat();
    if (!s.inited) return;
    // The last packet is still open and has no bit count yet; without this its data would be read
    // as headers.
    close_packet();
    const uint8_t *b = s.gpio_out.data();
    for (int32_t p = 0; p + 4 <= s.gpio_pos0;) {
        const int channel = b[p] | b[p + 1] << 8;
        const int bits = b[p + 2] | b[p + 3] << 8;
        p += 4;
        if (channel == SERIAL_COUNT_CHANNEL) {
            // Steps over the two-byte count, which goes to no pin.
            p += 2;
            continue;
        }
        // The channel number serves as the pin number, and all bytes of a packet go to that one
        // pin in turn. Bytes 0x01, 0xff on channel 3 leave pin 3 at 0xff. Channels beyond the pins
        // are dropped by gpio_write.
        const int32_t end = std::min<int32_t>(p + (bits + 7) / 8, s.gpio_pos0);
        for (; p < end; p++)
            gpio_write(channel, b[p]);
    }
    serial_init_frame();
}

// Silences the sound stream and forgets channel records and queued packets. The dropped file and
// picture keep their data and read positions.
void serial_init_runtime() {
    serial_state &s = serial_hw;
    {
        // The ring position, its length and the held sample belong together, so the audio thread
        // must not mix between these stores.
        vemo_audio_lock_scope lock;
        s.sound_pos.store(0);
        s.sound_len.store(0);
        s.b4_pos = 0;
        s.b4_val = 128;
    }
    publish_compat();
    if (!s.inited) return;
    // Every existing record is cleared whole, defaults included; a record made later gets them.
    for (auto &record : s.channel)
        if (record) *record = serial_channel_record{};
    serial_init_frame();
}

void serial_destroy() {
    serial_state &s = serial_hw;
    {
        vemo_audio_lock_scope lock;
        s.sound_pos.store(0);
        s.sound_len.store(0);
        ruma7_shared_store(s.sound_compat, 0);
        s.b4_val = 128;
        s.b4_pos = s.last_val = 0;
    }
    for (auto &record : s.channel)
        record.reset();
    s.gpio_out = {};
    s.spi_temp_buffer = {};
    s.file_buffer = {};
    s.image_buffer = {};
    s.file_len = s.file_pos = s.image_len = s.image_pos = 0;
    // Lets the next serial_init build the packet buffer again, after this has emptied it.
    s.inited = false;
}

void serial_set_dropped_file(const uint8_t *bytes, int length) {
    serial_state &s = serial_hw;
    // A null pointer or negative length is taken as an empty file, replacing the previous one.
    if (!bytes || length < 0) length = 0;
    s.file_buffer.assign(bytes, bytes + length);
    s.file_len = length;
    s.file_pos = 0;
}

void serial_set_dropped_image_file(vemo_bitmap *picture) {
    // An unsuitable picture is ignored, and the one dropped before stays readable.
    if (!picture || picture->bits_per_pixel != 8 || picture->width < 1 || picture->height < 1 ||
        picture->width > SERIAL_DROPPED_IMAGE_SIDE || picture->height > SERIAL_DROPPED_IMAGE_SIDE)
        return;
    serial_state &s = serial_hw;
    const int w = picture->width, h = picture->height;
    // Width and height come first, two bytes each with the low byte first, then the rows without
    // gaps. A 16 by 8 picture gives 16, 0, 8, 0 and 128 pixels, 132 bytes in all.
    s.image_buffer.assign(4 + size_t(w) * size_t(h), 0);
    s.image_buffer[0] = uint8_t(w & 0xff);
    s.image_buffer[1] = uint8_t(w / 256);
    s.image_buffer[2] = uint8_t(h & 0xff);
    s.image_buffer[3] = uint8_t(h / 256);
    for (int y = 0; y < h; y++)
        std::memcpy(&s.image_buffer[4 + size_t(y) * size_t(w)], vemo_row8(picture, y), size_t(w));
    s.image_len = int32_t(s.image_buffer.size());
    s.image_pos = 0;
}

int get_serial_file_remaining() { return std::max(0, serial_hw.file_len - serial_hw.file_pos); }
// Counts the four size bytes as well as the pixels.
int get_serial_image_file_remaining() { return std::max(0, serial_hw.image_len - serial_hw.image_pos); }

void reset_serial_file_buffers() {
    serial_state &s = serial_hw;
    // Buffer contents stay, but read_transfer goes by the lengths and so returns 0 from here on.
    s.file_len = s.file_pos = s.image_len = s.image_pos = 0;
}

int get_serial_sound_queued() { return serial_hw.sound_len.load(std::memory_order_relaxed); }

// Adds the queued bytes to samples already in the buffer. Each byte lasts four output samples;
// b4_pos counts them and persists, so a byte may span two calls.
void mix_serial_sound_buffer(int16_t *buffer, int samples, int) {
    serial_state &s = serial_hw;
    if (!buffer || samples < 1 || s.sound_len.load(std::memory_order_acquire) <= 0) return;
    if (console_service.audio_suspended()) return;
    const int32_t volume = std::clamp<int32_t>(ruma7_shared_load(cconfig.sound_volume), 0, 256);
    const bool smoothing = !(ruma7_shared_load(s.sound_compat) & COMPAT_NO_SMOOTHING);
    const int n = std::min(samples, SERIAL_MIX_MAX);
    for (int i = 0; i < n; i++) {
        if (s.b4_pos == 0) {
            if (s.sound_len.load(std::memory_order_acquire) > 0) {
                const int32_t pos = s.sound_pos.load(std::memory_order_relaxed);
                s.b4_val = s.sound_buffer[pos];
                s.sound_pos.store((pos + 1) & (SERIAL_SOUND_RING - 1), std::memory_order_relaxed);
                s.sound_len.fetch_sub(1, std::memory_order_release);
            } else {
                // 128 is the midpoint of the unsigned bytes, so an empty ring contributes 0.
                s.b4_val = 128;
            }
        }
        // At full volume, 256, byte 255 becomes 127 * 256 = 32512 and byte 0 becomes -32768.
        const int32_t v = (s.b4_val - 128) * volume;
        int32_t sample = v;
        if (smoothing) {
            // Averages with the previous unsmoothed value, softening steps between bytes: going
            // from 0 to 1000 gives 500, then 1000.
            sample = (s.last_val + v) / 2;
            s.last_val = v;
        }
        s.b4_pos = (s.b4_pos + 1) & 3;
        // Clamped because the sum can leave the 16-bit range: 30000 + 10000 becomes 32767 and does
        // not wrap to a negative sample.
        buffer[i] = int16_t(std::clamp<int32_t>(buffer[i] + sample, -0x7fff, 0x7fff));
    }
}
