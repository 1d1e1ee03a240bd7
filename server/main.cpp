// TervolaServer: the headless server program.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    std::fprintf(stderr, "%s: the server is not yet able to serve a library\n", argv[0]);
    return 1;
}
