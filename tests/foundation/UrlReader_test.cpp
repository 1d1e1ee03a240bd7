// Whole-file reads of "http://" addresses go through the reader the services
// register at start-up; without one they fail cleanly.
#include <gtest/gtest.h>

#include <string>

#include "foundation/TagScanner.h"
#include "foundation/UrlReader.h"
#include "foundation/WideText.h"
#include "services/ServiceHooks.h"
#include "support/LoopbackHttp.h"

namespace {

// Puts the port the server reports into the address, so no fixed port is needed. The wide form
// comes from expand, since getBinaryFileContents takes a wide path.
std::wstring addressOf(const qwtest::LoopbackHttpServer& server, const char* path) {
    return expand(("http://127.0.0.1:" + std::to_string(server.port()) + path).c_str());
}

TEST(UrlReader, AddressIsFetchedByTheRegisteredReader) {
    qwtest::LoopbackHttpServer server;
    server.reply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    unsigned char* data = nullptr;
    int length = -1;
    ASSERT_TRUE(getBinaryFileContents(addressOf(server, "/cover.jpg"), data, length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), "hello");
    // The buffer comes back owned by the caller and is freed as an array. It is read above through
    // the returned length.
    delete[] data;
    EXPECT_NE(server.onlyRequest().find("GET /cover.jpg"), std::string::npos) << server.onlyRequest();
}

TEST(UrlReader, WithoutAReaderAnAddressFailsEmpty) {
    qwtest::LoopbackHttpServer server;
    setUrlReader(nullptr);
    // A non-null pointer and a length of 7 go in, so the null and 0 expected below must have been
    // written by the failing call.
    unsigned char sentinel = 0;
    unsigned char* data = &sentinel;
    int length = 7;
    const bool read = getBinaryFileContents(addressOf(server, "/cover.jpg"), data, length);
    // The reader is shared by the whole process, so it is put back before the expectations and
    // later tests find it registered.
    registerServiceHooks();
    EXPECT_FALSE(read);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
