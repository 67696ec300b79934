// The reading side of the door to the disk, and file handles: host files and memory, inputs and
// output files opened without waiting, the input the user named, little-endian values and line
// reading.
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

static_assert(std::endian::native == std::endian::little, "the byte-order hooks assume a little-endian host");

namespace {

vemo_file *new_handle(int32_t kind) {
    auto *f = static_cast<vemo_file *>(vemo_malloc(sizeof(vemo_file)));
    f->kind = kind;
    return f;
}

bool is_host(const vemo_file *h) { return h && h->kind == VEMO_FILE_HOST && h->stream; }
bool is_memory(const vemo_file *h) { return h && h->kind == VEMO_FILE_MEMORY; }

// Bytes a memory handle still holds past pos.
int64_t remaining(const vemo_file *h) {
    int64_t left = int64_t(h->size) - h->pos;
    return left > 0 && h->data ? left : 0;
}

// Marks a host handle whose write came up short, keeping the first such write's reason.
void short_write(vemo_file *h) {
    if (!h->failed) h->error = errno ? errno : EIO;
    h->failed = 1;
}

// Byte count of item_size x count; 0 when either is not positive.
int64_t byte_count(int item_size, int count) {
    return item_size > 0 && count > 0 ? int64_t(item_size) * count : 0;
}

} // namespace

int vemo_open_output_fd(const char *path, int flags, unsigned mode) {
    if (!path || !path[0]) {
        errno = ENOENT;
        return -1;
    }
    if (vemo_refuse_reserved_name(path)) return -1;
    // Without O_NONBLOCK the open of a FIFO waits for a reader, for ever; the truncation waits
    // until the name is known to be a regular file.
    const int fd = ::open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode_t(mode));
    if (fd < 0) return -1;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    const int status = error ? 0 : ::fcntl(fd, F_GETFL);
    if (!error && (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) error = errno;
    if (!error && (flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) error = errno;
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

FILE *vemo_open_output(const char *path, const char *mode) {
    if (!mode || (mode[0] != 'w' && mode[0] != 'a' && mode[0] != 'r')) {
        errno = EINVAL;
        return nullptr;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    if (mode[0] == 'r' && !update) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = update ? O_RDWR : O_WRONLY;
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    if (mode[0] != 'r' && std::strchr(mode, 'x')) flags |= O_EXCL;
    const int fd = vemo_open_output_fd(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE *s = ::fdopen(fd, mode);
    if (!s) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return s;
}

namespace {

// The input the user named, and its bytes once read.
std::string named_input;
std::string named_bytes;
bool named_read = false;
bool named_over = false; // it held more than VEMO_NAMED_INPUT_MAX bytes
bool named_over_said = false;
int named_error = 0;      // why it could not be read
// What the first look at the named input found: a FIFO or pipe (read once, from the cache after)
// or anything else (opened as any other file, for the rest of the run).
enum class named_kind : int8_t { unknown, stream, file };
named_kind named_seen = named_kind::unknown;

// Marks a wait on an input the user named for the stop signals' handler; during start-up the
// mark is there already and stays after the wait.
struct input_wait {
    const std::sig_atomic_t before = vemo_stop_ends_at_once;
    input_wait() {
        vemo_stop_ends_at_once = 1;
        // A stop signal that came before the wait began would otherwise wait with it.
        if (const int sig = vemo_stop_signal) {
            signal(sig, SIG_DFL);
            raise(sig);
        }
    }
    ~input_wait() { vemo_stop_ends_at_once = before; }
    input_wait(const input_wait &) = delete;
    input_wait &operator=(const input_wait &) = delete;
};

bool is_named_input(const char *path) { return path && !named_input.empty() && named_input == path; }

// The named input when the first look at it found a pipe or a FIFO: read once, from the cache
// after. A regular file of that name is read afresh each time, like any other, so that what the
// program writes to it is what it reads back; and what replaces it later (a FIFO, a link to a
// device) is refused as at any other name, never waited on. A device is no stream either.
bool is_named_stream(const char *path) {
    if (!is_named_input(path)) return false;
    if (named_seen == named_kind::unknown) {
        struct stat st;
        if (::stat(path, &st) != 0) return false;
        named_seen = S_ISFIFO(st.st_mode) ? named_kind::stream : named_kind::file;
    }
    return named_seen == named_kind::stream;
}

// The named input's bytes, read the first time (waiting for a writer when it is a FIFO); null,
// with errno, when it could not be read whole.
const std::string *named_input_bytes() {
    if (named_read) {
        errno = named_error;
        return named_error ? nullptr : &named_bytes;
    }
    named_read = true;
    int fd;
    {
        const input_wait waiting;
        fd = ::open(named_input.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return (named_error = errno, nullptr);
        struct stat st;
        if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) named_error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        char block[65536];
        while (!named_error) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) named_error = errno;
            if (n <= 0) break;
            const size_t room = size_t(VEMO_NAMED_INPUT_MAX) - named_bytes.size();
            named_bytes.append(block, size_t(n) < room ? size_t(n) : room);
            if (size_t(n) > room) {
                named_over = true;
                break;
            }
        }
    }
    ::close(fd);
    if (named_error) {
        named_bytes.clear();
        errno = named_error;
        return nullptr;
    }
    return &named_bytes;
}

} // namespace

int vemo_open_input_fd(const char *path) {
    if (!path || !path[0]) {
        errno = ENOENT;
        return -1;
    }
    if (vemo_refuse_reserved_name(path)) return -1;
    // A look first, so that a device is never opened; the open itself does not wait for a FIFO's
    // writer, and what it opened is looked at again.
    struct stat st;
    if (::stat(path, &st) != 0) return -1;
    int error = S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    const int fd = error ? -1 : ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && !error) return -1;
    if (!error && ::fstat(fd, &st) != 0) error = errno;
    if (!error && !S_ISREG(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    const int status = error ? 0 : ::fcntl(fd, F_GETFL);
    if (!error && (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) error = errno;
    if (error) {
        if (fd >= 0) ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

FILE *vemo_open_input(const char *path) {
    const int fd = vemo_open_input_fd(path);
    if (fd < 0) return nullptr;
    FILE *s = ::fdopen(fd, "rb");
    if (!s) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return s;
}

bool vemo_may_read(const char *path) {
    if (!path) return false;
    if (is_named_stream(path)) return true;
    struct stat st;
    return ::stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

bool vemo_same_file(const char *a, const char *b) {
    if (!a || !b) return false;
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

vemo_file *vemo_load_small_file(const char *path, int64_t limit) {
    if (limit < 0) limit = 0;
    if (limit > VEMO_SMALL_FILE_MAX) limit = VEMO_SMALL_FILE_MAX;
    const int fd = vemo_open_input_fd(path);
    if (fd < 0) return nullptr;
    struct stat st;
    int error = ::fstat(fd, &st) != 0 ? errno : 0;
    int64_t size = error ? 0 : int64_t(st.st_size);
    vemo_file *b = nullptr;
    if (!error && size <= limit) {
        // Read to the end, but never more than one byte past the limit: that byte tells a file
        // that grew past it while it was read.
        b = vemo_create_buffer(int(size) + 1);
        while (b->size <= limit) {
            if (b->size == b->capacity) vemo_buffer_grow(b, int64_t(b->size) + 65536);
            const int64_t room = std::min(int64_t(b->capacity), limit + 1) - b->size;
            const ssize_t n = ::read(fd, b->data + b->size, size_t(room));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            b->size += int32_t(n);
        }
        if (b->size > limit) size = b->size;
    }
    ::close(fd);
    if (!error && size > limit) error = EFBIG;
    if (error) {
        vemo_fclose(b);
        errno = error;
        return nullptr;
    }
    return b;
}

void vemo_name_input(const char *path) {
    named_input = path ? path : "";
    named_bytes.clear();
    named_read = named_over = named_over_said = false;
    named_error = 0;
    named_seen = named_kind::unknown;
}

bool vemo_is_named_stream(const char *path) { return is_named_stream(path); }

FILE *vemo_open_named_stream(const char *path) {
    if (!path || !path[0]) {
        errno = ENOENT;
        return nullptr;
    }
    const input_wait waiting;
    return std::fopen(path, "rb");
}

vemo_file *vemo_fopen(const char *path, const char *mode) {
    if (!path || !mode) return (errno = EINVAL, nullptr);
    if (vemo_refuse_reserved_name(path)) return nullptr;
    const bool update = std::strchr(mode, '+') != nullptr;
    if (mode[0] == 'w' && !update) {
        auto *p = static_cast<vemo_pending *>(vemo_malloc(sizeof(vemo_pending)));
        FILE *s = vemo_pending_begin(p, path) >= 0 ? ::fdopen(p->fd, "wb") : nullptr;
        if (!s) {
            const int error = errno;
            if (p->temp[0]) vemo_pending_finish(p, false);
            vemo_free(p);
            errno = error;
            return nullptr;
        }
        vemo_file *h = new_handle(VEMO_FILE_HOST);
        h->stream = s;
        h->pending = p;
        return h;
    }
    if (mode[0] != 'r' || update) {
        FILE *s = vemo_open_output(path, mode);
        if (!s) return nullptr;
        vemo_file *h = new_handle(VEMO_FILE_HOST);
        h->stream = s;
        return h;
    }
    if (is_named_stream(path)) {
        const std::string *bytes = named_input_bytes();
        if (!bytes) return nullptr;
        if (named_over) {
            // Every reader opens it in turn: the reason is logged at the first.
            if (!named_over_said)
                vemo_debugf("%s: longer than %lld bytes: not read\n", path, (long long)VEMO_NAMED_INPUT_MAX);
            named_over_said = true;
            errno = EFBIG;
            return nullptr;
        }
        vemo_file *h = vemo_create_buffer(int(bytes->size()));
        if (h) {
            vemo_fwrite(bytes->data(), 1, int(bytes->size()), h);
            h->pos = 0;
        }
        return h;
    }
    if (FILE *s = vemo_open_input(path)) {
        vemo_file *h = new_handle(VEMO_FILE_HOST);
        h->stream = s;
        return h;
    }
    // Reading falls back to the virtual disk; writing never does.
    return vemo_fopen_vdisk(path, mode);
}

vemo_file *vemo_fopen_memory(void *bytes, int length) {
    vemo_file *h = new_handle(VEMO_FILE_MEMORY);
    h->data = static_cast<uint8_t *>(bytes);
    h->size = bytes && length > 0 ? length : 0;
    return h;
}

namespace {

// Closes a host stream; one written whole goes in place only when keep is set and every write,
// the flush, the sync and the close succeeded. After a short write the reason given is that
// write's own.
int close_host(vemo_file *h, bool keep) {
    vemo_pending *p = h->pending;
    if (!p) {
        const bool closed = !h->stream || std::fclose(h->stream) == 0;
        if (h->failed) errno = h->error;
        return closed && !h->failed ? 0 : -1;
    }
    // The stream holds the pending record's descriptor and closes it. One taken away by its
    // writer took the descriptor with it: nothing is known whole.
    p->stream = h->stream;
    if (!h->stream) p->fd = -1;
    if (h->failed) errno = h->error;
    const int result = vemo_pending_finish(p, keep && h->stream && !h->failed);
    vemo_free(p);
    h->pending = nullptr;
    return keep && result != 0 ? -1 : 0;
}

} // namespace

int vemo_fclose(vemo_file *h) {
    if (!h) return 0;
    if (vdisk_file_owned(h)) return 1;
    int result = 0;
    if (h->kind == VEMO_FILE_HOST) {
        // Closing flushes what the stream still buffers: a full disk often shows only here.
        result = close_host(h, true);
    } else if (h->kind == VEMO_FILE_MEMORY) {
        if (h->capacity > 0) vemo_free(h->data);
    } else {
        return 0;
    }
    vemo_free(h);
    return result;
}

void vemo_fdiscard(vemo_file *h) {
    if (h && h->kind == VEMO_FILE_HOST && !vdisk_file_owned(h)) {
        close_host(h, false);
        vemo_free(h);
        return;
    }
    vemo_fclose(h);
}

int vemo_fread(void *dst, int item_size, int count, vemo_file *h) {
    int64_t want = byte_count(item_size, count);
    if (!dst || want == 0) return 0;
    if (is_host(h)) return int(std::fread(dst, size_t(item_size), size_t(count), h->stream));
    if (!is_memory(h)) return 0;
    int64_t n = remaining(h);
    if (n > want) n = want;
    if (n > 0) std::memcpy(dst, h->data + h->pos, size_t(n));
    h->pos += int32_t(n);
    return int(n);
}

int vemo_fwrite(const void *src, int item_size, int count, vemo_file *h) {
    int64_t n = byte_count(item_size, count);
    if (n == 0 || !h) return 0;
    if (is_host(h)) {
        if (src) {
            const size_t wrote = std::fwrite(src, size_t(item_size), size_t(count), h->stream);
            if (wrote < size_t(count)) short_write(h);
            return int(wrote);
        }
        static const uint8_t zeros[4096] = {};
        int64_t done = 0;
        while (done < n) {
            size_t part = size_t(n - done < 4096 ? n - done : 4096);
            size_t w = std::fwrite(zeros, 1, part, h->stream);
            done += int64_t(w);
            if (w < part) {
                short_write(h);
                break;
            }
        }
        return int(done / item_size);
    }
    if (!is_memory(h) || h->pos < 0) return 0;
    if (h->capacity > 0) {
        if (!vemo_buffer_grow(h, int64_t(h->pos) + n)) return 0;
    } else {
        // A fixed handle is written in place and never past its bytes.
        int64_t room = remaining(h);
        if (n > room) n = room;
        if (n == 0) return 0;
    }
    if (src)
        std::memcpy(h->data + h->pos, src, size_t(n));
    else
        std::memset(h->data + h->pos, 0, size_t(n));
    h->pos += int32_t(n);
    if (h->size < h->pos) h->size = h->pos;
    return int(n);
}

int vemo_feof(vemo_file *h) {
    // A stream in error (a folder opened as a file, say) gives nothing more: that is its end too,
    // so read-until-end loops finish.
    if (is_host(h)) return std::feof(h->stream) || std::ferror(h->stream) ? 1 : 0;
    if (is_memory(h)) return h->pos >= h->size;
    return h ? 0 : 1;
}

int vemo_fseek(vemo_file *h, int offset, int whence) {
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if (is_host(h)) return std::fseek(h->stream, offset, whence);
    if (!is_memory(h)) return h ? 0 : -1;
    // Growable handles may move past their end (a write there raises size); fixed ones stay
    // within their bytes.
    const int64_t origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? h->pos : h->size;
    int64_t p = origin + offset;
    int64_t top = h->capacity > 0 ? INT32_MAX : h->size;
    h->pos = int32_t(p < 0 ? 0 : p > top ? top : p);
    return 0;
}

int vemo_fgetc(vemo_file *h) {
    if (is_host(h)) return std::fgetc(h->stream);
    if (!is_memory(h) || remaining(h) == 0) return 0;
    return h->data[h->pos++];
}

namespace {

// Byte source for line reading: -1 at the end of the data.
struct line_source {
    vemo_file *h;
    int get() {
        if (h->kind == VEMO_FILE_HOST) return std::fgetc(h->stream);
        if (remaining(h) == 0) return -1;
        return h->data[h->pos++];
    }
    void unget(int c) {
        if (h->kind == VEMO_FILE_HOST)
            std::ungetc(c, h->stream);
        else
            h->pos--;
    }
};

char *read_line(char *buf, int size, vemo_file *h) {
    line_source src{h};
    int c = src.get();
    // A first byte of 0xFF, or a failed host read, gives an empty line at once.
    if (c == -1 || c == 0xFF) return buf;
    bool cr = c == '\r';
    if (c != '\n' && !cr) {
        if (size == 1) {
            src.unget(c);
            return buf;
        }
        int n = 0;
        buf[n++] = char(c);
        while (n < size - 1) {
            c = src.get();
            if (c == -1 || c == '\n') break;
            if (c == '\r') {
                cr = true;
                break;
            }
            buf[n++] = char(c);
        }
        buf[n] = 0;
    }
    if (cr) {
        c = src.get();
        if (c != -1 && c != '\n') src.unget(c);
    }
    return buf;
}

} // namespace

char *vemo_fgets_sensitive(char *buf, int size, vemo_file *h) {
    if (!buf || size <= 0) return nullptr;
    buf[0] = 0;
    if (!h || (!is_host(h) && !is_memory(h)) || vemo_feof(h)) return nullptr;
    return read_line(buf, size, h);
}

char *vemo_fgets(char *buf, int size, vemo_file *h) {
    if (is_host(h)) return buf && size > 0 ? std::fgets(buf, size, h->stream) : nullptr;
    return vemo_fgets_sensitive(buf, size, h);
}

static int write_text(vemo_file *h, const char *text) {
    vemo_fwrite(text, 1, int(std::strlen(text)), h);
    return 0;
}

int vemo_fprintf_1d(vemo_file *h, const char *format, int a) {
    if (!h || !format) return 0;
    char text[1024];
    std::snprintf(text, sizeof text, format, a);
    return write_text(h, text);
}

int vemo_fprintf_4x(vemo_file *h, const char *format, int a, int b, int c, int d) {
    if (!h || !format) return 0;
    char text[1024];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return write_text(h, text);
}

int vemo_fprintf_1s(vemo_file *h, const char *format, const char *text) {
    if (!h || !format) return 0;
    if (!text) text = "";
    std::string out(std::strlen(format) + std::strlen(text) + 16, '\0');
    std::snprintf(out.data(), out.size(), format, text);
    return write_text(h, out.c_str());
}

int vemo_fbuffer_stream(vemo_file *h, int64_t limit) {
    if (!is_host(h)) return 0;
    struct stat st;
    if (fstat(fileno(h->stream), &st) == 0 && S_ISREG(st.st_mode)) return 0;
    if (limit < 0) limit = 0;
    if (limit > VEMO_BUFFER_MAX_NEED - 1) limit = VEMO_BUFFER_MAX_NEED - 1;
    // Grown as the data arrives, so that a short stream costs little; one byte past the limit
    // tells a stream that holds more.
    constexpr int64_t block = 65536;
    vemo_file *b = vemo_create_buffer(0);
    int64_t got = 0;
    while (got <= limit) {
        int64_t part = limit + 1 - got < block ? limit + 1 - got : block;
        if (!vemo_buffer_grow(b, got + part)) break;
        size_t n = std::fread(b->data + got, 1, size_t(part), h->stream);
        got += int64_t(n);
        if (n < size_t(part)) break;
    }
    bool over = got > limit;
    std::fclose(h->stream);
    h->stream = nullptr;
    h->kind = VEMO_FILE_MEMORY;
    h->data = b->data;
    h->capacity = b->capacity;
    h->size = int32_t(over ? limit : got);
    h->pos = over ? h->size : 0;
    // The bytes now belong to h; only b's own record goes.
    b->data = nullptr;
    b->capacity = 0;
    vemo_fclose(b);
    return over ? 1 : 0;
}

// Whole files

namespace {

// The rest of an open stream as a new memory buffer (position at its end), or null when it is
// too large for one buffer. Closes the stream.
vemo_file *load_stream(FILE *s) {
    constexpr int block = 65536;
    vemo_file *b = vemo_create_buffer(1024);
    for (;;) {
        if (!vemo_buffer_grow(b, int64_t(b->size) + block)) {
            // Too large to hold in one buffer.
            std::fclose(s);
            vemo_fclose(b);
            return nullptr;
        }
        size_t got = std::fread(b->data + b->size, 1, block, s);
        b->size += int32_t(got);
        if (got < size_t(block)) break;
    }
    // A read that failed half-way gives no file, rather than a part of one.
    const bool failed = std::ferror(s) != 0;
    std::fclose(s);
    if (failed) {
        vemo_fclose(b);
        return nullptr;
    }
    b->pos = b->size;
    return b;
}

} // namespace

vemo_file *vemo_load_file(const char *path) {
    if (!path) return nullptr;
    if (is_named_stream(path)) {
        vemo_file *h = vemo_fopen(path, "rb");
        if (h) h->pos = h->size;
        return h;
    }
    FILE *s = vemo_open_input(path);
    return s ? load_stream(s) : nullptr;
}

vemo_file *vemo_load_file_at(int folder, const char *name) {
    if (!name || !name[0] || std::strchr(name, '/')) return nullptr;
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE *s = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "rb") : nullptr;
    if (!s) {
        ::close(fd);
        return nullptr;
    }
    return load_stream(s);
}

int vemo_copy_file(const char *source, const char *destination, int64_t limit) {
    FILE *in = source ? vemo_open_input(source) : nullptr;
    if (!in) return 1;
    struct stat st;
    if (limit >= 0 && ::fstat(fileno(in), &st) == 0 && st.st_size > limit) {
        std::fclose(in);
        return 3;
    }
    vemo_pending out;
    if (!destination || vemo_pending_begin(&out, destination) < 0) {
        std::fclose(in);
        return 2;
    }
    std::string block(65536, '\0');
    size_t got;
    int64_t copied = 0;
    bool ok = true;
    while (ok && (got = std::fread(block.data(), 1, block.size(), in)) > 0) {
        copied += int64_t(got);
        ok = (limit < 0 || copied <= limit) && vemo_write_all(out.fd, block.data(), got);
    }
    // A read that failed half-way (or a file that grew past the limit) is no whole copy.
    const bool read_whole = !std::ferror(in) && (limit < 0 || copied <= limit);
    std::fclose(in);
    if (vemo_pending_finish(&out, ok && read_whole) == 0) return 0;
    return read_whole ? 2 : 1;
}

// Little-endian values. Short reads give the bytes that were there, the missing high-order
// bytes zero.

namespace {

uint32_t read_le(vemo_file *h, int width) {
    uint8_t b[4] = {};
    vemo_fread(b, 1, width, h);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void write_le(uint32_t v, int width, vemo_file *h) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    vemo_fwrite(b, 1, width, h);
}

void read_array(void *dst, int64_t bytes, vemo_file *h) {
    if (!dst || bytes <= 0 || bytes > INT32_MAX) return;
    // Reads one-byte items, so the count is in bytes for host and memory handles alike.
    int got = vemo_fread(dst, 1, int(bytes), h);
    if (got < bytes) std::memset(static_cast<uint8_t *>(dst) + got, 0, size_t(bytes - got));
}

} // namespace

int8_t vemo_fread_int8(vemo_file *h) { return int8_t(read_le(h, 1)); }
uint8_t vemo_fread_uint8(vemo_file *h) { return uint8_t(read_le(h, 1)); }
int16_t vemo_fread_int16(vemo_file *h) { return int16_t(read_le(h, 2)); }
uint16_t vemo_fread_uint16(vemo_file *h) { return uint16_t(read_le(h, 2)); }
int32_t vemo_fread_int32(vemo_file *h) { return int32_t(read_le(h, 4)); }
uint32_t vemo_fread_uint32(vemo_file *h) { return read_le(h, 4); }
float vemo_fread_float(vemo_file *h) { return std::bit_cast<float>(read_le(h, 4)); }

void vemo_fwrite_int8(int8_t v, vemo_file *h) { write_le(uint8_t(v), 1, h); }
void vemo_fwrite_uint8(uint8_t v, vemo_file *h) { write_le(v, 1, h); }
void vemo_fwrite_int16(int16_t v, vemo_file *h) { write_le(uint16_t(v), 2, h); }
void vemo_fwrite_uint16(uint16_t v, vemo_file *h) { write_le(v, 2, h); }
void vemo_fwrite_int32(int32_t v, vemo_file *h) { write_le(uint32_t(v), 4, h); }
void vemo_fwrite_uint32(uint32_t v, vemo_file *h) { write_le(v, 4, h); }
void vemo_fwrite_float(float v, vemo_file *h) { write_le(std::bit_cast<uint32_t>(v), 4, h); }

void vemo_fread_int16s(int16_t *dst, int n, vemo_file *h) { read_array(dst, int64_t(n) * 2, h); }
void vemo_fread_int32s(int32_t *dst, int n, vemo_file *h) { read_array(dst, int64_t(n) * 4, h); }
void vemo_fwrite_int16s(const int16_t *src, int n, vemo_file *h) {
    if (src && n > 0) vemo_fwrite(src, 2, n, h);
}
void vemo_fwrite_int32s(const int32_t *src, int n, vemo_file *h) {
    if (src && n > 0) vemo_fwrite(src, 4, n, h);
}
