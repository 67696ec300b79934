// String tables and their two text file forms.
#include "framework/string_table.h"

#include <cstring>

#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/mem.h"

// Parses text files into tables of keys and strings, and looks strings up by key and index.
// Strings of all keys lie in one array in the order read; starts holds where each key's run
// begins, and the run ends where the next key's begins. This works only because strings are always
// appended to the last key added. Both file forms share add_key_n and add_string_n, which copy the
// text, so a table owns all it points to until vemo_destroy_stable.
const char vemo_no_stable_string[] = " ";

namespace {

// Lines longer than this come in pieces, each read as a line of its own.
constexpr int line_size = 1024;

// Makes room for one more element. The arrays grow to the next power of two, so that a long
// file costs amortised constant time per entry. False when the count cannot grow further.
template <typename T> bool grow(T *&array, int32_t count) {
    if (count >= INT32_MAX / 2) return false;
    // A count that is not a power of two still has room from the last growth. Counts 0, 1, 2 and 4
    // grow the array to 1, 2, 4 and 8 elements, while at 3 nothing is done.
    if (count != 0 && (count & (count - 1)) != 0) return true;
    size_t room = count == 0 ? 1 : size_t(count) * 2;
    void *p = vemo_realloc(array, room * sizeof(T));
    // The caller's pointer is replaced only on success, so the table keeps its old array when
    // growth fails.
    if (!p) return false;
    array = static_cast<T *>(p);
    return true;
}

char *copy_of(const char *text, size_t n) {
    // The extra byte is the terminator: vemo_malloc gives zeroed blocks, so only the text itself
    // is copied.
    auto *s = static_cast<char *>(vemo_malloc(n + 1));
    if (s) std::memcpy(s, text, n);
    return s;
}

void add_key_n(vemo_stable *t, const char *key, size_t n) {
    if (t->key_count > 0) {
        const char *last = t->keys[t->key_count - 1];
        if (std::strlen(last) == n && std::memcmp(last, key, n) == 0) return;
    }
    char *copy = copy_of(key, n);
    // Both arrays need room before key_count rises, since they share that index. If only the first
    // one grows, it merely has spare room and the table is unchanged.
    if (!copy || !grow(t->keys, t->key_count) || !grow(t->starts, t->key_count)) {
        vemo_free(copy);
        return;
    }
    t->keys[t->key_count] = copy;
    // The key's run starts at the next string to be added, and stays empty if none follows before
    // another key.
    t->starts[t->key_count] = t->string_count;
    t->key_count++;
}

void add_string_n(vemo_stable *t, const char *text, size_t n) {
    if (t->key_count == 0) return; // strings belong to a key
    char *copy = copy_of(text, n);
    if (!copy || !grow(t->strings, t->string_count)) {
        vemo_free(copy);
        return;
    }
    t->strings[t->string_count++] = copy;
}

vemo_stable *create_stable() {
    auto *t = static_cast<vemo_stable *>(vemo_malloc(sizeof(vemo_stable)));
    if (t) vemo_items_created++;
    return t;
}

// The position of the first key equal to key, or -1.
int find_key(const vemo_stable *t, const char *key) {
    if (!t || !key) return -1;
    for (int k = 0; k < t->key_count; k++)
        if (std::strcmp(t->keys[k], key) == 0) return k;
    return -1;
}

// The end (exclusive) of key k's strings.
int32_t end_of(const vemo_stable *t, int k) {
    // With starts 0 and 1 and four strings in all, key 0 ends at 1 and key 1, the last, ends at 4.
    return k + 1 < t->key_count ? t->starts[k + 1] : t->string_count;
}

bool is_key(char c) { return is_key_char(static_cast<unsigned char>(c)) != 0; }

// Skips to the first key character; null when a '/' or the end comes first.
const char *find_key_start(const char *p) {
    while (*p && *p != '/' && !is_key(*p))
        p++;
    return *p && *p != '/' ? p : nullptr;
}

void read_config_line(vemo_stable *t, const char *line) {
    if (!*line || *line == '/') return;
    const char *p = find_key_start(line);
    if (!p) return;
    const char *key = p;
    while (is_key(*p))
        p++;
    add_key_n(t, key, size_t(p - key));
    // The double colon has to be tested before the single one, which would match it too and take
    // the rest of the line as one string.
    if (p[0] == ':' && p[1] == ':') {
        for (p += 2; *p == ' ' || *p == ':'; p++) {
        }
        while (*p) {
            const char *word = p;
            while (*p && *p != ' ')
                p++;
            if (p > word) add_string_n(t, word, size_t(p - word));
            while (*p == ' ')
                p++;
        }
    } else if (*p == ':' || *p == ' ') {
        while (*p == ' ' || *p == ':')
            p++;
        if (*p) add_string_n(t, p, std::strlen(p));
    } else if (*p) {
        add_string_n(t, p, std::strlen(p));
    }
}

// The quoted strings of one line inside a block.
void read_block_strings(vemo_stable *t, const char *p) {
    while (const char *open = std::strchr(p, '"')) {
        const char *start = open + 1;
        const char *close = std::strchr(start, '"');
        if (!close) {
            add_string_n(t, start, std::strlen(start));
            // An unclosed quote has used up the line, so there is nothing left to search.
            return;
        }
        add_string_n(t, start, size_t(close - start));
        p = close + 1;
        if (*p == '/') return;
    }
}

} // namespace

int is_key_char(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void add_key(vemo_stable *table, const char *key) {
    if (table && key) add_key_n(table, key, std::strlen(key));
}

vemo_stable *vemo_load_stable_config(const char *path) {
    vemo_file *h = path ? vemo_fopen(path, "rb") : nullptr;
    if (!h) return nullptr;
    vemo_stable *t = create_stable();
    char line[line_size];
    // When the table could not be made, no line is read, but the file is still closed below.
    while (t && vemo_fgets_sensitive(line, line_size, h))
        read_config_line(t, line);
    vemo_fclose(h);
    return t;
}

vemo_stable *vemo_load_stable_from_file(vemo_file *h) {
    if (!h) return nullptr;
    vemo_stable *t = create_stable();
    if (!t) return nullptr;
    bool in_block = false;
    char line[line_size];
    while (!vemo_feof(h) && vemo_fgets_sensitive(line, line_size, h)) {
        if (!*line || *line == '/') continue;
        if (!in_block) {
            const char *p = find_key_start(line);
            if (!p) continue;
            const char *key = p;
            while (is_key(*p))
                p++;
            add_key_n(t, key, size_t(p - key));
            // The rest of the key line is ignored, so an opening brace is not required and quoted
            // text on that line is not stored.
            in_block = true;
        } else if (std::strchr(line, '}')) {
            in_block = false;
        } else {
            read_block_strings(t, line);
        }
    }
    // The file stays open here; vemo_load_stable closes the one it opened itself.
    return t;
}

vemo_stable *vemo_load_stable(const char *path) {
    vemo_file *h = path ? vemo_fopen(path, "rb") : nullptr;
    if (!h) return nullptr;
    vemo_stable *t = vemo_load_stable_from_file(h);
    vemo_fclose(h);
    return t;
}

void vemo_destroy_stable(vemo_stable *table) {
    if (!table) return;
    for (int k = 0; k < table->key_count; k++)
        vemo_free(table->keys[k]);
    for (int s = 0; s < table->string_count; s++)
        vemo_free(table->strings[s]);
    vemo_free(table->keys);
    vemo_free(table->strings);
    vemo_free(table->starts);
    vemo_free(table);
    vemo_items_created--;
}

const char *vemo_sts(const vemo_stable *table, const char *key, int index) {
    int k = find_key(table, key);
    if (k < 0 || index < 0) return vemo_no_stable_string;
    // The sum is taken in 64 bits because a large index added to the start could pass the int
    // range. Comparing it with the end of the run keeps an index from reaching the next key's
    // strings.
    int64_t n = int64_t(table->starts[k]) + index;
    if (n >= end_of(table, k)) return vemo_no_stable_string;
    return table->strings[n];
}

int cdict_entries(const vemo_stable *table, const char *key) {
    int k = find_key(table, key);
    return k < 0 ? 0 : end_of(table, k) - table->starts[k];
}
