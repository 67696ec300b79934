// Helpers for the pod tests: a byte builder for hand-written pod files, a log capture and
// memory loading.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/config.h"
#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/log.h"
#include "framework/pod.h"

// Little-endian bytes built by hand, independent of the writer.
struct pod_bytes {
    std::vector<uint8_t> v;

    pod_bytes &u8(uint8_t x) {
        v.push_back(x);
        return *this;
    }
    pod_bytes &u16(uint16_t x) { return u8(uint8_t(x)).u8(uint8_t(x >> 8)); }
    pod_bytes &i16(int16_t x) { return u16(uint16_t(x)); }
    pod_bytes &u32(uint32_t x) { return u16(uint16_t(x)).u16(uint16_t(x >> 16)); }
    pod_bytes &i32(int32_t x) { return u32(uint32_t(x)); }
    pod_bytes &f32(float x) {
        uint32_t b;
        std::memcpy(&b, &x, 4);
        return u32(b);
    }
    pod_bytes &tag(const char *t) { return raw(t, 4); }
    pod_bytes &raw(const void *p, size_t n) {
        size_t at = v.size();
        v.resize(at + n);
        if (n) std::memcpy(v.data() + at, p, n);
        return *this;
    }
    pod_bytes &raw(const std::vector<uint8_t> &b) { return raw(b.data(), b.size()); }
    // text zero-padded (or cut) to n bytes
    pod_bytes &text(const std::string &s, size_t n) {
        for (size_t i = 0; i < n; i++) u8(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    pod_bytes &fill(size_t n, uint8_t x) {
        v.insert(v.end(), n, x);
        return *this;
    }
    pod_bytes &header(const char *t, int32_t size) { return tag(t).i32(size); }
    // "CPOD" header with a name and an item count.
    pod_bytes &pod(const std::string &name = "", int32_t count = 0) {
        return header("CPOD", 68).i32(1).text(name, 32).i32(count).fill(28, 0);
    }
    size_t size() const { return v.size(); }
};

// A memory handle over a private copy of the bytes, released with the loader.
struct pod_source {
    std::vector<uint8_t> bytes;
    vemo_file *h;
    explicit pod_source(const std::vector<uint8_t> &b) : bytes(b) {
        h = vemo_fopen_memory(bytes.empty() ? nullptr : bytes.data(), int(bytes.size()));
    }
    ~pod_source() { vemo_fclose(h); }
    pod_source(const pod_source &) = delete;
    pod_source &operator=(const pod_source &) = delete;
    cpod *load() { return vemo_load_pod_file("", h); }
};

// Collects what vemo_debug writes while it lives.
struct log_capture {
    FILE *saved;
    FILE *file;
    log_capture() : saved(vemo_state.log_file), file(std::tmpfile()) { vemo_state.log_file = file; }
    ~log_capture() {
        vemo_state.log_file = saved;
        std::fclose(file);
    }
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;
    std::string text() const {
        std::fflush(file);
        long n = std::ftell(file);
        std::string out(size_t(n > 0 ? n : 0), '\0');
        std::rewind(file);
        size_t got = std::fread(out.data(), 1, out.size(), file);
        out.resize(got);
        std::fseek(file, 0, SEEK_END);
        return out;
    }
    int count(const std::string &needle) const {
        std::string t = text();
        int n = 0;
        for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) n++;
        return n;
    }
};

// Sets cconfig.compress_pods for the life of the object.
struct compress_mode {
    int saved;
    explicit compress_mode(int on) : saved(cconfig.compress_pods) { cconfig.compress_pods = on; }
    ~compress_mode() { cconfig.compress_pods = saved; }
};

// The bytes a pod is written as, into a growable memory buffer.
inline std::vector<uint8_t> pod_to_bytes(cpod *pod) {
    vemo_file *b = vemo_create_buffer(0);
    EXPECT_EQ(vemo_save_pod_file("", pod, b), 0);
    std::vector<uint8_t> out(b->data, b->data + b->size);
    vemo_fclose(b);
    return out;
}
