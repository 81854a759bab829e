#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("Usage: mirant [--version] [--help]");
        return 0;
    }
    std::printf("Mirant v%s\n", MIRANT_VERSION);
    return 0;
}
