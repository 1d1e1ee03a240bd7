// Big-endian record streams. Every persisted or exchanged record goes through
// DataOutput and comes back through DataInput; the subclasses only move bytes,
// so the same record code writes to a file or to memory.
//
// Strings are Java's modified UTF-8 behind an unsigned 16-bit byte count:
// characters above U+FFFF travel as a surrogate pair (two 3-byte forms), as
// the Java platform's data streams write them.
#pragma once

#include "foundation/Export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// While set, readUTF reads the legacy string form of old caches (version 1-9)
// on every stream; DataInput::legacyStrings does the same for one stream.
extern QW_EXPORT bool fixUTFBug;
// While set, every stream failure is written to the log.
extern QW_EXPORT bool logex;

// The most bytes a record text (writeUTF) may take.
inline constexpr size_t maxRecordTextBytes = 65535;
// The bytes writeUTF takes for the wide text, its 16-bit count left out; a
// text above maxRecordTextBytes cannot be written whole.
size_t recordTextBytes(const std::wstring& text);

class QW_EXPORT DataInput {
public:
    DataInput() = default;
    virtual ~DataInput() = default;
    DataInput(const DataInput&) = delete;
    DataInput& operator=(const DataInput&) = delete;

    // Copies up to count bytes into buffer; returns how many it copied.
    virtual int read(unsigned char* buffer, unsigned int count) = 0;

    // Once the stream has failed every value reads as zero (readUTF as an
    // empty text); record readers test `failed` after a whole record.
    int32_t readInt();
    int64_t readLong();
    int readShort();  // sign-extended
    bool readBoolean();
    int readUnsignedByte();
    double readDouble();
    // count big-endian 16-bit values, or count bytes, in one read; all zero
    // once the stream has failed.
    void readShorts(int16_t* values, size_t count);
    void readBytes(uint8_t* bytes, size_t count);
    // New[] wide text, owned by the caller; never null.
    wchar_t* readUTF();
    // The same text as a standard string (cut at a stray zero byte, as the array is).
    std::wstring readUTFText();
    // New[] 8-bit text in the legacy form; only readUTF uses it, while fixUTFBug
    // or legacyStrings is set.
    char* readCompressUTF();

    // An int count of things that follow, each at least one byte long: a
    // negative count, or one larger than the bytes left in the stream, fails
    // the stream ("Bad count") and gives 0. Loops over it stop once failed.
    int32_t readCount();

    // Records the first failure; later messages are dropped.
    void setFailed(std::string message);
    void setInvalidVersion(std::string what, int version);

    // Bytes left to read, or -1 when the stream cannot tell.
    virtual int64_t remaining() const { return -1; }

    bool failed = false;
    std::string failMessage;
    // readUTF reads the legacy form on this stream only, so old caches can be
    // read on one thread while other streams read the current form.
    bool legacyStrings = false;

protected:
    // The unread bytes a buffering stream holds: values are taken from them
    // in place, without a call to read(). Empty for streams that keep none.
    const unsigned char* next = nullptr;
    const unsigned char* limit = nullptr;

private:
    // Reads exactly count bytes (at most 8) into a zeroed value buffer; false once failed.
    bool readValue(unsigned char* bytes, unsigned int count);
    // Reads exactly count bytes; false once failed (the bytes are then undefined).
    bool readValues(unsigned char* bytes, size_t count);
};

// Reads a caller-owned byte range, which it never frees.
class QW_EXPORT BufferDataInput : public DataInput {
public:
    BufferDataInput(const unsigned char* bytes, int length);
    ~BufferDataInput() override = default;

    // Reading past the end yields zero bytes and fails the stream ("Too few bytes").
    int read(unsigned char* buffer, unsigned int count) override;
    int64_t remaining() const override;

    const unsigned char* start;
    const unsigned char* current;
    int length;
};

// Reads a file through a 64 KB buffer: a library cache is read value by
// value, and a small buffer would make that one system call per 2 KB.
class QW_EXPORT FileDataInput : public DataInput {
public:
    static constexpr int bufferSize = 64 * 1024;

    FileDataInput() : buffer(std::make_unique_for_overwrite<unsigned char[]>(bufferSize)) {}
    ~FileDataInput() override;

    // Opens read-only (path in the file-name encoding) and fills the buffer
    // once. Only a regular file is opened (foundation/ReadFile.h): refusal()
    // then says why not, naming the file.
    bool open(const wchar_t* path);
    const std::string& refusal() const { return refusal_; }
    // Past the end of the file: fails with "Too few bytes" and logs
    // "Read failed: too few bytes" once.
    int read(unsigned char* buffer, unsigned int count) override;
    int64_t remaining() const override;
    // One system read of up to bufferSize bytes; true when at least one byte came.
    bool loadBuffer();
    void close();

private:
    int descriptor = -1;
    std::unique_ptr<unsigned char[]> buffer;
    std::string refusal_;
};

class QW_EXPORT DataOutput {
public:
    DataOutput() = default;
    virtual void put(unsigned char byte) = 0;
    virtual ~DataOutput() = default;
    DataOutput(const DataOutput&) = delete;
    DataOutput& operator=(const DataOutput&) = delete;

    void writeInt(int32_t value);
    void writeLong(int64_t value);
    void writeShort(int16_t value);
    void writeBoolean(bool value);
    void writeUnsignedByte(unsigned char value);
    void writeDouble(double value);
    // Not null. A text whose encoding exceeds 65535 bytes throws the const char*
    // "UTFDataFormatException" before anything is written, unless cutLongTexts
    // is set: then the text is cut after its last whole character that fits.
    void writeUTF(const wchar_t* text);
    // Each byte is one Latin-1 character.
    void writeUTF(const char* text);

    // Set by writers that must not fail on one oversized text (the library
    // cache): the first cut on the stream is logged, later ones only counted.
    bool cutLongTexts = false;
    int textsCut = 0;

private:
    void noteCut(const wchar_t* text);
};

// Appends to a growable byte vector that it owns.
class QW_EXPORT BufferDataOutput : public DataOutput {
public:
    BufferDataOutput() = default;
    ~BufferDataOutput() override = default;

    void put(unsigned char byte) override;
    void write(const unsigned char* bytes, unsigned int count);

    const unsigned char* getStart() const { return bytes.data(); }
    int getLength() const { return static_cast<int>(bytes.size()); }
    const std::vector<unsigned char>& getBytes() const { return bytes; }

private:
    std::vector<unsigned char> bytes;
};

// Writes a file through a 2048-byte buffer. The owner calls close() and then
// tests writeFailed; the destructor never writes the buffer.
class QW_EXPORT FileDataOutput : public DataOutput {
public:
    static constexpr int bufferSize = 2048;

    FileDataOutput() = default;
    // Closes a descriptor the owner left open, dropping unwritten bytes.
    ~FileDataOutput() override;

    // Opens read-write, creating with mode 0600; an existing file is not
    // truncated, so owners that rewrite a file delete it first.
    bool open(const wchar_t* path);
    void put(unsigned char byte) override;
    // Writes all bytes, retrying short writes; a failure is logged once, sets
    // writeFailed and drops every later write.
    void write(const unsigned char* bytes, unsigned int count);
    // Writes what is buffered and closes.
    void close();

    bool writeFailed = false;

private:
    int descriptor = -1;
    unsigned char buffer[bufferSize];
    unsigned char* fill = buffer;
    unsigned char* const end = buffer + bufferSize;
};
