// String tables: keys with ordered lists of strings, read from small text files.
//
// Key/value files (vemo_load_stable_config), one entry a line:
//   title: a value with spaces    one string: the rest of the line after ':' or spaces
//   tags:: one two three          "::" a list: one string per space-separated word
//   // a comment                  lines starting with '/' and empty lines are skipped
// A key is a run of letters, digits and '_' (case-sensitive); any other character right after
// it starts a string that keeps that character ("k=v" gives "=v"). A key on consecutive lines
// extends one list; after another key it is added again, and lookups find only the first.
//
// Block files (vemo_load_stable): a key line, then its quoted strings up to a line with '}':
//   colours {
//     "red" "green"
//     "blue
//   }
// A quote that is never closed takes the rest of its line.
#pragma once

#include <cstdint>

struct vemo_file;

struct vemo_stable {
    int32_t key_count;
    int32_t string_count; // of all keys together
    char **keys;          // in the order they were added, each its own block
    char **strings;       // in the order they were added, each its own block
    int32_t *starts;      // for each key, the index in strings of its first string
};

// What every failed lookup returns: one space.
extern const char vemo_no_stable_string[];

// Null when the file cannot be opened. Each table counts one in vemo_items_created.
vemo_stable *vemo_load_stable_config(const char *path);
vemo_stable *vemo_load_stable(const char *path);
vemo_stable *vemo_load_stable_from_file(vemo_file *h);
// Null accepted.
void vemo_destroy_stable(vemo_stable *table);

// The index-th string of the first key equal to key, or vemo_no_stable_string.
const char *vemo_sts(const vemo_stable *table, const char *key, int index);
// Strings of the first key equal to key; 0 when absent.
int cdict_entries(const vemo_stable *table, const char *key);
// Appends a key, unless it equals the last key added: then later strings extend that key.
void add_key(vemo_stable *table, const char *key);
int is_key_char(int c);
