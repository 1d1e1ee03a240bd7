// The examples of the reference, docs/api.md: requests and the answers a
// server gives over the example library the reference describes. A test
// runs each against such a server, in the reference's order, and compares.
#pragma once

#include <span>

struct ApiExample {
    const char* command;  // the section that shows it
    const char* request;  // after /api/
    const char* answer;   // the status line, then the body's lines
    const char* header = "";  // a header line the request carries, or none
};

// In the order of the command table's sections; within a section, in the
// order they are asked.
std::span<const ApiExample> apiExamples();

// What the examples' server holds, as the reference tells it.
extern const char* const apiExampleLibrary;
