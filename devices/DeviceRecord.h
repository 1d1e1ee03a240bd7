// The device reference record: which manager rebuilds a device, and its
// data. A library cache holds one for the device the library lives on; a
// descriptor file in the devices folder holds one per device.
#pragma once

#include <string>

#include "foundation/DataStream.h"

namespace Quillwater {

class DeviceThunk;

// Byte 1, the int id of the device's manager, the manager data. Throws for a
// device without a manager.
void writeThunk(DataOutput& out, DeviceThunk* device);
// The device rebuilt by the registered manager of the record's id, under the
// name "internal" (null when that manager refuses the data or the stream
// ends first). Throws "Unsupported version" for a version other than 1 and
// "Unsupported device" for an id that no manager has.
DeviceThunk* loadThunk(DataInput& in);
// One descriptor file; the device gets the registry name `name`. Null when
// the file cannot be read or holds no record a registered manager accepts.
DeviceThunk* loadThunk(const std::wstring& path, const std::wstring& name);
// Writes the device's descriptor file (nothing for an embedded device, which
// answers true). False when the device has no files of its own, when the
// devices folder cannot be made or the file cannot be written; the device
// then stays marked changed.
bool saveThunk(DeviceThunk* device);

}  // namespace Quillwater
