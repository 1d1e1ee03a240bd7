// A small HTML page template with named slots. A slot is written in the file
// as its name between "<?" and "?>"; the page is cut into literal pieces and
// slot pieces once, each slot is filled by name, and the pieces are joined.
// Filling inserts the text as it is: callers escape what they put in.
#pragma once

#include <map>
#include <string>
#include <vector>

class QWSSI {
public:
    QWSSI() = default;

    // Reads and cuts the file; false, leaving the template empty, when it
    // cannot be read.
    bool load(std::wstring path);
    // Sets the text of the slot; false, changing nothing, when the template
    // has no slot of that name.
    bool replace(std::string name, std::string text);
    // The pieces joined in order.
    std::string getText();

    // Slot name to the index of its piece; a name used twice maps to its
    // last use, so only that one is filled.
    std::map<std::string, int> slots;
    // Literal and slot pieces in file order; an unfilled slot shows its name.
    std::vector<std::string> pieces;
};
