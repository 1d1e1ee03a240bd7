// The tag-fix change log: the undo history of every song of a small library
// is read from any bytes, and each proposal is of a known field and of the
// song asked about.
#include <memory>
#include <string>
#include <vector>

#include "devices/AutoFixLog.h"
#include "fuzz/FuzzSupport.h"
#include "library/model/AutoTagEdits.h"
#include "library/model/Engine.h"
#include "library/model/Song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<Quillwater::Engine> library = fuzz::sampleLibraryCopy();
    fuzz::clearScratch();
    Quillwater::autofixUndoLog = fuzz::wide(fuzz::writeScratch("changes.log", data, size));
    // Log entries name songs by their service number: 1, 2, 3 and so on.
    int32_t number = 0;
    for (Quillwater::Song* song : library->songs) {
        song->serviceId = ++number;
        std::vector<Quillwater::AutoTagsTableRow*> rows;
        FUZZ_CHECK(Quillwater::getUndoHistory(song, rows), "a change log that is there was not read");
        for (Quillwater::AutoTagsTableRow* row : rows) {
            std::unique_ptr<Quillwater::AutoTagsTableRow> owned(row);
            FUZZ_CHECK(row->songNumber == number, "an undo proposal names another song");
            FUZZ_CHECK(row->field >= 0 && row->field <= 44, "an undo proposal has an unknown field");
        }
    }
    return 0;
}
