// Everything that can answer a field of a file-name pattern.
#pragma once

#include <string>

namespace Quillwater {

class Engine;

class FieldProvider {
public:
    // Provider types.
    static constexpr int songProvider = 0;
    static constexpr int playlistProvider = 5;
    static constexpr int fileProvider = 6;

    virtual ~FieldProvider() = default;

    // The value of one pattern token; `answered` tells whether the provider
    // knows the token.
    virtual std::wstring getField(Engine* engine, std::string token, bool& answered) = 0;
    // 0 song, 5 user playlist, 6 plain file.
    virtual int getProviderType() const = 0;
    // The object itself, as its own class (a Song* for type 0, a
    // UserPlaylist* for type 5, the file provider for type 6).
    virtual void* getProviderAssociation() const = 0;
};

}  // namespace Quillwater
