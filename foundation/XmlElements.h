// Every element of a small XML document with the text directly inside it,
// as the XML parser reads it: comments skipped, character references and
// CDATA sections read as the characters they stand for. For messages such
// as SOAP requests, whose few values are found by where they stand.
#pragma once

#include <string>
#include <vector>

struct XmlElementText {
    // The local names (namespace prefixes dropped) from the root down to the
    // element, joined by "/": "Envelope/Body/Browse/ObjectID".
    std::string path;
    // The character data directly inside the element, in UTF-8.
    std::string text;
    // The element holds elements of its own.
    bool hasChildren = false;
};

// The elements in document order. False, with the parser's message in
// error, for a document that is not well-formed or declares a document type
// (whose entities could make a small message large).
bool readXmlElements(const std::string& document, std::vector<XmlElementText>& elements, std::string& error);
