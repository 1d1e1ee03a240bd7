/*
 * Drives expat over a document given in one or more pieces and passes its elements and text to an
 * XmlHandler. expat calls the static callbacks with the XmlParser as user data; they keep the
 * nesting depth and call the handler inside a guard. A limit, an exception, the handler itself or
 * expat's own checks can refuse the document. The first refusal sets the flag and the reason,
 * later ones change neither, and feed answers false from then on.
 */
#include "foundation/XmlParser.h"

#include <algorithm>
#include <new>

#include <expat.h>

struct XmlParser::Callbacks {
    static XmlParser& of(void* data) { return *static_cast<XmlParser*>(data); }

    // A handler's exception ends the parse: nothing unwinds through expat.
    template <typename Call>
    static void guarded(XmlParser& reader, Call call) noexcept {
        // expat may still deliver a few events after it is told to stop; the handler sees none of
        // them once the document is refused.
        if (reader.refused) return;
        try {
            call();
        } catch (const std::bad_alloc&) {
            reader.refuse(XML_ErrorString(XML_ERROR_NO_MEMORY));
        } catch (...) {
            reader.refuse("The document could not be read.");
        }
    }

    static void XMLCALL start(void* data, const XML_Char* name, const XML_Char** attributes) {
        XmlParser& reader = of(data);
        // The root counts as 1, so with a limit of 256 the 256th nested element reaches the
        // handler and the 257th is refused before it does.
        if (++reader.depth > reader.limits.deepest) {
            reader.refuse("The document nests elements deeper than " + std::to_string(reader.limits.deepest) +
                          " levels.");
            return;
        }
        guarded(reader, [&] { reader.handler.startElement(name, attributes); });
    }

    static void XMLCALL end(void* data, const XML_Char* name) {
        XmlParser& reader = of(data);
        if (reader.depth > 0) --reader.depth;
        guarded(reader, [&] { reader.handler.endElement(name); });
    }

    static void XMLCALL text(void* data, const XML_Char* text, int length) {
        XmlParser& reader = of(data);
        if (length <= 0) return;
        guarded(reader, [&] { reader.handler.characters(text, static_cast<size_t>(length)); });
    }

    static void XMLCALL documentType(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        of(data).refuse("The document declares a document type.");
    }
};

XmlParser::XmlParser(XmlHandler& handler, XmlLimits limits)
    : parser(XML_ParserCreate(nullptr)),
      handler(handler),
      limits(limits) {
    // The object still exists after a failed creation, but already refused, so feed returns before
    // it would hand expat a null parser.
    if (parser == nullptr) {
        refused = true;
        why = XML_ErrorString(XML_ERROR_NO_MEMORY);
        return;
    }
    auto* created = static_cast<XML_Parser>(parser);
    XML_SetUserData(created, this);
    XML_SetElementHandler(created, Callbacks::start, Callbacks::end);
    XML_SetCharacterDataHandler(created, Callbacks::text);
    if (!limits.documentType) XML_SetStartDoctypeDeclHandler(created, Callbacks::documentType);
}

XmlParser::~XmlParser() {
    if (parser != nullptr) XML_ParserFree(static_cast<XML_Parser>(parser));
}

void XmlParser::refuse(std::string reason) noexcept {
    if (refused) return;
    refused = true;
    why = std::move(reason);
    // XML_FALSE makes the stop final, not a pause. The running XML_Parse then reports an error,
    // which feed ignores because the reason is already set.
    if (parser != nullptr) XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
}

bool XmlParser::feed(std::string_view piece, bool final) {
    // expat takes an int length.
    constexpr size_t largestPiece = size_t{1} << 30;
    auto* reading = static_cast<XML_Parser>(parser);
    // The body runs at least once, so an empty final piece still reaches expat and ends the
    // document.
    do {
        if (refused) return false;
        const std::string_view now = piece.substr(0, std::min(piece.size(), largestPiece));
        piece.remove_prefix(now.size());
        // Only the last slice of the final piece closes the document; earlier slices of a long
        // piece must not.
        const bool last = final && piece.empty();
        if (XML_Parse(reading, now.data(), static_cast<int>(now.size()), last ? XML_TRUE : XML_FALSE) ==
                XML_STATUS_ERROR &&
            !refused) {
            refused = true;
            why = std::string(XML_ErrorString(XML_GetErrorCode(reading))) + " at line " +
                  std::to_string(XML_GetCurrentLineNumber(reading));
        }
    } while (!piece.empty());
    return !refused;
}

bool parseXml(std::string_view document, XmlHandler& handler, const XmlLimits& limits, std::string& error) {
    XmlParser parser(handler, limits);
    const bool read = parser.feed(document, true);
    error = read ? std::string() : parser.error();
    return read;
}
