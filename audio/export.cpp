// Audio export: sound effects and songs rendered offline through the mixer into raw or WAV files,
// and the WAV file of an audio recording.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audio.h"
#include "audio/engine.h"

#include "cart/cart.h"
#include "cart/services.h"
#include "framework/file.h"
#include "framework/host.h"
#include "framework/mem.h"

namespace {

// The current sound effect of a one-file export. Only an editor changes it; the player has none.
constexpr int CURRENT_SFX = 0;
constexpr int SFX_RECORDING = -2;

void say(const char *text) { cart_service.print(text, COLOUR_TEXT); }

void put_u32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Renders into h; the bytes written, or -1 when a write failed.
int64_t render(vemo_file *h, ruma7_cart *cart, int sfx, int pattern) {
    if (!h || !cart || sfx < 0 || sfx >= RUMA7_SFX_COUNT || pattern < -1 || pattern >= RUMA7_PATTERN_COUNT)
        return -1;
    char line[64];
    int count;
    if (pattern == -1) {
        count = audio_sfx_speed(&cart->sfx[sfx]) * RUMA7_SFX_NOTES;
        std::snprintf(line, sizeof line, "sfx %d :: ticks %d", sfx, count);
    } else {
        count = EXPORT_SONG_BLOCKS;
        std::snprintf(line, sizeof line, "pattern %d", pattern);
    }
    say(line);
    vemo_stop_all_sounds();
    cmusic_stop(nullptr, 0);
    vemo_audio_lock_scope lock;
    if (pattern == -1)
        vemo_play_sfx(&cart->sfx[sfx], cart);
    else
        vemo_play_ruma7_song(cart, pattern, 0);
    // The device outputs silence while the mixer runs here.
    const int32_t was_suspended = ruma7_shared_load(audio.audio_suspended);
    ruma7_shared_store(audio.audio_suspended, 1);
    ruma7_shared_store(audio.exporting, 1);
    uint8_t block[EXPORT_BLOCK_BYTES];
    int64_t written = 0;
    for (int i = 0; i < count; i++) {
        vemo_mixer_callback_0(nullptr, block, EXPORT_BLOCK_BYTES);
        if (vemo_fwrite(block, 1, EXPORT_BLOCK_BYTES, h) != EXPORT_BLOCK_BYTES) {
            written = -1;
            break;
        }
        written += EXPORT_BLOCK_BYTES;
        if (pattern != -1 && !vemo_music_is_playing()) break;
    }
    ruma7_shared_store(audio.exporting, 0);
    ruma7_shared_store(audio.audio_suspended, was_suspended);
    vemo_stop_all_sounds();
    return written;
}

// A file that could not be opened: said on the console, and with its path and the reason where
// failed writes are said.
int open_failed(const char *path) {
    const int error = errno;
    say("could not open file");
    cart_service.write_failed("", path, error);
    return EXPORT_FAILED;
}

// Closes h, the file path, which is put in place only when every write went through; after a
// failed one the temporary goes and what was at the name stays.
int finish_file(vemo_file *h, const char *path, bool ok) {
    if (!ok)
        vemo_fdiscard(h);
    else if (vemo_fclose(h) != 0)
        ok = false;
    if (ok) return EXPORT_OK;
    const int error = errno;
    say("could not write file");
    cart_service.write_failed("", path, error);
    return EXPORT_FAILED;
}

// Writes the header and the samples of a recording to path.
int write_wav_bytes(const char *path, const uint8_t *data, int size) {
    vemo_file *h = vemo_fopen(path, "wb");
    if (!h) return open_failed(path);
    uint8_t header[WAV_HEADER_BYTES];
    wav_header_fill(header, uint32_t(size));
    bool ok = vemo_fwrite(header, 1, WAV_HEADER_BYTES, h) == WAV_HEADER_BYTES;
    if (ok && size > 0) ok = vemo_fwrite(data, 1, size, h) == size;
    return finish_file(h, path, ok);
}

} // namespace

void wav_header_fill(uint8_t header[WAV_HEADER_BYTES], uint32_t data_bytes) {
    static constexpr uint8_t base[WAV_HEADER_BYTES] = {
        'R', 'I', 'F', 'F', 0, 0, 0, 0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16,  0,   0,   0,   1, 0, 1, 0,    0x22, 0x56, 0, 0,   0x44, 0xac, 0, 0,
        2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::memcpy(header, base, WAV_HEADER_BYTES);
    put_u32(header + 4, data_bytes + 36u);
    put_u32(header + 40, data_bytes);
}

int export_raw(vemo_file *h, ruma7_cart *cart, int sfx, int pattern) {
    return render(h, cart, sfx, pattern) < 0 ? EXPORT_FAILED : EXPORT_OK;
}

int export_wav(const char *path, ruma7_cart *cart, int sfx, int pattern) {
    if (sfx == SFX_RECORDING) return save_stream_wav(path);
    vemo_file *h = vemo_fopen(path, "wb");
    if (!h) return open_failed(path);
    // The samples stream to the file after a blank header; the sizes go in once they are known.
    uint8_t header[WAV_HEADER_BYTES] = {};
    bool ok = vemo_fwrite(header, 1, WAV_HEADER_BYTES, h) == WAV_HEADER_BYTES;
    const int64_t data = ok ? render(h, cart, sfx, pattern) : -1;
    ok = data >= 0;
    if (ok) {
        wav_header_fill(header, uint32_t(data));
        ok = vemo_fseek(h, -int(data + WAV_HEADER_BYTES), SEEK_CUR) == 0 &&
             vemo_fwrite(header, 1, WAV_HEADER_BYTES, h) == WAV_HEADER_BYTES;
    }
    return finish_file(h, path, ok);
}

int export_sfx(const char *path_pattern, ruma7_cart *cart, int pattern) {
    // The form and the file set are read from the file's own name: a folder called "x.raw" or
    // "h%d" changes nothing, and "%d" is replaced only in the file's own name.
    const bool raw = vemo_name_has(path_pattern, ".raw");
    const bool wav = vemo_name_has(path_pattern, ".wav");
    // Both forms would be written to one file at once.
    if (raw && wav) {
        say("export name can not hold both .raw and .wav");
        return EXPORT_BAD_NAME;
    }
    if (!raw && !wav) {
        say("export is unavailable");
        return EXPORT_BAD_NAME;
    }
    const size_t folder = size_t(vemo_get_filename_without_path(path_pattern) - path_pattern);
    const bool each = pattern == -1 && is_integer_format_string(path_pattern + folder);
    const int first = each ? 0 : CURRENT_SFX;
    const int last = each ? RUMA7_SFX_COUNT - 1 : CURRENT_SFX;
    int files = 0;
    for (int i = first; i <= last; i++) {
        std::string name = path_pattern;
        if (each) name.replace(name.find("%d", folder), 2, std::to_string(i));
        int result;
        if (raw) {
            vemo_file *h = vemo_fopen(name.c_str(), "wb");
            if (!h) return open_failed(name.c_str());
            result = finish_file(h, name.c_str(), export_raw(h, cart, i, pattern) == EXPORT_OK);
        } else {
            result = export_wav(name.c_str(), cart, i, pattern);
        }
        if (result != EXPORT_OK) return result;
        files++;
    }
    char line[64];
    std::snprintf(line, sizeof line, "wrote %d file%c", files, files > 1 ? 's' : ' ');
    say(line);
    return EXPORT_OK;
}

int do_export(const char *path, ruma7_cart *cart) { return export_sfx(path ? path : "", cart, -1); }

int save_stream_wav(const char *path) {
    vemo_file *rec = vemo_audio_end();
    if (!rec) {
        say("no recording in progress");
        return EXPORT_NO_RECORDING;
    }
    return write_wav_bytes(path, rec->data, rec->size);
}

int is_integer_format_string(const char *text) {
    if (!text) return 0;
    const char *p = std::strchr(text, '%');
    if (!p || p[1] != 'd') return 0;
    return std::strchr(p + 1, '%') ? 0 : 1;
}
