/*
 * Frames requests with a class name and a version byte, and takes replies apart in the same order.
 * The constructor sends the message and wraps what came back; the caller then goes through expect,
 * readVersion and the payload, each step consuming bytes of the one stream in input. readVersion
 * and in() dereference input unchecked, so they may be called only after expect or arrived
 * answered true.
 */
#include "services/ServiceReply.h"

#include <cstring>

#include "foundation/Lock.h"
#include "foundation/Log.h"
#include "library/model/Engine.h"
#include "services/LookupInFlight.h"
#include "services/NetService.h"

namespace {

constexpr int errorResponseVersion = 1;

bool sameText(const wchar_t* wide, const char* narrow) {
    // A shorter wide text fails here, since its closing 0 differs from the current narrow
    // character; the test after the loop rejects a longer one.
    for (; *narrow != 0; ++wide, ++narrow)
        if (*wide != static_cast<unsigned char>(*narrow)) return false;
    return *wide == 0;
}

}  // namespace

void startMessage(DataOutput& out, const char* className, int version) {
    out.writeUTF(className);
    out.writeUnsignedByte(static_cast<unsigned char>(version));
}

ServiceReply::ServiceReply(const BufferDataOutput& message) {
    int length = 0;
    if (EngineLockFreeWhileWaiting::active()) {
        LockLetGo away(Quillwater::innerLock);
        bytes.reset(sendData(message.getStart(), message.getLength(), length));
    } else {
        bytes.reset(sendData(message.getStart(), message.getLength(), length));
    }
    if (bytes != nullptr) input = std::make_unique<BufferDataInput>(bytes.get(), length);
}

ServiceReply::~ServiceReply() = default;

bool ServiceReply::expect(const char* className) {
    if (input == nullptr) return false;
    std::unique_ptr<wchar_t[]> name(input->readUTF());
    if (input->failed) return false;
    if (sameText(name.get(), className)) return true;
    if (!sameText(name.get(), errorResponseClass)) return false;

    if (input->readUnsignedByte() != errorResponseVersion) throw "Unsupported version: ErrorResponse";
    input->readUnsignedByte();  // code
    std::unique_ptr<wchar_t[]> text(input->readUTF());
    input->readLong();
    log(0, text.get());
    return false;
}

int ServiceReply::readVersion(int lowest, int highest, const char* unsupported) {
    // A stream cut short is reported as a bad reply before the byte is compared with the range.
    int version = input->readUnsignedByte();
    checkReply(*input);
    if (version < lowest || version > highest) throw unsupported;
    return version;
}

void checkReply(const DataInput& in) {
    if (in.failed) throw "Bad reply";
}

int32_t readRecordCount(DataInput& in, int minRecordBytes) {
    int32_t count = in.readCount();
    checkReply(in);
    int64_t left = in.remaining();
    // Dividing avoids the overflow a product could have: with 100 bytes left and records of 30, at
    // most 3 fit, so a count of 4 throws. A negative left skips this test.
    if (left >= 0 && minRecordBytes > 0 && count > left / minRecordBytes) throw "Bad reply";
    return count;
}
