// Renewguard's program entry.
#include "platform/System.h"

int main(int argc, char** argv) {
    platform::SetCommandLineArguments(argc, argv);
    return 0;
}
