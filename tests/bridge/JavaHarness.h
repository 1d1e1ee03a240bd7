// Running a Java harness of the desktop client against the built engine
// library, in a JVM of its own under -Xcheck:jni. Only for the bridge tests,
// whose targets define QW_JAVA, QW_BRIDGE_CLASSES and QW_BRIDGE_LIBRARY.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace qwtest {

// The command line that runs music.cpp.client.<harness> with the library
// path first and then the given (already quoted) arguments; the virtual
// machine's own options replace the JNI checks where given.
inline std::string javaHarnessCommand(const std::string& harness, const std::string& arguments,
                                      const std::string& machineOptions = "-Xcheck:jni") {
    std::string preload;
#ifdef __SANITIZE_ADDRESS__
    // A sanitized library needs its runtime loaded before the JVM, and the
    // C++ runtime beside it so that its throw interceptor finds the real one.
    preload = "LD_PRELOAD=$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libstdc++.so) ";
#endif
    return preload + "'" QW_JAVA "' " + machineOptions + " -Xrs -cp '" QW_BRIDGE_CLASSES "' music.cpp.client." +
           harness + " '" + std::string(QW_BRIDGE_LIBRARY) + "' " + arguments;
}

// Expects every check of a harness run to pass with no complaint from the
// JVM's JNI checks; the output, for further expectations.
inline std::string expectCleanRun(const CommandResult& result) {
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(" passed, 0 failed"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("WARNING"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("FATAL ERROR"), std::string::npos) << result.output;
    return result.output;
}

}  // namespace qwtest
