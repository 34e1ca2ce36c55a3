#include "TestSupport.h"
#include "platform/System.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::SetCommandLineArguments(argc, argv);
    if (const int exitCode = testsupport::RunRole(); exitCode >= 0)
        return exitCode;
    return RUN_ALL_TESTS();
}
