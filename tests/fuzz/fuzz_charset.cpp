// Fuzz target for the console character set: the first input byte chooses how capitals travel
// and how small the bounded outputs are; the rest, up to its first zero, is text read both as
// console characters and as UTF-8. Console text must come back from UTF-8 whole (line-break CRs
// aside), the UTF-8 must be valid for another decoder, and every output goes into a block of
// exactly the promised size, so that the sanitizer sees any write or read past it.
// links: framework
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/charset.h"
#include "framework/mem.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// A heap block of exactly n bytes (n may be 0), released at the end of the scope.
struct block {
    char *p;
    explicit block(size_t n) : p(static_cast<char *>(std::malloc(n))) { check(p != nullptr || n == 0); }
    block(const char *s, size_t n) : block(n + 1) {
        std::memcpy(p, s, n);
        p[n] = 0;
    }
    ~block() { std::free(p); }
    block(const block &) = delete;
    block &operator=(const block &) = delete;
};

// Whether the C library's converter takes text as UTF-8.
bool valid_utf8(const std::string &text) {
    static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    check(cd != (iconv_t)-1);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = text, out(text.size() * 4 + 4, '\0');
    char *ip = in.data(), *op = out.data();
    size_t il = in.size(), ol = out.size();
    return iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0;
}

std::string to_utf8(const std::string &glyphs, int keep) {
    block src(glyphs.data(), glyphs.size());
    block dst(glyphs.size() * CHARSET_MAX_ESCAPED_LENGTH + 1);
    check(convert_glyphs_to_escaped_ex(src.p, dst.p, keep) == dst.p);
    std::string out = dst.p;
    // The form that makes its own block agrees.
    char *made = convert_glyphs_to_escaped_ex(src.p, nullptr, keep);
    check(made && out == made);
    vemo_free(made);
    return out;
}

std::string to_glyphs(const std::string &utf8, int keep) {
    block src(utf8.data(), utf8.size());
    block dst(utf8.size() + 1);
    check(convert_escaped_to_glyphs_ex(src.p, dst.p, keep) == dst.p);
    std::string out = dst.p;
    char *made = convert_escaped_to_glyphs_ex(src.p, nullptr, keep);
    check(made && out == made);
    vemo_free(made);
    return out;
}

// The bounded form into exactly size bytes gives the longest prefix of the full output that
// ends at a character and fits with its terminator. length_of(k) is the full output's length for
// the first k source characters.
template <typename Convert, typename LengthOf>
void check_bounded(Convert convert, const std::string &src, const std::string &full, size_t size, LengthOf length_of) {
    block s(src.data(), src.size());
    block dst(size);
    const size_t n = convert(s.p, dst.p, size);
    if (size == 0) {
        check(n == 0);
        return;
    }
    check(n < size && dst.p[n] == 0 && full.compare(0, n, dst.p, n) == 0);
    // n is a character boundary, and the next character would not have fitted.
    size_t k = 0;
    while (k < src.size() && length_of(k + 1) <= n) k++;
    check(length_of(k) == n);
    check(k == src.size() || length_of(k + 1) > size - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 0x4000) return 0;
    const int keep = data[0] & 1;
    const size_t bound_seed = data[0] >> 1;
    const std::string text(reinterpret_cast<const char *>(data + 1), strnlen(reinterpret_cast<const char *>(data + 1), size - 1));

    // Console text through UTF-8 and back: only CRs are lost (line ends travel as LF).
    const std::string utf8 = to_utf8(text, keep);
    check(utf8.size() <= text.size() * CHARSET_MAX_ESCAPED_LENGTH && valid_utf8(utf8));
    std::string expected;
    for (char c : text)
        if (c != '\r') expected += c;
    check(to_glyphs(utf8, keep) == expected);

    // Any bytes read as UTF-8: never longer, and then stable through another round.
    const std::string glyphs = to_glyphs(text, keep);
    check(glyphs.size() <= text.size() && glyphs.find('\r') == std::string::npos);
    check(to_glyphs(to_utf8(glyphs, keep), keep) == glyphs);

    // The bounded forms, at a size from the seed and at the sizes around the full outputs.
    std::string prefix_utf8;
    std::vector<size_t> utf8_length{0};
    for (char c : text) {
        prefix_utf8 += to_utf8(std::string(1, c), keep);
        utf8_length.push_back(prefix_utf8.size());
    }
    check(prefix_utf8 == utf8);
    auto escaped_n = [keep](const char *s, char *d, size_t n) { return convert_glyphs_to_escaped_n(s, d, n, keep); };
    auto glyphs_n = [keep](const char *s, char *d, size_t n) { return convert_escaped_to_glyphs_n(s, d, n, keep); };
    for (size_t bound : {bound_seed, utf8.size(), utf8.size() + 1, size_t(0)})
        check_bounded(escaped_n, text, utf8, bound, [&](size_t k) { return utf8_length[k]; });
    // Reading UTF-8, each output byte is one character: the prefix of k characters is k bytes.
    for (size_t bound : {bound_seed, glyphs.size(), glyphs.size() + 1, size_t(0)})
        check_bounded(glyphs_n, text, glyphs, bound, [&](size_t k) { return k <= glyphs.size() ? k : SIZE_MAX; });
    return 0;
}
