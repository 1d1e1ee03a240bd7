// The registration token handed to the start-up functions of the
// subsystems that fill the process-wide registries. It holds nothing.
#pragma once

namespace Quillwater {

class DeviceManager;
class FileFormat;
class ServerImplementation;

class QuillwaterMixer {
public:
    // Appends a format to the registry (`formats`). Start-up only.
    static void addFormat(FileFormat* format);
    // Appends an HTTP service to the registry (`servers`). Start-up only.
    static void addServer(ServerImplementation* service);
    // Appends a device manager to the registry (`managers`). Start-up only.
    static void addDevice(DeviceManager* manager);
    // Versions of the engine interface this build accepts: 1 and 2.
    static bool checkVersion(int version);
};

}  // namespace Quillwater
