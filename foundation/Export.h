// What the shared library offers a program that embeds it. The library is
// built with hidden symbols, so only what carries this mark (and the Java
// natives) is reachable from outside.
#pragma once

#define QW_EXPORT __attribute__((visibility("default")))
