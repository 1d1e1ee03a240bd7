// The one owner of an expat parser: every XML reader of the program parses
// through it. expat reads in time and memory linear in the document; the
// limits keep what a reader holds per open element from growing past any
// format we read, and a document type (whose entities could make a small
// message large) out where a reader does not take one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct XmlLimits {
    // Elements open at once.
    size_t deepest = 256;
    // A document type declaration is read (and its internal entities, within
    // expat's bound on their growth) rather than refused.
    bool documentType = false;
};

// What a reader does with the document's parts, in document order; an
// exception from it ends the parse as refused, never unwinding through expat.
class XmlHandler {
public:
    virtual void startElement(const char* name, const char** attributes) = 0;
    virtual void endElement(const char* name) = 0;
    // A piece of an element's character data, references and CDATA sections
    // read as what they stand for, in UTF-8.
    virtual void characters(const char* text, size_t length) = 0;

protected:
    ~XmlHandler() = default;
};

class XmlParser {
public:
    XmlParser(XmlHandler& handler, XmlLimits limits = {});
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // The next piece of the document, `final` with its last. False once the
    // document is refused, why in error().
    bool feed(std::string_view piece, bool final);
    // From a handler: the document is refused for this reason.
    void refuse(std::string reason) noexcept;
    const std::string& error() const noexcept { return why; }

private:
    struct Callbacks;

    void* parser;  // XML_Parser, owned
    XmlHandler& handler;
    XmlLimits limits;
    size_t depth = 0;
    bool refused = false;
    std::string why;
};

// A document read whole; false with why in error.
bool parseXml(std::string_view document, XmlHandler& handler, const XmlLimits& limits, std::string& error);
