// Every element of a small XML document with the text directly inside it,
// as the XML parser reads it: comments skipped, character references and
// CDATA sections read as the characters they stand for. For messages such
// as SOAP requests, whose few values are found by where they stand. An
// element costs the same wherever it stands: the list grows with the
// document, never with its depth.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/XmlParser.h"

struct XmlElementText {
    static constexpr size_t noParent = static_cast<size_t>(-1);

    std::string name;  // the local name, a namespace prefix dropped
    // The URI of the element's namespace, as the declarations in scope bind
    // its prefix; null for none, and for a prefix nothing binds. Shared by
    // every element in it: a long URI costs once, not once per element.
    std::shared_ptr<const std::string> uri;
    size_t parent = noParent;  // the enclosing element's place in the list
    size_t depth = 0;          // 0 for the root
    // The character data directly inside the element, in UTF-8.
    std::string text;
    // The element holds elements of its own.
    bool hasChildren = false;

    bool isIn(std::string_view space) const noexcept { return uri != nullptr && *uri == space; }
};

// The elements in document order. False, with the parser's message in
// error, for a document that is not well-formed, declares a document type (whose entities could make a small
// message large), nests deeper than `deepest` or holds more than
// `mostElements` elements.
bool readXmlElements(const std::string& document, std::vector<XmlElementText>& elements, std::string& error,
                     size_t deepest = XmlLimits{}.deepest, size_t mostElements = static_cast<size_t>(-1));
