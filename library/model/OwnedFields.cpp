/*
 * The copy is made before the old text is freed, so `text` may be the field's own.
 */
#include "library/model/OwnedFields.h"

#include "foundation/WideText.h"

namespace Quillwater {

void setOwnedText(wchar_t*& field, const wchar_t* text) {
    replaceOwnedText(field, text == nullptr ? nullptr : copyString(text));
}

}  // namespace Quillwater
