// Pattern fields of a file that is not in the library, read from its tags.
#pragma once

#include <memory>
#include <string>

#include "library/model/FieldProvider.h"

namespace Quillwater {

class TagWriter;

class FileFieldProvider : public FieldProvider {
public:
    explicit FileFieldProvider(std::wstring path);
    ~FileFieldProvider() override;
    FileFieldProvider(const FileFieldProvider&) = delete;
    FileFieldProvider& operator=(const FileFieldProvider&) = delete;

    std::wstring getField(Engine* engine, std::string name, bool& found) override;
    int getProviderType() const override { return fileProvider; }
    void* getProviderAssociation() const override { return const_cast<FileFieldProvider*>(this); }

    bool hasWriter() const { return writer != nullptr; }

private:
    std::wstring path;
    std::unique_ptr<TagWriter> writer;  // null when no format reads the file
};

}  // namespace Quillwater
