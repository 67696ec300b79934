// String tables: the key/value file and the block file, lookups, and hostile files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/file.h"
#include "framework/lifecycle.h"
#include "framework/string_table.h"
#include "tests/support/tempdir.h"

namespace {

// One expected lookup: key, index, result.
struct lookup {
    const char *key;
    int index;
    // A std::string makes EXPECT_EQ compare characters; with a plain pointer here it would compare
    // addresses.
    std::string value;
};

// Each test gets a fresh fixture, so items_before is the count from before its first table. A
// table left undestroyed keeps vemo_items_created above that and fails the test in TearDown.
class StringTable : public ::testing::Test {
  protected:
    temp_dir dir;
    int items_before = vemo_items_created;
    void TearDown() override { EXPECT_EQ(vemo_items_created, items_before); }

    // Goes through a real file, so the line reader is tested along with the parser. The caller
    // owns the table and must pass it to vemo_destroy_stable.
    vemo_stable *config(const std::string &text) {
        dir.write("t.nfo", text);
        return vemo_load_stable_config(dir.file("t.nfo").c_str());
    }
    vemo_stable *block(const std::string &text) {
        dir.write("t.txt", text);
        return vemo_load_stable(dir.file("t.txt").c_str());
    }
    // Every key in order with its strings, as "key=[a|b]" items.
    static std::vector<std::string> dump(const vemo_stable *t) {
        std::vector<std::string> out;
        for (int k = 0; k < t->key_count; k++) {
            // All strings lie in one flat array, and a key's run ends where the next key's begins.
            // For "a=[1|2|3]", "b=[4]", "a=[5]" the starts are 0, 3 and 4 with string_count 5. A
            // key without strings has its start equal to its end.
            int end = k + 1 < t->key_count ? t->starts[k + 1] : t->string_count;
            std::string item = std::string(t->keys[k]) + "=[";
            for (int s = t->starts[k]; s < end; s++) {
                if (s > t->starts[k]) item += '|';
                item += t->strings[s];
            }
            out.push_back(item + "]");
        }
        return out;
    }
};

TEST_F(StringTable, KeyValueLines) {
    struct line_case {
        const char *name;
        std::string text;
        std::vector<std::string> table;
    };
    // In the last case the two bytes before t are skipped as junk, t is the key, and the byte
    // after it is neither space nor colon, so it starts the value and the later colon stays in it.
    // In the "mid" case two consecutive lines share one key and neither adds a string, hence a
    // single empty entry.
    const line_case cases[] = {
        {"a key alone has no strings", "lid\n", {"lid=[]"}},
        {"two colons: a list of words", "tags:: one two  three\n", {"tags=[one|two|three]"}},
        {"tabs belong to words", "tags::a\tb c\n", {"tags=[a\tb|c]"}},
        {"colon: the rest of the line, trailing spaces kept", "title: My Game  \n", {"title=[My Game  ]"}},
        {"spaces and colons after the key are skipped", "title :: :x\n", {"title=[x]"}},
        {"a space works as the colon", "author someone else\n", {"author=[someone else]"}},
        {"a colon with nothing after it", "mid:\nmid:   \n", {"mid=[]"}},
        {"any other character starts the value", "k=v\n", {"k=[=v]"}},
        {"junk before the key is skipped", "  - * lid: 7\n", {"lid=[7]"}},
        {"comments", "// lid: 1\n/x\n  / lid: 2\n\nlid: 3\n", {"lid=[3]"}},
        {"consecutive lines of one key make one list",
         "a: 1\na:: 2 3\nb: 4\na: 5\n",
         {"a=[1|2|3]", "b=[4]", "a=[5]"}},
        {"keys are case-sensitive", "Key: 1\nkey: 2\n", {"Key=[1]", "key=[2]"}},
        {"CR, CR LF and a last line without its end", "a: 1\rb: 2\r\nc: 3", {"a=[1]", "b=[2]", "c=[3]"}},
        {"bytes 128 and above are no key characters", "\xc3\xa9t\xc3\xa9: x\n", {"t=[\xc3\xa9: x]"}},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        vemo_stable *t = config(c.text);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(dump(t), c.table);
        vemo_destroy_stable(t);
    }
}

TEST_F(StringTable, Lookups) {
    // A cart information file as the library serves them.
    vemo_stable *t = config("lid: zap_42\ntitle: Zap Zone\nauthor: kit\ntags:: shmup short\ncatsub: 0\n"
                            "lid: again\nempty\n");
    ASSERT_NE(t, nullptr);
    // A table counts as one item, however many keys and strings it holds.
    EXPECT_EQ(vemo_items_created, items_before + 1);
    // The flat array here is zap_42, Zap Zone, kit, shmup, short, 0, again. Author starts at 2, so
    // an unchecked index 1 would give shmup, and tags at -1 would give kit; each index has to be
    // held to its own key's run.
    const lookup lookups[] = {
        {"lid", 0, "zap_42"}, // the first of two appearances
        {"title", 0, "Zap Zone"}, {"tags", 0, "shmup"}, {"tags", 1, "short"},
        {"tags", 2, " "},         {"author", 1, " "}, // not the next key's string
        {"catsub", 0, "0"},       {"empty", 0, " "},    {"missing", 0, " "},
        {"Lid", 0, " "},          {"tags", -1, " "},    {"tags", 1 << 30, " "},
    };
    for (const lookup &l : lookups)
        EXPECT_EQ(vemo_sts(t, l.key, l.index), l.value) << l.key << " " << l.index;
    EXPECT_EQ(vemo_sts(t, "missing", 0), vemo_no_stable_string);
    EXPECT_EQ(cdict_entries(t, "tags"), 2);
    EXPECT_EQ(cdict_entries(t, "empty"), 0);
    EXPECT_EQ(cdict_entries(t, "missing"), 0);
    EXPECT_STREQ(vemo_sts(nullptr, "lid", 0), " ");
    EXPECT_STREQ(vemo_sts(t, nullptr, 0), " ");
    vemo_destroy_stable(t);
    vemo_destroy_stable(nullptr);

    EXPECT_EQ(vemo_load_stable_config(dir.file("no such file").c_str()), nullptr);
    EXPECT_EQ(vemo_load_stable(dir.file("no such file").c_str()), nullptr);
    EXPECT_EQ(vemo_load_stable_from_file(nullptr), nullptr);

    // The c < 128 test keeps the expectation the same in locales where isalnum accepts high bytes.
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(is_key_char(c), (std::isalnum(c) && c < 128) || c == '_') << c;
}

// Values written as "key: value" lines come back as they were.
TEST_F(StringTable, RoundTrip) {
    // No value starts with a space or colon, since those are skipped after the key; further in
    // they survive. The longest line is 6 + 1016 characters plus its line feed, 1023 in all, so it
    // still arrives in one piece.
    std::vector<std::pair<std::string, std::string>> values = {
        {"plain", "value"},
        {"spaces", "a  b   c  "},
        {"colons", "a:b::c"},
        {"equals", "=x"},
        {"slashes", "// not a comment"},
        {"quote", "\"q\""},
        {"high", "\xe2\x99\xa5 heart"},
        {"long", std::string(1016, 'v')},
    };
    for (int i = 0; i < 200; i++)
        values.push_back({"k_" + std::to_string(i), std::to_string(i * 7919)});
    std::string text;
    for (auto &[k, v] : values)
        text += k + ": " + v + "\n";
    vemo_stable *t = config(text);
    ASSERT_NE(t, nullptr);
    // All 208 keys differ, so no two lines merge into one entry.
    EXPECT_EQ(t->key_count, int(values.size()));
    for (auto &[k, v] : values)
        EXPECT_EQ(vemo_sts(t, k.c_str(), 0), v) << k;
    vemo_destroy_stable(t);

    // add_key on its own: a repeat of the last key adds nothing.
    vemo_stable *b = block("first {\n}\n");
    ASSERT_NE(b, nullptr);
    add_key(b, "second");
    add_key(b, "second");
    // Only the last key is compared. "first" exists already but is not the last, so it gets a
    // second entry, as a key does when it returns later in a key/value file.
    add_key(b, "first");
    EXPECT_EQ(dump(b), (std::vector<std::string>{"first=[]", "second=[]", "first=[]"}));
    vemo_destroy_stable(b);
}

TEST_F(StringTable, BlockFiles) {
    struct block_case {
        const char *name;
        std::string text;
        std::vector<std::string> table;
    };
    // In the slash case only a slash that touches the closing quote ends the line: "b" is lost,
    // while "d" after a spaced slash is kept. In the brace case the whole line with "a}" is
    // dropped and closes k, so the next line is read as a key line and its b becomes a key.
    const block_case cases[] = {
        {"strings up to the closing brace",
         "colours {\n  \"red\" \"green\"\n\"blue\"\n}\nsizes\n\"s\"\n}\n",
         {"colours=[red|green|blue]", "sizes=[s]"}},
        {"the rest of a key line is ignored", "k \"not this\"\n\"this\"\n}\n", {"k=[this]"}},
        {"an unclosed quote takes the rest of the line",
         "k\n\"open to the end  \n}\n",
         {"k=[open to the end  ]"}},
        {"a slash after a closing quote ends the line", "k\n\"a\"/ \"b\"\n\"c\" / \"d\"\n}\n", {"k=[a|c|d]"}},
        {"lines without quotes and comment lines are skipped",
         "// top\nk\nplain\n/\"x\"\n\n\"y\"\n}\n",
         {"k=[y]"}},
        {"a brace anywhere ends the block", "k\n\"a}\"\n\"b\"\n", {"k=[]", "b=[]"}},
        {"a key line needs a key character", "  ! /k\n  ! k2\n}\n", {"k2=[]"}},
    };
    for (const block_case &c : cases) {
        SCOPED_TRACE(c.name);
        vemo_stable *t = block(c.text);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(dump(t), c.table);
        vemo_destroy_stable(t);
    }
    // An empty string is still a string of its key.
    vemo_stable *t = block("k\n\"\" \"x\"\n}\n");
    EXPECT_EQ(cdict_entries(t, "k"), 2);
    // An empty stored string comes back as "", which sets it apart from the single space of a
    // failed lookup.
    EXPECT_STREQ(vemo_sts(t, "k", 0), "");
    vemo_destroy_stable(t);

    // The parser works on any open handle.
    char bytes[] = "k\n\"m\"\n}";
    vemo_file *h = vemo_fopen_memory(bytes, int(std::strlen(bytes)));
    t = vemo_load_stable_from_file(h);
    // The loader leaves the handle open for its caller to close. Closing it before the lookup
    // checks that the table's strings do not depend on it.
    vemo_fclose(h);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(vemo_sts(t, "k", 0), "m");
    vemo_destroy_stable(t);
}

// Long lines come in pieces of 1023 characters, each a line of its own; nothing is read past a
// line's end, whatever the bytes.
TEST_F(StringTable, HostileFiles) {
    std::string huge = "k: " + std::string(5000, 'x') + "\nafter: 1\n";
    vemo_stable *t = config(huge);
    ASSERT_NE(t, nullptr);
    // The first piece is "k: " and 1020 x's. The other 3980 come as further lines that are all key
    // and no value, and the reader must still get to "after".
    EXPECT_EQ(std::strlen(vemo_sts(t, "k", 0)), 1020u);
    EXPECT_STREQ(vemo_sts(t, "after", 0), "1");
    vemo_destroy_stable(t);

    std::string list = "w::";
    for (int i = 0; i < 600; i++)
        list += " a";
    t = config(list); // no line end at all
    ASSERT_NE(t, nullptr);
    // "w::" takes 3 of the 1023 characters and each " a" takes 2, so 1020 / 2 = 510 words fit. The
    // remaining 90 are on a new line, whose first a is taken as a key.
    EXPECT_EQ(cdict_entries(t, "w"), 510); // the first 1023 characters
    vemo_destroy_stable(t);

    t = block("k\n\"" + std::string(3000, 'y')); // unterminated quote, unterminated line
    ASSERT_NE(t, nullptr);
    // The opening quote uses one of the 1023 characters. The pieces after it contain no quote and
    // so add no strings.
    EXPECT_EQ(std::strlen(vemo_sts(t, "k", 0)), 1022u);
    vemo_destroy_stable(t);

    // Many keys and strings.
    std::string many;
    for (int i = 0; i < 20000; i++)
        many += "key" + std::to_string(i) + ":: a b\n";
    t = config(many);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->key_count, 20000);
    EXPECT_EQ(t->string_count, 40000);
    EXPECT_STREQ(vemo_sts(t, "key19999", 1), "b");
    vemo_destroy_stable(t);

    // Random bytes, zero and 0xFF among them, through both parsers.
    std::mt19937 rng(1357);
    // Mostly the characters the parsers treat specially, so that short inputs reach many of their
    // branches. The generator's fixed seed gives the same inputs on every run, which lets a
    // failure be repeated.
    const char alphabet[] = {'a', 'Z', '_',  '7',  ':',  ' ',  '/',    '"',
                             '}', '{', '\n', '\r', '\t', '\0', '\xff', '\x80'};
    for (int round = 0; round < 200; round++) {
        // Lengths run from 0 to 2999, so empty files and lines longer than one piece can both
        // occur.
        std::string junk(size_t(rng() % 3000), ' ');
        for (char &c : junk)
            c = alphabet[rng() % sizeof alphabet];
        vemo_stable *a = config(junk);
        vemo_stable *b = block(junk);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        for (const vemo_stable *x : {a, b})
            for (int k = 0; k < x->key_count; k++) {
                ASSERT_GE(x->starts[k], 0);
                // Equality is allowed: a key at the end of the table without strings starts at
                // string_count.
                ASSERT_LE(x->starts[k], x->string_count);
                EXPECT_NE(vemo_sts(x, x->keys[k], 0), nullptr);
            }
        vemo_destroy_stable(a);
        vemo_destroy_stable(b);
    }
}

} // namespace
