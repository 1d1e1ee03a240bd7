/*
 * Copies the song number, field, old and new value of every non-null row into one list and passes
 * it to a single sendTagCorrections call.
 */
#include "devices/TagFeedback.h"

#include "library/model/AutoTagEdits.h"
#include "services/Feedback.h"

bool sendTagFeedback(const std::vector<Quillwater::AutoTagsTableRow*>& corrections, void* /*env*/) {
    std::vector<TagCorrection> sent;
    sent.reserve(corrections.size());
    for (const Quillwater::AutoTagsTableRow* row : corrections)
        if (row != nullptr) sent.push_back({row->songNumber, row->field, row->oldValue, row->newValue});
    return sendTagCorrections(sent);
}
