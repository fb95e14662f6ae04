#include <cstdio>
#include <cstring>

// Answers --help and --version as the suite's programs do, for its manual page.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0)
        std::puts("Usage: orvik-probe\nA probe.\n\nOptions:\n  --help     print this usage and exit");
    else if (argc > 1 && std::strcmp(argv[1], "--version") == 0)
        std::puts("orvik-probe 1.0");
    return 0;
}
