// The request side of every lookup-service message: building the header,
// sending through the transport, and reading the reply's class name, the
// service's error reply and the version byte.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "foundation/DataStream.h"

inline constexpr const char* errorResponseClass = "music.cpp.server.ErrorResponse";

// Class name and version byte, in front of every request's payload.
void startMessage(DataOutput& out, const char* className, int version);

// One exchange: the reply bytes, owned until the object goes.
class ServiceReply {
public:
    // Sends the whole message through sendData.
    explicit ServiceReply(const BufferDataOutput& message);
    ~ServiceReply();
    ServiceReply(const ServiceReply&) = delete;
    ServiceReply& operator=(const ServiceReply&) = delete;

    // False when the transport brought nothing back.
    bool arrived() const { return input != nullptr; }

    // Reads the class name. True for the expected class; the service's
    // error reply is logged and answers false, and so does any other class.
    // An error reply of another version than 1 throws
    // "Unsupported version: ErrorResponse".
    bool expect(const char* className);

    // Reads the version byte; one outside [lowest, highest] throws unsupported.
    int readVersion(int lowest, int highest, const char* unsupported);

    DataInput& in() { return *input; }

private:
    std::unique_ptr<unsigned char[]> bytes;
    std::unique_ptr<BufferDataInput> input;
};

// Ends the reading of a reply once its stream has failed (cut short, or a
// bad count): throws "Bad reply".
void checkReply(const DataInput& in);

// A count of records of at least minRecordBytes each: negative counts and
// counts the remaining bytes cannot hold throw "Bad reply" before anything
// is allocated for them.
int32_t readRecordCount(DataInput& in, int minRecordBytes);

// Hands the records of a reply to read(i), i counting from 0. A reply may
// carry no more records than the request asked about (batch): reaching
// record `batch` throws "More records than requested", after the records
// before it were taken. A read that answers false ends the loop there.
template <typename Read>
void readRecords(int32_t count, size_t batch, Read read) {
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<size_t>(i) >= batch) throw "More records than requested";
        if constexpr (std::is_same_v<std::invoke_result_t<Read&, size_t>, bool>) {
            if (!read(static_cast<size_t>(i))) return;
        } else {
            read(static_cast<size_t>(i));
        }
    }
}
