// The registration token handed to the start-up functions of the
// subsystems that fill the process-wide registries. It holds nothing.
#pragma once

namespace Quillwater {

class FileFormat;

class QuillwaterMixer {
public:
    // Appends a format to the registry (`formats`). Start-up only.
    static void addFormat(FileFormat* format);
    // Versions of the engine interface this build accepts: 1 and 2.
    static bool checkVersion(int version);
};

}  // namespace Quillwater
