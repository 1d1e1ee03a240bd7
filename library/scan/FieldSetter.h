// Copying the tag values of a file into its song and its groups.
#pragma once

namespace Quillwater {

class Engine;
class Song;
class TagDecoder;

class FieldSetter {
public:
    explicit FieldSetter(Engine& engine) : engine(engine) {}

    // Copies the tag values into the song; true when its groupings or data
    // changed. Without a decoder the file at `path` is opened.
    bool setFields(const wchar_t* path, Song* song, TagDecoder* decoder, void* ctx, bool fast);

private:
    Engine& engine;
};

}  // namespace Quillwater
