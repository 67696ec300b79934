// The readers' oracle (tests/support/readers_oracle.h) as a program, for the shell tests of
// write-backs and copies (cartconv X X, cartconv IN OUT, save() over the cart's own file):
//
//   oracle_judge ORIGINAL NAME WRITTEN [--copy] [--changed ADDRESS:COUNT]...
//
// ORIGINAL and WRITTEN are files, NAME the original's name (it tells a plain script); WRITTEN was
// written back over the original, or with --copy is a copy of it into another file. --changed
// gives console memory the write changed (ADDRESS decimal or 0x hex): its rows are not judged. A
// written ROM file (no text cart, ".rom" in its name) is judged as the console memory it holds.
// Prints what was lost, a line each; exit status 0 when nothing, 1 when something, 2 when a file
// cannot be read or the arguments are wrong. An original the oracle does not read is "not
// judged", status 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "readers_oracle.h"

namespace {

std::optional<std::string> bytes_of(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int usage() {
    std::fprintf(stderr, "usage: oracle_judge ORIGINAL NAME WRITTEN [--copy] [--changed ADDRESS:COUNT]...\n");
    return 2;
}

bool holds_rom_name(std::string name) {
    for (char &c : name) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return name.find(".rom") != std::string::npos;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) return usage();
    readers_oracle_options options;
    for (int i = 4; i < argc; i++) {
        char *end = nullptr;
        if (std::strcmp(argv[i], "--copy") == 0) {
            options.mode = readers_oracle_mode::copy;
        } else if (std::strcmp(argv[i], "--changed") == 0 && i + 1 < argc) {
            const long from = std::strtol(argv[++i], &end, 0);
            const long count = *end == ':' ? std::strtol(end + 1, &end, 0) : -1;
            if (*end || count < 0) return usage();
            const std::set<readers_oracle_row> rows = readers_oracle_rows_of_memory(int(from), int(count));
            options.changed.insert(rows.begin(), rows.end());
        } else {
            return usage();
        }
    }
    const std::optional<std::string> original = bytes_of(argv[1]), written = bytes_of(argv[3]);
    if (!original || !written) {
        std::fprintf(stderr, "oracle_judge: could not read %s\n", original ? argv[3] : argv[1]);
        return 2;
    }
    std::vector<std::string> lost;
    if (!readers_oracle_is_text_cart(*written) && holds_rom_name(argv[3])) {
        const std::optional<std::vector<uint8_t>> want = readers_oracle_data_area(*original, argv[2]);
        if (!want) return std::printf("not judged: %s\n", argv[1]), 0;
        const auto *memory = reinterpret_cast<const uint8_t *>(written->data());
        if (written->size() < size_t(READERS_ORACLE_DATA_AREA)) lost.push_back("everything: the ROM file is cut short");
        else lost = readers_oracle_memory_lost(*want, memory, options.changed);
    } else {
        const readers_oracle_verdict verdict = readers_oracle_judge(*original, argv[2], *written, options);
        if (!verdict.judged) return std::printf("not judged: %s\n", argv[1]), 0;
        lost = verdict.lost;
    }
    for (const std::string &l : lost) std::printf("lost %s\n", l.c_str());
    return lost.empty() ? 0 : 1;
}
