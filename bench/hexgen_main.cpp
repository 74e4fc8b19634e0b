// tervak-hexgen OUT [--first ADDR] [--end ADDR] [--record N] [--seed N]
// Writes a benchmark HEX image; defaults fill the whole download window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hexgen.h"

int main(int argc, char** argv)
{
    HexImage image;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        // Takes the argument after the option and moves i onto it, so the loop does not read the
        // value as an argument of its own. It ends the program when there is none.
        auto value = [&](const char* name) -> unsigned long {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tervak-hexgen: %s needs a value\n", name);
                std::exit(2);
            }
            // Base 0 accepts both 0x80000 and 524288; a leading 0 means octal.
            return std::strtoul(argv[++i], nullptr, 0);
        };
        if (!std::strcmp(argv[i], "--first")) image.first = static_cast<uint32_t>(value("--first"));
        else if (!std::strcmp(argv[i], "--end")) image.end = static_cast<uint32_t>(value("--end"));
        else if (!std::strcmp(argv[i], "--record")) image.record_bytes = static_cast<int>(value("--record"));
        else if (!std::strcmp(argv[i], "--seed")) image.seed = static_cast<uint32_t>(value("--seed"));
        else if (!out) out = argv[i];
        else {
            std::fprintf(stderr, "tervak-hexgen: unexpected argument %s\n", argv[i]);
            return 2;
        }
    }
    // Checked after the loop, so options may stand before or after OUT. A record's count field is
    // one byte, hence 255, and 0 would make Hexgen_text() divide by zero.
    if (!out || image.record_bytes < 1 || image.record_bytes > 255) {
        std::fprintf(stderr, "usage: tervak-hexgen OUT [--first ADDR] [--end ADDR] [--record 1..255] [--seed N]\n");
        return 2;
    }
    if (!Hexgen_write(image, out)) {
        std::perror(out);
        return 1;
    }
    return 0;
}
