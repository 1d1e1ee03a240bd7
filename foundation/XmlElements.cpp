#include "foundation/XmlElements.h"

#include <cstring>
#include <unordered_map>

namespace {

class ElementReader : public XmlHandler {
public:
    ElementReader(std::vector<XmlElementText>& elements, size_t mostElements)
        : elements(elements), mostElements(mostElements) {}

    XmlParser* parser = nullptr;

    void startElement(const char* name, const char** attributes) override {
        if (elements.size() >= mostElements) {
            parser->refuse("The document holds more than " + std::to_string(mostElements) + " elements.");
            return;
        }
        size_t bound = 0;
        for (const char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
            const char* declared = attribute[0];
            if (std::strncmp(declared, "xmlns", 5) != 0 || (declared[5] != '\0' && declared[5] != ':')) continue;
            bindings[declared[5] == ':' ? declared + 6 : ""].push_back(
                *attribute[1] == '\0' ? nullptr : std::make_shared<const std::string>(attribute[1]));
            prefixesBound.emplace_back(declared[5] == ':' ? declared + 6 : "");
            ++bound;
        }
        XmlElementText element;
        const char* colon = std::strchr(name, ':');
        element.name = colon == nullptr ? name : colon + 1;
        element.uri = namespaceOf(colon == nullptr ? std::string() : std::string(name, colon));
        if (!open.empty()) {
            XmlElementText& enclosing = elements[open.back().place];
            enclosing.hasChildren = true;
            element.parent = open.back().place;
            element.depth = enclosing.depth + 1;
        }
        open.push_back({elements.size(), bound});
        elements.push_back(std::move(element));
    }

    void endElement(const char*) override {
        if (open.empty()) return;
        for (size_t unbound = 0; unbound < open.back().bound; ++unbound) {
            bindings[prefixesBound.back()].pop_back();
            prefixesBound.pop_back();
        }
        open.pop_back();
    }

    void characters(const char* text, size_t length) override {
        if (!open.empty()) elements[open.back().place].text.append(text, length);
    }

private:
    // A prefix no element in scope binds is in no namespace, as an element
    // without one: control points are not all strict about it.
    std::shared_ptr<const std::string> namespaceOf(const std::string& prefix) const {
        const auto found = bindings.find(prefix);
        return found == bindings.end() || found->second.empty() ? nullptr : found->second.back();
    }

    struct Open {
        size_t place;  // in `elements`
        size_t bound;  // prefixes the element binds
    };

    std::vector<XmlElementText>& elements;
    size_t mostElements;
    std::vector<Open> open;
    // What each prefix is bound to, the innermost binding last ("" for the
    // default namespace), and the prefixes in the order the open elements
    // bound them: each lookup and each end costs the same at any depth.
    std::unordered_map<std::string, std::vector<std::shared_ptr<const std::string>>> bindings;
    std::vector<std::string> prefixesBound;
};

}  // namespace

bool readXmlElements(const std::string& document, std::vector<XmlElementText>& elements, std::string& error,
                     size_t deepest, size_t mostElements) {
    elements.clear();
    ElementReader reader(elements, mostElements);
    XmlParser parser(reader, XmlLimits{deepest, false});
    reader.parser = &parser;
    const bool read = parser.feed(document, true);
    error = read ? std::string() : parser.error();
    if (!read) elements.clear();
    return read;
}
