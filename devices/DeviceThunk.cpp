#include "devices/DeviceThunk.h"

namespace Quillwater {

DeviceThunk::~DeviceThunk() = default;

}  // namespace Quillwater
