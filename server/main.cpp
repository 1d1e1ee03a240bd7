// TervolaServer: the headless server program.
#include "server/ServerProgram.h"

int main(int argc, char** argv) {
    return serverMain(argc, argv);
}
