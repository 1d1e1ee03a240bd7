#include "foundation/XmlElements.h"

#include <cstring>
#include <limits>

#include <expat.h>

namespace {

struct ElementReader {
    std::vector<XmlElementText>* elements = nullptr;
    std::vector<size_t> open;  // the open elements' places in `elements`
    XML_Parser parser = nullptr;
    bool declaredType = false;
    bool failed = false;

    void start(const char* name) {
        const char* colon = std::strrchr(name, ':');
        const std::string local = colon == nullptr ? name : colon + 1;
        XmlElementText element;
        if (!open.empty()) {
            XmlElementText& parent = (*elements)[open.back()];
            parent.hasChildren = true;
            element.path = parent.path + "/";
        }
        element.path += local;
        open.push_back(elements->size());
        elements->push_back(std::move(element));
    }
    void stop() noexcept {
        failed = true;
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
    auto* reader = static_cast<ElementReader*>(data);
    try {
        reader->start(name);
    } catch (...) {
        reader->stop();  // nothing may unwind through the parser
    }
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    auto* reader = static_cast<ElementReader*>(data);
    if (!reader->open.empty()) reader->open.pop_back();
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto* reader = static_cast<ElementReader*>(data);
    if (reader->open.empty() || length <= 0) return;
    try {
        (*reader->elements)[reader->open.back()].text.append(text, static_cast<size_t>(length));
    } catch (...) {
        reader->stop();
    }
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* reader = static_cast<ElementReader*>(data);
    reader->declaredType = true;
    reader->stop();
}

}  // namespace

bool readXmlElements(const std::string& document, std::vector<XmlElementText>& elements, std::string& error) {
    elements.clear();
    error.clear();
    // expat takes an int length.
    if (document.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        error = "The document is too large.";
        return false;
    }
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        error = XML_ErrorString(XML_ERROR_NO_MEMORY);
        return false;
    }
    ElementReader reader;
    reader.elements = &elements;
    reader.parser = parser;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartDoctypeDeclHandler(parser, onDoctype);
    const bool parsed =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) != XML_STATUS_ERROR &&
        !reader.failed;
    if (!parsed) {
        if (reader.declaredType)
            error = "The document declares a document type.";
        else if (reader.failed)
            error = XML_ErrorString(XML_ERROR_NO_MEMORY);
        else
            error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser));
        elements.clear();
    }
    XML_ParserFree(parser);
    return parsed;
}
