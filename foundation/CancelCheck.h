// What a long operation in foundation asks to learn whether it should stop;
// the engine's listener is one.
#pragma once

namespace Quillwater {

class CancelCheck {
public:
    virtual ~CancelCheck() = default;
    // True asks the caller to stop; ctx is the caller's operation context.
    virtual bool isCanceled(void* ctx) = 0;
};

}  // namespace Quillwater
