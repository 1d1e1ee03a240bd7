// Replaces the comment header of an Ogg Vorbis file and copies everything
// else: the identification and setup headers as they were, the audio packets
// of the stream re-paged, and the pages after the stream unchanged.
//
// Plain function interface: new state, open, edit the comments, write once,
// clear. The caller opens and closes the input and output itself.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// The comments of a comment header in order, each "KEY=value" as raw bytes.
using VorbisCommentList = std::vector<std::string>;

struct vcedit_context;

// Shaped like fread and fwrite.
using vcedit_read_func = size_t (*)(void* buffer, size_t size, size_t count, void* input);
using vcedit_write_func = size_t (*)(const void* buffer, size_t size, size_t count, void* output);

// Results of vcedit_write besides 0.
inline constexpr int vceditWriteFailed = -1;
// The input holds another logical stream's pages amid the Vorbis stream's
// (a multiplexed file); nothing usable was written.
inline constexpr int vceditInputRefused = -2;

// A new, empty state; null when memory runs out.
vcedit_context* vcedit_new_state();
// Reads the three headers of the first logical stream; 0, or -1 with a message.
int vcedit_open(vcedit_context* state, FILE* in);
int vcedit_open_callbacks(vcedit_context* state, void* input, vcedit_read_func read, vcedit_write_func write);
// The comment list read by open, for the caller to edit before writing;
// null before a successful open.
VorbisCommentList* vcedit_comments(vcedit_context* state);
// Writes the whole file to output once; 0, or one of the results above.
int vcedit_write(vcedit_context* state, void* output);
// The last message, or null.
const char* vcedit_error(vcedit_context* state);
// Releases the state; null is accepted. Returns 0.
int vcedit_clear(vcedit_context* state);
