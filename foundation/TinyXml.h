// A small XML element-tree reader: a grammar of TinyContext nodes names the
// elements and attributes whose text is kept and the elements that open a
// node of their own; everything else in the document is walked through.
// Texts are kept as UTF-8 exactly as the XML parser delivers them.
#pragma once

#include "foundation/Export.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// One element of the result tree. Whoever receives the root owns the tree and
// frees it by deleting the root.
class QW_EXPORT TinyNode {
public:
    explicit TinyNode(const std::string& name);
    ~TinyNode();
    TinyNode(const TinyNode&) = delete;
    TinyNode& operator=(const TinyNode&) = delete;

    // The value stored under name, or an empty string.
    std::string get(const std::string& name) const;
    // The first child of that name (exact byte comparison), or null.
    TinyNode* getChild(const std::string& name) const;
    // Appends every child of that name to list; returns the list's size.
    int getChildren(const std::string& name, std::vector<TinyNode*>& list) const;

    std::string name;
    // Kept attributes and child texts under their names, own text under " ".
    std::map<std::string, std::string> values;
    std::vector<TinyNode*> children;  // owned
};

// One grammar node. Callers fill names and keepText directly and link levels
// with addContext. A node may stand under several names and parents, and in
// its own contexts, but may be in the owned lists at most once.
class TinyContext {
public:
    TinyContext();
    ~TinyContext();
    TinyContext(const TinyContext&) = delete;
    TinyContext& operator=(const TinyContext&) = delete;

    // Child elements of this name open a node read with ctx; own: deleted with this one.
    void addContext(const std::string& name, TinyContext* ctx, bool own);
    // tinyParse with this node as the grammar and error as the failure text.
    TinyNode* parse(const std::string& text);
    TinyNode* parse(const char* data, int length);

    std::vector<std::string> names;  // elements and attributes whose text is kept
    std::vector<std::unique_ptr<TinyContext>> owned;
    bool keepText = false;  // keep the node's own text under " "
    std::map<std::string, TinyContext*> contexts;
    std::string error;
};

// Each returns the root of a new tree, or null with a failure text in error.
TinyNode* tinyParseFile(TinyContext* grammar, const std::string& path, std::string& error);
TinyNode* tinyParse(TinyContext* grammar, const char* data, int length, std::string& error);
TinyNode* tinyParse(TinyContext* grammar, const std::string& text, std::string& error);
