/*
 * Builds a tree of nodes from XML events, guided by a grammar of contexts. The parse functions
 * feed a TinyParser, which compares each element name with the current context: the element's text
 * is kept, or it opens a child node read with the linked context, or it is walked through.
 * Entering a child node saves the parent's state and its end tag restores it. The parser owns the
 * growing tree until the whole document has been read, so a failed parse frees what was built and
 * returns null.
 */
#include "foundation/TinyXml.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <memory>
#include <stack>

#include "foundation/FileHandles.h"
#include "foundation/ReadFile.h"
#include "foundation/XmlParser.h"

TinyNode::TinyNode(const std::string& name) : name(name) {}

TinyNode::~TinyNode() {
    // Iterative, so a deeply nested document cannot exhaust the stack.
    std::vector<TinyNode*> pending;
    pending.swap(children);
    while (!pending.empty()) {
        TinyNode* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        // The children move to the list before their parent is deleted, so the destructor run by
        // that delete finds none and does not recurse further.
        pending.insert(pending.end(), node->children.begin(), node->children.end());
        node->children.clear();
        // Readers in other layers walk children as plain pointers; the tree frees them here.
        delete node;
    }
}

std::string TinyNode::get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

TinyNode* TinyNode::getChild(const std::string& childName) const {
    for (TinyNode* child : children) {
        if (child->name == childName) return child;
    }
    return nullptr;
}

int TinyNode::getChildren(const std::string& childName, std::vector<TinyNode*>& list) const {
    for (TinyNode* child : children) {
        if (child->name == childName) list.push_back(child);
    }
    // Entries the list held before the call count too: two matches added to a list of three return
    // 5.
    return static_cast<int>(list.size());
}

TinyContext::TinyContext() = default;

TinyContext::~TinyContext() = default;

void TinyContext::addContext(const std::string& name, TinyContext* ctx, bool own) {
    // Linking a name again replaces the pointer here, while an owned context linked earlier stays
    // in owned until this one is destroyed.
    contexts[name] = ctx;
    if (own) owned.emplace_back(ctx);
}

TinyNode* TinyContext::parse(const std::string& text) { return tinyParse(this, text, error); }

TinyNode* TinyContext::parse(const char* data, int length) { return tinyParse(this, data, length, error); }

namespace {

bool contains(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The handler state of one parse.
struct TinyParser : XmlHandler {
    explicit TinyParser(TinyContext* top) : grammar(top) {}

    TinyContext* grammar;
    TinyContext* context = nullptr;
    TinyNode* node = nullptr;
    std::unique_ptr<TinyNode> root;  // handed to the caller only on success
    // Depth counts the open elements, and nodeDepth is the depth at which the current node's
    // element opened. Their equality at an end tag tells that the node itself is closing.
    int depth = 0;
    int nodeDepth = 0;
    bool inText = false;
    std::string textName;
    // The three stacks are pushed and popped together, one entry for each enclosing node.
    std::stack<TinyContext*> contextStack;
    std::stack<TinyNode*> nodeStack;
    std::stack<int> depthStack;

    void startElement(const char* name, const char** attributes) override {
        ++depth;
        bool opened = false;
        if (!root) {
            // The root element is accepted under any name. If the grammar also links that name, a
            // child of the same name is opened below as well, at the same depth, and takes the
            // attributes.
            root = std::make_unique<TinyNode>(name);
            node = root.get();
            context = grammar;
            nodeDepth = depth;
            opened = true;
        }
        if (!context) return;
        // Names are tested before contexts, so an element listed in both is kept as text and opens
        // no node.
        if (contains(context->names, name)) {
            inText = true;
            textName = name;
        } else {
            auto it = context->contexts.find(name);
            if (it != context->contexts.end() && it->second) {
                auto child = std::make_unique<TinyNode>(name);
                // The child is released only once the parent's list holds it, so a failed
                // push_back still frees it.
                node->children.push_back(child.get());
                TinyNode* added = child.release();
                contextStack.push(context);
                nodeStack.push(node);
                depthStack.push(nodeDepth);
                context = it->second;
                node = added;
                nodeDepth = depth;
                opened = true;
            }
        }
        if (!opened) return;
        // By now context is that of the node just opened, so its own names decide which attributes
        // stay. The array alternates names and values and ends with null.
        for (const char** a = attributes; a && a[0] && a[1]; a += 2) {
            if (contains(context->names, a[0])) node->values[a[0]] = a[1];
        }
    }

    void endElement(const char*) override {
        inText = false;
        // With a node opened at depth 2, the end of an unlisted element at depth 3 only lowers
        // depth, and the next end tag, at depth 2, returns to the parent.
        if (depth == nodeDepth) {
            if (contextStack.empty()) {
                context = nullptr;
                nodeDepth = 0;
            } else {
                context = contextStack.top();
                node = nodeStack.top();
                nodeDepth = depthStack.top();
                contextStack.pop();
                nodeStack.pop();
                depthStack.pop();
            }
        }
        --depth;
    }

    void characters(const char* text, size_t length) override {
        if (!node) return;
        if (inText) {
            // Appended, because the parser may deliver one text in several pieces. Repeated
            // elements of one name therefore join: x and then y give xy.
            node->values[textName].append(text, length);
        } else if (context && context->keepText) {
            node->values[" "].append(text, length);
        }
    }
};

// Feeds, service replies and recipe books may declare a document type;
// expat bounds what its entities grow to.
constexpr XmlLimits treeLimits{XmlLimits{}.deepest, true};

constexpr size_t fileChunk = 8192;

// Fills buffer with up to size bytes; short only at end of file or on a read error.
size_t readChunk(FILE* file, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        size_t n = std::fread(buffer + done, 1, size - done, file);
        done += n;
        if (n > 0) continue;
        // A read interrupted by a signal is tried again. The error flag is cleared first, or the
        // caller would take it for a failed read.
        if (std::ferror(file) && errno == EINTR) {
            std::clearerr(file);
            continue;
        }
        break;
    }
    return done;
}

TinyNode* parseBuffer(TinyContext* grammar, const char* data, size_t size, std::string& error) {
    TinyParser state(grammar);
    if (!parseXml(std::string_view(data, size), state, treeLimits, error)) return nullptr;
    return state.root.release();
}

}  // namespace

TinyNode* tinyParse(TinyContext* grammar, const char* data, int length, std::string& error) {
    if (!data || length < 0) length = 0;
    return parseBuffer(grammar, data ? data : "", static_cast<size_t>(length), error);
}

TinyNode* tinyParse(TinyContext* grammar, const std::string& text, std::string& error) {
    return parseBuffer(grammar, text.data(), text.size(), error);
}

TinyNode* tinyParseFile(TinyContext* grammar, const std::string& path, std::string& error) {
    error.clear();
    ReadFile opened = ReadFile::open(path.c_str());
    if (opened.missing()) {
        error = "File does not exist: " + path;
        return nullptr;
    }
    FileHandle file = opened.stream();
    if (!file) {
        error = "Cannot read " + opened.refusal(path);
        return nullptr;
    }
    TinyParser state(grammar);
    XmlParser parser(state, treeLimits);
    char buffer[fileChunk];
    for (;;) {
        size_t n = readChunk(file.get(), buffer, fileChunk);
        // Tested before feeding, since a read error also gives a short chunk and would otherwise
        // pass for the end of the file.
        if (n < fileChunk && std::ferror(file.get())) {
            error = "Cannot read file: " + path;
            return nullptr;
        }
        // A file of 20000 bytes is fed as 8192, 8192 and a final 3616. One of exactly 8192 gets a
        // second, empty feed that ends the document.
        bool final = n < fileChunk;
        if (!parser.feed(std::string_view(buffer, n), final)) {
            error = parser.error();
            return nullptr;
        }
        if (final) break;
    }
    return state.root.release();
}
